#pragma once
// A link to a networked instrument: each frame travels hex-encoded as the file name of a trivial-
// FTP read request over UDP, optionally through a SOCKS 5 proxy, and the answer comes back as
// the first data block. Every task opens and closes its own sockets; a close of the link ends
// the wait under way at once.

#include <cstdint>
#include <string>

#include "platform/net/Net.h"
#include "server/core/BaseTransport.h"
#include "server/transports/TftpClient.h"

namespace tarvo {

// A transport task with a copy of the link settings taken when it was queued.
struct TTrivialFTPTransportTask : TBaseTransportTask {
  std::string Host;
  std::uint32_t Port = 69;
  std::int32_t ReadTimeout = 4000;
  bool UseProxy = false;
  std::string ProxyAddr;
  std::uint16_t ProxyPort = 0;
  std::string ProxyUsername;
  std::string ProxyPassword;
};

class TTrivialFTPTransport : public TBaseTransport {
 public:
  explicit TTrivialFTPTransport(IWorkerDirectory& directory, Clock& clock = SystemClock());
  ~TTrivialFTPTransport() override;

  bool RunTask(TBaseTransportTask& task) override;
  void AddTask(TBaseTransportTask* task) override;
  // [1] host, [2] UDP port (1..65535), [3] read time-out, [4] use proxy, [5] proxy host,
  // [6] proxy port (1..65535 when used), [7] user name, [8] password. Raises on a port out of
  // range or an element that cannot be read.
  void SetProps(const Variant& props) override;
  // Stores nothing on the network: each task builds its own path.
  bool Connect(Event* abortEvent) override;
  void Disconnect() override {}
  // The same type, host and port.
  bool CompareProps(const Variant& props) override;
  TBaseTransportTask* CreateTask() override;
  std::string MainConnectionOptions() override;

  // "=" and the frame's bytes in hexadecimal.
  static std::string TransformQuery(const TBaseTransportTask& task);

  // The settings as read (for tests).
  std::string Host();
  std::uint32_t Port();
  std::int32_t ReadTimeout();

 protected:
  void OnClosing() override { FWake.Wake(); }

 private:
  net::WakeUp FWake;         // set for good once the link closes
  TMyTFTPClient FTFTPLayer;  // the worker thread's alone
  bool FSaidPortNote = false;
  std::string FHost = "localhost";
  std::uint32_t FPort = 69;
  std::int32_t FReadTimeout = 4000;
  bool FUseProxy = false;
  std::string FProxyAddr;
  std::uint16_t FProxyPort = 0;
  std::string FProxyUsername;
  std::string FProxyPassword;
};

}  // namespace tarvo
