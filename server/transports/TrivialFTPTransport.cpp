/*
 * Turns each queued frame into one request and response through a single client object on the
 * worker thread. SetProps validates the settings array and stores the values under FLock. AddTask
 * copies those stored values into each task, so a later SetProps leaves already queued tasks
 * unchanged. RunTask loads a task's copy into FTFTPLayer, connects, fetches the name built from
 * the frame, and disconnects. When an answer is awaited, it copies that answer into FTempBuf.
 * Connect opens nothing, and the constructor hands the client FWake so that closing the link can
 * end a wait.
 */
#include "server/transports/TrivialFTPTransport.h"

#include <algorithm>
#include <stdexcept>

#include "server/core/LogKeeper.h"

namespace tarvo {

namespace {

// Clamps in 64 bits before narrowing, so a huge value cannot wrap. For example, -5 gives 0 and any
// value above kMaxDelayMs gives kMaxDelayMs.
std::int32_t ClampedMillis(const Variant& v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v.ToInt64(), 0, kMaxDelayMs));
}

// Both 0 and 70000 are rejected; 70000 with "Port" throws "Port 70000 is outside 1..65535".
std::uint16_t PortIn(const Variant& v, const char* what) {
  const std::int64_t port = v.ToInt64();
  if (port < 1 || port > 65535)
    throw std::out_of_range(std::string(what) + " " + std::to_string(port) +
                            " is outside 1..65535");
  return static_cast<std::uint16_t>(port);
}

}  // namespace

TTrivialFTPTransport::TTrivialFTPTransport(IWorkerDirectory& directory, Clock& clock)
    : TBaseTransport(directory, ttTFTP, clock) {
  // The pointer is set before Start, so the client has it from the worker's first task; OnClosing
  // wakes it.
  FTFTPLayer.Wake = &FWake;
  Start();
}

TTrivialFTPTransport::~TTrivialFTPTransport() {
  Shutdown();
}

// Every element is read and checked before the lock is taken, so a throw on any element leaves
// every stored setting as it was. A link that is closing ignores new settings.
void TTrivialFTPTransport::SetProps(const Variant& props) {
  const SafeArray& a = props.Array();
  const std::string host = a.At(1).ToString();
  const std::uint16_t port = PortIn(a.At(2), "Port");
  const std::int32_t timeout = ClampedMillis(a.At(3));
  const bool useProxy = a.At(4).ToBool();
  const std::string proxyAddr = a.At(5).ToString();
  // The proxy port is range-checked only when the proxy is in use, so an unused port value cannot
  // make the call throw.
  const std::int64_t proxyPortValue = a.At(6).ToInt64();
  const std::uint16_t proxyPort =
      useProxy ? PortIn(a.At(6), "Proxy port") : static_cast<std::uint16_t>(proxyPortValue);
  const std::string user = a.At(7).ToString();
  const std::string password = a.At(8).ToString();
  std::lock_guard lock(FLock);
  if (FClosing) return;
  FHost = host;
  FPort = port;
  FReadTimeout = timeout;
  FUseProxy = useProxy;
  FProxyAddr = proxyAddr;
  FProxyPort = proxyPort;
  FProxyUsername = user;
  FProxyPassword = password;
}

// Only the type, host and port are compared, so links that differ in time-out, proxy or
// credentials still match. The port is compared in 64 bits, so 65605 does not match 69.
bool TTrivialFTPTransport::CompareProps(const Variant& props) {
  try {
    const SafeArray& a = props.Array();
    std::lock_guard lock(FLock);
    return a.At(0).ToInt32() == GetTransportType() && a.At(1).ToString() == FHost &&
           a.At(2).ToInt64() == static_cast<std::int64_t>(FPort);
  } catch (const std::exception&) {
    return false;  // an array that names no link of ours
  }
}

// Opens no socket and always succeeds, because every task connects on its own in RunTask.
bool TTrivialFTPTransport::Connect(Event*) {
  std::lock_guard lock(FLock);
  LogAction("Соединение " + std::string(TransportTypeName(ttTFTP)) + " (" + FHost + ":" +
            std::to_string(FPort) + ")");
  return true;
}

