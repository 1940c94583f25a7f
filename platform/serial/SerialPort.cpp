#include "platform/serial/SerialPort.h"

#include "platform/serial/SerialAnyBaud.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tarvo {
namespace {

constexpr int kIdlePollMs = 50;     // only a safety net: the stop eventfd wakes the thread
constexpr int kTxPollMs = 1;        // how often a draining transmitter is looked at
constexpr int kRxStallPollMs = 10;  // pause after a callback that left the input untouched
constexpr auto kWriteWait = std::chrono::seconds(1);
// After tcdrain only the UART's shift register can still be busy: one character, 8 ms at 1200
// bit/s. A driver that never reports it empty is not waited for beyond this.
constexpr auto kShiftOutWait = std::chrono::milliseconds(20);
// How long a frame may wait for the device's clear-to-send before it is given up.
constexpr auto kFlowStallWait = std::chrono::milliseconds(1000);

[[noreturn]] void Fail(const std::string& path, const std::string& why) {
  throw SerialError("Cannot open " + path + ": " + why);
}

[[noreturn]] void FailErrno(const std::string& path, int err) {
  if (err == EBUSY || err == EWOULDBLOCK) Fail(path, path + " is in use");
  Fail(path, std::strerror(err));
}

// Pseudo-terminals and some USB adapters lack modem control and a few termios ioctls.
bool NotSupported(int err) {
  return err == ENOTTY || err == EINVAL;
}

int Pending(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? n : 0;
}

UniqueFd MakeEventFd(const std::string& path) {
  UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd.Valid()) FailErrno(path, errno);
  return fd;
}

}  // namespace

SerialPort::SerialPort() = default;

SerialPort::~SerialPort() {
  std::lock_guard lock(lifecycle_);
  Finish();
}

void SerialPort::SetHandlers(std::function<void()> onRxChar, std::function<void()> onTxEmpty) {
  OnRxChar = std::move(onRxChar);
  OnTxEmpty = std::move(onTxEmpty);
}

bool SerialPort::IsSupportedBaud(int baud) {
  return BaudToSpeed(baud) != B0;
}

void SerialPort::Open(const std::string& path, int baud, bool hardwareFlow) {
  if (eventThread_.load() == std::this_thread::get_id())
    Fail(path, "the port cannot be reopened from its own callback");
  std::lock_guard lock(lifecycle_);
  Finish();

  // A rate without a termios constant is set through termios2 once the port is open.
  const speed_t speed = BaudToSpeed(baud);
  const bool anyBaud = speed == B0;
  if (anyBaud && (baud < kMinAnyBaud || baud > kMaxAnyBaud))
    Fail(path, "unsupported baud rate " + std::to_string(baud));

  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) FailErrno(path, errno);
  // flock holds even against root, which TIOCEXCL lets through.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) FailErrno(path, errno);
  if (::ioctl(fd.Get(), TIOCEXCL) != 0 && !NotSupported(errno)) FailErrno(path, errno);

  termios t{};
  if (::tcgetattr(fd.Get(), &t) != 0) FailErrno(path, errno);
  ::cfmakeraw(&t);
  // HUPCL: DTR drops when the port closes, so a modem on it hangs up even if we could not say so.
  t.c_cflag |= CLOCAL | CREAD | HUPCL;
  hardwareFlow_ = hardwareFlow;
  if (hardwareFlow)
    t.c_cflag |= CRTSCTS;
  else
    t.c_cflag &= ~CRTSCTS;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, anyBaud ? B9600 : speed);
  ::cfsetospeed(&t, anyBaud ? B9600 : speed);
  if (::tcsetattr(fd.Get(), TCSANOW, &t) != 0) FailErrno(path, errno);
  if (anyBaud && !SetAnyBaud(fd.Get(), baud))
    Fail(path, "the port does not take " + std::to_string(baud) + " bit/s");
  ::tcflush(fd.Get(), TCIOFLUSH);  // whatever arrived before we owned the line is stale

  UniqueFd stop = MakeEventFd(path);
  UniqueFd kick = MakeEventFd(path);
  {
    std::unique_lock guard(fdLock_);
    fd_ = std::move(fd);
    stop_ = std::move(stop);
    kick_ = std::move(kick);
  }
  stopping_ = false;
  writes_ = 0;
  successfulReads_ = 0;
  open_ = true;
  try {
    thread_ = std::thread(&SerialPort::EventLoop, this);
  } catch (const std::system_error& e) {
    Finish();
    Fail(path, e.what());
  }
}

