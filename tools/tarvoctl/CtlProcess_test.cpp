// tarvoctl as a user runs it: the real program against the real server on a private bus and
// tarvo-devsim on a pseudo-terminal. Each way a run ends has its line on standard error and its
// exit status; a device list gives one line per device in order.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string_view>
#include <thread>

#include "common/Version.h"
#include "platform/automation/Client.h"
#include "platform/automation/testing/BusPeer.h"
#include "platform/automation/testing/PrivateBus.h"
#include "server/core/app/testing/ServerFixture.h"
#include "server/core/testing/Eventually.h"
#include "server/transports/testing/Devsim.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;

// A tarvoctl process: standard output line by line through a pipe, standard error into a file
// read at the end.
class Ctl {
 public:
  explicit Ctl(std::vector<std::string> args) {
    std::string name = (fs::temp_directory_path() / "tarvoctl-XXXXXX").string();
    const int errFd = mkstemp(name.data());
    if (errFd < 0) throw std::runtime_error("mkstemp");
    err_ = name;
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errFd, 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    args.insert(args.begin(), TARVOCTL_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // In the sanitizer tree, the leak of a bus connection that could not be made is the bus
    // library's (lsan.supp); without the suppression it would change the exit status.
    std::vector<std::string> env{"LSAN_OPTIONS=suppressions=" TARVOCTL_LSAN_SUPP};
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("LSAN_OPTIONS=", 0) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, TARVOCTL_PATH, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    close(errFd);
    if (rc != 0) throw std::runtime_error("cannot start tarvoctl");
    out_ = fds[0];
  }
  ~Ctl() {
    if (status_ < 0) {
      kill(pid_, SIGKILL);
      Wait(5000);
    }
    close(out_);
    fs::remove(err_);
  }

  bool ReadLine(std::string& line, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (const auto nl = buf_.find('\n'); nl != std::string::npos) {
        line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::string line;
    while (ReadLine(line, 20000)) lines.push_back(line);
    return lines;
  }
  // The exit status (128 + signal for a signal), or -1 while it still runs after timeoutMs.
  int Wait(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (status_ < 0) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      } else if (std::chrono::steady_clock::now() >= end) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return status_;
  }
  void Signal(int sig) { kill(pid_, sig); }
  std::string Err() const {
    std::ifstream f(err_);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string buf_;
  fs::path err_;
};

class CtlProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { tarvo::testing::RegisterServerOn(bus, TARVOSRV_PATH); }
  void TearDown() override {
    if (busCrashed) return;  // nothing to ask; the test ended the server itself
    // The server ends with its last object; make sure of it before the bus goes.
    if (const pid_t pid = ServerPid(); pid > 0) {
      if (!Eventually([&] { return tarvo::testing::ProcessGone(pid); },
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
  static std::vector<std::string> With(std::vector<std::string> a,
                                       const std::vector<std::string>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }

  tarvo::testing::TempAppData env;  // before the bus: the server it starts inherits it
  automation::testing::PrivateBus bus;
  bool busCrashed = false;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The server's reason why a link could not be opened reaches the user, with the way a COMn name
// came to its device; exit status 3.
TEST_F(CtlProcessTest, AFailedOpenSaysWhyAndExits3) {
  const std::string ini = env.dir + "/Tarvo/TarvoSrv/TarvoSrv.ini";
  fs::create_directories(fs::path(ini).parent_path());
  std::ofstream(ini, std::ios::binary) << "[Ports]\r\nCOM9=/dev/tarvo-no-such-line\r\n";
  tarvo::testing::Devsim dev{{}};
  const int held = open(dev.Path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);  // another program has the line

  const struct {
    std::string port;
    std::vector<std::string> parts;
  } cases[] = {
      {"/dev/tarvo-no-such-tty",
       {"tarvoctl: the server could not open the link /dev/tarvo-no-such-tty: Cannot open "
        "/dev/tarvo-no-such-tty: No such file or directory\n"}},
      {"COM9",
       {"tarvoctl: the server could not open the link COM9: Cannot open /dev/tarvo-no-such-line: "
        "No such file or directory; COM9 is /dev/tarvo-no-such-line by [Ports] COM9 of " + ini}},
      {dev.Path(), {"the server could not open the link " + dev.Path(), "is in use"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    Ctl ctl({"--rs232", c.port, "--status"});
    EXPECT_TRUE(ctl.Lines().empty());
    EXPECT_EQ(ctl.Wait(20000), 3);
    const std::string err = ctl.Err();
    for (const std::string& part : c.parts) EXPECT_TRUE(Has(err, part)) << err;
  }
  close(held);
}

// Nobody to talk to: no server registered on the bus, or no bus at all. Each line says what to
// do; exit status 3.
TEST_F(CtlProcessTest, NoServerOrNoBusSaysWhatToDoAndExits3) {
  automation::testing::PrivateBus empty;  // nothing registered here
  const struct {
    std::string bus;
    std::vector<std::string> parts;
  } cases[] = {
      {empty.Address(),
       {"tarvoctl: no communication server on the bus at " + empty.Address(),
        "org.tarvo.TarvoSrv is neither running nor registered", "'TarvoSrv REGSERVER'",
        "./run.sh"}},
      {"unix:path=" + env.dir + "/no-bus-here",
       {"tarvoctl: cannot reach the bus at unix:path=" + env.dir + "/no-bus-here: ",
        "; start a bus (./run.sh starts a private session bus) or name one with --bus ADDRESS"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bus);
    Ctl ctl({"--bus", c.bus, "--rs232", "/dev/ttyS0", "--status"});
    EXPECT_TRUE(ctl.Lines().empty());
    EXPECT_EQ(ctl.Wait(20000), 3);
    const std::string err = ctl.Err();
    for (const std::string& part : c.parts) EXPECT_TRUE(Has(err, part)) << err;
  }
}

// A server (or bus) that goes away while tarvoctl waits for replies ends the run at once, long
// before the reply time-out, with exit status 3.
TEST_F(CtlProcessTest, AServerOrBusGoneMidPollEndsTheRunAtOnce) {
  tarvo::testing::Devsim dev{{}};
  for (const bool wholeBus : {false, true}) {
    SCOPED_TRACE(wholeBus ? "the bus crashed" : "the server was killed");
    Ctl ctl({"--rs232", dev.Path(), "--read-holding", "0", "--period", "100", "--timeout",
             "120000"});
    std::string line;
    ASSERT_TRUE(ctl.ReadLine(line));
    ASSERT_TRUE(ctl.ReadLine(line));
    const pid_t server = ServerPid();
    ASSERT_GT(server, 0);
    if (wholeBus) {
      bus.Crash();
      busCrashed = true;
    } else {
      kill(server, SIGKILL);
    }
    EXPECT_EQ(ctl.Wait(10000), 3);
    const std::string err = ctl.Err();
    EXPECT_TRUE(Has(err, wholeBus ? "tarvoctl: the connection to the bus at " + bus.Address() +
                                        " was lost"
                                  : "tarvoctl: the communication server left the bus at " +
                                        bus.Address()))
        << err;
    if (wholeBus) kill(server, SIGKILL);
  }
}

// Several devices, one absent: a line per device in the order of the list, the absent one's
// line says it did not answer, the others are asked all the same; exit status 1.
TEST_F(CtlProcessTest, ADeviceListGivesALinePerDeviceAndReportsTheAbsentOne) {
  tarvo::testing::Devsim dev{{"--addr", "1-3,5"}};
  Ctl ctl({"--rs232", dev.Path(), "--addr", "5,1-4", "--answer-delay", "200", "--read-holding",
           "0", "--count", "2"});
  const std::vector<std::string> lines = ctl.Lines();
  EXPECT_EQ(ctl.Wait(20000), 1);
  const std::string ok = " result=0 mbcOK \"Команда выполнена успешно\" value=[0:1,1:2]";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "mbReadHoldRegs qid=1 addr=5 fn=3" + ok,
                       "mbReadHoldRegs qid=1 addr=1 fn=3" + ok,
                       "mbReadHoldRegs qid=1 addr=2 fn=3" + ok,
                       "mbReadHoldRegs qid=1 addr=3 fn=3" + ok,
                       "mbReadHoldRegs qid=1 addr=4 fn=3 result=1 mbcNoAnswer \"Прибор не "
                       "отвечает\" value=empty",
                   }))
      << ctl.Err();
}

// A periodic CSV log of two devices: the header, then a row per reply with its time stamp,
// numbers from 1 and hexadecimal values; the run stops after two rounds.
TEST_F(CtlProcessTest, CsvLogOfTwoDevicesWithTimeStamps) {
  tarvo::testing::Devsim dev{{"--addr", "1-2"}};
  Ctl ctl({"--rs232", dev.Path(), "--addr", "1,2", "--read-holding", "1", "--one-based",
           "--count", "2", "--period", "50", "--count-replies", "2", "--csv", "--hex"});
  const std::vector<std::string> lines = ctl.Lines();
  EXPECT_EQ(ctl.Wait(20000), 0) << ctl.Err();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "time,addr,call,qid,fn,result,result_name,result_text,1,2");
  const std::regex row(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3},([12]),mbReadHoldRegs,1,3,0,mbcOK,)"
      R"(Команда выполнена успешно,0x0001,0x0002)");
  int perDevice[3] = {};
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[k], m, row)) << lines[k];
    ++perDevice[std::stoi(m[1])];
  }
  EXPECT_EQ(perDevice[1], 2);
  EXPECT_EQ(perDevice[2], 2);
}

