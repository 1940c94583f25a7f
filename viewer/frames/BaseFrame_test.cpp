// What every frame shares: query identifiers, the kind factory, the popup menu, enabling,
// resizing by the group box's edges, the link parameters and the links' sources.
#include <gtest/gtest.h>

#include <QAction>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>

#include "viewer/frames/ROStructFrame.h"
#include "viewer/frames/StructFrame.h"
#include "viewer/frames/testing/FrameRig.h"

namespace tarvo::viewer {
namespace {

using testing::FrameRig;
using testing::PressureSetup;

// Trace: the first two loads get 1 and 2. With 3 and 4 reserved, the third gets 5. Dropping the
// second frame frees 2, and the next load reuses it.
TEST(BaseFrame, FramesTakeTheSmallestFreeIdentifiersInLoadOrder) {
  FrameRig rig;
  EXPECT_EQ(rig.Load(PressureSetup()).QueryID(), 1);
  EXPECT_EQ(rig.Load(PressureSetup(kFrameROStruct)).QueryID(), 2);
  rig.host.Reserved = {3, 4};
  EXPECT_EQ(rig.Load(PressureSetup()).QueryID(), 5);
  rig.Drop(*rig.frames[1]);
  EXPECT_EQ(rig.Load(PressureSetup()).QueryID(), 2);
}

// Codes are masked with 0x7F, so 0x85 reads as kind 5, and 0xFF masks to 0x7F, which is unknown.
TEST(FrameFactory, KindsFiveAndSevenAreTheRegisterTables) {
  testing::FakeFrameHost host;
  EXPECT_NE(dynamic_cast<TStructFrame*>(TFrameFactory::Create(5, host).get()), nullptr);
  EXPECT_NE(dynamic_cast<TROStructFrame*>(TFrameFactory::Create(7, host).get()), nullptr);
  EXPECT_NE(dynamic_cast<TStructFrame*>(TFrameFactory::Create(0x85, host).get()), nullptr);
  for (std::uint8_t unknown : {0, 2, 6, 8, 99, 0xFF})
    EXPECT_EQ(TFrameFactory::Create(unknown, host), nullptr);
  // The frames report the kind their class was built for.
  EXPECT_EQ(TFrameFactory::Create(5, host)->Kind(), 5);
  EXPECT_EQ(TFrameFactory::Create(7, host)->Kind(), 7);
  // A registered creator comes first, and the class returns when it goes.
  TFrameFactory::Register(5, [](IFrameHost& h) { return std::make_unique<TBaseFrame>(h, 5); });
  EXPECT_EQ(dynamic_cast<TStructFrame*>(TFrameFactory::Create(5, host).get()), nullptr);
  TFrameFactory::Unregister(5);
  EXPECT_NE(dynamic_cast<TStructFrame*>(TFrameFactory::Create(5, host).get()), nullptr);
}

TEST(BaseFrame, TheFormsOfTheRegisterTables) {
  testing::FakeFrameHost host;
  TStructFrame rw(host);
  EXPECT_EQ(rw.size(), QSize(550, 92));
  EXPECT_EQ(rw.Caption(), "Чтение/запись регистров (доступ: чтение/запись)");
  EXPECT_EQ(rw.NameGB()->geometry(), QRect(0, 0, 550, 92));
  auto* read = rw.findChild<QPushButton*>("BtnRead");
  auto* write = rw.findChild<QPushButton*>("btnWrite");
  ASSERT_TRUE(read && write);
  EXPECT_EQ(read->geometry(), QRect(255, 24, 85, 25));
  EXPECT_EQ(write->geometry(), QRect(255, 54, 85, 25));
  // The tag property numbers commands: read 0, write 1, grid 2 and the system-time item 3. In the
  // read-only frame, the grid takes 1.
  EXPECT_EQ(read->property("tag").toInt(), 0);
  EXPECT_EQ(write->property("tag").toInt(), 1);
  // A freshly built frame has both buttons disabled.
  EXPECT_FALSE(read->isEnabled());
  EXPECT_FALSE(write->isEnabled());
  EXPECT_EQ(rw.Grid()->pos(), QPoint(348, 24));
  EXPECT_EQ(rw.Grid()->property("tag").toInt(), 2);
  EXPECT_EQ(rw.Grid()->columnWidth(2), 40);
  EXPECT_EQ(rw.Grid()->rowHeight(0), 16);
  auto* time = rw.findChild<QAction*>("menuSysTime");
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->property("tag").toInt(), 3);
  // The system-time item sits in the shared popup menu beside MenuDontSave.
  EXPECT_TRUE(rw.MainPM()->actions().contains(time));

