#pragma once
// The viewer's main window: a thin bar of menus over the status bar MainSB. It owns the
// settings file, the project library, the options dialog and the project window, starts and
// ends the program, and shows what the data module reports.

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ini/IniFile.h"
#include "viewer/project/MainDM.h"
#include "viewer/project/ProjectShell.h"

class QAction;
class QLabel;
class QMenu;

namespace Ui {
class TMainForm;
}

namespace tarvo::viewer {

class IProjectLibrary;
class TConnectionDlg;
class TMountForm;
class TOptionDlg;

inline constexpr char kApplicationTitle[] = "Унив. просмотрщик";
inline constexpr char kMainCaption[] = "Универсальный просмотрщик ModBus";

class TMainForm : public QMainWindow, public IProjectShell, public IMainDMView {
  Q_OBJECT

 public:
  // programFolder holds Pelagon.ini, the library and the temporary stores. library: none
  // gives an empty in-memory one.
  TMainForm(TMainDM& dm, IUserDialogs& dialogs, std::string programFolder,
            std::unique_ptr<IProjectLibrary> library = nullptr, QWidget* parent = nullptr);
  ~TMainForm() override;

  TMainDM& DM() { return FDM; }
  TMountForm& MountForm() { return *FMountForm; }
  IProjectLibrary& Library() { return *FLibrary; }
  TConnectionDlg& ConnectionDlg() { return *FConnectionDlg; }
  Ui::TMainForm& UI() { return *FUi; }
  QAction* Action(const char* objectName) const;

  // The project named on the command line (an absolute path), opened when the window is
  // first shown instead of the start-up option's choice.
  void SetStartProject(std::string path) { FStartProject = std::move(path); }
  // The file the open-project message (1028) opens.
  std::string PendingProject;
  // What the device search message (1130) opens; the search dialog is not part of the shell.
  std::function<void()> OnDeviceSearch;
  bool OpenedFromDevice() const { return FOpenedFromDevice; }

  // Told of every text the data module puts into a status panel (Pelagon --trace-status).
  std::function<void(int panel, const std::string& text)> OnPanelText;
  // The status bar's panel texts.
  QLabel* Panel(int index) const { return FPanels.at(static_cast<std::size_t>(index)); }

  // IProjectShell
  void SetMainCaption(const std::string& projectFile) override;
  void RebuildRecentMenu() override;
  void UpdateActions() override;
  void SetProjectActionsEnabled(bool enabled) override;
  void ModifiedChanged(bool modified) override;
  bool Connected() const override;
  void Connect() override;
  void Disconnect() override;
  bool AutoConnectOnOpen() const override;
  TOptionDlg& Options() override { return *FOptionDlg; }
  bool TakeOpenedFromDevice() override;
  void RestoreMainPlacement() override;
  void ReadConnectionStream(TDocStream& stream) override;
  std::string PanelText(int index) const override;
  void ExecuteAction(TShellAction action) override;
  bool ActionEnabled(TShellAction action) const override;
  TModbusMaster* Master() const override;
  IUserDialogs& Dialogs() override { return FDialogs; }
  IniFile& Settings() override { return FIni; }
  std::string ProgramFolder() const override { return FProgramFolder; }

  // IMainDMView
  void SetPanelText(int panel, const std::string& text) override;
  void ProjectTransmit(std::int32_t index, std::uint8_t kind, const Variant& value) override;
  std::vector<TWorkForm*> WorkForms() const override;
  QObject* MainWindow() override { return this; }
  QObject* ProjectWindow() override;
  void SetConnectImage(int image) override;
  void OpenForDevice(const std::string& name) override;
  void LinkClosed() override;
  int ConnectImage() const { return FConnectImage; }

  // The commands of the menus.
  void SetConnectExecute();
  void ConnPropExecute();
  void MasterPropsExecute();
  void MainSettingsExecute();
  void AddToLibExecute();
  void AboutExecute();

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void BindActions();
  // The window's first showing: placements, recent menu, library, and the start-up project.
  void FormShow();
  void StartFromOption();
  void HoldHeight();
  // The settings dialogs of the link and of the master; true when confirmed.
  bool RunConnectionDialog();
  bool RunMasterDialog();
  void SaveMainSettings();
  void DeleteTemporaryStores();

  TMainDM& FDM;
  IUserDialogs& FDialogs;
  std::string FProgramFolder;
  IniFile FIni;
  std::unique_ptr<Ui::TMainForm> FUi;
  std::vector<QLabel*> FPanels;
  std::unique_ptr<IProjectLibrary> FLibrary;
  std::unique_ptr<TConnectionDlg> FConnectionDlg;
  std::unique_ptr<TOptionDlg> FOptionDlg;
  std::unique_ptr<TMountForm> FMountForm;
  std::vector<QAction*> FRecentActions;
  QAction* FRecentSeparator = nullptr;
  std::optional<std::string> FStartProject;
  bool FOpenedFromDevice = false;
  bool FShown = false;
  int FConnectImage = kImageLinkClosed;
};

}  // namespace tarvo::viewer
