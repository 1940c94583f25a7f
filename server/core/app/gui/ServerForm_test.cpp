/*
 * Tests TServerForm over a FakeServerView, checking its window behaviour from the outside. The
 * tests cover the refused close, the exit path, the menus, the tree of frames, rows posted from
 * other threads, the log limit, object captions, the refreshed tree and lists, placement on screen
 * and the tray icon. Queued rows and timer refreshes arrive only through the event loop, so the
 * tests spin it with SpinUntil until the expected state appears or the time-out passes. Each test
 * gets a fresh fixture, so the form's kept logs and tree children start empty.
 */
#include "server/core/app/gui/ServerForm.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/core/app/gui/LVServerFrame.h"

namespace tarvo {
namespace {

// A link (or a master on a link) as the view reports it.
TServerObjectInfo Obj(const char* cls, std::int32_t id, std::int32_t link, const char* port,
                      std::int32_t baud = 9600) {
  // An empty fifth field keeps the caption free of a parenthesised second path, as the
  // ObjectCaption cases show.
  return {cls, id, link, port, "", baud};
}
TServerObjectInfo Link(const char* cls, std::int32_t id, const char* port = "/dev/ttyS0") {
  // A link is its own link: id and link are equal, and the speed is the default 9600.
  return Obj(cls, id, id, port);
}

// Returns copies of the lists under a mutex, so Set from the test thread and reads by the form do
// not race.
class FakeServerView : public IServerView {
 public:
  std::vector<TServerObjectInfo> Transports() override {
    std::lock_guard guard(lock);
    return transports;
  }
  std::vector<TServerObjectInfo> Masters() override {
    std::lock_guard guard(lock);
    return masters;
  }
  void Set(std::vector<TServerObjectInfo> t, std::vector<TServerObjectInfo> m) {
    std::lock_guard guard(lock);
    transports = std::move(t);
    masters = std::move(m);
  }

 private:
  std::mutex lock;
  std::vector<TServerObjectInfo> transports;
  std::vector<TServerObjectInfo> masters;
};

// Runs the event loop until done() holds; false after a generous time-out.
bool SpinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    // Each round processes events for up to 20 ms, which runs queued FlushPending calls and
    // refresh timer ticks.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

std::vector<std::string> Column(QTreeWidget* list, int column) {
  std::vector<std::string> out;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    out.push_back(list->topLevelItem(i)->text(column).toStdString());
  return out;
}

// The width a column's cells need to show whole (the tree view keeps this to itself).
int ContentWidth(QTreeWidget* list, int column) {
  // Calls through the base class, where the method is public and virtual, so the tree view's own
  // override still runs.
  return static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column);
}

class ServerFormTest : public testing::Test {
 protected:
  // Captions are matched one level at a time: "Ввода/вывода" holds a slash of its own.
  QTreeWidgetItem* Node(const std::string& caption) {
    return Child(form.FrameSelectionTV()->invisibleRootItem(), caption);
  }
  QTreeWidgetItem* Child(const std::string& parent, const std::string& caption) {
    return Child(Node(parent), caption);
  }
  // Static, so it can search under any item. A null parent or a missing caption gives null.
  static QTreeWidgetItem* Child(QTreeWidgetItem* parent, const std::string& caption) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
      if (parent->child(i)->text(0).toStdString() == caption) return parent->child(i);
    return nullptr;
  }
  void Select(QTreeWidgetItem* node) {
    // An ASSERT inside a void helper ends only this helper, not the calling test.
    ASSERT_NE(node, nullptr);
    // Changing the current item emits currentItemChanged, which runs SelectFrame straight away.
    form.FrameSelectionTV()->setCurrentItem(node);
  }
  QTreeWidget* List() {
    // Null when no frame is shown or when the frame is not a list frame.
    auto* frame = dynamic_cast<TLVServerFrame*>(form.CurrentFrame());
    return frame ? frame->ListView() : nullptr;
  }
  // Found by object name, which CreateMenus sets on each action.
  QAction* Action(const char* name) { return form.findChild<QAction*>(name); }

  FakeServerView view;
  // Declared after view, so the form is destroyed first and never outlives its view.
  TServerForm form{&view};
};

TEST_F(ServerFormTest, CloseButtonIsRefused) {
  EXPECT_EQ(form.windowTitle(), "Tarvo Brannic 2");
  form.show();
  QCloseEvent close;
  QApplication::sendEvent(&form, &close);
  EXPECT_FALSE(close.isAccepted());
  // close() returns false when the close event is ignored, and the window stays visible.
  EXPECT_FALSE(form.close());
  EXPECT_TRUE(form.isVisible());
}