  TROStructFrame ro(host);
  EXPECT_EQ(ro.size(), QSize(550, 90));
  EXPECT_EQ(ro.Caption(), "Чтение регистров (доступ: чтение)");
  EXPECT_EQ(ro.findChild<QPushButton*>("btnWrite"), nullptr);
  EXPECT_EQ(ro.Grid()->property("tag").toInt(), 1);
}

TEST(BaseFrame, ThePopupItemTogglesShowInConfig) {
  testing::FakeFrameHost host;
  TStructFrame f(host);
  QAction* item = f.MainPM()->findChild<QAction*>("MenuDontSave");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text().toStdString(), "Не виден в конфигурации");
  EXPECT_TRUE(f.ShowInConfig());
  EXPECT_FALSE(item->isChecked());
  // Each trigger flips the check state, and the lambda then stores the inverse as ShowInConfig.
  item->trigger();
  EXPECT_FALSE(f.ShowInConfig());
  EXPECT_TRUE(item->isChecked());
  item->trigger();
  EXPECT_TRUE(f.ShowInConfig());
  // The separator is found by object name, which the base constructor sets.
  EXPECT_NE(f.MainPM()->findChild<QAction*>("bfdiv1"), nullptr);
}

TEST(BaseFrame, DisablingGreysEveryText) {
  testing::FakeFrameHost host;
  TStructFrame f(host);
  auto colour = [](QWidget* w) {
    return w->palette().color(QPalette::Active, QPalette::ButtonText);
  };
  f.SetEnabled(false);
  EXPECT_FALSE(f.isEnabled());
  EXPECT_FALSE(f.NameGB()->isEnabled());
  // Only the Active ButtonText is checked, though SetTextColour sets all three groups;
  // findChildren also includes nested widgets such as the grid and buttons.
  for (QWidget* w : f.findChildren<QWidget*>()) EXPECT_EQ(colour(w), QColor(0x80, 0x80, 0x80));
  f.SetEnabled(true);
  EXPECT_TRUE(f.isEnabled());
  for (QWidget* w : f.findChildren<QWidget*>()) EXPECT_EQ(colour(w), QColor(Qt::black));
}

TEST(BaseFrame, DraggingTheGroupBoxEdgesResizesTheFrame) {
  FrameRig rig;
  TRegisterTableFrame& f = rig.Load(PressureSetup());
  f.show();
  QWidget* box = f.NameGB();
  struct Case {
    QPoint at;
    Qt::CursorShape cursor;
    QSize after;  // after a drag by (+30, +40)
  };
  // On a 550×92 box, y=91 is the bottom edge (vertical resize only), x=549 the right edge
  // (horizontal only) and (548, 90) the corner (both). An interior point shows the arrow and
  // resizes nothing.
  const Case cases[] = {
      {{100, 91}, Qt::SplitVCursor, {550, 132}},
      {{549, 40}, Qt::SizeHorCursor, {580, 92}},
      {{548, 90}, Qt::SizeFDiagCursor, {580, 132}},
      {{100, 40}, Qt::ArrowCursor, {550, 92}},
  };
  // Each case starts again at 550×92, so the sizes are independent. ArrangeFrames must run exactly
  // when the size changed.
  for (const Case& c : cases) {
    f.resize(550, 92);
    const int arranged = rig.host.Arranged;
    QTest::mouseMove(box, c.at);
    EXPECT_EQ(box->cursor().shape(), c.cursor);
    QTest::mousePress(box, Qt::LeftButton, {}, c.at);
    QTest::mouseMove(box, c.at + QPoint(30, 40));
    QTest::mouseRelease(box, Qt::LeftButton, {}, c.at + QPoint(30, 40));
    EXPECT_EQ(f.size(), c.after);
    EXPECT_EQ(rig.host.Arranged > arranged, c.after != QSize(550, 92));
  }
  // The table keeps its distance to the edges.
  f.resize(800, 300);
  // The table keeps an 8-pixel margin; QRect::right() is left+width-1, so the edge is at 800-8-1 =
  // 791.
  EXPECT_EQ(f.Grid()->geometry().right(), 800 - 8 - 1);
  EXPECT_EQ(f.Grid()->geometry().bottom(), 300 - 8 - 1);
}

