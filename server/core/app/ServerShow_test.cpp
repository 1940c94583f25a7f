// The server's window on request: TarvoSrv --show against real server processes on a private
// bus (no display, a display that does not answer, a server without a window, a hidden window,
// none running), and the window's view of a real link and master.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/Version.h"
#include "platform/automation/Client.h"
#include "platform/automation/testing/BusPeer.h"
#include "platform/automation/testing/PrivateBus.h"
#include "platform/ini/IniFile.h"
#include "server/core/app/FactoryView.h"
#include "server/core/app/ServerDisplay.h"
#include "server/core/app/WorkerMaker.h"
#include "server/core/app/testing/ScopedEnv.h"
#include "server/core/app/testing/ServerFixture.h"
#include "server/core/testing/Eventually.h"
#include "server/transports/testing/Devsim.h"

namespace tarvo {
namespace {

using automation::testing::BusPeer;
using automation::testing::PrivateBus;
using testing::Child;
using testing::Eventually;

using testing::ScopedEnv;

// A display number that nothing serves.
constexpr char kDeadDisplay[] = ":4711";

// The program with its standard error joined to its output.
std::unique_ptr<Child> Program(const std::string& path, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" 2>&1", path});
  return std::make_unique<Child>("/bin/sh", std::move(args));
}

struct Ran {
  int rc = -1;
  std::string out;
};

