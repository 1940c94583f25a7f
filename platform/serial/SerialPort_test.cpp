/*
 * Exercises SerialPort over a pseudo-terminal: the port opens the slave path while the test drives
 * the master side through PseudoTerminal's Send, Receive and CloseMaster. Callbacks run on the
 * port's event thread, so Recorder gathers what they see under a mutex and the test thread waits
 * on it with a bounded wait. The fixture declares pty_ before port_, so port_ is destroyed, and
 * closed, while the terminal still exists. Tests hook their callbacks before Open, as the port
 * requires.
 */
#include "platform/serial/SerialPort.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/serial/PseudoTerminal.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLong = 5s;  // a bound that fails a test rather than hangs it

// Lets a test wait, bounded, for something a callback on the event thread records.
class Recorder {
 public:
  // Appends and counts one call under the lock, then wakes every waiter; an empty vector counts a
  // call without adding bytes, which Count relies on.
  void Add(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(m_);
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    ++calls_;
    cv_.notify_all();
  }
  void Count() { Add({}); }
  // Both thresholds must hold, e.g. WaitFor(256, 1) needs at least 256 bytes and at least one
  // call; it returns false after kLong instead of hanging.
  bool WaitFor(std::size_t bytes, int calls) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, kLong, [&] { return bytes_.size() >= bytes && calls_ >= calls; });
  }
  std::vector<std::uint8_t> Bytes() {
    std::lock_guard lock(m_);
    return bytes_;
  }
  int Calls() {
    std::lock_guard lock(m_);
    return calls_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::uint8_t> bytes_;
  int calls_ = 0;
};

std::vector<std::uint8_t> AllByteValues() {
  std::vector<std::uint8_t> v;
  for (int i = 0; i < 256; ++i) v.push_back(static_cast<std::uint8_t>(i));
  return v;
}

class SerialPortTest : public testing::Test {
 protected:
  // Hooks the reader before Open, as the callbacks require.
  void OpenDraining() {
    port_.OnRxChar = [this] {
      // The extra byte gives Read room for at least one byte even when InputCount reports 0, since
      // Read returns 0 for a max of 0; resize trims the chunk to what Read actually returned.
      std::vector<std::uint8_t> chunk(port_.InputCount() + 1);
      const int n = port_.Read(chunk.data(), static_cast<int>(chunk.size()));
      chunk.resize(n);
      rx_.Add(chunk);
    };
    port_.Open(pty_.SlavePath(), 115200, false);
  }

  void WriteAll(const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(port_.Write(bytes.data(), static_cast<int>(bytes.size())));
  }

  PseudoTerminal pty_;
  SerialPort port_;
  Recorder rx_;
};

TEST_F(SerialPortTest, OpenCloseAndReopenCarryDataEachTime) {
  EXPECT_FALSE(port_.IsOpen());
  for (int round = 0; round < 3; ++round) {
    // Round 1 opens with hardware flow control, so bytes must still reach a pseudo-terminal with
    // CRTSCTS requested.
    port_.Open(pty_.SlavePath(), 9600, round == 1);
    EXPECT_TRUE(port_.IsOpen());
    const std::vector<std::uint8_t> msg = {0x01, static_cast<std::uint8_t>(round), 0xFE};
    WriteAll(msg);
    EXPECT_EQ(pty_.Receive(msg.size()), msg) << "round " << round;
    port_.Close();
    EXPECT_FALSE(port_.IsOpen());
    port_.Close();  // idempotent
  }
}

TEST_F(SerialPortTest, OpenOnAnOpenPortReopens) {
  port_.Open(pty_.SlavePath(), 9600, false);
  port_.Open(pty_.SlavePath(), 19200, false);  // would be "in use" if the first stayed open
  EXPECT_TRUE(port_.IsOpen());
  WriteAll({0x42});
  EXPECT_EQ(pty_.Receive(1), std::vector<std::uint8_t>{0x42});
}

