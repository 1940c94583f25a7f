// The serial transports over a real pseudo-terminal whose other side the test plays as the device.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "server/core/testing/Eventually.h"
#include "server/core/testing/FakeWorkers.h"
#include "server/transports/RS232Transport.h"
#include "server/transports/RS485Transport.h"
#include "server/transports/testing/SettingsDir.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using testing::Eventually;

// The far end of the line: collects each frame (ended by 10 ms of quiet) and answers it with
// chunks of bytes, each followed by a pause.
class PtyDevice {
 public:
  // One piece of the device's answer: its bytes are written at once, then the device sleeps
  // pauseMs before the next piece; a piece with no bytes only pauses.
  struct Chunk {
    Bytes bytes;
    int pauseMs = 0;
  };
  using Answer = std::function<std::vector<Chunk>(const Bytes&)>;
  // Run copies the answer under the same lock once per frame, so a new answer applies from the
  // next frame; with none set, frames are still recorded but nothing is sent back.
  void SetAnswer(Answer a) {
    std::lock_guard l(lock_);
    answer_ = std::move(a);
  }

  // Opens the master side of a new pseudo-terminal without making it the controlling terminal, and
  // unlocks the slave side that Path names for the link to open; any failed step throws. The
  // reading thread starts before any link exists.
  PtyDevice() {
    fd_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd_ < 0 || grantpt(fd_) != 0 || unlockpt(fd_) != 0) throw std::runtime_error("no pty");
    path_ = ptsname(fd_);
    thread_ = std::thread([this] { Run(); });
  }
  // Run looks at stop_ after each poll of at most 10 ms and after any answer in progress, so the
  // join waits about that long; the descriptor is closed only once the thread no longer uses it.
  ~PtyDevice() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  const std::string& Path() const { return path_; }
  std::vector<Bytes> Frames() {
    std::lock_guard l(lock_);
    return frames_;
  }

 private:
  // Bytes are gathered while poll reports input; a poll that times out after 10 ms of quiet ends
  // the frame, which is recorded and answered. While answering, the thread does not read, so bytes
  // the link sends meanwhile go into the next frame.
  void Run() {
    Bytes frame;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      const int r = poll(&p, 1, 10);
      if (r > 0 && (p.revents & POLLIN)) {
        std::uint8_t buf[256];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) frame.insert(frame.end(), buf, buf + n);
        continue;
      }
      // An event without POLLIN, as while no slave side is open, would make poll return at once;
      // the sleep keeps the loop from spinning.
      if (r > 0) std::this_thread::sleep_for(5ms);  // the other side is not open yet
      if (frame.empty()) continue;
      {
        std::lock_guard l(lock_);
        frames_.push_back(frame);
      }
      Answer answer;
      {
        std::lock_guard l(lock_);
        answer = answer_;
      }
      if (answer) {
        for (const Chunk& c : answer(frame)) {
          // A failed write ends this answer: the remaining pieces and their pauses are skipped.
          if (!c.bytes.empty() && write(fd_, c.bytes.data(), c.bytes.size()) < 0) break;
          if (c.pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
        }
      }
      frame.clear();
    }
  }

  int fd_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<Bytes> frames_;
  Answer answer_;
};

// Builds real-port links with their default clock and port, nullptr for any other transport type,
// and a FakeMaster for every master.
class SerialMaker : public IWorkerMaker {
 public:
  std::shared_ptr<TBaseTransport> NewTransport(std::int32_t type, IWorkerDirectory& dir) override {
    if (type == ttRS232) return std::make_shared<TRS232Transport>(dir);
    if (type == ttRS485) return std::make_shared<TRS485Transport>(dir);
    return nullptr;
  }
  std::shared_ptr<TBaseMaster> NewMaster(std::int32_t, IWorkerDirectory& dir) override {
    return std::make_shared<testing::FakeMaster>(dir);
  }
};

