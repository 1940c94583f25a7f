/*
 * Carries master frames over TCP. The shared base reads the link's settings from a props array,
 * tells whether props name the same link, connects lazily with one deadline that can be woken,
 * sends with one reconnect, and receives until a deadline. Two subclasses supply TakeWaiting and
 * Exchange. ModBus TCP wraps each serial frame in a request with its own transaction id and waits
 * for the matching answer. Raw TCP sends the frame as it is and gathers the answer until a quiet
 * time, a full buffer or the task's answer rule. Settings are read and written under FLock; the
 * connection stays open between tasks.
 */
#include "server/transports/TCPTransport.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "common/Paths.h"
#include "server/core/LogKeeper.h"
#include "server/core/ServerSettings.h"

namespace tarvo {

namespace {

// Clamped before narrowing, so a negative value gives 0 and a huge one gives kMaxDelayMs instead
// of wrapping.
std::int32_t ClampedMillis(const Variant& v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v.ToInt64(), 0, kMaxDelayMs));
}

// Truncated to whole milliseconds, never negative: 1.9 ms left gives 1, a passed deadline gives 0.
std::uint32_t MsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<std::uint32_t>(left.count()) : 0;
}

// The host's address for comparing links: a dotted address or "localhost" at once, a name
// looked up within a second; nullopt when it has none.
std::optional<std::uint32_t> AddressOf(const std::string& host) {
  // A NetError from the lookup and any outcome other than Ready both give nullopt.
  try {
    std::uint32_t address = 0;
    if (net::ResolveIpv4(host, 1000, nullptr, address) == net::WaitOutcome::Ready) return address;
  } catch (const net::NetError&) {
  }
  return std::nullopt;
}

// Only A–Z are lowered (+32), so "LocalHost" equals "localhost"; strings of different lengths
// never match.
bool SameText(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
  });
}

}  // namespace

TTCPTransport::TTCPTransport(IWorkerDirectory& directory, TTransportType type,
                             const char* className, Clock& clock)
    : TBaseTransport(directory, type, clock), FClassName(className) {}

TTCPTransport::~TTCPTransport() {
  Shutdown();
}

// With ID 3 and op "Connect": "[3] TModbusTCPTransport.Connect".
std::string TTCPTransport::Tag(const char* op) const {
  return "[" + std::to_string(GetID()) + "] " + FClassName + "." + op;
}

// A negative count gives a deadline of now.
TTCPTransport::Deadline TTCPTransport::After(std::int32_t ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ms, 0));
}

// Elements 1 and 2 are host and port; 3 to 5 (connect time-out, answer delay, byte time-out) are
// read only if present. The port is checked before the lock, so a bad one throws with nothing
// changed; the connect time-out is at least 1 ms.
void TTCPTransport::SetProps(const Variant& props) {
  LogDebug(Tag("SetProps") + "(" + PropsToStr(props) + ")");
  const SafeArray& a = props.Array();
  const std::size_t n = a.Count(0);
  const std::string host = a.At(1).ToString();
  const std::int64_t p = a.At(2).ToInt64();
  if (p < 1 || p > 65535)
    throw std::out_of_range("Port " + std::to_string(p) + " is outside 1..65535");
  const auto port = static_cast<std::uint16_t>(p);
  std::lock_guard lock(FLock);
  if (FClosing) return;
  FHost = host;
  FPort = port;
  if (n > 3) FConnectTimeout = std::max(ClampedMillis(a.At(3)), 1);
  if (n > 4) FAnswerDelay = ClampedMillis(a.At(4));
  if (n > 5) FByteTimeout = ClampedMillis(a.At(5));
}

// A different type or an unreadable array never matches, and the port must be equal. The host is
// compared as text first, then by looked-up address (up to a second each, outside the lock); two
// hosts without an address never match.
bool TTCPTransport::CompareProps(const Variant& props) {
  std::string host;
  std::int64_t port = 0;
  try {
    const SafeArray& a = props.Array();
    if (a.At(0).ToInt32() != GetTransportType()) return false;
    host = a.At(1).ToString();
    port = a.At(2).ToInt64();
  } catch (const std::exception&) {
    return false;  // an array that names no link of ours
  }
  std::string ownHost;
  {
    std::lock_guard lock(FLock);
    if (port != FPort) return false;
    ownHost = FHost;
  }
  if (SameText(host, ownHost)) return true;
  const auto theirs = AddressOf(host);
  return theirs && theirs == AddressOf(ownHost);
}

