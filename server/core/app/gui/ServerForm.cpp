/*
 * Builds the server's main window and moves log rows and object lists into it. Other threads hand
 * rows to Post, which queues them under FPendingLock and posts one FlushPending call per batch. On
 * the window's thread, FlushPending moves the rows into the kept logs and feeds them to the frame
 * being shown. Choosing a tree node runs SelectFrame, which replaces the frame beside the tree and
 * fills it from a kept log or from ObjListNames. A timer, doing work only while the window is
 * visible, keeps the shown object list and the master and transport children in step with the
 * view. FLock guards all of this frame state.
 */
#include "server/core/app/gui/ServerForm.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "server/core/app/gui/LVServerFrame.h"
#include "server/core/app/gui/ServerIcon.h"

namespace tarvo {

namespace {

// Column counts of the two logs. They size the arrays built by RowToVariant and match the column
// lists given for PostActionRow and PostIORow.
constexpr int kActionColumns = 4;
constexpr int kIOColumns = 6;

// The row array a list-view frame takes: the column texts, then the image index (none here).
Variant RowToVariant(const std::vector<std::string>& cols, int columns) {
  // The array has one slot more than there are columns. With 4 columns, the texts go to slots 0..3
  // and slot 4 gets -1.
  SafeArray a(VT_VARIANT, 0, static_cast<std::uint32_t>(columns + 1));
  // Texts beyond the column count are dropped. Slots past a short row's last text are never Set,
  // so the test's five-text I/O row still fills a six-column array.
  for (int k = 0; k < columns && k < static_cast<int>(cols.size()); ++k) a.Set(k, Variant(cols[k]));
  a.Set(columns, Variant::Int(-1));
  return Variant(std::move(a));
}

template <typename T>
void PushLimited(std::deque<T>& rows, T row) {
  // Appends the row, then trims from the front, so the deque keeps at most kMaxLogRows rows and
  // always the newest. Pushing row 1001 into a full deque drops row 1.
  rows.push_back(std::move(row));
  while (rows.size() > static_cast<std::size_t>(TServerForm::kMaxLogRows)) rows.pop_front();
}

QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const char* caption, TServerFrameType type) {
  // The item belongs to its parent item, or to the invisible root, and is deleted with it.
  // SelectFrame and the tests read the frame type back from kFrameTypeRole.
  auto* node = new QTreeWidgetItem(parent, QStringList{QString::fromUtf8(caption)});
  node->setData(0, TServerForm::kFrameTypeRole, static_cast<int>(type));
  return node;
}

}  // namespace

TServerForm::TServerForm(IServerView* view, QWidget* parent) : QMainWindow(parent), FView(view) {
  setObjectName("ServerForm");
  setWindowTitle(QString::fromUtf8("Tarvo Brannic 2"));
  setWindowIcon(MakeServerIcon());
  resize(DefaultSize());

  CreateMenus();
  CreateTree();

  FFrameHost = new QWidget;
  FFrameHost->setObjectName("FrameHost");
  FFrameLayout = new QVBoxLayout(FFrameHost);
  FFrameLayout->setContentsMargins(0, 0, 0, 0);

  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->addWidget(FFrameSelectionTV);
  splitter->addWidget(FFrameHost);
  splitter->setStretchFactor(1, 1);
  // These are the starting widths of the tree and the frame host. Stretch factor 1 gives any extra
  // width to the frame host alone.
  splitter->setSizes({420, 780});
  setCentralWidget(splitter);

  auto* panel = new QLabel;
  panel->setObjectName("StatusPanel");
  panel->setFixedWidth(100);
  statusBar()->setObjectName("StatusBar");
  statusBar()->addWidget(panel);

  // Must come after the title and icon are set, because the tray icon copies both.
  CreateTray();

  FRefreshTimer.setInterval(kObjListRefreshMs);
  connect(&FRefreshTimer, &QTimer::timeout, this, [this] {
    // A hidden window skips the refresh, so object lists and tree children change only while the
    // window is visible or through ShowTransports.
    if (!isVisible()) return;
    RefreshObjList();
    RefreshObjectNodes(false);
  });
  FRefreshTimer.start();
}

TServerForm::~TServerForm() {
  // The tree's signals must not reach SelectFrame while the children are torn down.
  FFrameSelectionTV->disconnect(this);
}