// Props layout: type, port, speed, flow control, answer delay, inter-byte element, then 1.
Variant RS232(const std::string& port, int speed = ts19200, int answerDelay = 1000,
              int byteTimeout = 0, int flow = cfcNone) {
  return Variant(SafeArray::Of(VT_VARIANT, {Variant(int(ttRS232)), Variant(port), Variant(speed),
                                            Variant(flow), Variant(answerDelay),
                                            Variant(byteTimeout), Variant(1)}));
}

// Same as RS232 without the flow-control element, so the answer delay is element 3 here and
// element 4 there.
Variant RS485(const std::string& port, int speed = ts19200, int answerDelay = 1000,
              int byteTimeout = 0) {
  return Variant(SafeArray::Of(VT_VARIANT, {Variant(int(ttRS485)), Variant(port), Variant(speed),
                                            Variant(answerDelay), Variant(byteTimeout),
                                            Variant(1)}));
}

class SerialTest : public ::testing::Test {
 protected:
  testing::SettingsDir settings{"tarvo-serial"};

  void WriteSettings(const std::string& text) { settings.Write(text); }

  // A master on a link opened from props; replies are [QID, bytes].
  std::shared_ptr<testing::FakeMaster> MasterOn(const Variant& props) {
    // When the factory refuses the props, no master is made and nullptr comes back; each reply's
    // element 1 is narrowed to bytes.
    trID = factory.CreateTransportInplace(props);
    if (trID == kNoID) return nullptr;
    const std::int32_t id = factory.CreateMaster(
        testing::MasterProps(),
        [this](const Variant& r) {
          std::lock_guard l(lock);
          Bytes b;
          for (const Variant& v : r.Array().At(1).Array().Items())
            b.push_back(static_cast<std::uint8_t>(v.ToInt32()));
          replies.push_back(b);
        },
        nullptr);
    // The cast holds because SerialMaker makes only FakeMasters.
    auto m = std::static_pointer_cast<testing::FakeMaster>(factory.GetMaster(id));
    m->SetTransportID(trID);
    return m;
  }
  std::vector<Bytes> Replies() {
    std::lock_guard l(lock);
    return replies;
  }

  // Members are destroyed in reverse order, so the factory and its links go before the maker they
  // refer to and before the pseudo-terminal they have open.
  PtyDevice device;
  SerialMaker maker;
  std::mutex lock;
  std::vector<Bytes> replies;
  TServerFactory factory{maker};
  std::int32_t trID = kNoID;
};