TEST(BaseFrame, LinkParametersGoToTheServerOnceAndOnlyWhenChanged) {
  FrameRig rig;
  TRegisterTableFrame& f = rig.Load(PressureSetup());
  rig.host.Address = 7;
  rig.host.Retries = 3;
  rig.host.Delay = 900;
  rig.server.calls.clear();
  // On the first read all three values differ from the defaults: one M2.SetProps for address and
  // retries, then T1.SetProps for the delay, then the request itself.
  f.ReadClick();
  EXPECT_EQ(rig.master.DeviceAddress(), 7);
  EXPECT_EQ(rig.master.Retries(), 3);
  EXPECT_EQ(rig.link.AnswerDelay(), 900);
  EXPECT_EQ(rig.server.calls,
            (std::vector<std::string>{"M2.SetProps", "T1.SetProps", "M2.AddTask"}));
  EXPECT_EQ(rig.host.Remembered, (std::array<std::int32_t, 3>{7, 3, 900}));
  // The first request is answered before the second read is issued.
  rig.Answer(f.QueryID(), 1);
  rig.server.calls.clear();
  f.ReadClick();
  // Nothing differs from what was already sent, so only the task goes out.
  EXPECT_EQ(rig.server.calls, std::vector<std::string>{"M2.AddTask"});
}

// --- links -----------------------------------------------------------------------------------

struct Sources : ILinkSources {
  // Form 0 has two frames and form 1 has none, which lets the cases hit both missing-form and
  // missing-frame paths.
  QObject project, form0, form1, frame00, frame01;
  QObject* ProjectWindow() const override { return const_cast<QObject*>(&project); }
  QObject* FormAt(std::int32_t w) const override {
    return const_cast<QObject*>(w == 0 ? &form0 : w == 1 ? &form1 : nullptr);
  }
  QObject* FrameAt(std::int32_t w, std::int32_t f) const override {
    if (w != 0) return nullptr;
    return const_cast<QObject*>(f == 0 ? &frame00 : f == 1 ? &frame01 : nullptr);
  }
};

TEST(Link, StoredReferencesResolveOrLeaveTheLinkUnbound) {
  Sources s;
  struct Case {
    const char* name;
    std::int32_t index;
    TSourceRef ref;
    QObject* source;
  };
  // {-1, -1} names the project window, {w, -1} a work form and {w, f} a frame. Any miss, or an
  // unbound index, leaves Index at -1 and no address.
  const Case cases[] = {
      {"the project window", 3, {-1, -1}, &s.project},
      {"a work form", 2, {1, -1}, &s.form1},
      {"a frame", 4, {0, 1}, &s.frame01},
      {"a missing form", 2, {5, -1}, nullptr},
      {"a frame of a form without frames", 2, {1, 0}, nullptr},
      {"a missing frame", 2, {0, 9}, nullptr},
      {"a negative form", 2, {-7, 0}, nullptr},
      {"an unbound index", -1, {0, 1}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLink link;
    link.Index = c.index;
    EXPECT_EQ(ResolveLink(link, c.ref, s), c.source != nullptr);
    EXPECT_EQ(link.WinAddr(), c.source);
    EXPECT_EQ(link.Bound(), c.source != nullptr);
    if (!c.source) {
      EXPECT_EQ(link.Index, -1);
    }
  }
}

// Assign copies the type, index, caption and source. Dropping the frame clears the address in the
// copy as well as in the original.
TEST(Link, AssignCopiesAndAFreedSourceLeavesNoAddress) {
  FrameRig rig;
  TLink a;
  a.SelfCompType = ctLabel;
  a.Index = 4;
  a.Caption = "Давление";
  a.SetWinAddr(&rig.Load(PressureSetup()));
  TLink b;
  // A new link starts with this default caption.
  EXPECT_EQ(b.Caption, "Связь");
  b.Assign(a);
  EXPECT_EQ(b.SelfCompType, ctLabel);
  EXPECT_EQ(b.Index, 4);
  EXPECT_EQ(b.Caption, "Давление");
  ASSERT_NE(b.Source(), nullptr);
  EXPECT_EQ(&b.Source()->EventSender(), &rig.frames[0]->EventSender());
  rig.Drop(*rig.frames[0]);
  EXPECT_EQ(b.WinAddr(), nullptr);
  EXPECT_FALSE(b.Bound());
}

}  // namespace
}  // namespace tarvo::viewer
