// The trivial-FTP link against tarvo-devsim --tftp on 127.0.0.1: answers from the same and from
// a new port, every fault switch with its action-log text; and the same through a real SOCKS 5
// proxy (Debian's danted, started with a configuration of the test's own), without and with a
// user-name login.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/net/Net.h"
#include "server/transports/testing/TftpDevsim.h"
#include "server/transports/testing/TftpProbe.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::Task;
using testing::TftpDevsim;

// Registers 0 and 1 of the built-in map, as the instrument answers them.
bool IsReadTwoAnswer(const Bytes& a) {
  return a.size() == 9 && a[0] == 0x01 && a[1] == 0x03 && a[2] == 0x04;
}

class TftpDevsimTest : public ::testing::Test {
 protected:
  testing::LoneDirectory dir;
  testing::ProbeTransport tr{dir};
};

TEST_F(TftpDevsimTest, AnswersFromTheSamePortAndFromANewOneAreAcknowledgedWhereTheyCameFrom) {
  for (const bool newPort : {false, true}) {
    SCOPED_TRACE(newPort ? "new port" : "same port");
    TftpDevsim sim(newPort ? std::vector<std::string>{"--tftp-new-port"}
                           : std::vector<std::string>{});
    TTrivialFTPTransportTask t = Task("127.0.0.1", sim.Port(), 3000);
    ASSERT_TRUE(tr.RunTask(t)) << tr.LastError();
    EXPECT_TRUE(IsReadTwoAnswer(tr.Answer()));
    int block = 0, port = 0;
    ASSERT_TRUE(sim.NextAck(block, port));
    EXPECT_EQ(block, 1);
    if (newPort)
      EXPECT_NE(port, sim.Port());
    else
      EXPECT_EQ(port, sim.Port());
    // A name is looked up for IPv4: "localhost" is 127.0.0.1, where the instrument listens.
    t.Host = "localhost";
    ASSERT_TRUE(tr.RunTask(t)) << tr.LastError();
    EXPECT_TRUE(IsReadTwoAnswer(tr.Answer()));
  }
}

TEST_F(TftpDevsimTest, EveryFaultSwitchWithItsText) {
  struct Case {
    std::vector<std::string> args;
    std::string text;  // empty: the exchange succeeds
    std::size_t answerSize;
  };
  const Case cases[] = {
      {{"--tftp-error"}, "Error", 0},
      {{"--tftp-wrong-block"}, "Wrong packet number 2", 0},
      {{"--tftp-other-addr"}, "TFTP timeout", 0},
      {{"--silent"}, "TFTP timeout", 0},
      {{"--tftp-truncated"}, "Wrong tftp answer length", 0},
      {{"--tftp-duplicate"}, "", 9},
      {{"--tftp-full-block"}, "", 512},
      {{"--tftp-new-port", "--tftp-full-block"}, "", 512},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args.front() + (k.args.size() > 1 ? " " + k.args[1] : ""));
    TftpDevsim sim(k.args);
    TTrivialFTPTransportTask t = Task("127.0.0.1", sim.Port(), 400);
    const bool ok = tr.RunTask(t);
    EXPECT_EQ(ok, k.text.empty()) << tr.LastError();
    if (!k.text.empty()) {
      EXPECT_EQ(tr.LastError(), k.text);
      EXPECT_TRUE(tr.Answer().empty());
      continue;
    }
    EXPECT_EQ(tr.Answer().size(), k.answerSize);
    // The next exchange is not confused by what came before (a duplicate block).
    t.ReadTimeout = 3000;
    EXPECT_TRUE(tr.RunTask(t)) << tr.LastError();
  }
}

