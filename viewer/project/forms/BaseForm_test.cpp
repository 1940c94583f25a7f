// What every form shares: docking, showing, activation, close requests, the settings template,
// and the form factory.

#include "viewer/project/forms/BaseForm.h"

#include <gtest/gtest.h>

#include <limits>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include "viewer/model/DocStream.h"
#include "viewer/project/forms/FormFactory.h"
#include "viewer/project/forms/VisionForm.h"
#include "viewer/project/forms/WorkForm.h"
#include "viewer/project/forms/testing/FakeFormHost.h"

namespace tarvo::viewer {
namespace {

using testing::FakeFormHost;

// Kinds 0 and 2 produce a work form and a vision form; 1, 3, 128 and 255 all yield null, including
// kind 1, which BaseForm.h names kGraphFormKind.
TEST(FormFactory, CreatesTheFormOfAStoredKind) {
  FakeFormHost host;
  auto work = CreateForm(0, host);
  ASSERT_NE(dynamic_cast<TWorkForm*>(work.get()), nullptr);
  auto vision = CreateForm(2, host);
  ASSERT_NE(dynamic_cast<TVisionForm*>(vision.get()), nullptr);
  EXPECT_EQ(vision->Caption(), "Визуальная форма");
  EXPECT_EQ(vision->FormKind(), kVisionFormKind);
  EXPECT_STREQ(vision->SettingsSection(), "TVisionForm");
  EXPECT_STREQ(work->SettingsSection(), "TWorkForm");
  for (std::uint8_t kind : {1, 3, 128, 255}) EXPECT_EQ(CreateForm(kind, host), nullptr) << kind;
}

// The caption only follows the docking when aboutToShow is emitted, so the test emits it before
// each read of the text. The fake host counts exactly one dock and one undock.
TEST(BaseForm, MoveWindowItemNamesTheOtherPlaceAndMovesThere) {
  FakeFormHost host;
  TWorkForm form(host);
  QAction* item = form.MoveWindowM();
  ASSERT_NE(form.findChild<QMenu*>("MainPUM"), nullptr);
  emit form.MainPUM()->aboutToShow();
  EXPECT_EQ(item->text(), "В виде закладки");
  item->trigger();
  EXPECT_TRUE(form.Docked());
  emit form.MainPUM()->aboutToShow();
  EXPECT_EQ(item->text(), "В виде окна");
  item->trigger();
  EXPECT_FALSE(form.Docked());
  EXPECT_EQ(host.DockCalls, 1);
  EXPECT_EQ(host.UndockCalls, 1);
}

TEST(BaseForm, ShowingADockedFormShowsItsPage) {
  FakeFormHost host;
  TWorkForm form(host);
  // A free form being shown asks the host for no page.
  form.ShowForm();
  EXPECT_TRUE(host.PagesShown.empty());
  form.SetFormVisible(false);
  // The form is docked while hidden; showing it again must then ask for its page exactly once.
  form.ToggleDock();
  form.SetFormVisible(true);
  EXPECT_EQ(host.PagesShown, (std::vector<TBaseForm*>{&form}));
  form.close();
}

// The vision form is a window, so its activation reaches the host. A form placed on a parent
// widget is not a window, so the second event is not forwarded and the list stays at one entry.
TEST(BaseForm, ActivationGoesToTheProjectWindow) {
  FakeFormHost host;
  TVisionForm form(host);
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(&form, &activate);
  EXPECT_EQ(host.Activated, (std::vector<TBaseForm*>{&form}));

  // On a page, the project window's activation reaches every page's form at once.
  QWidget page;
  TWorkForm docked(host, &page);
  QCoreApplication::sendEvent(&docked, &activate);
  EXPECT_EQ(host.Activated, (std::vector<TBaseForm*>{&form}));
}

TEST(BaseForm, ShowingBringsAFormBackFromBeyondTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const int w = screen.width(), h = screen.height();
  // Cases: x past the screen width goes to 100, y past the height goes to 100, and both together
  // go to (100, 100). A corner just inside the screen, or at a negative x, is left alone.
  const std::pair<QPoint, QPoint> cases[] = {
      {{w + 50, 40}, {100, 40}},    {{40, h + 50}, {40, 100}},
      {{w + 1, h + 1}, {100, 100}}, {{w - 10, h - 10}, {w - 10, h - 10}},
      {{-30, 20}, {-30, 20}},
  };
  for (const auto& [at, expected] : cases) {
    FakeFormHost host;
    TWorkForm form(host);
    form.resize(200, 100);
    form.move(at);
    form.show();
    EXPECT_EQ(form.pos(), expected) << at.x() << "," << at.y();
    form.hide();
  }
}

TEST(BaseForm, CloseRequestsNeverCloseAForm) {
  FakeFormHost host;
  TWorkForm work(host);
  work.show();
  // The base CloseRequested does nothing, so the refused close records no request on the host.
  EXPECT_FALSE(work.close());  // and asks nothing: the scripted dialogs fail on a question
  EXPECT_TRUE(work.isVisible());
  EXPECT_EQ(host.CloseRequests, 0);
}

TEST(VisionForm, CloseRequestAsksAndClosesTheProjectOnlyAfterItsHandler) {
  FakeFormHost host;
  auto form = std::make_unique<TVisionForm>(host);
  form->show();
  // Cancel answers the first question and OK the second: only the second close reaches the host,
  // and the form stays visible because the close event is still ignored.
  host.Boxes.Answers = {TMsgResult::Cancel, TMsgResult::OK};
  EXPECT_FALSE(form->close());
  EXPECT_EQ(host.CloseRequests, 0);
  EXPECT_FALSE(form->close());
  // The form is whole and open when its handler returns; the host closes the project later.
  EXPECT_EQ(host.CloseRequests, 1);
  EXPECT_TRUE(form->isVisible());
  ASSERT_EQ(host.Boxes.Log.size(), 2u);
  EXPECT_EQ(host.Boxes.Log[0].Text, "Закрыть проект?");
  EXPECT_EQ(host.Boxes.Log[1].Text, "Закрыть проект?");
}

TEST(VisionForm, AStoredOneReadsItsHeadAndThenRefuses) {
  FakeFormHost host;
  TVisionForm form(host);
  form.SetCaption("Пульт");
  form.SetNormalRect(QRect(1, 2, 300, 400));
  TDocStream out;
  form.SaveToStream(out);
  // The kind byte is read by hand, as the loader does before it creates the form.
  TDocStream in(out.Bytes());
  ASSERT_EQ(in.ReadByte(), kVisionFormKind);
  TVisionForm back(host);
  // The head is read in full before the refusal, so the caption and rectangle are already set on
  // the form that throws.
  EXPECT_THROW(back.LoadFromStream(in), EVisionFormUnsupported);
  EXPECT_EQ(back.Caption(), "Пульт");
  EXPECT_EQ(back.NormalRect(), QRect(1, 2, 300, 400));
}

TEST(BaseForm, HeadDocksAndMaximisesAsStored) {
  struct Case {
    std::uint8_t docked, notMaximised;
    bool expectDocked, expectMaximised;
  };
  // A docked head ignores the not-maximised byte, so {1,0} stays unmaximised; an undocked head
  // maximises only when that byte is 0.
  for (const Case& c : {Case{1, 1, true, false}, Case{1, 0, true, false}, Case{0, 0, false, true},
                        Case{0, 1, false, false}}) {
    FakeFormHost host;
    TWorkForm form(host);
    TDocStream head;
    head.WriteString("WF");
    for (std::int32_t v : {5, 6, 300, 200}) head.WriteInteger(v);
    head.WriteByte(c.docked);
    head.WriteByte(c.notMaximised);
    head.WriteByte(1);
    head.WriteByte(kStyleStayOnTop);
    TDocStream in(head.Bytes());
    // The qualified call reads only the base head, without TWorkForm's own part, which this stream
    // does not hold.
    form.TBaseForm::LoadFromStream(in);
    EXPECT_EQ(form.Docked(), c.expectDocked) << int(c.docked) << int(c.notMaximised);
    EXPECT_EQ(form.isMaximized(), c.expectMaximised) << int(c.docked) << int(c.notMaximised);
    EXPECT_EQ(form.WindowStyle(), kStyleStayOnTop);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  }
}

// Any four integers may stand in a file; the rectangle must come out as one a window system can
// show (Qt computes its edges in int, so the raw values overflowed).
TEST(BaseForm, StoredPlacementsAreKeptWithinTheScreenRange) {
  struct Case {
    std::int32_t left, top, width, height;
    QRect expected;
  };
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // In-range values are kept. kMax-5 and kMax both become 32767. kMin becomes -32767, and a width
  // of -1 becomes 0. The large pair is bounded the same way as kMax.
  for (const Case& c : {Case{5, 6, 300, 200, QRect(5, 6, 300, 200)},
                        Case{kMax - 5, 10, kMax, 100, QRect(32767, 10, 32767, 100)},
                        Case{kMin, kMin, -1, kMin, QRect(-32767, -32767, 0, 0)},
                        Case{1358954496, 0, 1734633815, 50, QRect(32767, 0, 32767, 50)}}) {
    FakeFormHost host;
    TWorkForm form(host);
    TDocStream head;
    head.WriteString("WF");
    for (std::int32_t v : {c.left, c.top, c.width, c.height}) head.WriteInteger(v);
    // The bytes mean: undocked, not maximised, visible, normal style.
    for (std::uint8_t b : {0, 1, 1, 0}) head.WriteByte(b);
    TDocStream in(head.Bytes());
    form.TBaseForm::LoadFromStream(in);
    EXPECT_EQ(form.NormalRect(), c.expected) << c.left << " " << c.width;
    // The settings template goes the same way.
    TWorkForm fromIni(host);
    // The same four values are written under the keys LoadSettings reads, so both paths must bound
    // them alike.
    host.Settings().WriteInteger("TWorkForm", "Left", c.left);
    host.Settings().WriteInteger("TWorkForm", "Top", c.top);
    host.Settings().WriteInteger("TWorkForm", "Width", c.width);
    host.Settings().WriteInteger("TWorkForm", "Height", c.height);
    fromIni.LoadSettings(host.Settings());
    EXPECT_EQ(fromIni.NormalRect(), c.expected) << c.left << " " << c.width;
  }
}

TEST(BaseForm, SettingsTemplateRoundTripsAndHasDefaults) {
  FakeFormHost host;
  IniFile& ini = host.Settings();
  {
    TWorkForm fresh(host);
    // With an empty settings file, every value comes from the defaults the test expects: address
    // 1, 10 retries, 500 and 5000.
    fresh.LoadSettings(ini);
    EXPECT_EQ(fresh.MBAddr(), 1);
    EXPECT_EQ(fresh.Retry(), 10);
    EXPECT_EQ(fresh.ResponceTime(), 500);
    EXPECT_EQ(fresh.Period(), 5000);
    EXPECT_FALSE(fresh.Docked());
    EXPECT_FALSE(fresh.isMaximized());
  }
  {
    TWorkForm form(host);
    form.SetNormalRect(QRect(11, 22, 333, 244));
    form.SetMBAddr(9);
    form.SetRetry(4);
    form.SetResponceTime(900);
    form.SetPeriod(1500);
    form.ToggleDock();
    form.SaveSettings(ini);
    host.Docked.erase(&form);  // the project window undocks a form before it frees it
  }
  // Dock is saved true, and WindowState true records that the form was not maximised.
  EXPECT_TRUE(ini.ReadBool("TWorkForm", "Dock", false));
  EXPECT_TRUE(ini.ReadBool("TWorkForm", "WindowState", false));
  TWorkForm back(host);
  back.LoadSettings(ini);
  EXPECT_EQ(back.NormalRect(), QRect(11, 22, 333, 244));
  EXPECT_TRUE(back.Docked());
  EXPECT_EQ(back.MBAddr(), 9);
  EXPECT_EQ(back.Retry(), 4);
  EXPECT_EQ(back.ResponceTime(), 900);
  EXPECT_EQ(back.Period(), 1500);

  // An undocked form takes the window state; an address beyond eight bits is not taken.
  ini.WriteBool("TWorkForm", "Dock", false);
  ini.WriteBool("TWorkForm", "WindowState", false);
  // An address of 256 is refused and the default of 1 is kept.
  ini.WriteInteger("TWorkForm", "MBAddr", 256);
  TWorkForm maximised(host);
  maximised.LoadSettings(ini);
  EXPECT_FALSE(maximised.Docked());
  EXPECT_TRUE(maximised.isMaximized());
  EXPECT_EQ(maximised.MBAddr(), 1);
}

}  // namespace
}  // namespace tarvo::viewer