void TServerForm::CreateMenus() {
  QMenu* control = menuBar()->addMenu(QString::fromUtf8("&Управление"));
  control->setObjectName("ControlMenu");
  QAction* exitItem = control->addAction(QString::fromUtf8("Выход"));
  exitItem->setObjectName("ExitItem");
  connect(exitItem, &QAction::triggered, this, [this] {
    // From here on a close that comes with the application's quit is let through.
    FExiting = true;
    emit exitRequested();
  });

  QMenu* logs = menuBar()->addMenu(QString::fromUtf8("&Журналы"));
  logs->setObjectName("LogsMenu");
  QAction* keepLog = logs->addAction(QString::fromUtf8("Вести журнал"));
  keepLog->setObjectName("KeepLogItem");
  keepLog->setEnabled(false);
  QAction* clearLogs = logs->addAction(QString::fromUtf8("Очистить журналы"));
  clearLogs->setObjectName("ClearLogsItem");
  clearLogs->setEnabled(false);
  QAction* showItem = logs->addAction(QString::fromUtf8("Показать"));
  showItem->setObjectName("ShowItem");
  // Показать forces a rebuild of the master and transport children even while the window is
  // hidden.
  connect(showItem, &QAction::triggered, this, &TServerForm::ShowTransports);

  QMenu* help = menuBar()->addMenu(QString::fromUtf8("?"));
  help->setObjectName("HelpMenu");
  QAction* version = help->addAction(QString::fromUtf8("Версия..."));
  version->setObjectName("VersionItem");
  version->setEnabled(false);
}

void TServerForm::CreateTree() {
  FFrameSelectionTV = new QTreeWidget;
  FFrameSelectionTV->setObjectName("FrameSelectionTV");
  FFrameSelectionTV->setHeaderHidden(true);
  FFrameSelectionTV->setColumnCount(1);
  QTreeWidgetItem* root = FFrameSelectionTV->invisibleRootItem();
  // Журнал is an object-list node with no special case in ObjListNames, so its frame lists its own
  // two children.
  QTreeWidgetItem* log = AddNode(root, "Журнал", ftObjList);
  AddNode(log, "Действий", ftActionLog);
  // Kept so that showEvent can select the I/O log on the first show.
  FIOLogNode = AddNode(log, "Ввода/вывода", ftIOLog);
  // This node and the transport node start with no children; RefreshChildren fills them from the
  // view.
  FMastersNode = AddNode(root, "Мастеры", ftObjList);
  FTransportsNode = AddNode(root, "Транспорты", ftObjList);
  AddNode(root, "Diag", ftDiag);
  log->setExpanded(true);
  // SelectFrame runs on every change of current item: a click, showEvent's first pick, or
  // RefreshChildren handing the selection to a parent.
  connect(FFrameSelectionTV, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current) { SelectFrame(current); });
}

void TServerForm::CreateTray() {
  FTrayMenu = new QMenu(this);
  FTrayIcon = new QSystemTrayIcon(windowIcon(), this);
  FTrayIcon->setToolTip(windowTitle());
  FTrayIcon->setContextMenu(FTrayMenu);
  connect(FTrayIcon, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // A Context activation only opens the tray's empty menu; only Trigger and DoubleClick
            // bring the window up.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
              ShowAndRaise();
          });
  // Without a notification area the window still works; it is only never brought up by a click.
  if (QSystemTrayIcon::isSystemTrayAvailable()) FTrayIcon->show();
}

