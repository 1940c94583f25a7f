// The BitBus channel and the channel factory on a fake serial port: the test plays the
// instrument, answering each request as it is written. What the line does when it overflows,
// chatters or goes quiet, the run sequence's attempts, and waits that a release or a stop ends.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/bitbus/BBComFactory.h"
#include "server/bitbus/BBComMaster.h"
#include "server/bitbus/BBComMasterChan.h"
#include "server/transports/testing/FakeSerialPort.h"

namespace tarvo::bitbus {
namespace {

using namespace std::chrono_literals;

// Long enough for a loaded machine, short of the run sequence's 40 s wait for its final answer:
// a wait that ends within it was ended, not timed out.
constexpr auto kBound = 20s;

// The instrument: sees each whole request and may answer it at once.
class Device {
 public:
  using Answer = std::function<Bytes(const Bytes& request, int index)>;
  Device(testing::FakeLine& line, BBLinkType link) : line_(line), link_(link) {}

  void SetAnswer(Answer a) {
    std::lock_guard l(lock_);
    answer_ = std::move(a);
  }
  // Called by the port with each byte written (the channel writes one at a time).
  void Wrote(std::uint8_t b) {
    Bytes reply;
    {
      std::lock_guard l(lock_);
      pending_.push_back(b);
      const std::size_t head = link_ == bbcRS232 ? 2 : 1;
      if (pending_.size() <= head || pending_.size() < head + pending_[head]) return;
      requests_.push_back(pending_);
      pending_.clear();
      if (answer_) reply = answer_(requests_.back(), static_cast<int>(requests_.size()) - 1);
    }
    if (!reply.empty()) line_.Inject(reply);
  }
  std::vector<Bytes> Requests() {
    std::lock_guard l(lock_);
    return requests_;
  }
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds within = kBound) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (Requests().size() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

 private:
  testing::FakeLine& line_;
  const BBLinkType link_;
  std::mutex lock_;
  Answer answer_;
  Bytes pending_;
  std::vector<Bytes> requests_;
};

// The fake port, with a transmitter that empties as soon as a byte is written.
class DevicePort : public testing::FakeSerialPort {
 public:
  DevicePort(testing::FakeLine& line, Device& device) : FakeSerialPort(line), device_(device) {}
  void SetHandlers(std::function<void()> onRxChar, std::function<void()> onTxEmpty) override {
    txEmpty_ = onTxEmpty;
    FakeSerialPort::SetHandlers(std::move(onRxChar), std::move(onTxEmpty));
  }
  bool Write(const std::uint8_t* bytes, int n) override {
    const bool ok = FakeSerialPort::Write(bytes, n);
    if (txEmpty_) txEmpty_();
    for (int i = 0; i < n; ++i) device_.Wrote(bytes[i]);
    return ok;
  }

