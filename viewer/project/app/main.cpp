// Pelagon: the ModBus viewer.

#include <QApplication>
#include <QLabel>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/Version.h"
#include "viewer/client/AutomationConnector.h"
#include "viewer/client/QtEventDispatcher.h"
#include "viewer/client/SettingsFolder.h"
#include "viewer/project/MainDM.h"
#include "viewer/project/MainForm.h"
#include "viewer/project/app/AppOptions.h"
#include "viewer/project/forms/ProjectLibrary.h"
#include "viewer/project/forms/UserDialogs.h"

// The exits come in a fixed order: help exits 0, version exits 0, a refused command line exits 2,
// and a missing settings folder exits 1. A missing project file only warns. Qt is started only
// after all of these checks. Because help is checked first, it wins over an error on the same
// command line.
int main(int argc, char** argv) {
  using namespace tarvo::viewer;
  // The command line is read before Qt starts, so that --help works without a display.
  std::vector<std::string> args(argv + 1, argv + argc);
  // Passing ec makes current_path and is_regular_file report failure through ec instead of
  // throwing.
  std::error_code ec;
  const TAppOptions options = ParseAppOptions(args, std::filesystem::current_path(ec).string());
  if (options.Help) {
    std::cout << AppUsage();
    return 0;
  }
  if (options.Version) {
    std::cout << tarvo::VersionText("Pelagon");
    return 0;
  }
  if (!options.Error.empty()) {
    std::cerr << "Pelagon: " << options.Error << "; see Pelagon --help\n";
    return 2;
  }
  // A project name that is not a regular file is still handed to SetStartProject below; only the
  // warning is printed here.
  if (options.ProjectFile && !std::filesystem::is_regular_file(*options.ProjectFile, ec))
    std::cerr << "Pelagon: no project file " << *options.ProjectFile
              << "; starting as the start-up option says\n";
  const std::string home = PelagonHome();
  if (home.empty()) {
    std::cerr << "Pelagon: no settings folder (set PELAGON_HOME or HOME)\n";
    return 1;
  }

  // Qt sees only the program name, so it parses none of its own options; QApplication keeps a
  // reference to qtArgc, which lives until main returns.
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  QApplication::setApplicationName("Pelagon");
  // The title is the message boxes' caption; it is not Qt's display name, which the
  // platform would append to every window caption.
  QApplication::setOrganizationName("Tarvo");

  // Objects are destroyed in reverse order: the form goes first, then the data module, the
  // connector, the dialogs and the application. The dialogs are given their parent only after the
  // form exists, because the form needs the dialogs when it is built.
  QtUserDialogs dialogs;
  dialogs.SetTitle(kApplicationTitle);
  AutomationConnector connector(QtMainThreadDispatcher());
  TMainDM dm(connector, dialogs);
  TMainForm form(dm, dialogs, home);
  dialogs.SetParent(&form);
  if (options.TraceStatus) {
    // Only panels 2 and above with non-empty text are echoed; panel 2 holds the link state and
    // panel 3 the last result.
    form.OnPanelText = [](int panel, const std::string& text) {
      if (panel >= 2 && !text.empty()) std::cerr << "Pelagon: " << text << std::endl;
    };
  }
  if (options.ProjectFile) form.SetStartProject(*options.ProjectFile);
  form.show();
  return app.exec();
}
