// TarvoSrv: the communication server program. It serves the automation classes on the session
// bus (or the system bus with --system), with a hidden window and a tray icon when a display is
// there and without any window otherwise. `TarvoSrv --show` brings up the window of the server
// that runs, or becomes that server with its window shown.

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
#include "common/Version.h"
#include "platform/automation/Server.h"
#include "platform/serial/PortName.h"
#include "platform/serial/SerialPort.h"
#include "server/bitbus/BBComMaster.h"
#include "server/core/AnyObjects.h"
#include "server/core/LogKeeper.h"
#include "server/core/ProcessList.h"
#include "server/core/ServerSettings.h"
#include "server/core/app/FactoryView.h"
#include "server/core/app/Registration.h"
#include "server/core/app/ServerDisplay.h"
#include "server/core/app/ServerOptions.h"
#include "server/core/app/TypeLibXml.h"
#include "server/core/app/WindowRequest.h"
#include "server/core/app/WorkerMaker.h"
#include "server/core/app/gui/ServerForm.h"
#include "server/core/app/gui/WindowControl.h"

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
    // Under the lock, so the application cannot go away between the test and the call. exit,
    // not quit: quit first asks every window to close, and the form refuses while it is shown,
    // which would leave a shown server deaf to signals and to its idle end.
    if (FGui)
      QMetaObject::invokeMethod(
          qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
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
  // to the lowest level, so the workers' threads always come first. A new thread takes the
  // nice value of the thread that makes it, and only a privileged process may raise it again:
  // so this comes once the bus's threads run, which make the pool's, the masters' and the
  // transports' threads.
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
                                                           bitbus::TBBComFactory& bbFactory,
                                                           TStopWatch& watch,
                                                           TWindowControl& window) {
  std::unique_ptr<automation::AutomationServer> server;
  try {
    server = std::make_unique<automation::AutomationServer>(
        ServedBus(o, std::getenv("DBUS_STARTER_ADDRESS")));
  } catch (const automation::BusError& e) {
    std::cerr << "TarvoSrv: " << e.what() << "\n";
    return nullptr;
  }
  RegisterAnyClasses(*server, factory);
  bitbus::RegisterBBComMasterClass(*server, bbFactory);
  RegisterWindowMethod(*server, [&window] { return window.Show(); });
  server->OnObjectCount([&watch](std::size_t n) { watch.ObjectCount(n); });
  try {
    server->Start();
  } catch (const automation::BusError& e) {
    std::cerr << "TarvoSrv: cannot serve " << automation::kServiceName << ": " << e.what() << "\n";
    if (e.name() == "org.freedesktop.DBus.Error.Exists" || std::strstr(e.what(), "exists"))
      std::cerr << "TarvoSrv: another server holds the name; TarvoSrv --show shows its window\n";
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

// The window and its toolkit, made on the main thread before the server takes its bus name, so
// that a display that cannot be opened is known before any client is served.
class TWindow {
 public:
  // Null, with the reason in `control`, when the toolkit reached no display.
  static std::unique_ptr<TWindow> Open(const TDisplayChoice& choice, const char* argv0,
                                       TServerFactory& factory, TLogKeeper& keeper,
                                       TWindowControl& control) {
    std::unique_ptr<TWindow> w(new TWindow(choice, argv0, factory, keeper, control));
    if (!w->FForm) return nullptr;
    return w;
  }
  ~TWindow() { Close("it is stopping"); }

  // Runs the window's loop (the window hidden, or shown with show) until quit.
  void Run(TQuit& quit, bool show, const std::string& bus) {
    if (show) {
      FForm->ShowAndRaise();
      std::cout << "TarvoSrv: no server ran on " << bus << "; this one (process " << getpid()
                << ") serves it now, with its window shown; \"Выход\" in its menu ends it"
                << std::endl;
    }
    quit.SetGui(true);
    if (!quit.Requested()) FApp->exec();
    quit.SetGui(false);
    // Before the server stops: a request for the window waiting meanwhile gets its answer now.
    Close("it is stopping");
  }

 private:
  TWindow(const TDisplayChoice& choice, const char* argv0, TServerFactory& factory,
          TLogKeeper& keeper, TWindowControl& control)
      : FView(factory), FKeeper(keeper), FControl(control) {
    FArgs = {argv0};
    if (!choice.platform.empty()) FArgs.insert(FArgs.end(), {"-platform", choice.platform});
    for (std::string& a : FArgs) FArgv.push_back(a.data());
    FArgv.push_back(nullptr);
    FArgc = static_cast<int>(FArgs.size());
    FApp = std::make_unique<QApplication>(FArgc, FArgv.data());
    if (!choice.platform.empty() && QGuiApplication::platformName() == kFallbackPlatform) {
      // The display did not answer; the toolkit is all there is of the window, so it goes.
      FApp.reset();
      control.Detach(DisplayFailedReason(choice));
      return;
    }
    QApplication::setApplicationName("Tarvo Server");
    QApplication::setQuitOnLastWindowClosed(false);
    FForm = std::make_unique<TServerForm>(&FView);
    QObject::connect(FForm.get(), &TServerForm::exitRequested, [] { QCoreApplication::quit(); });
    ShowLogLines(keeper, *FForm);
    control.Attach(FForm.get());
  }

  void Close(const std::string& reason) {
    if (!FForm) return;
    FKeeper.SetObserver(nullptr);
    FControl.Detach(reason);
    FForm.reset();
  }

  std::vector<std::string> FArgs;
  std::vector<char*> FArgv;
  int FArgc = 0;
  std::unique_ptr<QApplication> FApp;
  TFactoryView FView;
  TLogKeeper& FKeeper;
  TWindowControl& FControl;
  std::unique_ptr<TServerForm> FForm;  // after FApp: it goes first
};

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

int Serve(const Options& o, const char* argv0) {
  if (o.system) SetSystemService(true);
  const sigset_t sigs = BlockStopSignals();
  const std::string ini = GetIniFileName(true);
  const TServerSettings settings = ReadSettingsAndRaisePriority(ini);

  TQuit quit;
  TStopWatch watch(sigs, o.automation, quit);
  TServerWorkerMaker maker(settings.TenBitsForAll);
  TServerFactory factory(maker, IsProcessRunning);
  factory.StartClientsTimer(1000);
  // The BitBus channels; freed after the server has released every object.
  bitbus::TBBComFactory bbFactory([] { return std::make_unique<SerialPort>(); },
                                  [](const std::string& port) {
                                    return ResolvePortName(port, GetIniFileName(false));
                                  });
  auto keeper = std::make_unique<TLogKeeper>(LogKeeperOptionsFrom(ini, GetLogDir()));

  const TDisplayChoice display =
      ChooseDisplay(o.noGui, std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                    std::getenv("QT_QPA_PLATFORM"));
  TWindowControl control(display.reason);
  std::unique_ptr<TWindow> window;
  if (display.window) {
    window = TWindow::Open(display, argv0, factory, *keeper, control);
    if (!window && !o.show) {
      std::cerr << "TarvoSrv: cannot open " << display.display
                << "; the server runs without a window\n";
      LogAction("Окно сервера не открыто: нет связи с дисплеем (" + display.display + ")");
    }
  }

  std::unique_ptr<automation::AutomationServer> server;
  int rc = 1;
  if (o.show && !window) {
    std::cerr << "TarvoSrv: no server runs on " << ServedBus(o, nullptr).Describe()
              << ", and none can be started with a window: "
              << (display.window
                      ? "cannot open " + display.display
                      : std::string("no display (DISPLAY and WAYLAND_DISPLAY are not set)"))
              << "\n";
  } else {
    server = ServeClasses(o, factory, bbFactory, watch, control);
    if (server) {
      rc = 0;
      watch.Watch(server.get());
      LowerMainThread();
      if (window)
        window->Run(quit, o.show, ServedBus(o, std::getenv("DBUS_STARTER_ADDRESS")).Describe());
      else
        quit.WaitHeadless();
    }
  }
  window.reset();
  ShutDown(std::move(server), watch, factory, std::move(keeper), ini);
  factory.StopClientsTimer();
  return rc;
}

// --show: the server that runs brings its window up; when none runs, this process becomes the
// server, with its window shown.
int ShowWindow(const Options& o, const char* argv0) {
  const automation::BusSpec bus = ServedBus(o, nullptr);
  TShowAnswer answer;
  try {
    answer = AskToShowWindow(bus);
  } catch (const automation::BusError& e) {
    std::cerr << "TarvoSrv: " << e.what()
              << "\nTarvoSrv: --show needs the bus the server uses: a desktop session has one; "
                 "./run.sh starts a private one and prints its address for --bus ADDRESS\n";
    return 1;
  }
  switch (answer.kind) {
    case TShowAnswer::Shown:
      std::cout << "TarvoSrv: the window of the server on " << bus.Describe() << " (process "
                << answer.pid << ") is shown\n";
      return 0;
    case TShowAnswer::Refused:
      std::cerr << "TarvoSrv: " << answer.text << "\n";
      return 1;
    case TShowAnswer::NoServer:
      break;
  }
  return Serve(o, argv0);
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
  if (o.version) {
    std::cout << VersionText("TarvoSrv");
    return 0;
  }
  if (o.reg || o.unreg) return Register(o, argv[0]);
  if (o.show) return ShowWindow(o, argv[0]);
  return Serve(o, argv[0]);
}
