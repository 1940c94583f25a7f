// Project files come from anywhere (mail, shares, other machines): loading any bytes as a
// project must neither crash nor hang, and what was loaded must save again.

#include <QApplication>
#include <QDir>
#include <QRect>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/ini/IniFile.h"
#include "viewer/frames/BaseFrame.h"
#include "viewer/project/MountForm.h"
#include "viewer/project/ProjectShell.h"
#include "viewer/project/forms/OptionDlg.h"
#include "viewer/project/forms/UserDialogs.h"

namespace tarvo::viewer {
namespace {

class QuietDialogs : public IUserDialogs {
 public:
  void ShowMessage(const std::string&) override {}
  void ShowError(const std::string&) override {}
  TMsgResult Ask(const std::string&, TMsgButtons b, TMsgIcon) override {
    return b == TMsgButtons::YesNo ? TMsgResult::No : TMsgResult::Cancel;
  }
  std::optional<std::string> OpenFile(const TFileDialogSpec&) override { return std::nullopt; }
  std::optional<std::string> SaveFile(const TFileDialogSpec&) override { return std::nullopt; }
  int Exec(QDialog&) override { return 0; }
};

class QuietShell : public IProjectShell {
 public:
  explicit QuietShell(const std::string& folder)
      : Folder(folder), Ini(folder + "/Pelagon.ini") {}
  std::string Folder;
  IniFile Ini;
  QuietDialogs Quiet;
  TOptionDlg OptionDialog;
  void SetMainCaption(const std::string&) override {}
  void RebuildRecentMenu() override {}
  void UpdateActions() override {}
  void SetProjectActionsEnabled(bool) override {}
  void ModifiedChanged(bool) override {}
  bool Connected() const override { return false; }
  void Connect() override {}
  void Disconnect() override {}
  bool AutoConnectOnOpen() const override { return false; }
  TOptionDlg& Options() override { return OptionDialog; }
  bool TakeOpenedFromDevice() override { return false; }
  void RestoreMainPlacement() override {}
  void ReadConnectionStream(TDocStream&) override {}
  std::string PanelText(int) const override { return {}; }
  void ExecuteAction(TShellAction) override {}
  bool ActionEnabled(TShellAction) const override { return false; }
  TModbusMaster* Master() const override { return nullptr; }
  IUserDialogs& Dialogs() override { return Quiet; }
  IniFile& Settings() override { return Ini; }
  std::string ProgramFolder() const override { return Folder; }
};

struct World {
  QTemporaryDir folder{QDir::tempPath() + "/tarvo-fuzz-XXXXXX"};
  std::unique_ptr<QuietShell> shell;
  std::unique_ptr<TMountForm> mount;
  std::string in, out;
};

World* TheWorld = nullptr;

}  // namespace
}  // namespace tarvo::viewer

// Not ours: Qt's font set-up keeps fontconfig's caches for the life of the process, and libgsf
// drops directory entries it rejects in a damaged file inside its own constructor (matching that
// frame needs the slow unwinder: libgsf has no frame pointers).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libQt6Gui.so\nleak:gsf_infile_msole_new\n";
}
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  using namespace tarvo::viewer;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  // Kept for the life of the process and never destroyed: Qt's teardown in the exit handlers,
  // after its thread storage is gone, would crash with windows still alive.
  static QApplication* app = new QApplication(*argc, *argv);
  (void)app;
  TheWorld = new World;
  const std::string dir = TheWorld->folder.path().toStdString();
  TheWorld->shell = std::make_unique<QuietShell>(dir);
  TheWorld->mount = std::make_unique<TMountForm>(*TheWorld->shell);
  TheWorld->in = dir + "/in.vpr";
  TheWorld->out = dir + "/out.vpr";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvo::viewer;
  World& w = *TheWorld;
  {
    std::ofstream f(w.in, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (w.mount->OpenProject(w.in) && !w.mount->ProjectFile().empty())
    w.mount->SaveProject(w.out);
  w.mount->SetModified(false);
  w.mount->CloseProject();
  return 0;
}
