// The serial exchange against a fake port and a fake clock: the order in which a frame is
// written, drained and framed by RTS, where the answer delay starts, and how an answer ends.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/sync/FakeClock.h"
#include "server/core/LogKeeper.h"
#include "server/core/testing/Eventually.h"
#include "server/core/testing/FakeWorkers.h"
#include "server/transports/RS232Transport.h"
#include "server/transports/RS485Transport.h"
#include "server/transports/testing/FakeSerialPort.h"
#include "server/transports/testing/SettingsDir.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;
using testing::Eventually;
using testing::FakeLine;
using testing::LineClock;

constexpr const char* kPort = "/fake/line";
constexpr int kAnswerDelay = 777;  // tells the answer wait from the inter-byte waits

class FakeLineMaker : public IWorkerMaker {
 public:
  FakeLineMaker(Clock& clock, FakeLine& line) : clock_(clock), line_(line) {}
  std::shared_ptr<TBaseTransport> NewTransport(std::int32_t type, IWorkerDirectory& dir) override {
    if (type == ttRS232) return std::make_shared<TRS232Transport>(dir, clock_, line_.Maker());
    if (type == ttRS485) return std::make_shared<TRS485Transport>(dir, clock_, line_.Maker());
    return nullptr;
  }
  std::shared_ptr<TBaseMaster> NewMaster(std::int32_t, IWorkerDirectory& dir) override {
    return std::make_shared<testing::FakeMaster>(dir);
  }

 private:
  Clock& clock_;
  FakeLine& line_;
};

Variant Props(TTransportType type) {
  if (type == ttRS232)
    return Variant(SafeArray::Of(
        VT_VARIANT, {Variant(int(ttRS232)), Variant(kPort), Variant(int(ts19200)),
                     Variant(int(cfcNone)), Variant(kAnswerDelay), Variant(0), Variant(1)}));
  return Variant(
      SafeArray::Of(VT_VARIANT, {Variant(int(ttRS485)), Variant(kPort), Variant(int(ts19200)),
                                 Variant(kAnswerDelay), Variant(0), Variant(1)}));
}

class SerialExchangeTest : public ::testing::Test {
 protected:
  testing::SettingsDir settings{"tarvo-exchange"};

  void TearDown() override { CloseLink(); }

  // The link ends once its worker is out of its wait; a test that stopped half-way may have left
  // it waiting in fake time, so time runs on until the link is gone.
  void CloseLink() {
    std::atomic<bool> done{false};
    std::thread closer([&] {
      master.reset();
      factory.reset();
      done = true;
    });
    while (!done) {
      fake.Advance(1000);
      std::this_thread::sleep_for(1ms);
    }
    closer.join();
  }

  void WriteSettings(const std::string& text) { settings.Write(text); }

  // A link of the type on the fake line and a master on it; replies are the answers' bytes.
  void Open(TTransportType type) {
    factory = std::make_unique<TServerFactory>(maker);
    trID = factory->CreateTransportInplace(Props(type));
    ASSERT_NE(trID, kNoID);
    const std::int32_t id = factory->CreateMaster(
        testing::MasterProps(),
        [this](const Variant& r) {
          std::lock_guard l(lock);
          Bytes b;
          for (const Variant& v : r.Array().At(1).Array().Items())
            b.push_back(static_cast<std::uint8_t>(v.ToInt32()));
          replies.push_back(b);
        },
        nullptr);
    master = std::static_pointer_cast<testing::FakeMaster>(factory->GetMaster(id));
    master->SetTransportID(trID);
  }
  std::vector<Bytes> Replies() {
    std::lock_guard l(lock);
    return replies;
  }
  // Sends a frame and returns once the link waits for its answer.
  void SendAndAwaitTheAnswerWait(std::int32_t qid, const Bytes& frame, std::size_t writes) {
    master->Send(qid, frame);
    ASSERT_TRUE(line.WaitForWrites(writes));
    ASSERT_TRUE(fake.WaitForWaiters(1));
  }
  // Plays the device's answer and lets the line fall quiet until the answer is taken.
  void AnswerAndFallQuiet(const Bytes& answer, std::size_t replyCount) {
    line.Inject(answer);
    ASSERT_TRUE(Eventually([&] {
      if (Replies().size() >= replyCount) return true;
      if (fake.Waiters() > 0) fake.Advance(15);  // the inter-byte time-out at 19200 bit/s
      return false;
    }));
  }

