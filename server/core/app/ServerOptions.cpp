/*
 * Turns TarvoSrv's argument list into a TServerOptions and picks the bus the server serves.
 * ParseServerOptions walks the arguments once, setting flags and taking the following argument as
 * the value of --bus, --dbus-dir or --group. It then rejects combinations that exclude each other,
 * so arguments may come in any order. ServedBus reads the parsed options together with the starter
 * address, and ServerUsageText returns the help text.
 */
#include "server/core/app/ServerOptions.h"

#include <strings.h>

#include <stdexcept>

namespace tarvo {

namespace {

// ServerUsageText returns this text unchanged; the tests look in it for "--group NAME", "--show"
// and "--version".
constexpr char kUsage[] =
    "Usage: TarvoSrv [REGSERVER | UNREGSERVER | AUTOMATION | EMBEDDING] [options]\n"
    "       TarvoSrv --show [--bus ADDRESS | --system]\n"
    "\n"
    "The communication server: owns the serial lines and runs the ModBus masters for its\n"
    "clients, which reach it over D-Bus as the service org.tarvo.TarvoSrv.\n"
    "\n"
    "  REGSERVER      install the activation file and the type library for the bus, then exit\n"
    "  UNREGSERVER    remove them, then exit\n"
    "  AUTOMATION     started by the bus for a client: exit after the last object is released\n"
    "  EMBEDDING      the same as AUTOMATION\n"
    "  --system       serve the system bus (as a system service); default: the session bus\n"
    "  --group NAME   with REGSERVER --system: the group whose members may use the service\n"
    "                 (default dialout, the group of the serial devices); root always may,\n"
    "                 nobody else can\n"
    "  --bus ADDRESS  serve the bus at this D-Bus address instead\n"
    "  --dbus-dir DIR with REGSERVER/UNREGSERVER: the D-Bus data folder to register in\n"
    "                 (default $XDG_DATA_HOME/dbus-1, or /usr/share/dbus-1 with --system)\n"
    "  --no-gui       no window and no tray icon (also when there is no display)\n"
    "  --show         show the window of the server that runs on the bus (no tray icon\n"
    "                 needed); when none runs, become that server with the window shown.\n"
    "                 Exit 0 once the window is up, 1 when it cannot be (no bus, no\n"
    "                 display, a server without a window)\n"
    "  --version      the version, then exit\n"
    "  -h, --help     this text\n"
    "\n"
    "Settings: TarvoSrv.ini in the server's data folder (Optora edits it); logs in its Logs\n"
    "folder. Ctrl-C or SIGTERM stops the server as its \"Выход\" command does.\n";

// Windows habit: "/RegServer", "-regserver" and "REGSERVER" are one switch.
bool Switch(std::string a, const char* name) {
  while (!a.empty() && (a[0] == '-' || a[0] == '/')) a.erase(0, 1);
  // Any run of leading '-' or '/' is stripped from the copy, and the rest is compared ignoring
  // case, so "--RegServer" matches "REGSERVER". An argument made only of dashes becomes empty and
  // matches no name.
  return strcasecmp(a.c_str(), name) == 0;
}

}  // namespace

const char* ServerUsageText() {
  return kUsage;
}

// A repeated flag is harmless, and a repeated value option keeps its last value.
TServerOptions ParseServerOptions(const std::vector<std::string>& args) {
  TServerOptions o;
  bool groupGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The lambda advances i past the value so the loop skips it. When the option is the last
    // argument it throws instead, e.g. "--group" at the end gives "--group needs a group name".
    auto value = [&](const char* what) {
      if (i + 1 >= args.size()) throw std::runtime_error(a + " needs " + what);
      return args[++i];
    };
    // Long options must match exactly, case included; only the switches below accept other
    // spellings.
    if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--show") {
      o.show = true;
    } else if (a == "--system") {
      o.system = true;
    } else if (a == "--no-gui") {
      o.noGui = true;
    } else if (a == "--bus") {
      o.bus = value("an address");
    } else if (a == "--dbus-dir") {
      o.dbusDir = value("a folder");
    } else if (a == "--group") {
      o.group = value("a group name");
      // o.group starts at the default, so its value cannot show whether --group was given; this
      // flag records it.
      groupGiven = true;
    } else if (Switch(a, "REGSERVER")) {
      o.reg = true;
    } else if (Switch(a, "UNREGSERVER")) {
      o.unreg = true;
    } else if (Switch(a, "AUTOMATION") || Switch(a, "EMBEDDING")) {
      o.automation = true;
    } else {
      throw std::runtime_error("unknown argument \"" + a + "\" (see --help)");
    }
  }
  // These checks run after the loop, so "--group tarvo REGSERVER --system" passes just as the
  // other order does.
  if (o.reg && o.unreg) throw std::runtime_error("REGSERVER and UNREGSERVER exclude each other");
  if (o.show && (o.reg || o.unreg || o.automation))
    throw std::runtime_error(
        "--show goes alone: it asks the server that runs for its window or starts one itself");
  if (o.show && o.noGui) throw std::runtime_error("--show and --no-gui exclude each other");
  if (groupGiven && !(o.reg && o.system))
    throw std::runtime_error(
        "--group only goes with REGSERVER --system: the session bus belongs to one user anyway");
  // The check also covers the default group when --group was not given.
  if (!IsValidGroupName(o.group))
    throw std::runtime_error("--group: \"" + o.group +
                             "\" is not a valid group name (letters, digits, '_', '.', '-')");
  return o;
}

automation::BusSpec ServedBus(const TServerOptions& o, const char* starterAddress) {
  // An explicit --bus always wins and is taken as an address as it stands, so "--bus system" gives
  // an Address bus named "system", not the system bus.
  if (!o.bus.empty()) return {automation::BusKind::Address, o.bus};
  // The starter address counts only in AUTOMATION or EMBEDDING mode, and an empty string counts as
  // none. A plain start with DBUS_STARTER_ADDRESS set therefore still serves the session or system
  // bus.
  if (o.automation && starterAddress && *starterAddress)
    return {automation::BusKind::Address, starterAddress};
  return automation::BusSpec::Parse(o.system ? "system" : "session");
}

}  // namespace tarvo