std::string TTrivialFTPTransport::MainConnectionOptions() {
  std::lock_guard lock(FLock);
  std::string text = FHost + ":" + std::to_string(FPort);
  if (FUseProxy) text += " via " + FProxyAddr + ":" + std::to_string(FProxyPort);
  return text;
}

std::string TTrivialFTPTransport::Host() {
  std::lock_guard lock(FLock);
  return FHost;
}
std::uint32_t TTrivialFTPTransport::Port() {
  std::lock_guard lock(FLock);
  return FPort;
}
std::int32_t TTrivialFTPTransport::ReadTimeout() {
  std::lock_guard lock(FLock);
  return FReadTimeout;
}

TBaseTransportTask* TTrivialFTPTransport::CreateTask() {
  return Directory().AddToGarbage(std::make_unique<TTrivialFTPTransportTask>());
}

// The copy is taken under FLock so it cannot mix old and new settings. The base AddTask is called
// after the lock is released.
void TTrivialFTPTransport::AddTask(TBaseTransportTask* task) {
  {
    std::lock_guard lock(FLock);
    auto* t = static_cast<TTrivialFTPTransportTask*>(task);
    t->RetriesLeft = 0;
    t->TaskType = ttData;
    t->Host = FHost;
    t->Port = FPort;
    t->ReadTimeout = FReadTimeout;
    t->UseProxy = FUseProxy;
    t->ProxyAddr = FProxyAddr;
    t->ProxyPort = FProxyPort;
    t->ProxyUsername = FProxyUsername;
    t->ProxyPassword = FProxyPassword;
  }
  TBaseTransport::AddTask(task);
}

// Clamping the size to 0..kTaskBufSize keeps a negative or oversized Bufsize from reading past
// Buf.
std::string TTrivialFTPTransport::TransformQuery(const TBaseTransportTask& task) {
  const std::size_t n =
      static_cast<std::size_t>(std::clamp<std::int32_t>(task.Bufsize, 0, kTaskBufSize));
  return tftp::FileNameOf(task.Buf.data(), n);
}

bool TTrivialFTPTransport::RunTask(TBaseTransportTask& base) {
  auto& task = static_cast<TTrivialFTPTransportTask&>(base);
  // Cleared first, so a failed task or one that expects no answer hands back an empty answer.
  FTempBufSize = 0;
  TMyTFTPClient& c = FTFTPLayer;
  try {
    c.RemoteHost = task.Host;
    c.RemotePort = static_cast<std::uint16_t>(task.Port);
    c.ReadTimeout = task.ReadTimeout;
    c.UseProxy = task.UseProxy;
    c.ProxyAddr = task.ProxyAddr;
    c.ProxyPort = task.ProxyPort;
    c.ProxyUsername = task.ProxyUsername;
    c.ProxyPassword = task.ProxyPassword;
    c.Connect();
    // The client's note is logged only once per transport, not once per task.
    if (!c.PortNote.empty() && !FSaidPortNote) {
      FSaidPortNote = true;
      LogAction("Транспорт " + std::to_string(GetID()) + ": " + c.PortNote);
    }
    tftp::Bytes answer;
    c.Get(TransformQuery(task), answer);
    c.Disconnect();
    if (task.WaitForAnswer) {
      // The answer is cut to kTaskBufSize, so a longer answer cannot overrun FTempBuf.
      const std::size_t n = std::min<std::size_t>(answer.size(), kTaskBufSize);
      std::copy(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(n), FTempBuf.begin());
      FTempBufSize = static_cast<std::uint32_t>(n);
    }
    return true;
  } catch (const TAbortError&) {
    c.Disconnect();  // the link is closing: nothing more to say
    throw;
  } catch (const std::exception& e) {
    // Both sockets go, so the next task negotiates afresh.
    c.Disconnect();
    // Any other failure is logged as the link's error, and the task returns false.
    AddErrLogTask(e.what());
    return false;
  }
}

}  // namespace tarvo