  FakeLine line;
  FakeClock fake;
  LineClock clock{line, fake};
  FakeLineMaker maker{clock, line};
  std::mutex lock;
  std::vector<Bytes> replies;
  std::unique_ptr<TServerFactory> factory;
  std::shared_ptr<testing::FakeMaster> master;
  std::int32_t trID = kNoID;
};

// The frame is handed over in one write and drained before RTS drops (RS-485 by hand) and before
// the answer delay starts; where the driver switches RTS, the link leaves RTS alone.
TEST_F(SerialExchangeTest, WriteDrainTurnaroundAndAnswerWaitInOrder) {
  const Texts exchange = {"purge out", "purge in", "write 40", "drain"};
  const std::string answerWait = "wait " + std::to_string(kAnswerDelay);
  struct Case {
    const char* name;
    TTransportType type;
    bool offered;
    const char* settings;
    Texts before;     // after the open, before the frame's exchange
    int leastHoldMs;  // between the drain and RTS off; -1: the link leaves RTS alone
  } cases[] = {
      {"RS-232", ttRS232, true, "", {}, -1},
      {"RS-485, RTS by hand", ttRS485, false, "", {"rts 0"}, 3},
      {"RS-485, driver mode", ttRS485, true, "", {"kernel-rs485 3"}, -1},
      {"RS-485, driver mode switched off",
       ttRS485,
       true,
       "[Com]\r\nKernelRs485=0\r\n",
       {"rts 0"},
       3},
      {"RS-485 by hand, EthernetRs", ttRS485, false, "[Main]\r\nEthernetRs=1\r\n", {"rts 0"}, 40},
      // The driver gets the frame's own hold before the frame.
      {"RS-485 driver mode, EthernetRs",
       ttRS485,
       true,
       "[Main]\r\nEthernetRs=1\r\n",
       {"kernel-rs485 3", "kernel-rs485 40"},
       -1},
  };
  Bytes frame(40);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(c.settings);
    line.offersKernelRs485 = c.offered;
    Open(c.type);
    SendAndAwaitTheAnswerWait(1, frame, 1);

    Texts expected = {"open"};
    const bool byHand = c.leastHoldMs >= 0;
    expected.insert(expected.end(), c.before.begin(), c.before.end());
    if (byHand) expected.push_back("rts 1");
    expected.insert(expected.end(), exchange.begin(), exchange.end());
    if (byHand) expected.push_back("rts 0");
    expected.push_back(answerWait);
    EXPECT_EQ(line.Texts(), expected);

    const auto events = line.Events();
    for (const auto& e : events) {
      if (e.what == "write 40") {
        EXPECT_EQ(e.bytes, frame);
      }
    }
    if (byHand) {
      const auto drain = std::find_if(events.begin(), events.end(),
                                      [](const auto& e) { return e.what == "drain"; });
      const auto off =
          std::find_if(drain, events.end(), [](const auto& e) { return e.what == "rts 0"; });
      ASSERT_NE(off, events.end());
      EXPECT_GE(off->at - drain->at, std::chrono::milliseconds(c.leastHoldMs));
    }

    AnswerAndFallQuiet({0xA1, 0xA2}, 1);
    EXPECT_EQ(Replies().back(), (Bytes{0xA1, 0xA2}));
    CloseLink();
    line.Clear();
    replies.clear();
  }
}

// At 19200 bit/s the answer ends after 3 × 5 = 15 ms of quiet: a device that pauses longer in
// the middle gives two answers, and the rest of the first is thrown away by the next frame.
TEST_F(SerialExchangeTest, PauseInTheMiddleEndsTheAnswer) {
  Open(ttRS232);
  SendAndAwaitTheAnswerWait(1, {1}, 1);
  AnswerAndFallQuiet({0xA1, 0xA2}, 1);
  EXPECT_EQ(Replies()[0], (Bytes{0xA1, 0xA2}));
  line.Inject({0xA3, 0xA4});  // the rest, after the pause
  SendAndAwaitTheAnswerWait(2, {2}, 2);
  AnswerAndFallQuiet({0xB1}, 2);
  EXPECT_EQ(Replies()[1], (Bytes{0xB1}));
}

