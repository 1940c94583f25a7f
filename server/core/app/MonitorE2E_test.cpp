// tarvoctl --monitor against the real server, started by a private bus, and the simulated
// instrument on a pseudo-terminal: the frames of two clients sharing one link, in the order they
// crossed the line and decoded, an exception answer among them; a port filter; the server's
// departure.

#include <gtest/gtest.h>

#include <regex>

#include "platform/automation/testing/BusPeer.h"
#include "platform/automation/testing/PrivateBus.h"
#include "server/core/app/testing/ServerFixture.h"
#include "server/core/testing/Eventually.h"
#include "server/transports/testing/Devsim.h"

namespace tarvo {
namespace {

using testing::Child;

// tarvoctl with its standard error on its standard output, so that the monitor's first line
// (on standard error) says when it watches.
std::unique_ptr<Child> Ctl(const std::vector<std::string>& args) {
  std::string cmd = std::string("exec '") + TARVOCTL_PATH + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  return std::make_unique<Child>("/bin/sh", std::vector<std::string>{"-c", cmd + " 2>&1"});
}

// One frame line of the monitor, taken apart.
struct Line {
  std::string time, id, port, dir, hex, summary;
};

bool Parse(const std::string& text, Line& l) {
  static const std::regex re(
      R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \[(\d+)\] (\S+) (Out|In ) (.*?) ?\| (.*)$)");
  std::smatch m;
  if (!std::regex_match(text, m, re)) return false;
  l = {m[1], m[2], m[3], m[4], m[5], m[6]};
  return true;
}

class MonitorE2E : public ::testing::Test {
 protected:
  void SetUp() override { testing::RegisterServerOn(bus, TARVOSRV_PATH); }
  void TearDown() override {
    if (const pid_t pid = ServerPid(); pid > 0) {
      if (!testing::Eventually([&] { return testing::ProcessGone(pid); },
                               std::chrono::milliseconds(5000)))
        kill(pid, SIGKILL);
    }
  }
  pid_t ServerPid() {
    try {
      return automation::testing::BusPeer(bus.Address()).OwnerPid(automation::kServiceName);
    } catch (const automation::RemoteError&) {
      return -1;
    }
  }
  // Starts a monitor and waits for the line that says it watches.
  std::unique_ptr<Child> Monitor(std::vector<std::string> extra) {
    extra.insert(extra.begin(), "--monitor");
    auto m = Ctl(extra);
    std::string line;
    EXPECT_TRUE(m->ReadLine(line, 20000));
    EXPECT_NE(line.find("tarvoctl: monitoring"), std::string::npos) << line;
    return m;
  }