TEST_F(ServerFormTest, ExitEndsTheEventLoopEvenWithTheWindowShown) {
  int exits = 0;
  QObject::connect(&form, &TServerForm::exitRequested, [&] {
    ++exits;
    QCoreApplication::quit();
  });
  form.show();
  // Triggered from inside exec, so the quit happens in a running loop.
  QTimer::singleShot(0, &form, [this] { Action("ExitItem")->trigger(); });
  // A quit that a refused close could cancel would leave the loop running until this fires.
  QTimer::singleShot(5000, &form, [] { QCoreApplication::exit(1); });
  // exec returns 0 only through the quit; the five-second exit(1) makes a stuck loop fail the test
  // instead of hanging it.
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_EQ(exits, 1);
}

TEST_F(ServerFormTest, MenusTextsAndEnabledStates) {
  struct Item {
    std::string text;
    bool enabled;
  };
  struct MenuCase {
    std::string title;
    std::vector<Item> items;
  };
  const std::vector<MenuCase> expected = {
      {"&Управление", {{"Выход", true}}},
      {"&Журналы", {{"Вести журнал", false}, {"Очистить журналы", false}, {"Показать", true}}},
      {"?", {{"Версия...", false}}},
  };
  // The titles keep their & accelerator marks in text().
  const QList<QAction*> menus = form.menuBar()->actions();
  ASSERT_EQ(menus.size(), static_cast<qsizetype>(expected.size()));
  for (std::size_t m = 0; m < expected.size(); ++m) {
    EXPECT_EQ(menus[m]->text().toStdString(), expected[m].title);
    ASSERT_NE(menus[m]->menu(), nullptr);
    const QList<QAction*> items = menus[m]->menu()->actions();
    ASSERT_EQ(items.size(), static_cast<qsizetype>(expected[m].items.size())) << expected[m].title;
    for (qsizetype i = 0; i < items.size(); ++i) {
      const Item& want = expected[m].items[static_cast<std::size_t>(i)];
      EXPECT_EQ(items[i]->text().toStdString(), want.text);
      EXPECT_EQ(items[i]->isEnabled(), want.enabled) << want.text;
    }
  }
}

TEST_F(ServerFormTest, TreeNodesOrderAndFrameTypes) {
  struct NodeRow {
    int depth;
    std::string caption;
    int type;
    bool operator==(const NodeRow&) const = default;
  };
  std::vector<NodeRow> rows;
  // A depth-first walk records each node's depth, caption and frame type in tree order.
  std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* node, int depth) {
    for (int i = 0; i < node->childCount(); ++i) {
      QTreeWidgetItem* c = node->child(i);
      rows.push_back(
          {depth, c->text(0).toStdString(), c->data(0, TServerForm::kFrameTypeRole).toInt()});
      walk(c, depth + 1);
    }
  };
  ASSERT_EQ(form.FrameSelectionTV()->objectName(), "FrameSelectionTV");
  walk(form.FrameSelectionTV()->invisibleRootItem(), 0);
  const std::vector<NodeRow> expected = {
      {0, "Журнал", ftObjList},  {1, "Действий", ftActionLog}, {1, "Ввода/вывода", ftIOLog},
      {0, "Мастеры", ftObjList}, {0, "Транспорты", ftObjList}, {0, "Diag", ftDiag},
  };
  EXPECT_EQ(rows, expected);
}

TEST_F(ServerFormTest, SelectingANodeReplacesTheFrame) {
  struct SelectCase {
    std::function<QTreeWidgetItem*()> node;
    const char* name;
    int frameType;  // -1: no frame
    int columns;
  };
  const std::vector<SelectCase> cases = {
      {[&] { return Child("Журнал", "Действий"); }, "actions", ftActionLog, 4},
      {[&] { return Child("Журнал", "Ввода/вывода"); }, "io", ftIOLog, 6},
      {[&] { return Node("Мастеры"); }, "masters", ftObjList, 1},
      {[&] { return Node("Diag"); }, "diag", -1, 0},
      {[&] { return Node("Журнал"); }, "log", ftObjList, 1},
  };
  QPointer<TBaseServerFrame> previous;
  for (const SelectCase& c : cases) {
    Select(c.node());
    // A QPointer becomes null when its object is deleted, so this checks that each selection freed
    // the previous frame.
    EXPECT_TRUE(previous.isNull()) << c.name << ": the old frame is still alive";
    if (c.frameType < 0) {
      EXPECT_EQ(form.CurrentFrame(), nullptr) << c.name;
      continue;
    }
    ASSERT_NE(List(), nullptr) << c.name;
    EXPECT_EQ(form.CurrentFrame()->FrameType(), c.frameType) << c.name;
    // Object-list frames have one column; the action log has four and the I/O log six.
    EXPECT_EQ(List()->columnCount(), c.columns) << c.name;
    previous = form.CurrentFrame();
  }
  // The log node lists what it holds.
  EXPECT_EQ(Column(List(), 0), (std::vector<std::string>{"Действий", "Ввода/вывода"}));
}