// A frame goes out only after 2 ms of quiet on the line, counted from the last byte the line
// carried, whoever sent it: here a stray byte long after the previous answer.
TEST_F(SerialExchangeTest, TheQuietBeforeAFrameCountsFromTheLastByteOnTheLine) {
  Open(ttRS232);
  SendAndAwaitTheAnswerWait(1, {1}, 1);
  AnswerAndFallQuiet({0xA1}, 1);
  std::this_thread::sleep_for(5ms);  // the 2 ms since the answer are over
  const auto strayAt = std::chrono::steady_clock::now();
  line.Inject({0xEE});
  SendAndAwaitTheAnswerWait(2, {2}, 2);
  std::chrono::steady_clock::time_point written{};
  for (const auto& e : line.Events())
    if (e.what.rfind("write", 0) == 0) written = e.at;
  EXPECT_GE(written - strayAt, 2ms);
  AnswerAndFallQuiet({0xB1}, 2);
}

// The tail of an answer that came too late may still sit in the driver, not yet picked up by the
// port's event thread, when the next frame goes out: it must not open the next answer.
TEST_F(SerialExchangeTest, LateTailInTheDriverIsNotTakenForTheNextAnswer) {
  Open(ttRS232);
  SendAndAwaitTheAnswerWait(1, {1}, 1);
  AnswerAndFallQuiet({0xA1, 0xA2}, 1);
  line.Inject({0xA3, 0xA4}, false);
  SendAndAwaitTheAnswerWait(2, {2}, 2);
  AnswerAndFallQuiet({0xB1}, 2);
  EXPECT_EQ(Replies()[1], (Bytes{0xB1}));
}

// The port's event thread may report bytes that the purge before the frame already threw away:
// with nothing to read, the link keeps waiting for the answer instead of taking silence for it.
TEST_F(SerialExchangeTest, AReportOfPurgedBytesDoesNotStartTheAnswer) {
  Open(ttRS232);
  SendAndAwaitTheAnswerWait(1, {1}, 1);
  line.Inject({});  // announced, but nothing left to read
  ASSERT_TRUE(fake.WaitForWaiters(1));
  fake.Advance(20);  // past the inter-byte time-out, well within the answer delay
  ASSERT_TRUE(fake.WaitForWaiters(1));
  EXPECT_TRUE(Replies().empty());
  AnswerAndFallQuiet({0xB1}, 1);
  EXPECT_EQ(Replies()[0], (Bytes{0xB1}));
}

TEST_F(SerialExchangeTest, MultiplierZeroEndsTheAnswerAtTheFirstPause) {
  WriteSettings("[Com]\r\nByteTimeoutMultiplier=0\r\n");
  Open(ttRS232);
  SendAndAwaitTheAnswerWait(1, {1}, 1);
  line.Inject({0xA1});
  ASSERT_TRUE(Eventually([&] { return Replies().size() == 1; }));
  EXPECT_EQ(Replies()[0], (Bytes{0xA1}));
  const Texts texts = line.Texts();
  EXPECT_EQ(texts.back(), "wait 0") << "a zero inter-byte time-out only looks at the line";
}

// A test rule like the codec's: the answer is whole at its fixed length when its last byte is
// the sum of the others (a checksum that can be wrong).
bool SumAtLength(const TAnswerRule& rule, const std::uint8_t* data, std::size_t size) {
  if (static_cast<std::int32_t>(size) != rule.Length) return false;
  std::uint8_t sum = 0;
  for (std::size_t k = 0; k + 1 < size; ++k) sum = static_cast<std::uint8_t>(sum + data[k]);
  return data[size - 1] == sum;
}