 private:
  Device& device_;
  std::function<void()> txEmpty_;
};

// An answer as the line carries it: RS-232 the marker and the payload; RS-422/485 the address
// and the frame around the payload.
Bytes OnLine(BBLinkType link, std::uint8_t from, const Bytes& payload) {
  if (link == bbcRS232) {
    Bytes b{0x00};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
  }
  Bytes frame{static_cast<std::uint8_t>(payload.size() + 3), 0x00};
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(TBBExchange::CheckSum(frame));
  frame.insert(frame.begin(), from);
  return frame;
}

Bytes Text(const std::string& ascii) {
  Bytes b(ascii.begin(), ascii.end());
  b.push_back(0x00);
  return b;
}

struct Owner : IBBTaskOwner {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<TBBOutcome> done;
  void TaskDone(const TBBOutcome& o) override {
    {
      std::lock_guard l(lock);
      done.push_back(o);
    }
    cv.notify_all();
  }
  bool WaitFor(std::size_t n, std::chrono::milliseconds within = kBound) {
    std::unique_lock l(lock);
    return cv.wait_for(l, within, [&] { return done.size() >= n; });
  }
  TBBOutcome Last() {
    std::lock_guard l(lock);
    return done.back();
  }
};

std::unique_ptr<TChanTask> Task(const std::shared_ptr<Owner>& owner, TChanTaskType tt,
                                std::int32_t addr, Bytes frame) {
  auto t = std::make_unique<TChanTask>();
  t->Int = owner;
  t->Owner = owner.get();
  t->TT = tt;
  t->QID = 1;
  t->BBAddr = 3;
  t->ParMemAddr = addr;
  t->Retries = 1;
  t->Before = 300;
  t->Between = 50;
  t->Betweens = bbcSmallBetween;
  t->Frame = std::move(frame);
  return t;
}

struct Rig {
  explicit Rig(BBLinkType link) : link(link), device(line, link) {}
  SerialPortMaker Maker() {
    return [this] { return std::make_unique<DevicePort>(line, device); };
  }
  std::unique_ptr<TBBComMasterChan> Channel() {
    return std::make_unique<TBBComMasterChan>("/dev/fake", link, 19200, Maker());
  }
  BBLinkType link;
  testing::FakeLine line;
  Device device;
};

// A byte the full 256-byte receive queue drops fails the receive: the RS-232 answer has no
// checksum that would tell, and the shortened answer would pass as complete.
TEST(BBComMasterChan, AnAnswerPastTheReceiveQueueFails) {
  const struct {
    std::size_t payload;  // bytes after the marker, all arriving at one receive event
    BBResult result;
  } cases[] = {{200, bbcOK}, {255, bbcOK}, {256, bbcERL}, {400, bbcERL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    Rig rig(bbcRS232);
    rig.device.SetAnswer([&](const Bytes&, int) { return OnLine(bbcRS232, 0, Bytes(c.payload, 0x31)); });
    auto chan = rig.Channel();
    auto owner = std::make_shared<Owner>();
    chan->AddTask(Task(owner, ctExchange, 0, TBBExchange::FormExchange({0x66})));
    ASSERT_TRUE(owner->WaitFor(1));
    const TBBOutcome o = owner->Last();
    EXPECT_EQ(o.Result, c.result);
    if (c.result == bbcOK)
      EXPECT_EQ(std::get<Bytes>(o.Value).size(), c.payload);
    else
      EXPECT_TRUE(std::holds_alternative<std::monostate>(o.Value));
  }
}

// Bytes of other instruments, without end, do not keep the RS-485 receive waiting: it has one
// deadline for its address.
TEST(BBComMasterChan, AChatteringLineEndsAtTheAnswerDelay) {
  Rig rig(bbcRS485);
  auto chan = rig.Channel();
  std::atomic<bool> stop{false};
  std::thread chatter([&] {
    while (!stop) {
      rig.line.Inject({0x55});
      std::this_thread::sleep_for(2ms);
    }
  });
  auto owner = std::make_shared<Owner>();
  chan->AddTask(Task(owner, ctReadInt, 0x10FF, TBBExchange::FormReadIntQuery(0x10FF)));
  const bool done = owner->WaitFor(1);
  stop = true;
  chatter.join();
  ASSERT_TRUE(done) << "the receive never ended";
  EXPECT_EQ(owner->Last().Result, bbcERL);
}

// The run sequence: a retry starts again from the first send of the same request, and the event
// reports the run address the caller gave, failed or not.
TEST(BBComMasterChan, TheRunSequenceRetriesFromItsFirstSend) {
  const struct {
    const char* finalText;
    BBResult result;
  } cases[] = {{"Initialization finished", bbcOK}, {"Something else", bbcERD}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.finalText);
    Rig rig(bbcRS485);
    // The first attempt's send gets no answer; the second's the whole sequence, the final
    // answer from address 0.
    rig.device.SetAnswer([&](const Bytes&, int index) -> Bytes {
      if (index == 0) return {};
      Bytes b = OnLine(bbcRS485, 3, Text("Initializing..."));
      if (index == 2) {
        const Bytes last = OnLine(bbcRS485, 0, Text(c.finalText));
        b.insert(b.end(), last.begin(), last.end());
      }
      return b;
    });
    auto chan = rig.Channel();
    auto owner = std::make_shared<Owner>();
    auto task = Task(owner, ctRun, 0x4500, TBBExchange::FormRunQuery(0x4500));
    task->Retries = 2;
    task->Before = 150;
    chan->AddTask(std::move(task));
    ASSERT_TRUE(owner->WaitFor(1));
    const TBBOutcome o = owner->Last();
    EXPECT_EQ(o.Result, c.result);
    EXPECT_EQ(o.ParMemAddr, 0x4500);
    const std::vector<Bytes> sent = rig.device.Requests();
    ASSERT_EQ(sent.size(), 3u);
    const Bytes first = RequestOnLine(bbcRS485, 3, TBBExchange::FormRunQuery(0x4500));
    for (const Bytes& r : sent) EXPECT_EQ(r, first);
  }
}

// The instrument answers the run's first two sends and then initialises for longer than the
// 40 s the channel waits for the final answer.
void AnswerRunButNotItsEnd(Device& d) {
  d.SetAnswer([](const Bytes& request, int) -> Bytes {
    if (request.size() > 2 && request[2] == 0x45) return OnLine(bbcRS485, 3, Text("Initializing..."));
    return OnLine(bbcRS485, 3, Text("42"));
  });
}

// Waits until the run's two sends are out (n requests in all) and their answers taken: the
// channel is then in its wait for the final answer (or about to be).
void IntoTheFinalWait(Device& d, std::size_t n = 2) {
  ASSERT_TRUE(d.WaitForRequests(n));
  std::this_thread::sleep_for(100ms);
}

// The owner's release ends its exchange's wait at once, without an event, and the channel goes
// on with the requests of others; stopping the channel ends it as well.
TEST(BBComMasterChan, ReleaseAndStopEndTheLongestWait) {
  {
    Rig rig(bbcRS485);
    AnswerRunButNotItsEnd(rig.device);
    auto chan = rig.Channel();
    auto leaving = std::make_shared<Owner>(), staying = std::make_shared<Owner>();
    chan->AddTask(Task(leaving, ctRun, 0x4500, TBBExchange::FormRunQuery(0x4500)));
    IntoTheFinalWait(rig.device);
    chan->AddTask(Task(staying, ctReadInt, 0x10FF, TBBExchange::FormReadIntQuery(0x10FF)));
    chan->FreeAllTasks(leaving.get(), true);
    ASSERT_TRUE(staying->WaitFor(1)) << "the released exchange still held the line";
    EXPECT_EQ(staying->Last().Result, bbcOK);
    EXPECT_EQ(std::get<std::int32_t>(staying->Last().Value), 42);
    EXPECT_TRUE(leaving->done.empty());
  }
  {
    Rig rig(bbcRS485);
    AnswerRunButNotItsEnd(rig.device);
    auto chan = rig.Channel();
    auto owner = std::make_shared<Owner>();
    chan->AddTask(Task(owner, ctRun, 0x4500, TBBExchange::FormRunQuery(0x4500)));
    IntoTheFinalWait(rig.device);
    const auto start = std::chrono::steady_clock::now();
    chan.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound) << "the stop waited for the answer";
    EXPECT_TRUE(owner->done.empty());
  }
}

// Through the factory as the server runs it: objects on one port share a channel; a
// disconnecting object's long wait ends at once, and so does the factory's end (the server's).
TEST(BBComFactory, DisconnectAndServerStopEndTheLongestWait) {
  Rig rig(bbcRS485);
  AnswerRunButNotItsEnd(rig.device);
  auto factory = std::make_unique<TBBComFactory>(rig.Maker(), nullptr);
  auto connect = [&] {
    auto o = TBBComMaster::Create(*factory);
    o->SetComPort("/dev/fake");
    o->SetLinkType(bbcRS485);
    o->SetConnected(true);
    factory->WaitIdle();
    EXPECT_TRUE(o->GetConnected());
    return o;
  };
  auto a = connect(), b = connect();
  EXPECT_EQ(factory->ChannelCount(), 1u);
  TBBCallSettings run;
  run.QID = 1;
  run.BBAddr = 3;
  run.Addr = 0x4500;
  run.Betweens = bbcSmallBetween;
  a->Run(run);
  IntoTheFinalWait(rig.device);
  a->SetConnected(false);
  factory->WaitIdle();
  EXPECT_FALSE(a->GetConnected());
  // The line is free for the other object at once.
  TBBCallSettings read = run;
  read.Addr = 0x10FF;
  b->ReadInt(read);
  EXPECT_TRUE(rig.device.WaitForRequests(3)) << "the disconnected object's run held the line";

  b->Run(run);
  IntoTheFinalWait(rig.device, 5);
  // The server's end: its objects have gone, the factory frees the channels they left.
  b.reset();
  const auto start = std::chrono::steady_clock::now();
  factory.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound) << "the server's end waited";
}

}  // namespace
}  // namespace tarvo::bitbus
