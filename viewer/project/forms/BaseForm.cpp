/*
 * Shared behaviour of every project form. It provides a popup menu whose single item docks or
 * undocks the form through the host. It keeps the normal (restored) rectangle up to date while the
 * form is a free window. It reads and writes the same placement both as the head of the project
 * stream and in the settings file. Docking is stored only in the host and read through
 * Host.IsDocked each time. The head is the caption, four integers, then the bytes docked,
 * not-maximised, visible and style. Close requests are always refused and passed to
 * CloseRequested.
 */
#include "viewer/project/forms/Placement.h"
#include "viewer/project/forms/BaseForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include "platform/ini/IniFile.h"
#include "viewer/model/DocStream.h"
#include "viewer/project/forms/FormHost.h"

namespace tarvo::viewer {

namespace {
// The main image list's picture of the dock/undock item.
constexpr int kMoveWindowImage = 36;
}  // namespace

// The menu and its action are children of the form, so Qt deletes them with it. The item's caption
// is set once now and again on every aboutToShow, since docking can change in between. FNormalRect
// starts as the initial geometry.
TBaseForm::TBaseForm(IFormHost& host, std::uint8_t formKind, QWidget* parent)
    : QWidget(parent), Host(host), FFormKind(formKind) {
  FMainPUM = new QMenu(this);
  FMainPUM->setObjectName("MainPUM");
  FMoveWindowM = FMainPUM->addAction(QString());
  FMoveWindowM->setObjectName("MoveWindowM");
  // The data holds the image index of the dock/undock picture, not a command.
  FMoveWindowM->setData(kMoveWindowImage);
  connect(FMainPUM, &QMenu::aboutToShow, this, [this] { UpdateMoveWindowCaption(); });
  connect(FMoveWindowM, &QAction::triggered, this, [this] { ToggleDock(); });
  UpdateMoveWindowCaption();
  FNormalRect = geometry();
}

TBaseForm::~TBaseForm() = default;

std::string TBaseForm::Caption() const {
  return windowTitle().toStdString();
}

void TBaseForm::SetCaption(const std::string& caption) {
  setWindowTitle(QString::fromStdString(caption));
}

// The style is always stored, but only stay-on-top affects the window. The early return skips
// setWindowFlag when the flag already matches, since that call re-creates and hides the window.
void TBaseForm::SetWindowStyle(std::uint8_t style) {
  FWindowStyle = style;
  const bool onTop = style == kStyleStayOnTop;
  if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == onTop) return;
  // Changing window flags re-creates the window and hides it; keep what the user sees.
  const bool wasVisible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  if (wasVisible) show();
}

void TBaseForm::UpdateMoveWindowCaption() {
  FMoveWindowM->setText(Docked() ? QStringLiteral("В виде окна")
                                 : QStringLiteral("В виде закладки"));
}

bool TBaseForm::Docked() const {
  return Host.IsDocked(*this);
}

void TBaseForm::ToggleDock() {
  if (Docked())
    Host.UndockForm(*this);
  else
    Host.DockForm(*this);
}

void TBaseForm::SetFormVisible(bool visible) {
  setVisible(visible);
  // The host is asked to show the form's page only when the form is docked and being made visible.
  if (visible && Docked()) Host.ShowPageOf(*this);
}

void TBaseForm::ShowForm() {
  SetFormVisible(true);
  raise();
}

// A docked form is not a window, so it reports FNormalRect. A maximised, minimised or full-screen
// window reports Qt's normal geometry, falling back to FNormalRect when that is invalid. Otherwise
// the live geometry is used.
QRect TBaseForm::NormalRect() const {
  if (!isWindow()) return FNormalRect;
  if (isMaximized() || isMinimized() || isFullScreen()) {
    const QRect normal = normalGeometry();
    return normal.isValid() ? normal : FNormalRect;
  }
  return geometry();
}

void TBaseForm::SetNormalRect(const QRect& rect) {
  FNormalRect = rect;
  // When the form is not a window or is maximised, only the stored rectangle changes.
  if (isWindow() && !isMaximized()) setGeometry(rect);
}

bool TBaseForm::Maximized() const {
  return windowState() & Qt::WindowMaximized;
}

void TBaseForm::SaveToStream(TDocStream& stream) const {
  stream.WriteByte(FFormKind);
  SaveHead(stream);
}

void TBaseForm::LoadFromStream(TDocStream& stream) {
  LoadHead(stream);
}