void TServerForm::ShowAndRaise() {
  // Clears only the minimised bit, so a maximised state survives.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

// Example: area 0,0,1920x1080 and window 400x300 give (1920-400-10, 1080-300-40) = (1510, 740).
QPoint TServerForm::BottomRightPlace(const QRect& screen, const QSize& window) {
  return {screen.x() + screen.width() - window.width() - 10,
          screen.y() + screen.height() - window.height() - 40};
}

// Example: area 1024x480 and window 1200x460 give (min(1200, 1004), min(460, 430)) = (1004, 430).
QSize TServerForm::FitOnScreen(const QRect& screen, const QSize& window) {
  // BottomRightPlace keeps 10 px to the right and 40 below; keep 10 to the left and above.
  return {std::min(window.width(), screen.width() - 20),
          std::min(window.height(), screen.height() - 50)};
}

void TServerForm::closeEvent(QCloseEvent* event) {
  // Every close is refused until Выход sets FExiting, and a refused close leaves the window as it
  // was.
  if (FExiting)
    event->accept();
  else
    event->ignore();
}

void TServerForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (event->spontaneous()) return;  // a restore from minimised keeps the user's place
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // frameGeometry includes the window frame, so the fit and the place are worked out for the
    // outer size.
    const QSize frame = frameGeometry().size();
    // Example: on a 1024x480 area, a 1200x460 frame fits to 1004x430. The client area then shrinks
    // by 196x30, and the frame lands at (10, 10).
    const QSize fit = FitOnScreen(area, frame);
    // The log's columns give way first: the frame beside the tree takes the loss.
    if (fit != frame) resize(size() - (frame - fit));
    move(BottomRightPlace(area, frameGeometry().size()));
  }
  // Only a first show with nothing current picks the I/O log. Later shows keep what the user
  // chose, Diag included.
  if (!FShownOnce && !FFrameSelectionTV->currentItem())
    FFrameSelectionTV->setCurrentItem(FIOLogNode);
  FShownOnce = true;
  // Refreshes at once rather than waiting up to a timer period, since the timer did nothing while
  // the window was hidden.
  RefreshObjList();
  RefreshObjectNodes(false);
}

void TServerForm::SelectFrame(QTreeWidgetItem* node) {
  // FLock is recursive because this method calls RefreshObjList, which takes the lock again.
  std::lock_guard guard(FLock);
  // The old frame is deleted first, so FFrameHost holds at most one frame. FShownNames is cleared
  // so that RefreshObjList redraws the new list from scratch.
  delete FFrame;
  FFrame = nullptr;
  FShownNode = nullptr;
  FShownNames.clear();
  if (!node) return;
  const int type = node->data(0, kFrameTypeRole).toInt();
  // Types outside ftObjList..ftIOLog get no frame, and FFrame stays null.
  if (type < ftObjList || type > ftIOLog) return;

  auto* frame = new TLVServerFrame(FFrameHost);
  frame->setObjectName("LVServerFrame");
  frame->Init(static_cast<TServerFrameType>(type));
  frame->SetRowLimit(kMaxLogRows);
  FFrameLayout->addWidget(frame);
  FFrame = frame;
  if (type == ftActionLog) {
    // A log frame is filled from the whole kept deque, so rows that arrived while it was not shown
    // appear now.
    FeedFrame(LogKind::Action, FActionRows);
  } else if (type == ftIOLog) {
    FeedFrame(LogKind::IO, FIORows);
  } else {
    // Only object-list frames keep their node. RefreshObjList fills them now and again on each
    // timer tick.
    FShownNode = node;
    RefreshObjList();
  }
}

void TServerForm::PostActionRow(std::vector<std::string> cols) {
  Post(LogKind::Action, std::move(cols));
}

void TServerForm::PostIORow(std::vector<std::string> cols) {
  Post(LogKind::IO, std::move(cols));
}

// Only the first Post after a flush posts a call; later ones just queue until FlushPending clears
// FFlushPosted. For example, three quick PostActionRow calls post one call, which drains all
// three.
void TServerForm::Post(LogKind kind, Row cols) {
  bool post = false;
  {
    std::lock_guard guard(FPendingLock);
    // Only the last kMaxLogRows are ever shown, so a stalled window never holds more.
    PushLimited(kind == LogKind::Action ? FPendingAction : FPendingIO, std::move(cols));
    post = !FFlushPosted;
    FFlushPosted = true;
  }
  // The call is posted outside FPendingLock. The queued call runs on the form's thread.
  if (post)
    QMetaObject::invokeMethod(
        this, [this] { FlushPending(); }, Qt::QueuedConnection);
}

void TServerForm::FlushPending() {
  std::deque<Row> action, io;
  {
    std::lock_guard guard(FPendingLock);
    // Swapping under the short lock leaves the pending deques empty. Clearing FFlushPosted in the
    // same section means any row posted after this point posts a fresh call.
    action.swap(FPendingAction);
    io.swap(FPendingIO);
    FFlushPosted = false;
  }
  // The rows are kept even when no log frame is shown. FeedFrame adds them only to a frame of
  // their own kind.
  std::lock_guard guard(FLock);
  for (const Row& row : action) PushLimited(FActionRows, row);
  for (const Row& row : io) PushLimited(FIORows, row);
  FeedFrame(LogKind::Action, action);
  FeedFrame(LogKind::IO, io);
}

