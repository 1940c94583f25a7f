// TarvoSrv: the communication server program. It serves the automation classes on the session
// bus (or the system bus with --system), with a hidden window and a tray icon when a display is
// there and without any window otherwise.

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "common/Paths.h"
#include "platform/automation/Server.h"
#include "server/core/AnyObjects.h"
#include "server/core/LogKeeper.h"
#include "server/core/ProcessList.h"
#include "server/core/ServerSettings.h"
#include "server/core/app/Registration.h"
#include "server/core/app/ServerOptions.h"
#include "server/core/app/TypeLibXml.h"
#include "server/core/app/WorkerMaker.h"
#include "server/core/app/gui/ServerForm.h"
#include "server/core/app/gui/ServerView.h"

namespace {

using namespace tarvo;
using Options = TServerOptions;

std::string ExePath(const char* argv0) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::absolute(argv0).string() : p.string();
}

int Register(const Options& o, const char* argv0) {
  const TRegistration files = RegistrationFiles(o.system, o.dbusDir);
  const char* bus = o.system ? "the system bus" : "the session bus";
  try {
    const auto done = o.reg ? RegisterServer(files, o.system, ExePath(argv0), kTypeLibXml, o.group)
                            : UnregisterServer(files);
    std::cout << "TarvoSrv " << (o.reg ? "registered for " : "unregistered from ") << bus << ":\n";
    for (const std::string& line : done) std::cout << "  " << line << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "TarvoSrv: " << e.what() << "\n";
    return 1;
  }
}

// The window's view of the live workers.
class TFactoryView : public IServerView {
 public:
  explicit TFactoryView(TServerFactory& f) : FFactory(f) {}
  std::vector<std::string> TransportNames() override {
    std::vector<std::string> names;
    for (int i = 0, n = FFactory.GetTransportCount(); i < n; ++i)
      if (auto tr = FFactory.GetTransportByIndex(i))
        names.push_back(TransportClassName(tr->GetTransportType()));
    return names;
  }
  std::vector<std::string> MasterNames() override {
    return std::vector<std::string>(FFactory.MasterCount(), "TModBusMaster");
  }

 private:
  TServerFactory& FFactory;
};

std::vector<std::string> SplitTabs(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::vector<std::string> cols;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    cols.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos) return cols;
    start = tab + 1;
  }
}

// What ends the server: "Выход", a signal, or the last object released when the bus started it.
class TQuit {
 public:
  void Request() {
    std::lock_guard l(FLock);
    FQuit = true;
    FWake.notify_all();
    // Under the lock, so the application cannot go away between the test and the call.
    if (FGui)
      QMetaObject::invokeMethod(
          qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  }
  // While the window's event loop may run.
  void SetGui(bool on) {
    std::lock_guard l(FLock);
    FGui = on;
  }
  bool Requested() {
    std::lock_guard l(FLock);
    return FQuit;
  }
  void WaitHeadless() {
    std::unique_lock l(FLock);
    FWake.wait(l, [this] { return FQuit; });
  }

 private:
  bool FGui = false;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FQuit = false;
};

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Signals are taken by one thread with sigtimedwait; every thread started after this call
// inherits the mask.
sigset_t BlockStopSignals() {
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  return sigs;
}

TServerSettings ReadSettingsAndRaisePriority(const std::string& ini) {
  const TServerSettings settings = ReadServerSettings(ini);
  if (settings.HighPriority && setpriority(PRIO_PROCESS, 0, -10) != 0)
    std::cerr << "TarvoSrv: HighPriority is set but the system refused a higher priority ("
              << std::strerror(errno) << ")\n";
  return settings;
}

void LowerMainThread() {
  // Linux keeps a nice value per thread: only the main thread (window and message loop) goes
  // to the lowest level, so the workers' threads always come first.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
}

// The thread that turns SIGINT, SIGTERM and SIGHUP into a quit request and, when the bus
// started the server for a client, ends it once no client holds an object: a second's grace
// lets a client that releases one object and creates the next keep this server; a server that
// nobody uses at all ends after half a minute.
class TStopWatch {
 public:
  TStopWatch(const sigset_t& sigs, bool automation, TQuit& quit)
      : FSigs(sigs), FAutomation(automation), FQuit(quit), FThread([this] { Run(); }) {}
  ~TStopWatch() {
    FStop = true;
    FThread.join();
  }
  // The server while it serves (null: not or no longer); its object count is watched.
  void Watch(automation::AutomationServer* server) {
    std::lock_guard l(FLock);
    FServer = server;
  }
  // Kept from the server's object-count listener: objects can come and go between two looks.
  void ObjectCount(std::size_t n) {
    if (n != 0) FHadObjects = true;
    FZeroSinceMs = n == 0 ? NowMs() : 0;
  }

 private:
  void Run() {
    const timespec step{0, 200'000'000};
    while (!FStop) {
      if (sigtimedwait(&FSigs, nullptr, &step) > 0) FQuit.Request();
      if (!FAutomation) continue;
      std::lock_guard l(FLock);
      if (!FServer || FServer->ObjectCount() != 0) continue;
      const std::int64_t since = FZeroSinceMs.load();
      if (since != 0 && NowMs() - since >= (FHadObjects ? 1000 : 30000)) FQuit.Request();
    }
  }

