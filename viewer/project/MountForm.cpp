/*
 * The project window keeps every form of the open project in FForms, in project order, and is
 * their only owner. It docks a form by giving it a page widget of its own in FMainPC, or leaves it
 * a free window, and it shows itself only while it has pages. Requests that could free or
 * reconfigure forms go through RunAfterLoad, which queues them in FAfterLoad while FLoading or
 * FOpening is set; RunDeferred runs them in arrival order once both are clear. Placement and the
 * last link parameters live in section TMountForm of the shell's settings file and the recent list
 * in FileProject. Each form reads its own settings when created and writes them when freed.
 */
#include "viewer/project/forms/Placement.h"
#include "viewer/project/MountForm.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/ini/IniFile.h"
#include "viewer/project/ProjectShell.h"
#include "viewer/project/forms/FormFactory.h"
#include "viewer/project/forms/Messages.h"
#include "viewer/project/forms/UserDialogs.h"
#include "viewer/project/forms/WorkForm.h"

namespace tarvo::viewer {

namespace {
// Section for the window placement and the last link parameters.
constexpr char kSection[] = "TMountForm";
// Section for the recent project list, keys FileName1 to FileName4.
constexpr char kRecentSection[] = "FileProject";
}  // namespace

TMountForm::TMountForm(IProjectShell& shell, QWidget* parent) : QWidget(parent), FShell(shell) {
  // A window of its own even when a parent is given (the main window), as the project window.
  setWindowFlag(Qt::Window);
  setObjectName("MountForm");
  // The design-time placement: below the main window's bar; the settings file overrides it.
  setGeometry(0, 100, 800, 540);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FMainPC = new QTabWidget(this);
  FMainPC->setObjectName("MainPC");
  FMainPC->setDocumentMode(true);
  // With WA_Hover the tab bar repaints as the mouse enters or leaves a tab.
  FMainPC->tabBar()->setAttribute(Qt::WA_Hover);
  layout->addWidget(FMainPC);
  // Every request a component raises on the project channel ends in OnLinkRequest.
  FEventSender.OnEvent = [this](const TTransmitData& data) { OnLinkRequest(data); };
  // A work form shows only while its page is selected.
  connect(FMainPC, &QTabWidget::currentChanged, this, [this](int index) {
    QWidget* page = FMainPC->widget(index);
    for (const auto& form : FForms)
      if (PageOf(*form) == page) {
        form->show();
        FActiveForm = form.get();
      }
  });
}

TMountForm::~TMountForm() {
  FEventSender.OnEvent = nullptr;
  // The forms are taken out of FForms before any is destroyed, so nothing reached during a form's
  // destruction finds it still listed.
  auto forms = std::move(FForms);
  FForms.clear();
  FActiveForm = nullptr;
  for (auto& form : forms) {
    // A docked form leaves its page first, because the page, as its Qt parent, would otherwise
    // delete it while the unique_ptr still owns it.
    if (PageOf(*form)) RemovePage(*form);
    form.reset();
  }
}

// Work forms are picked out by dynamic type and keep project order.
std::vector<TWorkForm*> TMountForm::WorkForms() const {
  std::vector<TWorkForm*> out;
  for (const auto& form : FForms)
    if (auto* wf = dynamic_cast<TWorkForm*>(form.get())) out.push_back(wf);
  return out;
}

void TMountForm::SetModified(bool modified) {
  // Stored and reported to the shell on every call, even when the value did not change.
  FModified = modified;
  FShell.ModifiedChanged(modified);
}

void TMountForm::SetProjectFile(const std::string& name) {
  FProjectFile = name;
  FShell.SetMainCaption(name);
  setWindowTitle(QString::fromStdString(name));
  // An empty name sets empty captions but leaves the recent list untouched.
  if (name.empty()) return;
  // The new path goes first; older entries move down until the slot it came from (or an empty
  // slot) has been filled, so reopening a recent project shifts only the entries above it.
  IniFile& ini = FShell.Settings();
  std::string carried = name;
  // With A, B, C, D stored, opening C writes C, A, B into slots 1 to 3 and stops at slot 3,
  // leaving D. Opening a new E shifts all four and drops D. Reopening A writes nothing.
  for (int n = 1; n <= 4; ++n) {
    const std::string key = "FileName" + std::to_string(n);
    const std::string read = ini.ReadString(kRecentSection, key, "");
    if (read != carried) ini.WriteString(kRecentSection, key, carried);  // each write syncs
    if (read.empty() || read == name) break;
    carried = read;
  }
  FShell.RebuildRecentMenu();
}

// --- forms -----------------------------------------------------------------------------------

TBaseForm* TMountForm::NewForm(std::uint8_t kind) {
  if (FLoading) {
    // The form made after the load is not returned to this caller, who gets null now.
    RunAfterLoad([this, kind] { NewForm(kind); });
    return nullptr;
  }
  std::unique_ptr<TBaseForm> created = CreateForm(kind, *this);
  // A kind that makes no form leaves the list and the modified flag untouched.
  if (!created) return nullptr;
  TBaseForm* form = created.get();
  // Listed before its settings are read: docking places the page by project order.
  FForms.push_back(std::move(created));
  form->LoadSettings(FShell.Settings());
  SetModified(true);
  FShell.UpdateActions();
  return form;
}

bool TMountForm::DeleteForm(TBaseForm& form) {
  if (FLoading) {
    // Only the address is compared: the load may already have freed the form the reference names,
    // so it is used only once it is found still listed.
    RunAfterLoad([this, &form] {
      for (const auto& f : FForms)
        if (f.get() == &form) {
          DeleteForm(form);
          return;
        }
    });
    return false;
  }
  auto it = std::find_if(FForms.begin(), FForms.end(),
                         [&](const std::unique_ptr<TBaseForm>& f) { return f.get() == &form; });
  if (it == FForms.end()) return false;
  // The question comes only for a listed form, and any answer but Yes leaves everything as it was.
  if (FShell.Dialogs().Ask("Вы уверены?", TMsgButtons::YesNo) != TMsgResult::Yes) return false;
  // Out of its page without showing it as a window first.
  RemovePage(form);
  UpdateWindowVisibility();
  std::unique_ptr<TBaseForm> owned = std::move(*it);
  FForms.erase(it);
  try {
    owned->SaveSettings(FShell.Settings());
  } catch (...) {
    // The template is a convenience; a settings file that cannot be written loses nothing.
  }
  owned.reset();
  SetModified(true);
  // The active form is forgotten whichever form was removed.
  FActiveForm = nullptr;
  FShell.UpdateActions();
  return true;
}

void TMountForm::FreeForms() {
  FActiveForm = nullptr;
  auto forms = std::move(FForms);
  FForms.clear();
  for (auto& form : forms) {
    try {
      // A settings file that cannot be written does not stop the other forms from being freed.
      form->SaveSettings(FShell.Settings());
    } catch (...) {
    }
    if (PageOf(*form)) RemovePage(*form);
    form.reset();
  }
  // Pages that hold no listed form are deleted as well, leaving the tab control empty.
  while (FMainPC->count() > 0) {
    QWidget* page = FMainPC->widget(0);
    FMainPC->removeTab(0);
    delete page;
  }
}

QWidget* TMountForm::PageOf(const TBaseForm& form) const {
  // A form counts as docked only while its parent is one of FMainPC's pages; a free window, or a
  // form parented elsewhere, gives null.
  QWidget* page = form.parentWidget();
  return (page && FMainPC->indexOf(page) >= 0) ? page : nullptr;
}

void TMountForm::RemovePage(TBaseForm& form) {
  QWidget* page = PageOf(form);
  if (!page) return;
  // The form leaves first: the page must never take a form down with it.
  form.setParent(nullptr, Qt::Window);
  FMainPC->removeTab(FMainPC->indexOf(page));
  delete page;
}

void TMountForm::DockForm(TBaseForm& form) {
  if (PageOf(form)) return;
  // Read before setParent, which hides the widget.
  const bool visible = !form.isHidden();
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  form.setParent(page, Qt::Widget);  // no border: it fills the page
  layout->addWidget(&form);
  // Tabs keep the project order of their forms.
  int index = 0;
  // The index counts docked forms listed earlier: with A docked, B free and C docked, docking B
  // puts its tab between A and C.
  for (const auto& f : FForms) {
    if (f.get() == &form) break;
    if (PageOf(*f)) ++index;
  }
  FMainPC->insertTab(index, page, QString::fromStdString(form.Caption()));
  if (visible) {
    form.show();
    FMainPC->setCurrentWidget(page);
  } else {
    // A hidden form still gets a tab, but the tab is not selected.
    form.hide();
  }
  UpdateWindowVisibility();
}

void TMountForm::UndockForm(TBaseForm& form) {
  if (!PageOf(form)) return;
  // Reparenting hides the form, so its visibility and geometry are taken before the page goes and
  // restored after.
  const bool visible = !form.isHidden();
  const QRect rect = form.geometry();
  RemovePage(form);
  form.setGeometry(rect);
  if (visible) form.show();
  // A form that comes out visible stays active; only a hidden one stops being active.
  if (FActiveForm == &form && !visible) FActiveForm = nullptr;
  UpdateWindowVisibility();
}

bool TMountForm::IsDocked(const TBaseForm& form) const {
  return PageOf(form) != nullptr;
}

void TMountForm::ShowPageOf(TBaseForm& form) {
  QWidget* page = PageOf(form);
  if (!page) return;
  // The tab is unhidden; a free form is left as it is.
  FMainPC->setTabVisible(FMainPC->indexOf(page), true);
  UpdateWindowVisibility();
}

void TMountForm::ActivateForm(TBaseForm& form) {
  if (FActivating) return;  // activating a window reports its activation back
  // The flag turns the activation that show and activateWindow report back into an immediate
  // return.
  FActivating = true;
  FActiveForm = &form;
  if (QWidget* page = PageOf(form)) {
    form.show();
    FMainPC->setCurrentWidget(page);
    UpdateWindowVisibility();
    if (isVisible()) raise();
  } else {
    form.show();
    form.raise();
    form.activateWindow();
  }
  FActivating = false;
}

void TMountForm::UpdateWindowVisibility() {
  if (FLoading) return;  // the load decides once everything has been read
  // Hidden tabs still count, so a window whose tabs are all hidden stays shown.
  if (FMainPC->count() > 0)
    show();
  else
    hide();
}

void TMountForm::ArrangeForms(TArrangeMode mode) {
  std::vector<TBaseForm*> forms;
  // Only free, visible forms that are not work forms are arranged.
  for (const auto& f : FForms)
    if (f->FormKind() != kWorkFormKind && !PageOf(*f) && f->isVisible()) forms.push_back(f.get());
  // Tiling divides by the count.
  if (forms.empty()) return;
  const QRect main = FShell.MainWindowRect();
  const int left = main.isNull() ? 0 : main.left();
  // QRect::bottom is the last row inside, so the forms start on the first row below the main
  // window; with no main window rectangle they start at the screen's top-left.
  const int top = main.isNull() ? 0 : main.bottom() + 1;
  const QScreen* screen = QGuiApplication::primaryScreen();
  // 1024 by 768 stands in when there is no primary screen.
  const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
  const int n = static_cast<int>(forms.size());
  for (int k = 0; k < n; ++k) {
    TBaseForm* f = forms[static_cast<std::size_t>(k)];
    switch (mode) {
      case TArrangeMode::Cascade:
        // Each form is offset a further 20 pixels and raised, so the last one ends on top and is
        // activated after the loop.
        f->move(left + 20 * k, top + 20 * k);
        f->raise();
        break;
      case TArrangeMode::Vertical: {
        // With a 1280-pixel area, left 0 and three forms, each is 426 wide at x 0, 426 and 852;
        // the 2 leftover pixels stay unused.
        const int w = (area.width() - left) / n;
        f->setGeometry(left + k * w, top, w, area.height() - top);
        break;
      }
      case TArrangeMode::Horizontal: {
        const int h = (area.height() - top) / n;
        f->setGeometry(left, top + k * h, area.width() - left, h);
        break;
      }
    }
  }
  if (mode == TArrangeMode::Cascade) ActivateForm(*forms.back());
}

// --- what forms need -------------------------------------------------------------------------

bool TMountForm::Connected() const {
  return FShell.Connected();
}

// The close waits for the event loop and then for any load still running.
void TMountForm::CloseProjectLater() {
  // Queued on this window: the form that asks is still inside its own handler.
  QMetaObject::invokeMethod(
      this, [this] { RunAfterLoad([this] { CloseProject(); }); }, Qt::QueuedConnection);
}

std::int32_t TMountForm::NewQueryID() const {
  // Every frame of every work form, together with the reserved identifiers, goes to the free
  // function NewQueryID.
  std::vector<const TBaseFrame*> frames;
  for (TWorkForm* wf : WorkForms())
    for (const auto& frame : wf->Frames()) frames.push_back(frame.get());
  return viewer::NewQueryID(frames, FReservedQueries);
}

void TMountForm::ReserveQueryIDs(const std::vector<std::int32_t>& ids) {
  // A set: an identifier reserved twice is stored once.
  FReservedQueries.insert(ids.begin(), ids.end());
}

TModbusMaster* TMountForm::Master() const {
  return FShell.Master();
}

void TMountForm::RememberLinkParams(std::int32_t address, std::int32_t retries,
                                    std::int32_t answerDelay) {
  LastDeviceAddress = address;
  LastRetries = retries;
  LastAnswerDelay = answerDelay;
}

IUserDialogs& TMountForm::Dialogs() {
  return FShell.Dialogs();
}
IniFile& TMountForm::Settings() {
  return FShell.Settings();
}

void TMountForm::LoadSettings(IniFile& ini) {
  const QRect r = geometry();
  // Each stored value defaults to the current geometry, so a missing key keeps the design-time
  // placement.
  setGeometry(StoredRect(ini.ReadInteger(kSection, "Left", r.left()),
              ini.ReadInteger(kSection, "Top", r.top()),
              ini.ReadInteger(kSection, "Width", r.width()),
              ini.ReadInteger(kSection, "Height", r.height())));
  // WindowState true means a normal window; only false maximizes.
  if (!ini.ReadBool(kSection, "WindowState", true)) setWindowState(Qt::WindowMaximized);
  // The key is spelled the same in SaveSettings; changing one alone loses the stored address.
  LastDeviceAddress = ini.ReadInteger(kSection, "LastDeviceAddres", 1);
  LastRetries = ini.ReadInteger(kSection, "LastRetries", 5);
  LastAnswerDelay = ini.ReadInteger(kSection, "LastAnswerDelay", 500);
}

void TMountForm::SaveSettings(IniFile& ini) const {
  // While maximized, the normal geometry is stored, so the next start restores the unmaximized
  // size.
  const QRect r = isMaximized() && !normalGeometry().isNull() ? normalGeometry() : geometry();
  ini.WriteInteger(kSection, "Left", r.left());
  ini.WriteInteger(kSection, "Top", r.top());
  ini.WriteInteger(kSection, "Width", r.width());
  ini.WriteInteger(kSection, "Height", r.height());
  ini.WriteBool(kSection, "WindowState", !isMaximized());
  ini.WriteInteger(kSection, "LastDeviceAddres", LastDeviceAddress);
  ini.WriteInteger(kSection, "LastRetries", LastRetries);
  ini.WriteInteger(kSection, "LastAnswerDelay", LastAnswerDelay);
}

// --- deferred work ---------------------------------------------------------------------------

void TMountForm::RunAfterLoad(std::function<void()> fn) {
  // Requests also wait while OpenProject finishes its own steps after the load.
  if (FLoading || FOpening)
    FAfterLoad.push_back(std::move(fn));
  else
    fn();
}

void TMountForm::RunDeferred() {
  // A deferred request may itself start a load, which queues what arrives meanwhile anew.
  while (!FAfterLoad.empty() && !FLoading && !FOpening) {
    // Taken off the queue before it runs, so a request it queues goes behind the others.
    auto fn = std::move(FAfterLoad.front());
    FAfterLoad.erase(FAfterLoad.begin());
    fn();
  }
}

bool TMountForm::event(QEvent* e) {
  switch (MessageOf(e)) {
    case kMsgNoCarrier:
      RunAfterLoad([this] {
        // The action runs only while the shell still reports a connection, so a line lost after a
        // disconnect changes nothing.
        if (FShell.Connected()) FShell.ExecuteAction(TShellAction::SetConnect);
      });
      return true;
    case kMsgLinkNotify: {
      // A WParam of zero becomes code 2 (link opened); anything else becomes 3 (link closed).
      const std::int32_t code = static_cast<TMessageEvent*>(e)->WParam == 0 ? 2 : 3;
      RunAfterLoad([this, code] { SendLinkNotify(code); });
      return true;
    }
    default:
      return QWidget::event(e);
  }
}

void TMountForm::closeEvent(QCloseEvent* e) {
  // The close is always refused; on OK only the project closes, after any running load.
  e->ignore();
  if (FShell.Dialogs().Ask("Закрыть проект?", TMsgButtons::OKCancel) == TMsgResult::OK)
    RunAfterLoad([this] { CloseProject(); });
}

}  // namespace tarvo::viewer