void TServerForm::FeedFrame(LogKind kind, const std::deque<Row>& rows) {
  const TServerFrameType type = kind == LogKind::Action ? ftActionLog : ftIOLog;
  // Returns when there is no frame, when the frame belongs to the other log, or when there is
  // nothing to add.
  if (!FFrame || FFrame->FrameType() != type || rows.empty()) return;
  const int columns = kind == LogKind::Action ? kActionColumns : kIOColumns;
  // One repaint for a burst instead of one per row.
  FFrame->setUpdatesEnabled(false);
  for (const Row& row : rows) FFrame->Process(RowToVariant(row, columns));
  FFrame->setUpdatesEnabled(true);
}

void TServerForm::ShowTransports() {
  RefreshObjectNodes(true);
  FTransportsNode->setExpanded(true);
}

void TServerForm::RefreshObjectNodes(bool force) {
  // For these two nodes ObjListNames asks the view, so the captions come from the live transports
  // and masters.
  RefreshChildren(FTransportsNode, ObjListNames(FTransportsNode), force);
  RefreshChildren(FMastersNode, ObjListNames(FMastersNode), force);
}

void TServerForm::RefreshChildren(QTreeWidgetItem* node, const std::vector<std::string>& captions,
                                  bool force) {
  std::lock_guard guard(FLock);
  // With force, or with a different number of captions, the comparison is skipped and the children
  // are rebuilt.
  if (!force && static_cast<int>(captions.size()) == node->childCount()) {
    bool same = true;
    for (int i = 0; same && i < node->childCount(); ++i)
      same = node->child(i)->text(0).toStdString() == captions[static_cast<std::size_t>(i)];
    // Unchanged children stay, and so does the user's choice among them.
    if (same) return;
  }
  // The children are about to go: a selected one hands the selection to its parent first.
  if (QTreeWidgetItem* current = FFrameSelectionTV->currentItem();
      current && current->parent() == node)
    FFrameSelectionTV->setCurrentItem(node);
  // Read before the children go, so expansion happens only when a node goes from no children to
  // some.
  const bool wasEmpty = node->childCount() == 0;
  // takeChildren detaches the items, and qDeleteAll frees them.
  qDeleteAll(node->takeChildren());
  // Only FMastersNode and FTransportsNode reach this method, so every node other than the masters
  // gets ftTransport children.
  const TServerFrameType type = node == FMastersNode ? ftMaster : ftTransport;
  for (const std::string& caption : captions) {
    // A narrow tree cuts a long caption; its tip has it whole.
    AddNode(node, caption.c_str(), type)->setToolTip(0, QString::fromStdString(caption));
  }
  // The first objects to appear are shown at once; a node the user folded stays folded.
  if (wasEmpty) node->setExpanded(true);
}

std::vector<std::string> TServerForm::ObjListNames(QTreeWidgetItem* node) const {
  if (node == FMastersNode || node == FTransportsNode) {
    std::vector<std::string> names;
    // A null view gives empty lists, and so empty nodes.
    if (!FView) return names;
    for (const TServerObjectInfo& info :
         node == FMastersNode ? FView->Masters() : FView->Transports())
      names.push_back(ObjectCaption(info));
    return names;
  }
  // Any other object-list node lists its own children.
  std::vector<std::string> names;
  for (int i = 0; i < node->childCount(); ++i)
    names.push_back(node->child(i)->text(0).toStdString());
  return names;
}

void TServerForm::RefreshObjList() {
  std::lock_guard guard(FLock);
  // Only an object-list frame has FShownNode, so log frames and the no-frame case return here.
  if (!FFrame || !FShownNode) return;
  std::vector<std::string> names = ObjListNames(FShownNode);
  // Unchanged lists are left alone, so the user's selection and scroll position survive.
  if (names == FShownNames) return;
  // The static_cast holds because SelectFrame creates every frame as a TLVServerFrame.
  auto* frame = static_cast<TLVServerFrame*>(FFrame);
  frame->Clear();
  for (const std::string& name : names) {
    // Object-list rows have one text and the -1 image slot, the same shape RowToVariant builds for
    // one column.
    SafeArray a(VT_VARIANT, 0, 2);
    a.Set(0, Variant(name));
    a.Set(1, Variant::Int(-1));
    frame->Process(Variant(std::move(a)));
  }
  FShownNames = std::move(names);
}

}  // namespace tarvo
