#pragma once
// The project window: it owns the open project's forms (work forms as tab pages, the others as
// free windows), reads and writes the project file, and answers the project's link points.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "viewer/frames/TransmitData.h"
#include "viewer/model/CustomFormat.h"
#include "viewer/project/forms/FormHost.h"

class QTabWidget;

namespace tarvo::viewer {

class IProjectShell;
class TWorkForm;

// How "Окно" arranges the visible graph and visual forms.
enum class TArrangeMode { Cascade, Vertical, Horizontal };

// The format version of files being written, and of everything outside a load.
inline constexpr std::int32_t kCurrentFileVersion = 7;

class TMountForm : public QWidget, public IFormHost {
  Q_OBJECT

 public:
  explicit TMountForm(IProjectShell& shell, QWidget* parent = nullptr);
  ~TMountForm() override;

  // The page control; each docked form fills one page.
  QTabWidget* MainPC() const { return FMainPC; }
  // The project's link point: user components subscribe here and raise their requests on it.
  TEventSender& EventSender() { return FEventSender; }

  // Owned here alone, in project order.
  const std::vector<std::unique_ptr<TBaseForm>>& Forms() const { return FForms; }
  std::vector<TWorkForm*> WorkForms() const;
  TBaseForm* ActiveForm() const { return FActiveForm; }
  void SetActiveForm(TBaseForm* form) { FActiveForm = form; }
  // Empty without a project.
  const std::string& ProjectFile() const { return FProjectFile; }
  bool Modified() const { return FModified; }
  bool Loading() const { return FLoading; }

  // The two custom export formats stored in "CustomFormat".
  TCustomFormat ArchiveFormat;
  TCustomFormat GraphFormat;
  // What frames used last; section TMountForm of Pelagon.ini.
  std::int32_t LastDeviceAddress = 1;
  std::int32_t LastRetries = 5;
  std::int32_t LastAnswerDelay = 500;

  // Project operations. Each shows its own message boxes and answers whether it succeeded.
  // A request that arrives while a project is loading is run after the load (and answers
  // false now).
  bool OpenProject(std::optional<std::string> file = std::nullopt);
  bool LoadProject(const std::string& file);
  bool SaveProject(const std::string& file);
  // False when the user kept the project (Cancel, or a save that failed).
  bool CloseProject();
  // Captions and the recent list (FileProject, FileName1..4); the shell rebuilds its menu.
  void SetProjectFile(const std::string& name);

  // kind: 0 work form, 1 graph form, 2 visual form. None when the kind makes no form.
  TBaseForm* NewForm(std::uint8_t kind);
  // Asks "Вы уверены?"; true when the form was removed.
  bool DeleteForm(TBaseForm& form);
  void ArrangeForms(TArrangeMode mode);

  // Sends (index, kind, value) to every link of the project.
  void Transmit(std::int32_t index, std::uint8_t kind, const Variant& value);
  // (-1, 12, code): 0 opened, 1 closing, 2 link opened, 3 link closed.
  void SendLinkNotify(std::int32_t code);
  // Runs fn now, or after the current load when a project is loading (project commands and
  // posted messages must not free the forms the loader walks). The main window routes its own
  // 1028 (open PendingProject) through here as well.
  void RunAfterLoad(std::function<void()> fn);

  // Section TMountForm of Pelagon.ini: placement and the last link parameters.
  void LoadSettings(IniFile& ini);
  void SaveSettings(IniFile& ini) const;

  // IFormHost
  void DockForm(TBaseForm& form) override;
  void UndockForm(TBaseForm& form) override;
  bool IsDocked(const TBaseForm& form) const override;
  void ShowPageOf(TBaseForm& form) override;
  void ActivateForm(TBaseForm& form) override;
  TEventSender& ProjectChannel() override { return FEventSender; }
  bool Connected() const override;
  void SetModified(bool modified) override;
  void CloseProjectLater() override;
  std::int32_t FileVersion() const override { return FFileVersion; }
  std::int32_t NewQueryID() const override;
  TModbusMaster* Master() const override;
  void RememberLinkParams(std::int32_t address, std::int32_t retries,
                          std::int32_t answerDelay) override;
  void ReserveQueryIDs(const std::vector<std::int32_t>& ids) override;
  // The link closed: no answer to a reserved identifier can come any more.
  void ReleaseReservedQueries() { FReservedQueries.clear(); }
  const std::set<std::int32_t>& ReservedQueries() const { return FReservedQueries; }
  IUserDialogs& Dialogs() override;
  IniFile& Settings() override;

 protected:
  // 1137 (the modem lost the line) and 1138 (link notify).
  bool event(QEvent* e) override;
  // "Закрыть проект?": the window itself never closes, only the project.
  void closeEvent(QCloseEvent* e) override;

 private:
  void OnLinkRequest(const TTransmitData& data);
  void AnswerState(std::int32_t index);
  void SetOnWorkForms(std::int32_t index, const Variant& value);
  // Frees every form (each leaves its page first) and every page.
  void FreeForms();
  // Takes a docked form out of its page and frees the page.
  void RemovePage(TBaseForm& form);
  QWidget* PageOf(const TBaseForm& form) const;
  // Shows the window while it has a page, hides it without one.
  void UpdateWindowVisibility();
  // The end of a load: what was read becomes visible.
  void ShowLoadedForms();
  // Forgets a project whose file could not be read.
  void DropProject();
  bool ReadProjectFile(const std::string& file);
  void RunDeferred();

  IProjectShell& FShell;
  // Before the forms: frames that go with them reserve their identifiers here.
  std::set<std::int32_t> FReservedQueries;
  QTabWidget* FMainPC = nullptr;
  TEventSender FEventSender;
  std::vector<std::unique_ptr<TBaseForm>> FForms;
  TBaseForm* FActiveForm = nullptr;
  std::string FProjectFile;
  bool FModified = false;
  bool FLoading = false;
  // Inside OpenProject: its own steps after the load run before the deferred requests.
  bool FOpening = false;
  bool FActivating = false;
  std::int32_t FFileVersion = kCurrentFileVersion;
  std::vector<std::function<void()>> FAfterLoad;
};

}  // namespace tarvo::viewer