TEST_F(ServerFormTest, RowsPostedFromAnotherThreadReachTheirFrames) {
  Select(Child("Журнал", "Действий"));
  std::thread worker([&] {
    for (int i = 1; i <= 3; ++i)
      form.PostActionRow(
          {std::to_string(i), "01.02.2024 10:00:0" + std::to_string(i), "Действие", "доп"});
    form.PostIORow({"1", "t", "1234", "In", "OK", "01 03 02 00 0A 38 43 "});
    form.PostIORow({"2", "t", "1234", "Out", "Err"});  // a short row leaves the rest empty
  });
  worker.join();
  // The rows arrive only after the posted FlushPending runs in the event loop.
  ASSERT_TRUE(SpinUntil([&] { return List()->topLevelItemCount() == 3; }));
  EXPECT_EQ(Column(List(), 0), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Column(List(), 2), (std::vector<std::string>{"Действие", "Действие", "Действие"}));
  // The newest row ends up as the list's current item.
  EXPECT_EQ(List()->currentItem(), List()->topLevelItem(2));

  // The other log was kept while its frame was not shown.
  Select(Child("Журнал", "Ввода/вывода"));
  EXPECT_EQ(Column(List(), 3), (std::vector<std::string>{"In", "Out"}));
  // The short row's missing sixth text shows as empty.
  EXPECT_EQ(Column(List(), 5), (std::vector<std::string>{"01 03 02 00 0A 38 43 ", ""}));
}

TEST_F(ServerFormTest, KeepsOnlyTheLastRowsOfALog) {
  const int extra = 5;
  std::thread worker([&] {
    for (int i = 1; i <= TServerForm::kMaxLogRows + extra; ++i)
      form.PostActionRow({std::to_string(i), "t", "a", ""});
  });
  worker.join();
  // Diag shows no frame, so the flush that processEvents runs only fills the kept log.
  Select(Node("Diag"));
  QCoreApplication::processEvents();
  Select(Child("Журнал", "Действий"));
  ASSERT_EQ(List()->topLevelItemCount(), TServerForm::kMaxLogRows);
  // 1005 rows kept to 1000 leave row 6 (extra + 1) first.
  EXPECT_EQ(List()->topLevelItem(0)->text(0).toStdString(), std::to_string(extra + 1));
  // A frame that stays open is held to the same count.
  form.PostActionRow({"next", "t", "a", ""});
  // The open frame takes row 1006 as current, yet still holds exactly the limit.
  ASSERT_TRUE(SpinUntil([&] { return List()->currentItem()->text(0) == "next"; }));
  EXPECT_EQ(List()->topLevelItemCount(), TServerForm::kMaxLogRows);
}

TEST(ObjectCaption, NamesEachLinkAndMasterWithPortSpeedAndID) {
  struct Case {
    TServerObjectInfo info;
    const char* caption;
  } cases[] = {
      {{"TRS232Transport", 1001, 1001, "/dev/ttyUSB0", "", 9600},
       "TRS232Transport [1001]: /dev/ttyUSB0, 9600 бит/с"},
      {{"TRS232Transport", 1001, 1001, "COM1", "/dev/ttyS0", 19200},
       "TRS232Transport [1001]: COM1 (/dev/ttyS0), 19200 бит/с"},
      {{"TRS485Transport", 1003, 1003, "/dev/ttyS1", "/dev/ttyS1", 0},
       "TRS485Transport [1003]: /dev/ttyS1"},
      {{"TModemTransport", 1005, 1005, "", "", 0}, "TModemTransport [1005]"},
      {{"TModBusMaster", 1002, 1001, "COM1", "/dev/ttyS0", 19200},
       "TModBusMaster [1002]: канал [1001] COM1 (/dev/ttyS0), 19200 бит/с"},
      {{"TModBusMaster", 1002, 0, "", "", 0}, "TModBusMaster [1002]: канал не задан"},
      {{"TModBusMaster", 1002, 1001, "", "", 0}, "TModBusMaster [1002]: канал [1001]"},
  };
  // The cases cover a port with and without a second path, a zero speed that drops the speed, and
  // links that are set, missing or known only by id.
  for (const Case& c : cases) EXPECT_EQ(ObjectCaption(c.info), c.caption);
}