// An answer ends as soon as the task's rule finds it whole, without the quiet time; bytes after
// that end are dropped and never reach the next answer. Without a rule, with one that never
// fires (partial, wrong checksum, garbage first) or with the switch off, the quiet time ends it
// with every byte, as it always did.
TEST_F(SerialExchangeTest, AnswerEndsWhenTheRuleFindsItWholeOrElseAfterTheQuietTime) {
  const Bytes whole = {0x11, 0x03, 0x02, 0xAA, 0xBB, 0x7B};
  const Bytes badSum = {0x11, 0x03, 0x02, 0xAA, 0xBB, 0x7C};
  const Bytes longer = {0x11, 0x03, 0x02, 0xAA, 0xBB, 0x7B, 0xC1, 0xC2};
  const Bytes garbageFirst = {0x00, 0x11, 0x03, 0x02, 0xAA, 0xBB, 0x7B};
  struct Case {
    const char* name;
    const char* settings;
    bool rule;
    std::vector<Bytes> chunks;
    Bytes tail;  // arrives after the answer was taken, before the next frame
    Bytes reply;
    bool byQuiet;
  } cases[] = {
      {"no rule", "", false, {whole}, {}, whole, true},
      {"whole in one chunk", "", true, {whole}, {}, whole, false},
      {"byte by byte",
       "",
       true,
       {{0x11}, {0x03}, {0x02}, {0xAA}, {0xBB}, {0x7B}},
       {},
       whole,
       false},
      {"longer in one chunk", "", true, {longer}, {}, whole, false},
      {"longer, the rest later",
       "",
       true,
       {{0x11, 0x03}, {0x02, 0xAA, 0xBB, 0x7B}},
       {0xC1, 0xC2},
       whole,
       false},
      {"partial", "", true, {{0x11, 0x03, 0x02, 0xAA}}, {}, {0x11, 0x03, 0x02, 0xAA}, true},
      {"wrong checksum", "", true, {badSum}, {}, badSum, true},
      {"garbage first", "", true, {garbageFirst}, {}, garbageFirst, true},
      {"switch off", "[Main]\r\nAnswerEndsByLength=0\r\n", true, {longer}, {}, longer, true},
  };
  TAnswerRule rule;
  rule.Complete = &SumAtLength;
  rule.Length = static_cast<std::int32_t>(whole.size());
  for (TTransportType type : {ttRS232, ttRS485}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (type == ttRS232 ? ", RS-232" : ", RS-485"));
      WriteSettings(c.settings);
      Open(type);
      master->Send(1, {1}, 1, c.rule ? rule : TAnswerRule{});
      ASSERT_TRUE(line.WaitForWrites(1));
      ASSERT_TRUE(fake.WaitForWaiters(1));
      for (std::size_t k = 0; k < c.chunks.size(); ++k) {
        line.Inject(c.chunks[k]);
        if (k + 1 < c.chunks.size()) {  // taken, and the link waits for more
          ASSERT_TRUE(Eventually([&] {
            const Texts t = line.Texts();
            return std::count(t.begin(), t.end(), "wait 15") == static_cast<long>(k + 1);
          }));
        }
      }
      if (c.byQuiet) {
        // The fake clock stands still: only the quiet time can end this answer.
        std::this_thread::sleep_for(30ms);
        EXPECT_TRUE(Replies().empty());
        AnswerAndFallQuiet({}, 1);
      } else {
        ASSERT_TRUE(Eventually([&] { return Replies().size() == 1; }));
      }
      EXPECT_EQ(Replies()[0], c.reply);
      if (!c.tail.empty()) line.Inject(c.tail);

      SendAndAwaitTheAnswerWait(2, {2}, 2);
      AnswerAndFallQuiet({0xB1}, 2);
      EXPECT_EQ(Replies()[1], (Bytes{0xB1})) << "nothing of the first answer is left";
      CloseLink();
      line.Clear();
      replies.clear();
    }
  }
}

// Which way a link ends its answers is said in the log once, when the link is made.
TEST_F(SerialExchangeTest, TheLogSaysOncePerLinkHowAnswersEnd) {
  const std::string byLength = "Ответ кончается, как только он полон по длине кадра";
  const std::string byQuiet = "Ответ кончается после паузы на линии";
  struct Case {
    const char* settings;
    const std::string& said;
    const std::string& notSaid;
  } cases[] = {{"", byLength, byQuiet}, {"[Main]\r\nAnswerEndsByLength=0\r\n", byQuiet, byLength}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const fs::path logDir = settings.Path() / "Logs";
    fs::remove_all(logDir);
    WriteSettings(c.settings);
    std::string log;
    {
      TLogKeeperOptions options;
      options.LogDir = logDir.string();
      TLogKeeper keeper(options);
      Open(ttRS485);
      ASSERT_TRUE(keeper.WaitIdle(5000));
      for (const auto& e : fs::directory_iterator(logDir)) {
        std::ifstream f(e.path(), std::ios::binary);
        log.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      }
      CloseLink();
    }
    const std::string said = "[" + std::to_string(trID) + "] " + c.said;
    const auto at = log.find(said);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(said, at + 1), std::string::npos) << "said once";
    EXPECT_EQ(log.find(c.notSaid), std::string::npos);
  }
}

}  // namespace
}  // namespace tarvo
