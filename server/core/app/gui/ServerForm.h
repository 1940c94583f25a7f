#pragma once
// The server's small window: a tree of what can be shown, the frame of the chosen node, and a
// tray icon that brings the window up. The server runs with it hidden; closing it is refused.
// Without a tray (the usual desktop here) `TarvoSrv --show` brings it up through ShowAndRaise.

#include <QMainWindow>
#include <QSystemTrayIcon>
#include <QTimer>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sync/RecursiveLock.h"
#include "server/core/app/gui/BaseServerFrame.h"
#include "server/core/app/gui/ServerView.h"

class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace tarvo {

class TServerForm : public QMainWindow {
  Q_OBJECT

 public:
  // Each tree node keeps its TServerFrameType in this role of its column 0.
  static constexpr int kFrameTypeRole = Qt::UserRole;
  // How many rows of each log the window keeps and shows.
  static constexpr int kMaxLogRows = 1000;
  static constexpr int kObjListRefreshMs = 1000;

  // view may be null (the lists of masters and transports stay empty); it must outlive the form.
  explicit TServerForm(IServerView* view = nullptr, QWidget* parent = nullptr);
  ~TServerForm() override;

  // Callable from any thread while the form lives: the row is queued and reaches the window's
  // thread in a posted call. cols: №, Дата/Время, Действие, Дополнительно.
  void PostActionRow(std::vector<std::string> cols);
  // cols: №, Дата/Время, ID канала, Действие, Результат, Данные.
  void PostIORow(std::vector<std::string> cols);

  // "Показать": one child of "Транспорты" per live transport and of "Мастеры" per live master,
  // in order, named by ObjectCaption. While the window is visible they follow the server.
  void ShowTransports();
  // What a click on the tray icon or `TarvoSrv --show` does: the hidden window comes up in front.
  void ShowAndRaise();

  // The window's place at the bottom right of the screen area.
  static QPoint BottomRightPlace(const QRect& screen, const QSize& window);
  // The window's size on a screen area: its own, or less where the screen is smaller, so that
  // the whole window is on screen at BottomRightPlace.
  static QSize FitOnScreen(const QRect& screen, const QSize& window);
  // Wide enough for the tree's captions and for a log row with its whole time stamp and the
  // bytes of a 13-byte answer.
  static QSize DefaultSize() { return {1200, 460}; }

  QTreeWidget* FrameSelectionTV() const { return FFrameSelectionTV; }
  // The frame beside the tree; null when the selected node has none.
  TBaseServerFrame* CurrentFrame() const { return FFrame; }
  QSystemTrayIcon* TrayIcon() const { return FTrayIcon; }

 signals:
  // "Выход": the only way the server ends from its window.
  void exitRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // The first time the window comes up with nothing chosen, it shows the I/O log.
  void showEvent(QShowEvent* event) override;

 private:
  enum class LogKind { Action, IO };
  using Row = std::vector<std::string>;

  void CreateMenus();
  void CreateTree();
  void CreateTray();
  void SelectFrame(QTreeWidgetItem* node);
  void Post(LogKind kind, Row cols);
  void FlushPending();
  void FeedFrame(LogKind kind, const std::deque<Row>& rows);
  void RefreshObjList();
  // Rebuilds the children of a node from captions when they differ (or always, with force).
  void RefreshChildren(QTreeWidgetItem* node, const std::vector<std::string>& captions, bool force);
  void RefreshObjectNodes(bool force);
  std::vector<std::string> ObjListNames(QTreeWidgetItem* node) const;

  IServerView* FView;
  QTreeWidget* FFrameSelectionTV = nullptr;
  QTreeWidgetItem* FMastersNode = nullptr;
  QTreeWidgetItem* FTransportsNode = nullptr;
  QTreeWidgetItem* FIOLogNode = nullptr;
  QWidget* FFrameHost = nullptr;
  QVBoxLayout* FFrameLayout = nullptr;
  QSystemTrayIcon* FTrayIcon = nullptr;
  QMenu* FTrayMenu = nullptr;
  QTimer FRefreshTimer;
  bool FExiting = false;
  bool FShownOnce = false;

  // Guards the frame shown and what it shows.
  RecursiveLock FLock;
  TBaseServerFrame* FFrame = nullptr;
  QTreeWidgetItem* FShownNode = nullptr;  // the node of an object-list frame
  std::vector<std::string> FShownNames;
  std::deque<Row> FActionRows;
  std::deque<Row> FIORows;

  // Rows queued by other threads; one posted call drains them all.
  std::mutex FPendingLock;
  std::deque<Row> FPendingAction;
  std::deque<Row> FPendingIO;
  bool FFlushPosted = false;
};

}  // namespace tarvo
