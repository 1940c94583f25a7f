#pragma once
// What the project window needs of the main window and the data module. TMainForm/TMainDM
// implement it; the project window's tests hand in a small fake.

#include <QRect>

#include <string>

namespace tarvo {
class IniFile;
class TDocStream;
}  // namespace tarvo

namespace tarvo::viewer {

class IUserDialogs;
class TModbusMaster;
class TOptionDlg;

// The actions the project link points 0, 1, 7 and 8 click and whose enabled state they report.
enum class TShellAction { SetConnect, ConnProp, SaveConfig, LoadConfig };

class IProjectShell {
 public:
  virtual ~IProjectShell() = default;

  // "Универсальный просмотрщик ModBus - " + path, or the bare title for an empty path.
  virtual void SetMainCaption(const std::string& projectFile) = 0;
  // The recent list (section FileProject, FileName1..4) is kept by the project window in
  // Settings(); the shell only rebuilds its menu from it.
  virtual void RebuildRecentMenu() = 0;
  virtual void UpdateActions() = 0;
  // Save and Add-to-library.
  virtual void SetProjectActionsEnabled(bool enabled) = 0;
  // Panel 1 shows "Изменено" while the project has unsaved changes.
  virtual void ModifiedChanged(bool modified) = 0;

  // The data module's link.
  virtual bool Connected() const = 0;
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;

  // The option "Соединение с прибором при открытии проекта".
  virtual bool AutoConnectOnOpen() const = 0;
  virtual TOptionDlg& Options() = 0;
  // Reads and clears OpenedFromDevice (a project opened because a device was identified
  // needs no "Connection" stream).
  virtual bool TakeOpenedFromDevice() = 0;
  // A project without "MainWindow": the main window takes its placement from the settings.
  virtual void RestoreMainPlacement() = 0;
  // Hands the "Connection" stream to the connection settings object (which reads nothing).
  virtual void ReadConnectionStream(TDocStream& stream) = 0;
  // The status bar's panel texts (2 link state, 3 last result).
  virtual std::string PanelText(int index) const = 0;

  virtual void ExecuteAction(TShellAction action) = 0;
  virtual bool ActionEnabled(TShellAction action) const = 0;

  virtual TModbusMaster* Master() const = 0;
  virtual IUserDialogs& Dialogs() = 0;
  // Pelagon.ini.
  virtual IniFile& Settings() = 0;
  virtual std::string ProgramFolder() const = 0;
  // The main window's frame: arranged forms start at its left edge, just below it.
  virtual QRect MainWindowRect() const { return {}; }
};

}  // namespace tarvo::viewer