// The order of the fields must match LoadHead exactly; there are no markers in the stream.
void TBaseForm::SaveHead(TDocStream& stream) const {
  const QRect r = NormalRect();
  stream.WriteString(Caption());
  stream.WriteInteger(r.left());
  stream.WriteInteger(r.top());
  stream.WriteInteger(r.width());
  stream.WriteInteger(r.height());
  stream.WriteByte(Docked() ? 1 : 0);
  // Stored inverted: 1 means not maximised, as LoadHead and the settings key WindowState expect.
  stream.WriteByte(Maximized() ? 0 : 1);
  stream.WriteByte(FStoredVisible ? 1 : 0);
  stream.WriteByte(FWindowStyle);
}

void TBaseForm::LoadHead(TDocStream& stream) {
  SetCaption(stream.ReadString());
  const std::int32_t left = stream.ReadInteger();
  const std::int32_t top = stream.ReadInteger();
  const std::int32_t width = stream.ReadInteger();
  const std::int32_t height = stream.ReadInteger();
  // StoredRect bounds the raw integers; the tests expect values such as INT32_MAX to come out as
  // 32767 and negative sizes as 0.
  SetNormalRect(StoredRect(left, top, width, height));
  const bool docked = stream.ReadBoolean();
  const bool notMaximised = stream.ReadBoolean();
  // A docked head ignores the maximised byte, and ToggleDock runs only when the form is not
  // already docked, so the host is not asked twice.
  if (docked) {
    if (!Docked()) ToggleDock();
  } else {
    setWindowState(notMaximised ? Qt::WindowNoState : Qt::WindowMaximized);
  }
  // The visibility is only kept here; the project window applies it after the whole load.
  FStoredVisible = stream.ReadBoolean();
  SetWindowStyle(stream.ReadByte());
}

// Uses the same keys LoadSettings reads; WindowState true means not maximised.
void TBaseForm::SaveSettings(IniFile& ini) const {
  const char* section = SettingsSection();
  const QRect r = NormalRect();
  ini.WriteInteger(section, "Left", r.left());
  ini.WriteInteger(section, "Top", r.top());
  ini.WriteInteger(section, "Width", r.width());
  ini.WriteInteger(section, "Height", r.height());
  ini.WriteBool(section, "WindowState", !Maximized());
  ini.WriteBool(section, "Dock", Docked());
}

void TBaseForm::LoadSettings(IniFile& ini) {
  const char* section = SettingsSection();
  // Each key defaults to the current normal rectangle, so a missing key leaves that edge as it
  // was.
  const QRect r = NormalRect();
  SetNormalRect(StoredRect(ini.ReadInteger(section, "Left", r.left()),
                      ini.ReadInteger(section, "Top", r.top()),
                      ini.ReadInteger(section, "Width", r.width()),
                      ini.ReadInteger(section, "Height", r.height())));
  if (ini.ReadBool(section, "Dock", false)) {
    if (!Docked()) ToggleDock();
  } else {
    setWindowState(ini.ReadBool(section, "WindowState", true) ? Qt::WindowNoState
                                                              : Qt::WindowMaximized);
  }
}

bool TBaseForm::event(QEvent* e) {
  // A docked form shares the project window's activation with every other page; its page
  // selection activates it instead.
  if (e->type() == QEvent::WindowActivate && isWindow()) Host.ActivateForm(*this);
  return QWidget::event(e);
}

void TBaseForm::moveEvent(QMoveEvent* e) {
  // Only an unmaximised free window updates the rectangle, so maximising never overwrites the size
  // it will restore to.
  if (isWindow() && windowState() == Qt::WindowNoState) FNormalRect = geometry();
  QWidget::moveEvent(e);
}

void TBaseForm::resizeEvent(QResizeEvent* e) {
  if (isWindow() && windowState() == Qt::WindowNoState) FNormalRect = geometry();
  QWidget::resizeEvent(e);
}

// Example: on a screen 1920 wide, a form at x 1970 moves to x 100. A form at x 1910 or x -30 stays
// where it is. Only the top-left corner is compared with the screen's width and height.
void TBaseForm::showEvent(QShowEvent* e) {
  // A form saved on a wider screen would open out of reach.
  if (isWindow()) {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (s) {
      const QRect area = s->geometry();
      QPoint at = pos();
      if (at.x() > area.width()) at.setX(100);
      if (at.y() > area.height()) at.setY(100);
      if (at != pos()) move(at);
    }
  }
  QWidget::showEvent(e);
}

void TBaseForm::closeEvent(QCloseEvent* e) {
  // A form lives until its project closes or it is deleted; the window's close button only asks.
  e->ignore();
  CloseRequested();
}

}  // namespace tarvo::viewer