// Ctrl-C and SIGTERM stop a periodic run cleanly, each with its own status, and the line is let
// go.
TEST_F(CtlProcessTest, InterruptAndTerminateHaveTheirOwnStatus) {
  tarvo::testing::Devsim dev{{}};
  for (const auto& [sig, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(sig);
    Ctl ctl({"--rs232", dev.Path(), "--status", "--period", "50"});
    std::string line;
    ASSERT_TRUE(ctl.ReadLine(line));
    ctl.Signal(sig);
    EXPECT_EQ(ctl.Wait(10000), status);
    EXPECT_EQ(ctl.Err(), "");
    EXPECT_TRUE(Eventually([&] { return !tarvo::testing::DeviceInUse(dev.Path()); },
                           std::chrono::milliseconds(3000)));
  }
}

TEST(CtlProgram, VersionAndHelp) {
  Ctl version({"--version"});
  EXPECT_EQ(version.Lines(), std::vector<std::string>{VersionText("tarvoctl").substr(
                                 0, VersionText("tarvoctl").size() - 1)});
  EXPECT_EQ(version.Wait(10000), 0);
  Ctl help({"--help"});
  std::string all;
  for (const std::string& l : help.Lines()) all += l + "\n";
  EXPECT_EQ(help.Wait(10000), 0);
  for (const char* part : {"ADDR is 0-based", "--one-based", "--addr LIST", "143"})
    EXPECT_TRUE(Has(all, part)) << part;
}

}  // namespace
}  // namespace tarvo