TEST_F(ServerFormTest, ShowRebuildsTheChildrenOfLinksAndMasters) {
  auto children = [&](const char* caption, int type) {
    std::vector<std::string> names;
    QTreeWidgetItem* node = Node(caption);
    for (int i = 0; i < node->childCount(); ++i) {
      names.push_back(node->child(i)->text(0).toStdString());
      EXPECT_EQ(node->child(i)->data(0, TServerForm::kFrameTypeRole).toInt(), type);
    }
    return names;
  };
  view.Set({Link("TRS232Transport", 1001), Link("TRS485Transport", 1003, "/dev/ttyS1")},
           {Obj("TModBusMaster", 1002, 1001, "/dev/ttyS0")});
  // The hidden form has never refreshed, so the transport node has no children before Показать.
  EXPECT_TRUE(children("Транспорты", ftTransport).empty());
  Action("ShowItem")->trigger();
  EXPECT_EQ(children("Транспорты", ftTransport),
            (std::vector<std::string>{"TRS232Transport [1001]: /dev/ttyS0, 9600 бит/с",
                                      "TRS485Transport [1003]: /dev/ttyS1, 9600 бит/с"}));
  EXPECT_EQ(
      children("Мастеры", ftMaster),
      (std::vector<std::string>{"TModBusMaster [1002]: канал [1001] /dev/ttyS0, 9600 бит/с"}));
  // The node had no children, so its first fill expands it.
  EXPECT_TRUE(Node("Транспорты")->isExpanded());

  // Rebuilding while one of the old children is selected.
  Select(Node("Транспорты")->child(1));
  view.Set({Link("TRS485Transport", 1003, "/dev/ttyS1")}, {});
  Action("ShowItem")->trigger();
  EXPECT_EQ(children("Транспорты", ftTransport),
            (std::vector<std::string>{"TRS485Transport [1003]: /dev/ttyS1, 9600 бит/с"}));
  EXPECT_TRUE(children("Мастеры", ftMaster).empty());
  // The selection moved to the parent before the children were deleted, so the parent's frame now
  // lists the one remaining transport.
  EXPECT_EQ(form.FrameSelectionTV()->currentItem(), Node("Транспорты"));
  ASSERT_NE(List(), nullptr);
  EXPECT_EQ(Column(List(), 0),
            (std::vector<std::string>{"TRS485Transport [1003]: /dev/ttyS1, 9600 бит/с"}));
}

TEST_F(ServerFormTest, ListsAndTreeFollowTheServerWhileShown) {
  view.Set({Link("TRS232Transport", 1001)}, {Obj("TModBusMaster", 1002, 1001, "/dev/ttyS0")});
  // Showing refreshes at once, so the tree and the list fill without waiting for a timer tick.
  form.show();
  Select(Node("Мастеры"));
  EXPECT_EQ(
      Column(List(), 0),
      (std::vector<std::string>{"TModBusMaster [1002]: канал [1001] /dev/ttyS0, 9600 бит/с"}));
  // Shown, the tree lists the live objects without "Показать".
  ASSERT_EQ(Node("Транспорты")->childCount(), 1);
  ASSERT_EQ(Node("Мастеры")->childCount(), 1);
  EXPECT_TRUE(Node("Мастеры")->isExpanded());

  // A second master on a second link: the list and the tree follow within a refresh.
  view.Set({Link("TRS232Transport", 1001), Link("TRS232Transport", 1003, "/dev/ttyS1")},
           {Obj("TModBusMaster", 1002, 1001, "/dev/ttyS0"),
            Obj("TModBusMaster", 1004, 1003, "/dev/ttyS1", 19200)});
  // Timer ticks while the window is shown pick up the new master and the new link.
  EXPECT_TRUE(SpinUntil([&] { return List()->topLevelItemCount() == 2; }));
  EXPECT_EQ(Column(List(), 0)[1], "TModBusMaster [1004]: канал [1003] /dev/ttyS1, 19200 бит/с");
  EXPECT_TRUE(SpinUntil([&] { return Node("Транспорты")->childCount() == 2; }));

  // Unchanged children stay, so the user's choice among them survives the refresh.
  QTreeWidgetItem* chosen = Node("Транспорты")->child(1);
  Select(chosen);
  const int before = Node("Транспорты")->childCount();
  // Always times out after waiting past one refresh period, so at least one refresh runs before
  // the checks.
  SpinUntil([] { return false; }, TServerForm::kObjListRefreshMs + 300);  // a refresh or more
  ASSERT_EQ(Node("Транспорты")->childCount(), before);
  EXPECT_EQ(form.FrameSelectionTV()->currentItem(), chosen);
}