  testing::TempAppData env;
  automation::testing::PrivateBus bus;
};

TEST_F(MonitorE2E, TwoClientsSharingOneLinkAreShownInOrderDecodedWithTheException) {
  testing::Devsim dev({});
  auto monitor = Monitor({dev.Path()});
  // Two clients poll the same port at once, so the server shares one link between them: one
  // reads registers 0-1, the other a register the instrument does not have.
  auto reader = Ctl({"--rs232", dev.Path(), "--read-holding", "0", "--count", "2", "--period",
                     "150", "--count-replies", "4"});
  std::string line;
  ASSERT_TRUE(monitor->ReadLine(line, 20000)) << "no frame";  // the reader's link is open
  auto refused = Ctl({"--rs232", dev.Path(), "--read-holding", "60000", "--period", "150",
                      "--count-replies", "3"});
  std::vector<Line> lines;
  int answers = 0, exceptions = 0;
  for (;;) {
    Line l;
    ASSERT_TRUE(Parse(line, l)) << line;
    lines.push_back(l);
    if (l.summary == "addr=1 fn=3 4 bytes (2 registers) CRC ok") ++answers;
    if (l.summary == "addr=1 fn=3 exception 2 illegal data address CRC ok") ++exceptions;
    if (answers >= 4 && exceptions >= 3) break;
    ASSERT_TRUE(monitor->ReadLine(line, 20000)) << "missing frames after " << lines.size();
  }
  EXPECT_EQ(reader->Wait(20000), 0);
  EXPECT_EQ(refused->Wait(20000), 1);  // its replies carry the device's exception
  monitor->Kill(SIGTERM);
  EXPECT_EQ(monitor->Wait(10000), 143);

  // Every request is followed by its answer, on the one link both clients share.
  const std::string id = lines[0].id;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const Line& l = lines[k];
    EXPECT_EQ(l.id, id) << k;
    EXPECT_EQ(l.port, dev.Path());
    EXPECT_EQ(l.dir, k % 2 == 0 ? "Out" : "In ") << k;
    if (k > 0) {
      EXPECT_LE(lines[k - 1].time, l.time) << k;
    }
    if (l.summary == "addr=1 fn=3 read holding registers 0-1 (2) CRC ok") {
      EXPECT_EQ(l.hex, "01 03 00 00 00 02 C4 0B");
      ASSERT_LT(k + 1, lines.size());
      EXPECT_EQ(lines[k + 1].summary, "addr=1 fn=3 4 bytes (2 registers) CRC ok");
    } else if (l.summary == "addr=1 fn=3 read holding registers 60000 (1) CRC ok") {
      ASSERT_LT(k + 1, lines.size());
      EXPECT_EQ(lines[k + 1].summary, "addr=1 fn=3 exception 2 illegal data address CRC ok");
      EXPECT_EQ(lines[k + 1].hex, "01 83 02 C0 F1");
    } else {
      EXPECT_EQ(l.dir, "In ") << "a request of neither client: " << l.summary;
    }
  }
}

TEST_F(MonitorE2E, APortShowsOnlyItsOwnLink) {
  testing::Devsim first({}), second({});
  auto mine = Monitor({second.Path(), "--frames", "2"});
  auto all = Monitor({"--frames", "4"});
  for (const testing::Devsim* dev : {&first, &second}) {
    auto c = Ctl({"--rs232", dev->Path(), "--read-holding", "0"});
    EXPECT_EQ(c->Wait(20000), 0);
  }
  std::string text;
  Line l;
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(mine->ReadLine(text, 20000));
    ASSERT_TRUE(Parse(text, l)) << text;
    EXPECT_EQ(l.port, second.Path());
  }
  EXPECT_EQ(mine->Wait(10000), 0);  // after its 2 frames
  std::vector<std::string> ports;
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(all->ReadLine(text, 20000));
    ASSERT_TRUE(Parse(text, l)) << text;
    ports.push_back(l.port);
  }
  EXPECT_EQ(ports,
            (std::vector<std::string>{first.Path(), first.Path(), second.Path(), second.Path()}));
  EXPECT_EQ(all->Wait(10000), 0);
}

TEST_F(MonitorE2E, TheServerLeavingEndsTheMonitorWithAClearLine) {
  auto monitor = Monitor({});
  const pid_t server = ServerPid();
  ASSERT_GT(server, 0);
  kill(server, SIGKILL);
  std::string line;
  ASSERT_TRUE(monitor->ReadLine(line, 20000));
  EXPECT_EQ(line, "tarvoctl: the server left the bus; the monitor ends");
  EXPECT_EQ(monitor->Wait(10000), 3);
}

TEST_F(MonitorE2E, NoServerRegisteredIsSaidAsSuch) {
  automation::testing::PrivateBus bare;  // nothing registered on it
  auto monitor = Ctl({"--monitor", "--bus", bare.Address()});
  std::string out, line;
  while (monitor->ReadLine(line, 20000)) out += line + "\n";
  EXPECT_EQ(monitor->Wait(10000), 3);
  EXPECT_NE(out.find("TarvoSrv REGSERVER"), std::string::npos) << out;
}

}  // namespace
}  // namespace tarvo
