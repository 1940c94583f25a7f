#pragma once
// Links over TCP: ModBus TCP to a networked instrument (TModbusTCPTransport) and a serial line's
// frames as they are through an Ethernet gateway (TTCPRawTransport). One connection per link,
// shared by every master on it, made and remade on the link's own thread: bounded by the
// connect time-out, ended at once by a close of the link or the clients' abort command. While
// the host cannot be reached the link stays open; its requests get no answer and the action log
// has one line per outage.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/net/Net.h"
#include "server/core/BaseTransport.h"
#include "server/transports/MbapFrame.h"

namespace tarvo {

// A transport task with the link's timing taken when it was queued.
struct TTCPTransportTask : TBaseTransportTask {
  std::int32_t AnswerDelay = 1000;
  std::int32_t ByteTimeout = 50;
};

class TTCPTransport : public TBaseTransport {
 public:
  ~TTCPTransport() override;

  bool RunTask(TBaseTransportTask& task) override;
  void AddTask(TBaseTransportTask* task) override;
  // [1] host, [2] TCP port (1..65535), [3] connect time-out, [4] answer delay, [5] inter-byte
  // time-out (ms, 0..600000; the time-outs left off keep their defaults). Raises on a port out
  // of range or an element that is missing or cannot be read.
  void SetProps(const Variant& props) override;
  // Logs the link; the connection itself is made by the link's thread at its first task.
  bool Connect(Event* abortEvent) override;
  // Closes the connection (the loop is held meanwhile).
  void Disconnect() override;
  // The same type and port and the same host address: a name counts as the address it resolves
  // to, so "localhost" and 127.0.0.1 share one link.
  bool CompareProps(const Variant& props) override;
  TBaseTransportTask* CreateTask() override;
  std::string MainConnectionOptions() override;
  // Ends a connection attempt under way; an exchange goes on.
  void AbortConnecting() override;

  // The settings as read (for tests).
  std::string Host();
  std::uint16_t Port();
  std::int32_t ConnectTimeout();
  std::int32_t AnswerDelay();
  std::int32_t ByteTimeout();
  // Connections made so far; any thread.
  std::uint32_t Connections() const { return FConnections.load(); }

 protected:
  using Deadline = std::chrono::steady_clock::time_point;

  TTCPTransport(IWorkerDirectory& directory, TTransportType type, const char* className,
                Clock& clock);
  void OnClosing() override { FWake.Wake(); }

  // One exchange on the link's connection (the link's thread): FTempBuf/FTempBufSize get the
  // answer as a serial answer.
  virtual bool Exchange(TTCPTransportTask& task) = 0;
  // Takes what arrived since the last exchange (late answers) before a frame is sent; false when
  // the peer has closed the connection meanwhile.
  virtual bool TakeWaiting() = 0;
  // Called when a connection is made or dropped.
  virtual void ConnectionReset() {}

  // Sends the bytes on the connection: opens it first when there is none (one attempt); a
  // connection the peer has closed since the last task is made again once.
  bool SendFrame(const std::uint8_t* data, std::size_t size);
  // Waits until the deadline for bytes; Ready with received 0: the peer closed. Raises
  // TAbortError once the link is closing; an abort command meanwhile is forgotten.
  net::WaitOutcome ReceiveUntil(std::uint8_t* buf, std::size_t capacity, Deadline deadline,
                                std::size_t& received);
  void DropConnection(const std::string& why);
  // "[id] ClassName.op"
  std::string Tag(const char* op) const;
  static Deadline After(std::int32_t ms);

  net::TcpSocket FSocket;  // the link's thread's alone (Disconnect runs while the loop is held)

 private:
  bool EnsureConnected();
  // A wake-up that is not the link's close was an abort command: forgotten here.
  void AfterWake();

  const char* FClassName;
  net::WakeUp FWake;  // woken for good once the link closes, or for a moment by an abort
  std::atomic<bool> FConnecting{false};
  std::atomic<std::uint32_t> FConnections{0};
  bool FOutage = false;  // the link's thread's: an outage has been logged and not yet ended
  std::string FHost = "127.0.0.1";
  std::uint16_t FPort = 502;
  std::int32_t FConnectTimeout = 3000;
  std::int32_t FAnswerDelay = 1000;
  std::int32_t FByteTimeout = 50;
};

// ModBus TCP: the master's RTU frame leaves as MBAP header + PDU (transaction IDs counting per
// link, protocol 0, unit = the frame's address); the answer is read by its length field and
// handed back as an RTU frame with a fresh CRC. Answers of other transactions or protocols are
// dropped while the wait goes on; a length outside 2..254 ends the exchange with the bytes as
// they came and drops the connection, whose stream can no longer be followed. ASCII framing
// gets result 15 without being sent.
class TModbusTCPTransport : public TTCPTransport {
 public:
  explicit TModbusTCPTransport(IWorkerDirectory& directory, Clock& clock = SystemClock());
  ~TModbusTCPTransport() override;

 protected:
  bool Exchange(TTCPTransportTask& task) override;
  bool TakeWaiting() override;
  void ConnectionReset() override { FReader.Clear(); }

 private:
  mbap::Reader FReader;  // kept from task to task: a late answer is followed to its end
  std::uint16_t FTransactionID = 0;
};

// The frame's bytes as they are; the answer ends as on a serial line: when the answer rule finds
// it whole (unless "AnswerEndsByLength" is off), after the inter-byte time-out of quiet, or at
// 600 bytes.
class TTCPRawTransport : public TTCPTransport {
 public:
  explicit TTCPRawTransport(IWorkerDirectory& directory, Clock& clock = SystemClock());
  ~TTCPRawTransport() override;
  void AddTask(TBaseTransportTask* task) override;

 protected:
  bool Exchange(TTCPTransportTask& task) override;
  bool TakeWaiting() override;

 private:
  bool FAnswerEndsByLength = true;
};

}  // namespace tarvo