void SerialPort::Close() {
  if (eventThread_.load() == std::this_thread::get_id()) {
    Stop();  // joining ourselves would hang; the owner completes the close
    return;
  }
  std::lock_guard lock(lifecycle_);
  stopping_ = true;  // no new write or drain starts
  PurgeOutput();     // and one under way returns: nothing is left to wait for
  Finish();
}

bool SerialPort::IsOpen() const {
  return open_ && !stopping_;
}

void SerialPort::Stop() {
  stopping_ = true;
  Signal(stop_.Get());
}

void SerialPort::Finish() {
  if (!open_ && !thread_.joinable()) return;
  Stop();
  if (thread_.joinable()) thread_.join();
  eventThread_ = std::thread::id();
  std::unique_lock guard(fdLock_);
  RestoreRs485();
  if (fd_.Valid()) ::ioctl(fd_.Get(), TIOCNXCL);
  fd_.Reset();
  stop_.Reset();
  kick_.Reset();
  open_ = false;
}

void SerialPort::Signal(int fd) {
  if (fd < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

bool SerialPort::SetFormat(const SerialFormat& f) {
  std::shared_lock guard(fdLock_);
  if (!fd_.Valid()) return false;
  termios t{};
  if (::tcgetattr(fd_.Get(), &t) != 0) return false;
  const bool exact = ApplyFormat(t, f);
  if (::tcsetattr(fd_.Get(), TCSANOW, &t) != 0) return false;
  return exact;
}

int SerialPort::InputCount() {
  std::shared_lock guard(fdLock_);
  return fd_.Valid() ? Pending(fd_.Get()) : 0;
}

int SerialPort::Read(std::uint8_t* buf, int max) {
  if (buf == nullptr || max <= 0) return 0;
  std::shared_lock guard(fdLock_);
  if (!fd_.Valid()) return 0;
  ssize_t n;
  do {
    n = ::read(fd_.Get(), buf, static_cast<size_t>(max));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  successfulReads_.fetch_add(1);
  return static_cast<int>(n);
}

bool SerialPort::Write(const std::uint8_t* bytes, int n) {
  if (n <= 0) return n == 0;
  if (bytes == nullptr || stopping_) return false;
  std::shared_lock guard(fdLock_);
  if (!fd_.Valid()) return false;
  const auto deadline = std::chrono::steady_clock::now() + kWriteWait;
  int done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd_.Get(), bytes + done, static_cast<size_t>(n - done));
    if (w > 0) {
      done += static_cast<int>(w);
      writes_.fetch_add(static_cast<std::uint64_t>(w), std::memory_order_release);
      Signal(kick_.Get());
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p[2] = {{fd_.Get(), POLLOUT, 0}, {stop_.Get(), POLLIN, 0}};
    if (::poll(p, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    if (p[1].revents != 0) return false;  // Close is under way
    if ((p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  }
  return true;
}

bool SerialPort::Drain() {
  if (stopping_) return false;
  std::shared_lock guard(fdLock_);
  if (!fd_.Valid()) return false;
  const int fd = fd_.Get();
  if (hardwareFlow_) {
    // tcdrain would wait for ever for a device that holds CTS low; the frame gets a bounded
    // time to leave, then it is dropped and the exchange fails instead of hanging the link.
    const auto stalled = std::chrono::steady_clock::now() + kFlowStallWait;
    for (;;) {
      int queued = 0;
      if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
      if (stopping_) return false;
      if (std::chrono::steady_clock::now() >= stalled) {
        ::tcflush(fd, TCOFLUSH);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else {
    int rc;
    do {
      rc = ::tcdrain(fd);
    } while (rc != 0 && errno == EINTR && !stopping_);
    if (rc != 0) return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kShiftOutWait;
  for (;;) {
    unsigned int lsr = 0;
    if (::ioctl(fd, TIOCSERGETLSR, &lsr) != 0) return true;  // the driver cannot tell
    if ((lsr & TIOCSER_TEMT) != 0) return true;
    if (stopping_) return false;
    if (std::chrono::steady_clock::now() >= deadline) return true;
    ::sched_yield();  // a fraction of one character: not worth a sleep's wake-up latency
  }
}

void SerialPort::PurgeInput() {
  std::shared_lock guard(fdLock_);
  if (fd_.Valid()) ::tcflush(fd_.Get(), TCIFLUSH);
}

void SerialPort::PurgeOutput() {
  std::shared_lock guard(fdLock_);
  if (fd_.Valid()) ::tcflush(fd_.Get(), TCOFLUSH);
}

void SerialPort::SetRTS(bool on) {
  std::shared_lock guard(fdLock_);
  if (!fd_.Valid()) return;
  int bits = TIOCM_RTS;
  // Failure is only expected where there is no RTS line; there is nothing better to do anyway.
  [[maybe_unused]] int rc = ::ioctl(fd_.Get(), on ? TIOCMBIS : TIOCMBIC, &bits);
}

bool SerialPort::SetDTR(bool on) {
  std::shared_lock guard(fdLock_);
  if (!fd_.Valid()) return false;
  int bits = TIOCM_DTR;
  if (::ioctl(fd_.Get(), on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
  return false;  // ENOTTY or EINVAL: no modem lines (a pseudo-terminal)
}

bool SerialPort::SetKernelRs485(int holdMs) {
  std::shared_lock guard(fdLock_);
  std::lock_guard lock(rs485Lock_);
  if (!fd_.Valid()) return false;
  serial_rs485 r{};
  if (::ioctl(fd_.Get(), TIOCGRS485, &r) != 0) return false;
  const serial_rs485 before = r;
  r.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
  r.flags &= ~static_cast<std::uint32_t>(SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX);
  r.delay_rts_before_send = 0;
  r.delay_rts_after_send = static_cast<std::uint32_t>(std::max(holdMs, 0));
  if (::ioctl(fd_.Get(), TIOCSRS485, &r) != 0) return false;
  if (!rs485Changed_) {
    rs485Changed_ = true;
    savedRs485Flags_ = before.flags;
    savedRtsBefore_ = before.delay_rts_before_send;
    savedRtsAfter_ = before.delay_rts_after_send;
  }
  return true;
}

void SerialPort::RestoreRs485() {
  std::lock_guard lock(rs485Lock_);
  if (!rs485Changed_) return;
  rs485Changed_ = false;
  serial_rs485 r{};
  if (!fd_.Valid() || ::ioctl(fd_.Get(), TIOCGRS485, &r) != 0) return;
  r.flags = savedRs485Flags_;
  r.delay_rts_before_send = savedRtsBefore_;
  r.delay_rts_after_send = savedRtsAfter_;
  // A port that cannot be put back is being closed anyway; the next owner sets its own mode.
  [[maybe_unused]] int rc = ::ioctl(fd_.Get(), TIOCSRS485, &r);
}

void SerialPort::EventLoop() {
  eventThread_ = std::this_thread::get_id();
  // Stable until Finish has joined this thread.
  const int fd = fd_.Get();
  const int stop = stop_.Get();
  const int kick = kick_.Get();
  std::uint64_t reported = 0;
  bool hungUp = false;
  bool rxStalled = false;
  while (!stopping_) {
    const bool txWaiting = writes_.load(std::memory_order_acquire) != reported;
    const bool wantRx = OnRxChar && !rxStalled;
    // A hung-up line keeps reporting POLLHUP; leaving it out stops the spin.
    pollfd p[3] = {{stop, POLLIN, 0},
                   {kick, POLLIN, 0},
                   {hungUp ? -1 : fd, static_cast<short>(wantRx ? POLLIN : 0), 0}};
    const int timeout = txWaiting ? kTxPollMs : rxStalled ? kRxStallPollMs : kIdlePollMs;
    if (::poll(p, 3, timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents != 0 || stopping_) break;
    if ((p[1].revents & POLLIN) != 0) {
      std::uint64_t v;
      [[maybe_unused]] ssize_t n = ::read(kick, &v, sizeof v);
    }
    rxStalled = false;
    if ((p[2].revents & POLLIN) != 0) {
      const std::uint64_t readsBefore = successfulReads_.load();
      OnRxChar();
      if (stopping_) break;
      rxStalled = successfulReads_.load() == readsBefore && Pending(fd) > 0;
    }
    if ((p[2].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) hungUp = true;
    CheckTxEmpty(fd, reported);
  }
}

void SerialPort::CheckTxEmpty(int fd, std::uint64_t& reported) {
  // Read before looking at the queue, so every byte counted has been queued already.
  const std::uint64_t written = writes_.load(std::memory_order_acquire);
  if (written == reported) return;
  int queued = 0;
  if (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) return;
  // The driver queue can be empty while the UART still shifts out its last byte.
  unsigned int lsr = 0;
  if (::ioctl(fd, TIOCSERGETLSR, &lsr) == 0 && (lsr & TIOCSER_TEMT) == 0) return;
  reported = written;
  if (OnTxEmpty) OnTxEmpty();
}

}  // namespace tarvo
