/*
 * Builds the main window: a four-panel status bar, the menu actions bound to the mount form and
 * the data module, and the connection dialog, option dialog and mount form it owns, and then
 * registers itself as the data module's view. Settings live in an ini file in the program folder.
 * They are read on the first show and written on close, and closing first asks the mount form to
 * close the project, which it can refuse. The height is pinned to the menu plus the status bar, so
 * only the position and width are stored.
 */
#include "viewer/project/forms/Placement.h"
#include "viewer/project/MainForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

#include <filesystem>
#include <system_error>

#include "ui_MainForm.h"
#include "viewer/client/ConnectionDlg.h"
#include "viewer/client/DlgManager.h"
#include "viewer/project/MountForm.h"
#include "viewer/project/forms/Messages.h"
#include "viewer/project/forms/OptionDlg.h"
#include "viewer/project/forms/ProjectLibrary.h"
#include "viewer/project/forms/UserDialogs.h"
#include "viewer/project/forms/WorkForm.h"

namespace tarvo::viewer {

namespace fs = std::filesystem;

namespace {
constexpr char kMainSection[] = "TMainForm";
constexpr char kRecentSection[] = "FileProject";
// Panels 1 to 3 have fixed widths; panel 0 takes what is left.
constexpr int kPanelWidths[] = {0, 70, 160, 300};
constexpr char kModifiedText[] = "Изменено";

std::string Utf8(const QString& s) {
  return s.toStdString();
}
QString Q(const std::string& s) {
  return QString::fromStdString(s);
}
}  // namespace

// A null library is replaced by an in-memory one, so FLibrary is never null.
TMainForm::TMainForm(TMainDM& dm, IUserDialogs& dialogs, std::string programFolder,
                     std::unique_ptr<IProjectLibrary> library, QWidget* parent)
    : QMainWindow(parent),
      FDM(dm),
      FDialogs(dialogs),
      FProgramFolder(std::move(programFolder)),
      FIni((fs::path(FProgramFolder) / "Pelagon.ini").string()),
      FUi(std::make_unique<Ui::TMainForm>()),
      FLibrary(library ? std::move(library) : std::make_unique<TMemoryLibrary>()) {
  FUi->setupUi(this);
  // Panel 0 stretches in the normal area, and panels 1 to 3 are permanent fixed-width widgets at
  // the right; FPanels keeps them in index order for PanelText.
  for (int i = 0; i < 4; ++i) {
    auto* label = new QLabel(FUi->MainSB);
    label->setObjectName(QString("MainSBPanel%1").arg(i));
    if (i == 0) {
      FUi->MainSB->addWidget(label, 1);
    } else {
      label->setFixedWidth(kPanelWidths[i]);
      FUi->MainSB->addPermanentWidget(label);
    }
    FPanels.push_back(label);
  }
  FPanels[2]->setText(kLinkClosedText);
  // Bound before the connection dialog exists: its callback checks OptimalFuncUseA, and the
  // toggled connection passes that on to the master.
  BindActions();

  // Reads the link settings into the components now and writes them back when it goes.
  FConnectionDlg = std::make_unique<TConnectionDlg>(
      TLinkComponents{FDM.RS232Transport, FDM.RS485Transport, FDM.ModemTransport,
                      FDM.TrivialFTPTransport, FDM.MBMaster},
      FIni, FDialogs, [this](bool on) { FUi->OptimalFuncUseA->setChecked(on); }, FDM.DbusDirs());
  // Until this call the data module's Connect and Disconnect return false.
  FDM.SetConnectionDlg(FConnectionDlg.get());
  FOptionDlg = std::make_unique<TOptionDlg>(this);
  FOptionDlg->LoadOptions(FIni);
  FOptionDlg->SetSettings(&FIni);
  FMountForm = std::make_unique<TMountForm>(*this);
  // The view is set only once the panels, dialogs and mount form exist, because link callbacks can
  // reach them from this point on.
  FDM.SetView(this);
  SetMainCaption({});
  SetProjectActionsEnabled(false);
  HoldHeight();
  UpdateActions();
}

// The view is cleared first so that link events during teardown no longer reach this form. The
// connection dialog is unregistered before it is destroyed, so the data module never calls a
// destroyed one.
TMainForm::~TMainForm() {
  FDM.SetView(nullptr);
  // The project window's forms may still ask the shell while they go.
  FMountForm.reset();
  FDM.SetConnectionDlg(nullptr);
  FConnectionDlg.reset();
}

QAction* TMainForm::Action(const char* objectName) const {
  return findChild<QAction*>(QString::fromLatin1(objectName));
}

void TMainForm::BindActions() {
  Ui::TMainForm& ui = *FUi;
  connect(ui.OpenProjectA, &QAction::triggered, this, [this] { FMountForm->OpenProject(); });
  connect(ui.SaveProjectA, &QAction::triggered, this, [this] {
    // Save does nothing for a project that has no file name yet.
    if (!FMountForm->ProjectFile().empty()) FMountForm->SaveProject(FMountForm->ProjectFile());
  });
  connect(ui.CloseProjectA, &QAction::triggered, this, [this] { FMountForm->CloseProject(); });
  connect(ui.AddToLibA, &QAction::triggered, this, [this] { AddToLibExecute(); });
  connect(ui.ExitA, &QAction::triggered, this, [this] { close(); });
  connect(ui.SetConnectA, &QAction::triggered, this, [this] { SetConnectExecute(); });
  connect(ui.ConnPropA, &QAction::triggered, this, [this] { ConnPropExecute(); });
  connect(ui.MasterProps, &QAction::triggered, this, [this] { MasterPropsExecute(); });
  connect(ui.CancelLastActionA, &QAction::triggered, this,
          [this] { FDM.ModemTransport.CancelDialing(); });
  connect(ui.OptimalFuncUseA, &QAction::toggled, this,
          [this](bool checked) { FDM.MBMaster.SetOptimalUseFunction(checked); });
  connect(ui.MainSettingsA, &QAction::triggered, this, [this] { MainSettingsExecute(); });
  connect(ui.CascadeA, &QAction::triggered, this,
          [this] { FMountForm->ArrangeForms(TArrangeMode::Cascade); });
  connect(ui.TileHorzA, &QAction::triggered, this,
          [this] { FMountForm->ArrangeForms(TArrangeMode::Horizontal); });
  connect(ui.TileVertA, &QAction::triggered, this,
          [this] { FMountForm->ArrangeForms(TArrangeMode::Vertical); });
  connect(ui.AboutA, &QAction::triggered, this, [this] { AboutExecute(); });
  // Set after the toggled connection, so the action and the master start out in step.
  ui.OptimalFuncUseA->setChecked(FDM.MBMaster.OptimalUseFunction());
}

// --- start and end ---

void TMainForm::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // Placement, settings and the start project are handled on the first show only; later shows skip
  // them.
  if (FShown) return;
  FShown = true;
  FormShow();
}