// Only logs: the connection is made by EnsureConnected at the first send.
bool TTCPTransport::Connect(Event*) {
  std::lock_guard lock(FLock);
  LogAction("Подключение транспорта " + std::string(TransportTypeName(GetTransportType())) + " (" +
            FHost + ":" + std::to_string(FPort) + ")");
  return true;
}

void TTCPTransport::Disconnect() {
  FSocket.Close();
  ConnectionReset();
}

// Wakes only an attempt in progress; otherwise the call does nothing.
void TTCPTransport::AbortConnecting() {
  if (FConnecting.load()) FWake.Wake();
}

// A wake that is not a close is cleared so the wait can resume; a close raises TAbortError.
void TTCPTransport::AfterWake() {
  if (Closing()) throw TAbortError();
  FWake.Clear();
  // A close that came between the look and the clear has its wake-up back.
  if (Closing()) {
    FWake.Wake();
    throw TAbortError();
  }
}

std::string TTCPTransport::MainConnectionOptions() {
  std::lock_guard lock(FLock);
  return FHost + ":" + std::to_string(FPort);
}

std::string TTCPTransport::Host() {
  std::lock_guard lock(FLock);
  return FHost;
}
std::uint16_t TTCPTransport::Port() {
  std::lock_guard lock(FLock);
  return FPort;
}
std::int32_t TTCPTransport::ConnectTimeout() {
  std::lock_guard lock(FLock);
  return FConnectTimeout;
}
std::int32_t TTCPTransport::AnswerDelay() {
  std::lock_guard lock(FLock);
  return FAnswerDelay;
}
std::int32_t TTCPTransport::ByteTimeout() {
  std::lock_guard lock(FLock);
  return FByteTimeout;
}

// The directory's garbage owns the task; the raw pointer stays valid for it.
TBaseTransportTask* TTCPTransport::CreateTask() {
  return Directory().AddToGarbage(std::make_unique<TTCPTransportTask>());
}

// Delays are copied under the lock when the task is queued, so a later SetProps leaves queued
// tasks as they are.
void TTCPTransport::AddTask(TBaseTransportTask* task) {
  {
    std::lock_guard lock(FLock);
    auto* t = static_cast<TTCPTransportTask*>(task);
    t->RetriesLeft = 0;
    t->TaskType = ttData;
    t->AnswerDelay = FAnswerDelay;
    t->ByteTimeout = FByteTimeout;
  }
  TBaseTransport::AddTask(task);
}

// Resolving and connecting share one deadline: with a 3000 ms time-out and 1200 ms spent
// resolving, connect gets 1800 ms. FConnecting marks the span in which AbortConnecting may wake
// this attempt.
bool TTCPTransport::EnsureConnected() {
  if (FSocket.IsOpen()) return true;
  std::string host;
  std::uint16_t port;
  std::int32_t ms;
  {
    std::lock_guard lock(FLock);
    host = FHost;
    port = FPort;
    ms = FConnectTimeout;
  }
  const std::string where = host + ":" + std::to_string(port);
  const Deadline deadline = After(ms);
  FConnecting = true;
  try {
    std::uint32_t address = 0;
    net::WaitOutcome r = net::ResolveIpv4(host, MsLeft(deadline), &FWake, address);
    if (r == net::WaitOutcome::Ready)
      r = FSocket.Connect({address, port}, MsLeft(deadline), &FWake);
    FConnecting = false;
    if (r == net::WaitOutcome::Woken) {
      FSocket.Close();
      AfterWake();
      throw net::NetError("the connection attempt was aborted");
    }
    if (r == net::WaitOutcome::TimedOut) {
      FSocket.Close();
      throw net::NetError("no connection within " + std::to_string(ms) + " ms");
    }
  } catch (const net::NetError& e) {
    FConnecting = false;
    FSocket.Close();
    // Only the first failure of an outage goes to the error log; repeats go to debug, and the next
    // success reports recovery once.
    if (!FOutage) {
      FOutage = true;
      AddErrLogTask("нет связи с " + where + " (" + e.what() + ")");
    } else {
      LogDebug(Tag("Connect") + ": still no connection to " + where + ": " + e.what());
    }
    return false;
  } catch (...) {
    FConnecting = false;
    throw;
  }
  ConnectionReset();
  ++FConnections;
  if (FOutage) {
    FOutage = false;
    LogAction("Транспорт " + std::to_string(GetID()) + ": связь с " + where + " восстановлена");
  } else {
    LogDebug(Tag("Connect") + ": connected to " + where);
  }
  return true;
}

