// tarvoctl: a command-line client of the communication server. It opens a link through the
// server, makes one request of one or several devices once or with a period, and prints every
// reply as a line of text, JSON or CSV, until it has the replies it was asked for or is
// interrupted.

#include <signal.h>

#include <iostream>
#include <thread>

#include "common/Version.h"
#include "tools/tarvoctl/CtlBitBus.h"
#include "tools/tarvoctl/CtlMonitor.h"
#include "tools/tarvoctl/CtlOptions.h"
#include "tools/tarvoctl/CtlSession.h"

namespace {

using namespace tarvo;
using ctl::ClientOptions;

constexpr char kClientUsage[] =
    "\nServer and bus:\n"
    "  --bus ADDRESS        the bus at this D-Bus address (default: $TARVO_BUS, else the session\n"
    "                       bus; TARVO_BUS may also be \"session\" or \"system\")\n"
    "  --system             the system bus\n"
    "  --host [USER@]HOST   the system bus of another machine, reached over SSH\n"
    "  --register-process   register this process with the server, which then also drops the\n"
    "                       link when the process is gone without a word\n"
    "  --verbose            report link states on standard error\n"
    "  --version            the program's version\n"
    "  --legacy             make the request through the older class MBComMaster (one object\n"
    "                       for link, master and request; one device; RS-232 or RS-485); the\n"
    "                       link, master and request options set its properties and pick its\n"
    "                       typed method\n"
    "\nTraffic monitor:\n"
    "  --monitor [PORT]     show every frame of the server's links (or of the link on PORT)\n"
    "                       instead of making a request; see tarvoctl --monitor --help\n"
    "\nBitBus instruments:\n"
    "  --bitbus PORT        ask a BitBus instrument through the class BBComMaster; see\n"
    "                       tarvoctl --bitbus --help\n"
    "\nExit status:\n"
    "  0    every reply had result 0\n"
    "  1    some reply had another result; a device of an --addr list that does not answer\n"
    "       gives result 1 (mbcNoAnswer) on its own line and the others are still asked\n"
    "  2    bad arguments\n"
    "  3    the run could not go on: no bus, no server registered, the link could not be\n"
    "       opened (the server's reason is printed), the link closed, or the server left the bus\n"
    "  4    no reply in time (--timeout)\n"
    "  130  interrupted (Ctrl-C); 143 stopped by SIGTERM. The request is stopped and the link\n"
    "       let go either way.\n";

// Takes the options of the bus and the server out of args.
ClientOptions TakeClientOptions(std::vector<std::string>& args) {
  ClientOptions c;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw ctl::CtlUsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--bus") c.bus = automation::BusSpec::Parse(value());
    else if (a == "--system") c.bus = automation::BusSpec::Parse("system");
    else if (a == "--host") c.bus = automation::BusSpec::Remote(value());
    else if (a == "--register-process") c.registerProcess = true;
    else if (a == "--verbose") c.verbose = true;
    else if (a == "--legacy") c.legacy = true;
    else rest.push_back(a);
  }
  args = std::move(rest);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The traffic monitor is a mode of its own, with its own options (CtlMonitor.h).
  for (const std::string& a : args)
    if (a == "--monitor" || a.starts_with("--monitor=")) return ctl::RunMonitor(args);
  for (const std::string& a : args)
    if (a == "--list-usb") return ctl::ListUsb(args);
  for (const std::string& a : args)
    if (a == "--bitbus" || a.starts_with("--bitbus=")) return ctl::RunBitBus(args);
  ClientOptions client;
  ctl::CtlOptions o;
  try {
    client = TakeClientOptions(args);
    o = ctl::ParseCtlOptions(args);
  } catch (const std::exception& e) {
    std::cerr << "tarvoctl: " << e.what() << "\n(see tarvoctl --help)\n";
    return ctl::kExitUsage;
  }
  if (o.help) {
    std::cout << ctl::CtlUsageText() << kClientUsage;
    return 0;
  }
  if (o.version) {
    std::cout << VersionText("tarvoctl");
    return 0;
  }
  // Ctrl-C and SIGTERM end the run cleanly: the request is stopped and the link let go; the
  // status tells which of the two it was, as a shell would.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  ctl::Events events;
  std::thread([&sigs, &events] {
    int sig = 0;
    if (sigwait(&sigs, &sig) == 0) events.Push({.kind = ctl::Event::Interrupt, .signal = sig});
  }).detach();
  try {
    return client.legacy ? ctl::RunLegacy(o, client, events) : ctl::RunSession(o, client, events);
  } catch (const std::exception& e) {
    std::cerr << "tarvoctl: " << e.what() << "\n";
  }
  return ctl::kExitFailed;
}