void TMainForm::FormShow() {
  RestoreMainPlacement();
  FDM.LastConfigDir = FIni.ReadString(kMainSection, "LastConfigDir", FProgramFolder);
  FDM.LastArchiveDir = FIni.ReadString(kMainSection, "LastArchiveDir", FProgramFolder);
  FMountForm->LoadSettings(FIni);
  RebuildRecentMenu();
  FLibrary->LoadLibrary();
  UpdateActions();

  // A start project that is an existing regular file takes the place of the auto-load option;
  // otherwise, or on a filesystem error, the option decides.
  if (FStartProject) {
    std::error_code ec;
    if (fs::is_regular_file(*FStartProject, ec)) {
      FMountForm->OpenProject(*FStartProject);
      return;
    }
  }
  StartFromOption();
}

void TMainForm::StartFromOption() {
  switch (FOptionDlg->AutoLoad()) {
    case alLastProject: {
      const std::string last = FIni.ReadString(kRecentSection, "FileName1", "");
      std::error_code ec;
      if (!last.empty() && fs::is_regular_file(last, ec)) FMountForm->OpenProject(last);
      break;
    }
    case alLibrary: {
      // The library option needs an open link: when the link is closed and Connect fails, nothing
      // is asked. The answer comes back through the data module, which opens the device's project
      // or the device search.
      if (!FDM.Connected() && !FDM.Connect()) return;
      const std::int32_t address = FMountForm->LastDeviceAddress;
      SetPanelText(3, "Идет поиск прибора по адресу " + std::to_string(address) + "...");
      FDM.RequestDeviceName(address);
      break;
    }
    default:
      break;
  }
}