// Does nothing without an open socket, so one drop is logged and reset once.
void TTCPTransport::DropConnection(const std::string& why) {
  if (!FSocket.IsOpen()) return;
  LogDebug(Tag("RunTask") + ": connection dropped: " + why);
  FSocket.Close();
  ConnectionReset();
}

// TakeWaiting checks the old connection for late data and a close by the peer; a dead or failing
// connection is dropped and one new one tried.
bool TTCPTransport::SendFrame(const std::uint8_t* data, std::size_t size) {
  const bool fresh = !FSocket.IsOpen();
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!EnsureConnected()) return false;
    try {
      if (!TakeWaiting()) {
        DropConnection("closed by the peer");
      } else {
        FSocket.SendAll(data, size);
        return true;
      }
    } catch (const net::NetError& e) {
      DropConnection(e.what());
    }
    // A connection made for this task that fails at once is not made again.
    if (fresh) return false;
  }
  return false;
}

// Resumes after wake-ups that are not a close, keeping the same deadline; Ready with zero bytes is
// the peer's close, as the callers read it.
net::WaitOutcome TTCPTransport::ReceiveUntil(std::uint8_t* buf, std::size_t capacity,
                                             Deadline deadline, std::size_t& received) {
  for (;;) {
    const net::WaitOutcome r =
        FSocket.ReceiveSome(buf, capacity, MsLeft(deadline), &FWake, received);
    if (r != net::WaitOutcome::Woken) return r;
    AfterWake();
  }
}

// Each exchange starts with an empty answer and LinkResult -1; a NetError drops the connection and
// discards any part of an answer.
bool TTCPTransport::RunTask(TBaseTransportTask& base) {
  auto& task = static_cast<TTCPTransportTask&>(base);
  FTempBufSize = 0;
  task.LinkResult = -1;
  try {
    return Exchange(task);
  } catch (const net::NetError& e) {
    DropConnection(e.what());
    FTempBufSize = 0;
    return false;
  }
}

// ---- ModBus TCP ----

TModbusTCPTransport::TModbusTCPTransport(IWorkerDirectory& directory, Clock& clock)
    : TTCPTransport(directory, ttTCP, "TModbusTCPTransport", clock) {
  Start();
}

TModbusTCPTransport::~TModbusTCPTransport() {
  Shutdown();
}

// Reads, without waiting, what came since the last exchange into the reader; true once nothing
// more waits, false on a peer close or a stream that cannot be parsed. Frames read here stay in
// the reader for Exchange to skip by transaction id.
bool TModbusTCPTransport::TakeWaiting() {
  for (;;) {
    if (FReader.Room() == 0) {
      // Whole late answers make room; a stream that cannot be followed is started afresh.
      mbap::Frame f;
      const mbap::Reader::Step step = FReader.Next(f);
      if (step == mbap::Reader::Step::Garbage) return false;
      if (step == mbap::Reader::Step::NeedMore)
        return false;  // cannot be: a full buffer holds a frame
      continue;
    }
    std::size_t n = 0;
    // Zero wait and no wake object: only a look at what is already there.
    const net::WaitOutcome r = FSocket.ReceiveSome(FReader.Tail(), FReader.Room(), 0, nullptr, n);
    if (r != net::WaitOutcome::Ready) return true;
    if (n == 0) return false;
    FReader.Added(n);
  }
}