Ran RunShow(const std::vector<std::string>& extra) {
  std::vector<std::string> args{"--show"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::unique_ptr<Child> c = Program(TARVOSRV_PATH, args);
  Ran r;
  std::string line;
  while (c->ReadLine(line, 30000)) r.out += line + "\n";
  r.rc = c->Wait(30000);
  return r;
}

class ServerShow : public ::testing::Test {
 protected:
  pid_t OwnerPid() { return BusPeer(bus.Address()).OwnerPid(automation::kServiceName); }
  // A server of the test's own on the bus, once it holds the service name.
  std::unique_ptr<Child> StartServer(std::vector<std::string> extra) {
    std::vector<std::string> args{"--bus", bus.Address()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto c = Program(TARVOSRV_PATH, args);
    EXPECT_TRUE(Eventually([&] { return OwnerPid() == c->Pid(); }, std::chrono::seconds(20)));
    return c;
  }
  std::vector<std::string> OnBus() { return {"--bus", bus.Address()}; }

  testing::TempAppData env;  // no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM
  PrivateBus bus;
};

TEST_F(ServerShow, WithoutABusItSaysSoAndHowToNameOne) {
  const Ran r = RunShow({"--bus", "unix:path=/nonexistent/tarvo-no-bus"});
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_NE(r.out.find("cannot reach the bus at unix:path=/nonexistent/tarvo-no-bus"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("--bus ADDRESS"), std::string::npos) << r.out;
}

// With no server on the bus, --show starts none it cannot show.
TEST_F(ServerShow, NoServerAndNoDisplayOrADeadOneStartsNothing) {
  struct Case {
    const char* display;
    const char* says;
  } cases[] = {
      {nullptr,
       "none can be started with a window: no display (DISPLAY and WAYLAND_DISPLAY are "
       "not set)"},
      {kDeadDisplay, "none can be started with a window: cannot open the display :4711"},
  };
  for (const Case& c : cases) {
    ScopedEnv display("DISPLAY", c.display);
    const Ran r = RunShow(OnBus());
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_NE(r.out.find("no server runs on the bus at " + bus.Address()), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_LT(OwnerPid(), 0) << "a server was left on the bus";
  }
}

// A server without a window answers why; one whose display never answered keeps serving
// instead of ending with its toolkit.
TEST_F(ServerShow, AServerWithoutAWindowSaysWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* display;
    const char* says;
  } cases[] = {
      {{"--no-gui"}, nullptr, "runs without a window (started with --no-gui)"},
      {{}, nullptr, "runs without a window (started without a display"},
      {{}, kDeadDisplay, "runs without a window (it could not open the display :4711)"},
  };
  for (const Case& c : cases) {
    ScopedEnv display("DISPLAY", c.display);
    auto server = StartServer(c.args);
    const Ran r = RunShow(OnBus());
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_NE(r.out.find("the server (process " + std::to_string(server->Pid()) +
                         ") cannot show its window: it " + c.says),
              std::string::npos)
        << r.out;
    // Still serving: a client's object is made.
    auto client = automation::AutomationClient::Connect(automation::BusSpec::Parse(bus.Address()));
    EXPECT_NO_THROW(client->CreateObject("AnyTransport"));
    client.reset();
    server->Kill(SIGTERM);
    EXPECT_EQ(server->Wait(20000), 0);
  }
}

// The usual case: a server with its window hidden and no tray to click. --show brings the
// window up and names the server; a signal still ends the server with its window shown.
TEST_F(ServerShow, TheHiddenWindowOfTheServerThatRunsComesUp) {
  ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
  auto server = StartServer({});
  for (int i = 0; i < 2; ++i) {  // shown already: shown again
    const Ran r = RunShow(OnBus());
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("the window of the server on the bus at " + bus.Address() + " (process " +
                         std::to_string(server->Pid()) + ") is shown"),
              std::string::npos)
        << r.out;
  }
  server->Kill(SIGTERM);
  EXPECT_EQ(server->Wait(20000), 0) << "a shown window kept the server from ending";
}

// None runs: --show becomes the server, with its window shown, and serves clients.
TEST_F(ServerShow, WithNoServerRunningItBecomesTheServer) {
  ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
  testing::Devsim dev{{}};
  std::vector<std::string> args{"--show"};
  for (const std::string& a : OnBus()) args.push_back(a);
  std::unique_ptr<Child> server = Program(TARVOSRV_PATH, args);
  Child& first = *server;
  std::string line;
  // The toolkit may speak first.
  while (first.ReadLine(line, 20000) && line.rfind("TarvoSrv:", 0) != 0) {
  }
  EXPECT_NE(line.find("no server ran on the bus at " + bus.Address() + "; this one (process " +
                      std::to_string(first.Pid()) + ") serves it now, with its window shown"),
            std::string::npos)
      << line;
  EXPECT_EQ(OwnerPid(), first.Pid());

  const Ran again = RunShow(OnBus());
  EXPECT_EQ(again.rc, 0) << again.out;
  EXPECT_NE(again.out.find("(process " + std::to_string(first.Pid()) + ") is shown"),
            std::string::npos)
      << again.out;

  std::string out;
  EXPECT_EQ(testing::RunToEnd(TARVOCTL_PATH,
                              {"--bus", bus.Address(), "--rs232", dev.Path(), "--read-holding", "0",
                               "--count", "2", "--type", "u16", "--json"},
                              &out),
            0)
      << out;
  EXPECT_NE(out.find("\"result\":0"), std::string::npos) << out;

  first.Kill(SIGTERM);
  EXPECT_EQ(first.Wait(20000), 0);
}

// The window's names of a real serial link and of the masters on it and on none.
TEST(FactoryView, NamesLinksAndMastersWithPortSpeedAndID) {
  testing::TempAppData env;
  testing::Devsim dev{{}};
  // COM7 maps to the instrument's pseudo-terminal through the settings file.
  {
    IniFile ini(GetIniFileName(true));
    ini.WriteString("Ports", "COM7", dev.Path());
  }
  TServerWorkerMaker maker(false);
  TServerFactory factory(maker);
  TFactoryView view(factory);
  EXPECT_TRUE(view.Transports().empty());
  EXPECT_TRUE(view.Masters().empty());

  const std::int32_t link = factory.CreateTransportInplace(testing::SerialLink("COM7", "19200"));
  ASSERT_GT(link, 0);
  const std::int32_t onLink = factory.CreateMaster(testing::ModbusMaster(), nullptr, nullptr);
  factory.GetMaster(onLink)->SetTransportID(link);
  const std::int32_t alone = factory.CreateMaster(testing::ModbusMaster(), nullptr, nullptr);

  const std::string device = std::filesystem::canonical(dev.Path()).string();
  EXPECT_EQ(
      view.Transports(),
      (std::vector<TServerObjectInfo>{{"TRS232Transport", link, link, "COM7", device, 19200}}));
  EXPECT_EQ(view.Masters(),
            (std::vector<TServerObjectInfo>{{"TModBusMaster", onLink, link, "COM7", device, 19200},
                                            {"TModBusMaster", alone, 0, "", "", 0}}));
  EXPECT_EQ(ObjectCaption(view.Masters()[0]), "TModBusMaster [" + std::to_string(onLink) +
                                                  "]: канал [" + std::to_string(link) + "] COM7 (" +
                                                  device + "), 19200 бит/с");
  factory.ReleaseTransport(link);
  EXPECT_TRUE(Eventually([&] { return view.Transports().empty(); }));
  // The master still names its link, which has gone: by its ID alone.
  EXPECT_EQ(view.Masters()[0].LinkID, link);
  EXPECT_EQ(view.Masters()[0].Port, "");
}

TEST(ServerProgram, VersionAndHelpAnswerAndExit) {
  std::string out;
  EXPECT_EQ(testing::RunToEnd(TARVOSRV_PATH, {"--version"}, &out), 0);
  EXPECT_EQ(out, VersionText("TarvoSrv"));
  EXPECT_EQ(testing::RunToEnd(TARVOSRV_PATH, {"--help"}, &out), 0);
  EXPECT_NE(out.find("TarvoSrv --show [--bus ADDRESS | --system]"), std::string::npos) << out;
}

TEST(ServerDisplay, TheWindowGoesWhereTheEnvironmentSaysWithAFallbackForADeadDisplay) {
  struct Case {
    bool noGui;
    const char *display, *wayland, *qpa;
    bool window;
    const char* platform;
    const char* where;
    const char* reason;
  } cases[] = {
      {true, ":0", nullptr, nullptr, false, "", "", "started with --no-gui"},
      {false, nullptr, nullptr, nullptr, false, "", "", "started without a display"},
      {false, "", "", "", false, "", "", "started without a display"},
      {false, ":0", nullptr, nullptr, true, "xcb;offscreen", "the display :0", ""},
      {false, ":1", "wayland-0", nullptr, true, "xcb;offscreen", "the display :1", ""},
      {false, nullptr, "wayland-0", nullptr, true, "wayland;xcb;offscreen",
       "the Wayland display wayland-0", ""},
      {false, ":0", nullptr, "xcb", true, "xcb;offscreen", "the platform xcb", ""},
      {false, nullptr, nullptr, "offscreen", true, "", "the platform offscreen", ""},
      {false, nullptr, nullptr, "minimal", true, "", "the platform minimal", ""},
  };
  for (const Case& c : cases) {
    const TDisplayChoice d = ChooseDisplay(c.noGui, c.display, c.wayland, c.qpa);
    SCOPED_TRACE(std::string(c.display ? c.display : "-") + " " + (c.qpa ? c.qpa : "-"));
    EXPECT_EQ(d.window, c.window);
    EXPECT_EQ(d.platform, c.platform);
    EXPECT_EQ(d.display, c.where);
    EXPECT_NE(d.reason.find(c.reason), std::string::npos) << d.reason;
    EXPECT_EQ(d.reason.empty(), c.window);
  }
}

}  // namespace
}  // namespace tarvo