// danted on a free port of 127.0.0.1 with a configuration of the test's own.
class Dante {
 public:
  Dante(bool connectDst, bool username) {
    std::string tmpl = (fs::temp_directory_path() / "tarvo-dante-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    {
      net::TcpListener probe(0);
      port_ = probe.Port();
    }
    const bool root = geteuid() == 0;
    std::ofstream conf(dir_ / "danted.conf");
    conf << "logoutput: " << (dir_ / "danted.log").string() << "\n"
         << "internal: 127.0.0.1 port = " << port_ << "\n"
         << "external: 127.0.0.1\n"
         << "clientmethod: none\n"
         << "socksmethod: " << (username ? "username" : "none") << "\n"
         << (root ? "user.privileged: root\nuser.unprivileged: nobody\n" : "")
         << "udp.connectdst: " << (connectDst ? "yes" : "no") << "\n"
         << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
         << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: udpassociate }\n"
         << "socks pass { from: 0.0.0.0/0 to: 127.0.0.0/8 command: udpreply }\n";
    conf.close();
    pid_ = fork();
    if (pid_ == 0) {
      const std::string c = (dir_ / "danted.conf").string(), p = (dir_ / "danted.pid").string();
      execl(kDanted, kDanted, "-f", c.c_str(), "-p", p.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Up when it takes a connection.
    for (int i = 0; i < 500; ++i) {
      net::TcpSocket s;
      try {
        if (s.Connect({0x7F000001, port_}, 100, nullptr) == net::WaitOutcome::Ready) return;
      } catch (const net::NetError&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("danted did not start; its log: " + Log());
  }
  ~Dante() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    fs::remove_all(dir_);
  }
  std::uint16_t Port() const { return port_; }
  std::string Log() const {
    std::ifstream in(dir_ / "danted.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool Present() { return access(kDanted, X_OK) == 0; }

 private:
  static constexpr const char* kDanted = "/usr/sbin/danted";
  fs::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(TftpDevsimTest, ThroughDanted) {
  if (!Dante::Present()) GTEST_SKIP() << "danted (Debian's dante-server) is not installed";
  // Dante passes answers only from the address and port a datagram went to while
  // udp.connectdst is on; an instrument answering from a new port needs it off.
  struct Case {
    bool newPort, connectDst;
    std::string host;
  };
  for (const Case& k : {Case{false, true, "127.0.0.1"}, Case{true, false, "127.0.0.1"},
                        Case{false, true, "localhost"}}) {
    SCOPED_TRACE(std::string(k.newPort ? "new port" : "same port") + " " + k.host);
    Dante dante(k.connectDst, false);
    TftpDevsim sim(k.newPort ? std::vector<std::string>{"--tftp-new-port"}
                             : std::vector<std::string>{});
    TTrivialFTPTransportTask t = Task(k.host, sim.Port(), 3000);
    testing::ViaProxy(t, dante.Port());
    for (int run = 0; run < 2; ++run) {  // each task its own association
      ASSERT_TRUE(tr.RunTask(t)) << tr.LastError() << "\n" << dante.Log();
      EXPECT_TRUE(IsReadTwoAnswer(tr.Answer()));
      int block = 0, port = 0;
      ASSERT_TRUE(sim.NextAck(block, port)) << dante.Log();
      EXPECT_EQ(block, 1);
    }
  }
}

TEST_F(TftpDevsimTest, ThroughDantedWithUserNameLogin) {
  if (!Dante::Present()) GTEST_SKIP() << "danted (Debian's dante-server) is not installed";
  if (geteuid() != 0) GTEST_SKIP() << "a throwaway system user needs root";
  const std::string user = "tarvotftp" + std::to_string(getpid() % 100000);
  ASSERT_EQ(std::system(("useradd -M -s /usr/sbin/nologin " + user).c_str()), 0);
  struct Remove {
    std::string user;
    ~Remove() { std::system(("userdel " + user + " 2>/dev/null").c_str()); }
  } remove{user};
  ASSERT_EQ(std::system(("echo '" + user + ":Pass-1234' | chpasswd").c_str()), 0);
  Dante dante(true, true);
  TftpDevsim sim({});
  TTrivialFTPTransportTask t = Task("127.0.0.1", sim.Port(), 3000);
  testing::ViaProxy(t, dante.Port(), user, "Pass-1234");
  ASSERT_TRUE(tr.RunTask(t)) << tr.LastError() << "\n" << dante.Log();
  EXPECT_TRUE(IsReadTwoAnswer(tr.Answer()));
  testing::ViaProxy(t, dante.Port(), user, "wrong");
  EXPECT_FALSE(tr.RunTask(t));
  EXPECT_EQ(tr.LastError(), "Bad username or password");
}

}  // namespace
}  // namespace tarvo