  const sigset_t FSigs;
  const bool FAutomation;
  TQuit& FQuit;
  std::mutex FLock;
  automation::AutomationServer* FServer = nullptr;
  std::atomic<bool> FStop{false}, FHadObjects{false};
  std::atomic<std::int64_t> FZeroSinceMs{NowMs()};
  std::thread FThread;  // last: it starts once everything above is there
};

// The automation server with the classes of the factory, serving the chosen bus; null, with the
// reason on standard error, when the bus cannot be reached or the service name is taken.
std::unique_ptr<automation::AutomationServer> ServeClasses(const Options& o,
                                                           TServerFactory& factory,
                                                           TStopWatch& watch) {
  std::unique_ptr<automation::AutomationServer> server;
  try {
    server = std::make_unique<automation::AutomationServer>(
        ServedBus(o, std::getenv("DBUS_STARTER_ADDRESS")));
  } catch (const automation::BusError& e) {
    std::cerr << "TarvoSrv: " << e.what() << "\n";
    return nullptr;
  }
  RegisterAnyClasses(*server, factory);
  server->OnObjectCount([&watch](std::size_t n) { watch.ObjectCount(n); });
  try {
    server->Start();
  } catch (const automation::BusError& e) {
    std::cerr << "TarvoSrv: cannot serve " << automation::kServiceName << ": " << e.what() << "\n";
    return nullptr;
  }
  LogAction(std::string("Сервер обслуживает ") + automation::kServiceName + " (" +
            server->UniqueName() + ")");
  return server;
}

// The log keeper's lines, as they are written, in the window's two lists.
void ShowLogLines(TLogKeeper& keeper, TServerForm& form) {
  auto row = std::make_shared<std::atomic<std::uint64_t>>(0);
  keeper.SetObserver([&form, row](const TBaseLogTask& t) {
    std::vector<std::string> cols = SplitTabs(TLogKeeper::FormatLine(t));
    const std::string n = std::to_string(++*row);
    if (t.FTaskType == ltTransportData && cols.size() >= 5) {
      form.PostIORow({n, cols[0], cols[1], cols[2], cols[3], cols[4]});
    } else if (t.FTaskType == ltSimple && cols.size() >= 2) {
      form.PostActionRow({n, cols[0], cols[1], ""});
    }
  });
}

// Runs the window (hidden, with its tray icon) or, without a display, just waits, until quit.
void RunUntilQuit(const Options& o, int argc, char** argv, TServerFactory& factory,
                  TLogKeeper& keeper, TQuit& quit) {
  const bool display =
      std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
  LowerMainThread();
  if (o.noGui || !display) {
    quit.WaitHeadless();
    return;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tarvo Server");
  QApplication::setQuitOnLastWindowClosed(false);
  TFactoryView view(factory);
  TServerForm form(&view);
  QObject::connect(&form, &TServerForm::exitRequested, [] { QCoreApplication::quit(); });
  ShowLogLines(keeper, form);
  quit.SetGui(true);
  if (!quit.Requested()) app.exec();
  keeper.SetObserver(nullptr);
  quit.SetGui(false);
}

// The orderly end: every object released (links and masters go back to the factory), the
// workers idle, the log keeper's settings kept and its closing line written.
void ShutDown(std::unique_ptr<automation::AutomationServer> server, TStopWatch& watch,
              TServerFactory& factory, std::unique_ptr<TLogKeeper> keeper, const std::string& ini) {
  watch.Watch(nullptr);
  if (server) server->Stop();
  server.reset();
  factory.WaitIdle(10000);
  WriteLogKeeperSettings(ini, *keeper);
  keeper.reset();  // the closing line, then everything queued
}

int Serve(const Options& o, int argc, char** argv) {
  if (o.system) SetSystemService(true);
  const sigset_t sigs = BlockStopSignals();
  const std::string ini = GetIniFileName(true);
  const TServerSettings settings = ReadSettingsAndRaisePriority(ini);

  TQuit quit;
  TStopWatch watch(sigs, o.automation, quit);
  TServerWorkerMaker maker(settings.TenBitsForAll);
  TServerFactory factory(maker, IsProcessRunning);
  factory.StartClientsTimer(1000);
  auto keeper = std::make_unique<TLogKeeper>(LogKeeperOptionsFrom(ini, GetLogDir()));
  std::unique_ptr<automation::AutomationServer> server = ServeClasses(o, factory, watch);
  const int rc = server ? 0 : 1;
  if (server) {
    watch.Watch(server.get());
    RunUntilQuit(o, argc, argv, factory, *keeper, quit);
  }
  ShutDown(std::move(server), watch, factory, std::move(keeper), ini);
  factory.StopClientsTimer();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  try {
    o = ParseServerOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "TarvoSrv: " << e.what() << "\n";
    return 2;
  }
  if (o.help) {
    std::cout << ServerUsageText();
    return 0;
  }
  if (o.reg || o.unreg) return Register(o, argv[0]);
  return Serve(o, argc, argv);
}