// Stored values default to the current geometry. The height is not stored because HoldHeight fixes
// it, and WindowState true means not maximised, as SaveMainSettings writes it.
void TMainForm::RestoreMainPlacement() {
  const QRect r = normalGeometry().isValid() ? normalGeometry() : geometry();
  const int left = FIni.ReadInteger(kMainSection, "Left", r.x());
  const int top = FIni.ReadInteger(kMainSection, "Top", r.y());
  const int width = FIni.ReadInteger(kMainSection, "Width", r.width());
  move(ClampCoordinate(left), ClampCoordinate(top));
  resize(ClampExtent(width), height());
  if (FIni.ReadBool(kMainSection, "WindowState", true))
    setWindowState(windowState() & ~Qt::WindowMaximized);
  else
    setWindowState(windowState() | Qt::WindowMaximized);
}

void TMainForm::closeEvent(QCloseEvent* e) {
  // A refused project close keeps the window open and saves nothing.
  if (!FMountForm->CloseProject()) {
    e->ignore();
    return;
  }
  try {
    SaveMainSettings();
    FMountForm->SaveSettings(FIni);
  } catch (const std::exception& ex) {
    // The settings file is not worth keeping the program open for.
    FDialogs.ShowError(ex.what());
  }
  // Reached even when saving the settings failed.
  DeleteTemporaryStores();
  FLibrary->SaveLibrary();
  e->accept();
}

void TMainForm::SaveMainSettings() {
  // normalGeometry keeps the size from before maximising, so a maximised window still stores the
  // size it restores to.
  const QRect r = normalGeometry().isValid() ? normalGeometry() : geometry();
  FIni.WriteInteger(kMainSection, "Left", r.x());
  FIni.WriteInteger(kMainSection, "Top", r.y());
  FIni.WriteInteger(kMainSection, "Width", r.width());
  FIni.WriteBool(kMainSection, "WindowState", !isMaximized());
  FIni.WriteString(kMainSection, "LastConfigDir", FDM.LastConfigDir);
  FIni.WriteString(kMainSection, "LastArchiveDir", FDM.LastArchiveDir);
}

void TMainForm::DeleteTemporaryStores() {
  // Point and tab stores of graphs and tables ("*.vz$") live only while the program runs.
  std::error_code ec;
  // Only the program folder itself is scanned, not its subfolders. An iteration error stops the
  // scan, and a file that cannot be removed is passed over.
  for (fs::directory_iterator it(FProgramFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() == ".vz$" && it->is_regular_file(ec)) fs::remove(p, ec);
  }
}

// --- height ---

void TMainForm::HoldHeight() {
  // With the minimum equal to the maximum, the window can only be resized in width.
  const int h = FUi->MainMenu->sizeHint().height() + FUi->MainSB->sizeHint().height();
  setMinimumHeight(h);
  setMaximumHeight(h);
}

void TMainForm::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  // Applied again after every resize so that the pin follows the current size hints.
  HoldHeight();
}

// --- messages ---

bool TMainForm::event(QEvent* e) {
  switch (MessageOf(e)) {
    case kMsgOpenPendingProject: {
      const std::string file = PendingProject;
      FMountForm->OpenProject(file);
      return true;
    }
    // Posted by the data module when a device-name request fails.
    case kMsgOpenDeviceSearch:
      if (OnDeviceSearch) OnDeviceSearch();
      return true;
    default:
      return QMainWindow::event(e);
  }
}

// --- IProjectShell ---

void TMainForm::SetMainCaption(const std::string& projectFile) {
  setWindowTitle(Q(projectFile.empty() ? std::string(kMainCaption)
                                       : std::string(kMainCaption) + " - " + projectFile));
}

// Reads up to four entries, FileName1 to FileName4. An empty slot is skipped, but the other
// entries keep their slot numbers in their captions. The entries and their separator go above
// Exit, and the separator is added only when there is at least one entry.
void TMainForm::RebuildRecentMenu() {
  QMenu* menu = FUi->ProjectM;
  // Choosing an entry rebuilds the menu from inside that entry's own signal: it goes once
  // the signal has returned.
  for (QAction* a : FRecentActions) {
    menu->removeAction(a);
    a->deleteLater();
  }
  FRecentActions.clear();
  if (FRecentSeparator) {
    menu->removeAction(FRecentSeparator);
    FRecentSeparator->deleteLater();
    FRecentSeparator = nullptr;
  }
  for (int n = 1; n <= 4; ++n) {
    const std::string path = FIni.ReadString(kRecentSection, "FileName" + std::to_string(n), "");
    if (path.empty()) continue;
    auto* a =
        new QAction(QString("%1. %2").arg(n).arg(Q(fs::path(path).filename().string())), menu);
    a->setObjectName(QString("RecentProject%1").arg(n));
    a->setToolTip(Q(path));
    a->setStatusTip(Q(path));
    // The path is captured by value, so each action keeps its own file name after the list is
    // rebuilt.
    connect(a, &QAction::triggered, this, [this, path] { FMountForm->OpenProject(path); });
    menu->insertAction(FUi->ExitA, a);
    FRecentActions.push_back(a);
  }
  if (!FRecentActions.empty()) {
    FRecentSeparator = new QAction(menu);
    FRecentSeparator->setSeparator(true);
    menu->insertAction(FUi->ExitA, FRecentSeparator);
  }
}