TEST_F(ServerFormTest, TheFirstShowOpensTheIOLogWithItsTimeAndBytesInView) {
  // Nothing is selected before the first show.
  EXPECT_EQ(form.CurrentFrame(), nullptr);
  // The answer to a read of four registers: thirteen bytes.
  form.PostIORow({"100001", "01.02.2024 10:00:00.123", "[1001]", "In", "OK",
                  "01 04 08 00 01 04 70 00 02 00 03 9A 5E "});
  form.show();
  ASSERT_NE(List(), nullptr);
  EXPECT_EQ(form.CurrentFrame()->FrameType(), ftIOLog);
  form.resize(TServerForm::DefaultSize());  // the test's screen is smaller than a desktop
  // The row was posted before show, and the queued flush feeds it to the frame that show selected.
  ASSERT_TRUE(SpinUntil([&] { return List()->topLevelItemCount() == 1; }));
  QTreeWidget* list = List();
  QCoreApplication::processEvents();
  // The whole time stamp fits its column, and the bytes' column starts inside the view with
  // room for such a frame, so neither needs a scroll or a wider window.
  EXPECT_LE(ContentWidth(list, 0), list->columnWidth(0));
  EXPECT_LE(ContentWidth(list, 1), list->columnWidth(1));
  const int dataLeft = list->header()->sectionViewportPosition(5);
  // The bytes' column must end inside the viewport, not just start there.
  EXPECT_LE(dataLeft + ContentWidth(list, 5), list->viewport()->width());

  // A choice the user made stays when the window comes up again.
  Select(Node("Diag"));
  form.hide();
  // This is not the first show, so the current Diag is kept.
  form.show();
  EXPECT_EQ(form.FrameSelectionTV()->currentItem(), Node("Diag"));
}

TEST_F(ServerFormTest, PlacesItselfAtTheBottomRight) {
  // (1920-400-10, 1080-300-40) = (1510, 740).
  EXPECT_EQ(TServerForm::BottomRightPlace({0, 0, 1920, 1080}, {400, 300}), QPoint(1510, 740));
  // (100+1280-500-10, 30+994-320-40) = (870, 664).
  EXPECT_EQ(TServerForm::BottomRightPlace({100, 30, 1280, 994}, {500, 320}), QPoint(870, 664));
  // A screen smaller than the window: it shrinks so that all of it is on screen.
  EXPECT_EQ(TServerForm::FitOnScreen({0, 0, 1920, 1080}, {1200, 460}), QSize(1200, 460));
  // (1024-20, 480-50) = (1004, 430).
  EXPECT_EQ(TServerForm::FitOnScreen({0, 0, 1024, 480}, {1200, 460}), QSize(1004, 430));
  form.show();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // showEvent placed the frame after shrinking it, so the place matches the final frame size.
  EXPECT_EQ(form.frameGeometry().topLeft(),
            TServerForm::BottomRightPlace(screen, form.frameGeometry().size()));
  // The test's screen is narrower than the window's own size.
  ASSERT_LT(screen.width(), TServerForm::DefaultSize().width());
  EXPECT_TRUE(screen.contains(form.frameGeometry())) << screen.width();
}

TEST_F(ServerFormTest, TrayIconClickBringsTheHiddenWindowUp) {
  QSystemTrayIcon* tray = form.TrayIcon();
  ASSERT_NE(tray, nullptr);
  ASSERT_NE(tray->contextMenu(), nullptr);
  // The tray menu has no actions; it is there only as the icon's context menu.
  EXPECT_TRUE(tray->contextMenu()->actions().isEmpty());
  EXPECT_FALSE(tray->icon().isNull());
  EXPECT_FALSE(form.isVisible());
  // Emitting activated stands in for a click. A Context activation leaves the window hidden.
  emit tray->activated(QSystemTrayIcon::Context);
  EXPECT_FALSE(form.isVisible());
  emit tray->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(form.isVisible());
  form.hide();
  // A double click also brings the hidden window back up.
  emit tray->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(form.isVisible());
}

}  // namespace
}  // namespace tarvo