TEST_F(SerialPortTest, EveryByteValueCrossesUntranslatedBothWays) {
  OpenDraining();
  const auto all = AllByteValues();  // line breaks, XON/XOFF, interrupt keys included

  WriteAll(all);
  EXPECT_EQ(pty_.Receive(all.size()), all);

  pty_.Send(all);
  // The 256 bytes may arrive over several callbacks, each appending its chunk, so only at least
  // one call is required.
  ASSERT_TRUE(rx_.WaitFor(all.size(), 1));
  EXPECT_EQ(rx_.Bytes(), all);
  EXPECT_EQ(port_.InputCount(), 0);
}

TEST_F(SerialPortTest, ReadWithoutCallbackIsNonBlocking) {
  port_.Open(pty_.SlavePath(), 9600, false);
  std::uint8_t buf[8];
  // Nothing has been sent, so Read returns 0 at once: the port is non-blocking with VMIN and VTIME
  // at 0.
  EXPECT_EQ(port_.Read(buf, sizeof buf), 0);
  EXPECT_EQ(port_.InputCount(), 0);

  pty_.Send({1, 2, 3});
  const auto deadline = Clock::now() + kLong;
  while (port_.InputCount() < 3 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(port_.InputCount(), 3);
  ASSERT_EQ(port_.Read(buf, 2), 2);
  EXPECT_EQ(port_.InputCount(), 1);
  // Asking for 8 returns only the one byte still waiting.
  ASSERT_EQ(port_.Read(buf + 2, 8), 1);
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 3), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(SerialPortTest, TxEmptyFollowsWritesOnly) {
  Recorder tx;
  port_.OnTxEmpty = [&] { tx.Count(); };
  port_.Open(pty_.SlavePath(), 115200, false);
  // Longer than the 50 ms idle poll, so the event loop has run; with no bytes written there is
  // nothing for OnTxEmpty to report.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(tx.Calls(), 0) << "nothing was written yet";

  WriteAll({1, 2, 3});
  // Waits on the call count alone: zero bytes, one OnTxEmpty.
  ASSERT_TRUE(tx.WaitFor(0, 1));
  EXPECT_EQ(pty_.Receive(3).size(), 3u);

  const int before = tx.Calls();
  WriteAll({4});
  // Each write advances the written-byte count past the last reported value, so byte 4 earns
  // another OnTxEmpty.
  EXPECT_TRUE(tx.WaitFor(0, before + 1)) << "each later write is reported again";
}

TEST_F(SerialPortTest, SecondOpenOfTheSameDeviceIsRefusedUntilTheFirstCloses) {
  port_.Open(pty_.SlavePath(), 9600, false);
  SerialPort other;
  try {
    // The first port holds a non-blocking exclusive flock, so this Open fails and the error is
    // worded as the path being in use.
    other.Open(pty_.SlavePath(), 9600, false);
    FAIL() << "second open succeeded";
  } catch (const SerialError& e) {
    EXPECT_NE(std::string(e.what()).find(pty_.SlavePath()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(other.IsOpen());
  EXPECT_TRUE(port_.IsOpen());

  port_.Close();
  // Close released the lock, so the same Open now succeeds.
  other.Open(pty_.SlavePath(), 9600, false);
  EXPECT_TRUE(other.IsOpen());
}

TEST_F(SerialPortTest, OpenFailuresNameThePathAndTheCause) {
  // Each message is "Cannot open <path>: <cause>": open's own error for the missing device, a rate
  // refusal for 9, 5000000 and 0 (no termios constant and outside the range Open takes), and
  // tcgetattr's error for /dev/null.
  const struct {
    std::string path;
    int baud;
    const char* cause;
  } cases[] = {
      {"/dev/ttyS-no-such-device", 9600, "No such file or directory"},
      {pty_.SlavePath(), 9, "unsupported baud rate 9"},
      {pty_.SlavePath(), 5000000, "unsupported baud rate 5000000"},
      {pty_.SlavePath(), 0, "unsupported baud rate 0"},
      {"/dev/null", 9600, "Inappropriate ioctl for device"},  // exists, but is no terminal
  };
  for (const auto& c : cases) {
    try {
      port_.Open(c.path, c.baud, false);
      ADD_FAILURE() << c.path << " @" << c.baud << " opened";
    } catch (const SerialError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what, "Cannot open " + c.path + ": " + c.cause) << what;
    }
    EXPECT_FALSE(port_.IsOpen());
  }
  // A failed open leaves nothing locked behind.
  port_.Open(pty_.SlavePath(), 9600, false);
  EXPECT_TRUE(port_.IsOpen());
}

// The instruments' rates without a termios constant open through termios2.
TEST_F(SerialPortTest, RatesBeyondTheTableOpen) {
  // None of these has a termios constant, so Open sets each through termios2 after applying 9600
  // first.
  for (int baud : {600, 62500, 12345}) {
    port_.Open(pty_.SlavePath(), baud, false);
    EXPECT_TRUE(port_.IsOpen()) << baud;
    port_.Close();
  }
}

TEST(SerialPortBaud, OnlyTheTableIsSupported) {
  for (int baud : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
    EXPECT_TRUE(SerialPort::IsSupportedBaud(baud)) << baud;
  // 600 fails here although Open accepts it: IsSupportedBaud reports only the rates with a termios
  // constant.
  for (int baud : {0, 110, 300, 600, 14400, 28800, 230400, 921600, -9600})
    EXPECT_FALSE(SerialPort::IsSupportedBaud(baud)) << baud;
}

TEST_F(SerialPortTest, ClosedPortRefusesQuietly) {
  std::uint8_t b = 0;
  for (int pass = 0; pass < 2; ++pass) {  // never opened, then opened and closed
    EXPECT_EQ(port_.InputCount(), 0);
    EXPECT_EQ(port_.Read(&b, 1), 0);
    EXPECT_FALSE(port_.Write(&b, 1));
    EXPECT_FALSE(port_.Drain());
    EXPECT_FALSE(port_.SetFormat(SerialFormat{}));
    EXPECT_FALSE(port_.SetKernelRs485(3));
    EXPECT_NO_THROW(port_.SetRTS(true));
    EXPECT_NO_THROW(port_.PurgeOutput());
    EXPECT_NO_THROW(port_.PurgeInput());
    port_.Open(pty_.SlavePath(), 9600, false);
    port_.Close();
  }
}

// The largest frame goes out in one call, and Drain returns with it sent. (A pseudo-terminal
// passes it on to the far side in the background, so only its arrival is checked there.)
TEST_F(SerialPortTest, AFrameIsWrittenWholeAndDrained) {
  port_.Open(pty_.SlavePath(), 115200, false);
  std::vector<std::uint8_t> frame(600);
  // i * 7 truncated to a byte gives a varied pattern, so a lost or reordered byte shows in the
  // comparison.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(port_.Write(frame.data(), static_cast<int>(frame.size())));
  EXPECT_TRUE(port_.Drain());
  EXPECT_EQ(pty_.Receive(frame.size()), frame);
  // A zero-length write succeeds without touching the device.
  EXPECT_TRUE(port_.Write(frame.data(), 0));
}

TEST_F(SerialPortTest, LateInputIsPurgedAndNoKernelRs485OnAPseudoTerminal) {
  port_.Open(pty_.SlavePath(), 9600, false);
  pty_.Send({1, 2, 3});
  // Bounded to about 500 ms of 1 ms sleeps.
  for (int i = 0; i < 500 && port_.InputCount() < 3; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(port_.InputCount(), 3);
  port_.PurgeInput();
  EXPECT_EQ(port_.InputCount(), 0);
  EXPECT_FALSE(port_.SetKernelRs485(3)) << "a pseudo-terminal has no RS-485 mode";
  port_.Close();  // nothing to restore
  EXPECT_FALSE(port_.IsOpen());
}

TEST_F(SerialPortTest, ModemControlAndPurgeAreToleratedOnAPseudoTerminal) {
  port_.Open(pty_.SlavePath(), 9600, true);
  // SetRTS ignores the ioctl failure a pseudo-terminal gives, so it neither throws nor reports.
  EXPECT_NO_THROW(port_.SetRTS(true));
  EXPECT_NO_THROW(port_.SetRTS(false));
  EXPECT_FALSE(port_.SetDTR(true)) << "a pseudo-terminal has no DTR line";
  EXPECT_FALSE(port_.SetDTR(false));
  EXPECT_NO_THROW(port_.PurgeOutput());
  WriteAll({7});
  EXPECT_EQ(pty_.Receive(1), std::vector<std::uint8_t>{7});
}

// A pseudo-terminal drops the data-bits and parity-enable flags, and some kernels refuse those
// frames outright; the other frame flags do reach it. The full flag table is checked against
// ApplyFormat in its own test.
using FrameCase = std::tuple<int, SerialParity, SerialStopBits>;
class SerialPortFormatTest : public testing::TestWithParam<FrameCase> {};

TEST_P(SerialPortFormatTest, ReachesTheDeviceOrReportsWhyNot) {
  PseudoTerminal pty;
  // Opened before the port: an exclusive port refuses later opens, not earlier ones.
  UniqueFd observer(::open(pty.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK));
  ASSERT_TRUE(observer.Valid());
  SerialPort port;
  port.Open(pty.SlavePath(), 9600, false);
  termios before{};
  ASSERT_EQ(::tcgetattr(observer.Get(), &before), 0);

  const auto& [bits, parity, stop] = GetParam();
  // SetFormat keeps the raw line setup from Open and changes only the frame bits.
  const bool applied = port.SetFormat(SerialFormat{bits, parity, stop});
  termios t{};
  ASSERT_EQ(::tcgetattr(observer.Get(), &t), 0);

  // Only OneAndHalf must report false, being sent as two stop bits; other frames may be refused by
  // the kernel, and then the flags must be unchanged and nothing more is checked.
  if (stop == SerialStopBits::OneAndHalf) {
    EXPECT_FALSE(applied) << "one and a half is only approximated";
  } else if (!applied) {
    EXPECT_EQ(t.c_cflag, before.c_cflag) << "a refused frame must leave the line as it was";
    return;
  }
  // OneAndHalf and Two both set CSTOPB.
  if (stop != SerialStopBits::One) {
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  } else {
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  }
  // The expected flags: PARODD follows Odd and Mark, CMSPAR follows Mark and Space.
  const bool odd = parity == SerialParity::Odd || parity == SerialParity::Mark;
  const bool sticky = parity == SerialParity::Mark || parity == SerialParity::Space;
  EXPECT_EQ((t.c_cflag & PARODD) != 0, odd);
  EXPECT_EQ((t.c_cflag & CMSPAR) != 0, sticky);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u) << "a frame change must not undo the line setup";
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  // The speed set by Open survives the frame change.
  EXPECT_EQ(::cfgetospeed(&t), speed_t{B9600});
}

// 4 × 5 × 3 = 60 frames, each on a fresh pseudo-terminal and port.
INSTANTIATE_TEST_SUITE_P(
    EveryFrame, SerialPortFormatTest,
    testing::Combine(testing::Values(5, 6, 7, 8),
                     testing::Values(SerialParity::None, SerialParity::Odd, SerialParity::Even,
                                     SerialParity::Mark, SerialParity::Space),
                     testing::Values(SerialStopBits::One, SerialStopBits::OneAndHalf,
                                     SerialStopBits::Two)));

TEST_F(SerialPortTest, CloseWakesTheEventThreadAtOnce) {
  OpenDraining();
  std::this_thread::sleep_for(20ms);  // let the thread settle into its wait
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    port_.Close();
    // Close writes the stop eventfd, so poll returns at once instead of running out its 50 ms
    // timeout.
    EXPECT_LT(Clock::now() - start, 500ms) << "round " << round;  // ten idle polls
    port_.Open(pty_.SlavePath(), 9600, false);
  }
}

TEST_F(SerialPortTest, CallbackThatLeavesDataDoesNotSpin) {
  Recorder calls;
  // This callback never reads, so the loop sees no new successful read while bytes are pending,
  // leaves the device out of the next poll and waits 10 ms; about 30 calls fit in 300 ms.
  port_.OnRxChar = [&] { calls.Count(); };
  port_.Open(pty_.SlavePath(), 9600, false);
  pty_.Send({1, 2, 3});
  ASSERT_TRUE(calls.WaitFor(0, 1));
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(calls.Calls(), 300) << "a spinning loop calls back many thousands of times";
  EXPECT_EQ(port_.InputCount(), 3) << "the data stays for a later read";
}

TEST_F(SerialPortTest, HangUpOfTheFarEndStopsCallbacksAndStillCloses) {
  Recorder calls;
  port_.OnRxChar = [&] {
    std::uint8_t buf[64];
    port_.Read(buf, sizeof buf);
    calls.Count();
  };
  port_.Open(pty_.SlavePath(), 9600, false);
  // With the master closed the slave reports a hang-up; the loop then stops polling the device, so
  // callbacks stop instead of repeating.
  pty_.CloseMaster();
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(calls.Calls(), 100);
  const std::uint8_t one = 1;
  // A write to the hung-up line fails rather than waiting.
  EXPECT_FALSE(port_.Write(&one, 1));

  const auto start = Clock::now();
  port_.Close();
  EXPECT_LT(Clock::now() - start, 500ms);
}

TEST_F(SerialPortTest, WriteGivesUpWhenTheFarEndNeverReads) {
  port_.Open(pty_.SlavePath(), 115200, false);
  const auto start = Clock::now();
  bool refused = false;
  const std::vector<std::uint8_t> block(64, 0x55);
  // The far side never reads, so the terminal buffer fills; each later Write waits up to 1 s for
  // room and then returns false, and the 30 s bound catches a loop that never gives up.
  for (int i = 0; i < 100'000 && !refused; ++i) refused = !port_.Write(block.data(), 64);
  EXPECT_TRUE(refused) << "the line buffer never filled";
  EXPECT_LT(Clock::now() - start, 30s);
  EXPECT_TRUE(port_.IsOpen());
  port_.PurgeOutput();
}

TEST_F(SerialPortTest, CloseFromAnotherThreadWhileDataStreams) {
  OpenDraining();
  std::atomic<bool> done{false};
  std::thread sender([&] {
    const std::uint8_t pair[] = {0xAA, 0x55};
    while (!done) {
      // Unchecked: the buffer may fill once the port has closed.
      [[maybe_unused]] ssize_t n = ::write(pty_.MasterFd(), pair, sizeof pair);
      std::this_thread::sleep_for(1ms);
    }
  });
  // Waits until bytes are flowing, so Close runs while the callback keeps reading.
  ASSERT_TRUE(rx_.WaitFor(16, 1));
  // From a thread other than the event thread, Close stops the loop, flushes output and joins the
  // thread.
  std::thread closer([&] { port_.Close(); });
  closer.join();
  done = true;
  sender.join();
  EXPECT_FALSE(port_.IsOpen());
}

TEST_F(SerialPortTest, CloseFromItsOwnCallbackStopsTheThread) {
  Recorder calls;
  port_.OnRxChar = [&] {
    // On the event thread Close only sets the stop flag and signals; the loop leaves after this
    // callback returns, but the thread is not joined yet.
    port_.Close();
    calls.Count();
  };
  port_.Open(pty_.SlavePath(), 9600, false);
  pty_.Send({1});
  ASSERT_TRUE(calls.WaitFor(0, 1));
  // IsOpen is false as soon as stopping is set, although the thread has not been joined.
  EXPECT_FALSE(port_.IsOpen());
  port_.Close();  // finishes the job from outside
  // Cleared so the reopened port's event thread does not run a callback that closes it.
  port_.OnRxChar = nullptr;
  port_.Open(pty_.SlavePath(), 9600, false);
  EXPECT_TRUE(port_.IsOpen());
}

}  // namespace
}  // namespace tarvo