void TMainForm::UpdateActions() {
  Ui::TMainForm& ui = *FUi;
  // A project counts as open when the mount form has a file name.
  const bool project = FMountForm && !FMountForm->ProjectFile().empty();
  // Dialogs that come with later work: the library dialog, configuration save and restore,
  // the device search, graph windows and custom export formats.
  for (QAction* a : {ui.OpenLibA, ui.SaveConfigA, ui.LoadConfigA, ui.DevSearchA, ui.NewGraphA,
                     ui.OpenGraphA, ui.ExportGraphA, ui.DeleteGraphA, ui.LinkToArchA, ui.SaveGraphA,
                     ui.CustomGraphFrmtA, ui.CustomArchFrmtA})
    a->setEnabled(false);
  ui.DevicesM->setEnabled(false);
  ui.GraphsM->setEnabled(project);
  ui.ArchivesM->setEnabled(project);
  ui.CloseProjectA->setEnabled(project);
  // Cancelling only applies while the master talks through the modem link.
  ui.CancelLastActionA->setEnabled(FDM.MBMaster.Transport() == &FDM.ModemTransport);
}

void TMainForm::SetProjectActionsEnabled(bool enabled) {
  FUi->SaveProjectA->setEnabled(enabled);
  FUi->AddToLibA->setEnabled(enabled);
}

void TMainForm::ModifiedChanged(bool modified) {
  FPanels[1]->setText(modified ? kModifiedText : "");
}

bool TMainForm::Connected() const {
  return FDM.Connected();
}

void TMainForm::Connect() {
  FDM.Connect();
}

void TMainForm::Disconnect() {
  FDM.Disconnect();
}

bool TMainForm::AutoConnectOnOpen() const {
  return FOptionDlg->AutoConnect();
}

// Reads and clears the flag, so only the first caller after it was set sees true.
bool TMainForm::TakeOpenedFromDevice() {
  const bool was = FOpenedFromDevice;
  FOpenedFromDevice = false;
  return was;
}

void TMainForm::ReadConnectionStream(TDocStream& stream) {
  FConnectionDlg->ReadProjectStream(stream);
}

// An index outside the panels gives an empty string.
std::string TMainForm::PanelText(int index) const {
  if (index < 0 || index >= static_cast<int>(FPanels.size())) return {};
  return Utf8(FPanels[static_cast<std::size_t>(index)]->text());
}

// Disabled actions are not triggered, so the call does nothing for them.
void TMainForm::ExecuteAction(TShellAction action) {
  switch (action) {
    case TShellAction::SetConnect:
      if (FUi->SetConnectA->isEnabled()) FUi->SetConnectA->trigger();
      break;
    case TShellAction::ConnProp:
      if (FUi->ConnPropA->isEnabled()) FUi->ConnPropA->trigger();
      break;
    case TShellAction::SaveConfig:
      if (FUi->SaveConfigA->isEnabled()) FUi->SaveConfigA->trigger();
      break;
    case TShellAction::LoadConfig:
      if (FUi->LoadConfigA->isEnabled()) FUi->LoadConfigA->trigger();
      break;
  }
}

bool TMainForm::ActionEnabled(TShellAction action) const {
  switch (action) {
    case TShellAction::SetConnect:
      return FUi->SetConnectA->isEnabled();
    case TShellAction::ConnProp:
      return FUi->ConnPropA->isEnabled();
    case TShellAction::SaveConfig:
      return FUi->SaveConfigA->isEnabled();
    case TShellAction::LoadConfig:
      return FUi->LoadConfigA->isEnabled();
  }
  return false;
}

TModbusMaster* TMainForm::Master() const {
  return &FDM.MBMaster;
}

}  // namespace tarvo::viewer
