/*
 * Parses the command line in a single pass. Options are recognised until a "--" argument; after
 * that, every argument counts as a project file name. An unknown option, a second file or an empty
 * name sets Error and returns at once, so flags met before the fault keep their values. A relative
 * file name is joined to cwd and lexically normalised, without touching the filesystem. AppUsage
 * builds the help text and takes the settings folder from PelagonHome each time it is called.
 */
#include "viewer/project/app/AppOptions.h"

#include <filesystem>

#include "viewer/client/SettingsFolder.h"

namespace tarvo::viewer {

// Example with cwd "/home/u": "../p/x.vpr" becomes "/home/u/../p/x.vpr" and normalises to
// "/home/p/x.vpr". Help and Version do not stop the loop, so "--help --bogus" returns Help true
// together with an Error; main checks Help first.
TAppOptions ParseAppOptions(const std::vector<std::string>& args, const std::string& cwd) {
  TAppOptions o;
  bool onlyFiles = false;
  for (const std::string& a : args) {
    if (!onlyFiles && a == "--") {
      onlyFiles = true;
    } else if (!onlyFiles && (a == "-h" || a == "--help")) {
      o.Help = true;
    } else if (!onlyFiles && a == "--version") {
      o.Version = true;
    } else if (!onlyFiles && a == "--trace-status") {
      o.TraceStatus = true;
    } else if (!onlyFiles && a.size() > 1 && a[0] == '-') {
      o.Error = "unknown option '" + a + "'";
      return o;
    } else if (o.ProjectFile) {
      o.Error = "unexpected argument '" + a + "' (one project file at most)";
      return o;
    } else if (a.empty()) {
      o.Error = "empty project file name";
      return o;
    } else {
      std::filesystem::path p(a);
      if (p.is_relative()) p = std::filesystem::path(cwd) / p;
      // lexically_normal folds "." and ".." by text alone; links are not resolved.
      o.ProjectFile = p.lexically_normal().string();
    }
  }
  return o;
}

std::string AppUsage() {
  return "Usage: Pelagon [--trace-status] [PROJECT.vpr]\n"
         "       Pelagon --help | --version\n"
         "\n"
         "The ModBus viewer: projects of work forms and device frames over the communication\n"
         "server TarvoSrv (which must be registered on the bus: TarvoSrv REGSERVER, or ./run.sh).\n"
         "\n"
         "  PROJECT.vpr      open this project at start (a relative name is taken from the\n"
         "                   current folder); the link opens too when the option \"Соединение с\n"
         "                   прибором при открытии проекта\" is set (Сервис > Настройки программы)\n"
         "  --trace-status   also print the status bar's link state and result texts on stderr\n"
         "  -h, --help       print this text and exit\n"
         "  --version        print the version and exit\n"
         "\n"
         "Settings, the project library and the link settings: " +
         PelagonHome() +
         "\n"
         "  (Pelagon.ini there; $PELAGON_HOME when set, else $XDG_CONFIG_HOME/Tarvo/Pelagon)\n"
         "The server is reached on the session bus, or as TARVO_BUS says (session, system, or a\n"
         "D-Bus address).\n"
         "\n"
         "Qt's own command-line options are not taken; use its environment variables instead\n"
         "(QT_QPA_PLATFORM, QT_SCALE_FACTOR, QT_STYLE_OVERRIDE).\n";
}

}  // namespace tarvo::viewer
