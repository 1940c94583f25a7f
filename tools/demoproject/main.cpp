// tarvo-demoproject OUT.vpr: writes a demo project for the viewer with the viewer's own classes
// (the main window, the project window and work forms), so the file is exactly what the viewer
// itself saves. No server is needed: the demo never opens a link.

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "common/Version.h"
#include "viewer/project/MainDM.h"
#include "viewer/project/MainForm.h"
#include "viewer/project/MountForm.h"
#include "viewer/project/forms/ProjectLibrary.h"
#include "viewer/project/forms/UserDialogs.h"
#include "viewer/project/forms/WorkForm.h"

namespace tarvo::viewer {
namespace {

// No server: the demo is written without a link.
class NoServer : public IServerConnector {
 public:
  std::unique_ptr<ITransportServer> CreateTransport(std::uint8_t, const std::string&, StateHandler,
                                                    GoneHandler) override {
    throw std::runtime_error("the demo writer opens no link");
  }
  std::unique_ptr<IMasterServer> CreateMaster(std::uint8_t, const std::string&, ExchangeHandler,
                                              GoneHandler) override {
    throw std::runtime_error("the demo writer opens no link");
  }
};

// Every box the classes would show goes to stderr; questions are answered as a script would.
class ConsoleDialogs : public IUserDialogs {
 public:
  bool Failed = false;
  void ShowMessage(const std::string& text) override { std::cerr << text << "\n"; }
  void ShowError(const std::string& text) override {
    std::cerr << "tarvo-demoproject: " << text << "\n";
    Failed = true;
  }
  TMsgResult Ask(const std::string&, TMsgButtons buttons, TMsgIcon) override {
    return buttons == TMsgButtons::YesNoCancel || buttons == TMsgButtons::YesNo ? TMsgResult::No
                                                                                : TMsgResult::OK;
  }
  std::optional<std::string> OpenFile(const TFileDialogSpec&) override { return std::nullopt; }
  std::optional<std::string> SaveFile(const TFileDialogSpec&) override { return std::nullopt; }
  int Exec(QDialog&) override { return 0; }
};

struct FormSpec {
  const char* Caption;
  std::int32_t Address;
  std::int32_t ResponceTime;
  std::int32_t Retry;
  std::int32_t Period;
};

// The work forms of the demo, in tab order. Frame issues add frames for the instrument's map.
constexpr FormSpec kForms[] = {
    {"Текущие значения", 1, 1000, 3, 1000},
    {"Настройки прибора", 1, 1000, 3, 5000},
};

int Write(const std::string& out) {
  QTemporaryDir folder;  // the writer's own settings: the user's are not touched
  if (!folder.isValid()) {
    std::cerr << "tarvo-demoproject: no temporary folder\n";
    return 1;
  }
  NoServer server;
  ConsoleDialogs dialogs;
  TMainDM dm(server, dialogs);
  TMainForm main(dm, dialogs, folder.path().toStdString());
  TMountForm& project = main.MountForm();
  for (const FormSpec& spec : kForms) {
    auto* form = dynamic_cast<TWorkForm*>(project.NewForm(0));
    if (!form) {
      std::cerr << "tarvo-demoproject: no work form\n";
      return 1;
    }
    form->SetCaption(spec.Caption);
    form->SetMBAddr(spec.Address);
    form->SetResponceTime(spec.ResponceTime);
    form->SetRetry(spec.Retry);
    form->SetPeriod(spec.Period);
    if (!project.IsDocked(*form)) form->ToggleDock();
  }
  if (!project.SaveProject(out) || dialogs.Failed) return 1;
  std::cout << out << "\n";
  return 0;
}

}  // namespace
}  // namespace tarvo::viewer

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << tarvo::VersionText("tarvo-demoproject");
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    const bool help = argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help");
    (help ? std::cout : std::cerr)
        << "Usage: tarvo-demoproject OUT.vpr | --help | --version\n"
           "Writes a demo project for Pelagon: work forms for the simulated instrument\n"
           "tarvo-devsim (address 1). Open it with Pelagon OUT.vpr, or run ./run.sh viewer.\n";
    return help ? 0 : 2;
  }
  const std::string out = std::filesystem::absolute(argv[1]).lexically_normal().string();
  // The classes are windows; nothing is shown, so no display is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The windowless platform's own notes (size hints, runtime folder) are not the user's concern.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::cerr << msg.toStdString() << "\n";
  });
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  return tarvo::viewer::Write(out);
}