bool TModbusTCPTransport::Exchange(TTCPTransportTask& task) {
  if (lineprops::DataBits(task.Props) == 2) {  // seven data bits: the master frames in ASCII
    LogDebug(Tag("RunTask") +
             ": an ASCII frame cannot travel as ModBus TCP; the master must use RTU framing on "
             "this link");
    task.LinkResult = mbcWrongType;
    return false;
  }
  // Clamped so a negative or oversized Bufsize never reads past Buf.
  const std::size_t size =
      static_cast<std::size_t>(std::clamp<std::int32_t>(task.Bufsize, 0, kTaskBufSize));
  std::array<std::uint8_t, mbap::kMaxAdu> adu{};
  // Taken as a 16-bit value, so after 65535 the next id is 0.
  const std::uint16_t tid = ++FTransactionID;
  const std::size_t n = mbap::RequestFromSerial(task.Buf.data(), size, tid, adu.data());
  if (n == 0) {
    LogDebug(Tag("RunTask") + ": a frame of " + std::to_string(size) +
             " bytes makes no ModBus TCP request");
    task.LinkResult = mbcWrongType;
    return false;
  }
  if (!SendFrame(adu.data(), n)) return false;
  if (!task.WaitForAnswer) return true;
  Deadline deadline = After(task.AnswerDelay);
  for (;;) {
    mbap::Frame f;
    const mbap::Reader::Step step = FReader.Next(f);
    if (step == mbap::Reader::Step::Frame) {
      // Late answers to earlier transactions or of another protocol are skipped without reading.
      if (f.tid == tid && f.protocol == 0) {
        FTempBufSize = static_cast<std::uint32_t>(mbap::SerialFromFrame(f, FTempBuf.data()));
        return true;
      }
      LogDebug(Tag("RunTask") + ": dropped an answer of transaction " + std::to_string(f.tid) +
               ", protocol " + std::to_string(f.protocol) + "; waiting for transaction " +
               std::to_string(tid));
      continue;
    }
    if (step == mbap::Reader::Step::Garbage) {
      // What the reader holds, up to the buffer size, goes back as the answer, and the connection
      // is dropped so the next request starts a fresh stream.
      const std::size_t held = std::min<std::size_t>(FReader.HeldSize(), kTaskBufSize);
      std::copy(FReader.Held(), FReader.Held() + held, FTempBuf.begin());
      FTempBufSize = static_cast<std::uint32_t>(held);
      DropConnection("the answer's length field is outside 2..254");
      return true;
    }
    std::size_t got = 0;
    const net::WaitOutcome r = ReceiveUntil(FReader.Tail(), FReader.Room(), deadline, got);
    // A partial frame stays in the reader; once whole, the transaction filter drops it.
    if (r == net::WaitOutcome::TimedOut) return false;  // a part held stays for the stream
    if (got == 0) {
      DropConnection("closed by the peer while an answer was awaited");
      return false;
    }
    FReader.Added(got);
    // The rest of a frame begun gets the inter-byte time-out at least.
    deadline = std::max(deadline, After(task.ByteTimeout));
  }
}

// ---- Frames as they are ----

TTCPRawTransport::TTCPRawTransport(IWorkerDirectory& directory, Clock& clock)
    : TTCPTransport(directory, ttTCPRaw, "TTCPRawTransport", clock) {
  // Read once here; AddTask clears each task's answer rule when the setting is off.
  FAnswerEndsByLength = ReadServerSettings(GetIniFileName(false)).AnswerEndsByLength;
  Start();
}

TTCPRawTransport::~TTCPRawTransport() {
  Shutdown();
}

void TTCPRawTransport::AddTask(TBaseTransportTask* task) {
  if (!FAnswerEndsByLength) task->AnswerRule = {};
  TTCPTransport::AddTask(task);
}

// Drains late bytes without waiting; false when the peer has closed.
bool TTCPRawTransport::TakeWaiting() {
  // What came late belongs to no request: dropped, as a serial link purges its input.
  std::array<std::uint8_t, 256> scratch;
  for (;;) {
    std::size_t n = 0;
    if (FSocket.ReceiveSome(scratch.data(), scratch.size(), 0, nullptr, n) !=
        net::WaitOutcome::Ready)
      return true;
    if (n == 0) return false;
  }
}

bool TTCPRawTransport::Exchange(TTCPTransportTask& task) {
  const std::size_t size =
      static_cast<std::size_t>(std::clamp<std::int32_t>(task.Bufsize, 0, kTaskBufSize));
  if (!SendFrame(task.Buf.data(), size)) return false;
  if (!task.WaitForAnswer) return true;
  // The answer delay applies to the first bytes; after each chunk the deadline is replaced by the
  // byte time-out from now.
  Deadline deadline = After(task.AnswerDelay);
  for (;;) {
    std::size_t got = 0;
    const net::WaitOutcome r =
        ReceiveUntil(FTempBuf.data() + FTempBufSize, kTaskBufSize - FTempBufSize, deadline, got);
    // Quiet with nothing received is no answer (false); with bytes, it ends the answer.
    if (r == net::WaitOutcome::TimedOut) return FTempBufSize > 0;  // quiet: the answer ends
    if (got == 0) {
      DropConnection("closed by the peer while an answer was awaited");
      // Bytes that came before the peer closed still count as the answer.
      return FTempBufSize > 0;
    }
    FTempBufSize += static_cast<std::uint32_t>(got);
    if (FTempBufSize >= kTaskBufSize) return true;
    // Bytes arriving after the answer has been taken are thrown away by the next TakeWaiting.
    if (task.AnswerRule && task.AnswerRule(FTempBuf.data(), FTempBufSize)) return true;
    deadline = After(task.ByteTimeout);
  }
}

}  // namespace tarvo