// The device answers with the frame reversed in one piece; Frames shows the frame arrived whole
// and alone.
TEST_F(SerialTest, FrameOutAnswerBack) {
  device.SetAnswer([](const Bytes& f) { return std::vector<PtyDevice::Chunk>{{Bytes(f.rbegin(), f.rend())}}; });
  auto m = MasterOn(RS232(device.Path()));
  ASSERT_TRUE(m);
  m->Send(1, {1, 2, 3, 4});
  ASSERT_TRUE(Eventually([&] { return Replies().size() == 1; }));
  EXPECT_EQ(Replies()[0], (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(device.Frames(), (std::vector<Bytes>{{1, 2, 3, 4}}));
}

// No answer is set, so once the 100 ms answer delay passes, the reply comes back empty.
TEST_F(SerialTest, NoAnswerWithinTheAnswerDelay) {
  auto m = MasterOn(RS232(device.Path(), ts19200, 100));
  m->Send(1, {1, 2});
  ASSERT_TRUE(Eventually([&] { return Replies().size() == 1; }));
  EXPECT_TRUE(Replies()[0].empty());
}

// How an answer ends at a pause is checked on a fake port and clock (SerialExchange_test.cpp):
// on a pseudo-terminal it would rest on millisecond margins.

TEST_F(SerialTest, InterByteTimeoutIsTheLargerOfGapAndElement) {
  // The expected time-out is the element when larger, else a floor for the speed: element 2 at
  // 9600 gives 5, element 0 at 1200 gives 33; the multiplier is 5 in every case.
  struct Case {
    int speed, element, expected;
  } cases[] = {{ts9600, 10, 10}, {ts9600, 2, 5}, {ts1200, 0, 33}, {ts115200, 7, 7}};
  for (const Case& c : cases) {
    // Built on the factory as its directory and never connected: only SetProps and the getters
    // run.
    TRS232Transport tr(factory);
    tr.SetProps(RS232(device.Path(), c.speed, 1000, c.element));
    EXPECT_EQ(tr.ByteTimeout(), c.expected) << c.speed << " " << c.element;
    EXPECT_EQ(tr.ByteTimeoutMultiplier(), 5);
  }
}

TEST_F(SerialTest, RS485ArrayHasNoFlowControlAndDelaysDoNotSeparateLinks) {
  TRS485Transport tr(factory);
  tr.SetProps(RS485(device.Path(), ts9600, 700, 12));
  EXPECT_EQ(tr.AnswerDelay(), 700);  // element 3
  EXPECT_EQ(tr.ByteTimeout(), 12);
  // Last-byte time at 9600 bit/s.
  EXPECT_EQ(tr.LastByteTime(), 5);
  // Answer delay and inter-byte element do not tell links apart; speed and transport type do.
  EXPECT_TRUE(tr.CompareProps(RS485(device.Path(), ts9600, 50, 1)));
  EXPECT_FALSE(tr.CompareProps(RS485(device.Path(), ts19200)));
  EXPECT_FALSE(tr.CompareProps(RS232(device.Path(), ts9600)));

  TRS232Transport r(factory);
  r.SetProps(RS232(device.Path(), ts9600));
  EXPECT_TRUE(r.CompareProps(RS232(device.Path(), ts9600, 50, 9)));
  // For RS-232, flow control is part of what makes a link.
  EXPECT_FALSE(r.CompareProps(RS232(device.Path(), ts9600, 1000, 0, cfcHardware)));

  // Through the factory: one link, kept with the settings of the client that opened it.
  const std::int32_t a = factory.CreateTransportInplace(RS485(device.Path(), ts9600, 700));
  // Same port and speed give the same ID, and the first client's answer delay of 700 stays.
  const std::int32_t b = factory.CreateTransportInplace(RS485(device.Path(), ts9600, 50));
  ASSERT_NE(a, kNoID);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::static_pointer_cast<TRS485Transport>(factory.GetTransport(a))->AnswerDelay(), 700);
}

TEST_F(SerialTest, RS485ExchangeWorksWithRts) {
  // The device echoes the frame, which must pass the RTS switching both ways.
  device.SetAnswer([](const Bytes& f) { return std::vector<PtyDevice::Chunk>{{f}}; });
  auto m = MasterOn(RS485(device.Path()));
  ASSERT_TRUE(m);
  m->Send(1, {7, 8});
  ASSERT_TRUE(Eventually([&] { return Replies().size() == 1; }));
  EXPECT_EQ(Replies()[0], (Bytes{7, 8}));
}

TEST_F(SerialTest, LinksThatCannotBeOpened) {
  // A missing path and the tsOther speed both fail, and neither leaves a transport behind.
  EXPECT_EQ(factory.CreateTransportInplace(RS232((settings.Path() / "no-such-port").string())), kNoID);
  EXPECT_EQ(factory.CreateTransportInplace(RS232(device.Path(), tsOther)), kNoID);
  EXPECT_EQ(factory.TransportCount(), 0);
}

// The second transport, at another speed, is a separate link, so its Connect must fail while the
// factory's link holds the port.
TEST_F(SerialTest, SecondOpenOfAPortInUseFails) {
  ASSERT_NE(factory.CreateTransportInplace(RS232(device.Path(), ts19200)), kNoID);
  TRS232Transport other(factory);
  other.SetProps(RS232(device.Path(), ts9600));  // another speed: not the same link
  EXPECT_FALSE(other.Connect(nullptr));
}

}  // namespace
}  // namespace tarvo
