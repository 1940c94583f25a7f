/*
 * Tests TMountForm, the window that holds a project's forms, through the fakes of MountFormFakes.
 * A ChannelProbe attached to the form's event sender sends indexed requests and records every
 * answer the form sends back. The fake shell records its calls and connection state, and its
 * scripted dialogs return queued answers and log the texts they were shown. The tests cover
 * request answers, open and close with their notifications, requests made during a load, docking,
 * deletion, the recent-file list and arrangement.
 */
#include "viewer/project/MountForm.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>

#include <string>

#include "viewer/project/MountFormFakes.h"
#include "viewer/project/forms/Messages.h"
#include "viewer/project/forms/VisionForm.h"

namespace tarvo::viewer {
namespace {

using testing::ChannelProbe;
using testing::MountTest;
using testing::SentRecord;
using testing::TestFrame;

// Builds the entry the fake shell logs when it runs an action: "exec:" plus the enum's integer
// value, so expected call lists can name the actions.
std::string Exec(TShellAction a) {
  return "exec:" + std::to_string(static_cast<int>(a));
}

// Delivers posted messages such as kMsgLinkNotify and kMsgNoCarrier, so their effects can be
// checked right after.
void Pump() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class MountFormTest : public MountTest {};

// Kind 3 asks for a state. With no forms, indices 4, 5, 6 and 9 answer the defaults 1, 100, 10 and
// 5000. Once forms exist, the same indices answer the first added work form's values.
TEST_F(MountFormTest, StateRequestsAnswerFromTheShellAndTheFirstWorkForm) {
  ChannelProbe probe(Mount->EventSender());
  Shell.IsConnected = true;
  // Index 0 answers with two records, and index 10 answers nothing at all.
  const std::vector<std::pair<std::int32_t, std::vector<SentRecord>>> withoutForms = {
      {0, {{0, 0, "True"}, {0, 16, "True"}}},
      {1, {{1, 0, "True"}}},
      {2, {{2, 2, "Канал связи закрыт"}}},
      {3, {{3, 2, "OK"}}},
      {4, {{4, 2, "1"}}},
      {5, {{5, 2, "100"}}},
      {6, {{6, 2, "10"}}},
      {7, {{7, 0, "False"}}},
      {8, {{8, 0, "True"}}},
      {9, {{9, 2, "5000"}}},
      {10, {}},
  };
  for (const auto& [index, answer] : withoutForms) {
    // Cleared for each index, so every answer is compared on its own.
    probe.Sent.clear();
    probe.Ask(index, 3);
    EXPECT_EQ(probe.Sent, answer) << "index " << index;
  }

  TWorkForm& first = AddWorkForm(false);
  // The second form gets a different address (99), so the expected 12 proves that only the first
  // form is read.
  AddWorkForm(false).SetMBAddr(99);
  first.SetMBAddr(12);
  first.SetResponceTime(700);
  first.SetRetry(4);
  first.SetPeriod(1500);
  const std::vector<std::pair<std::int32_t, SentRecord>> withForms = {
      {4, {4, 2, "12"}}, {5, {5, 2, "700"}}, {6, {6, 2, "4"}}, {9, {9, 2, "1500"}}};
  for (const auto& [index, answer] : withForms) {
    probe.Sent.clear();
    probe.Ask(index, 3);
    EXPECT_EQ(probe.Sent, std::vector<SentRecord>{answer}) << "index " << index;
  }
}

// Kind 1 is a click. Of the twelve indices from -1 to 10, only four run a shell action, and they
// run in the order listed.
TEST_F(MountFormTest, ClicksRunTheShellsActions) {
  ChannelProbe probe(Mount->EventSender());
  for (std::int32_t index = -1; index <= 10; ++index) probe.Ask(index, 1);
  EXPECT_EQ(Shell.Calls, (std::vector<std::string>{
                             Exec(TShellAction::SetConnect), Exec(TShellAction::ConnProp),
                             Exec(TShellAction::SaveConfig), Exec(TShellAction::LoadConfig)}));
}

// Kind 2 sets a value. Each accepted value reaches both work forms, whatever flag they were added
// with, and strings and integers are both taken.
TEST_F(MountFormTest, SetValuesReachEveryWorkFormAndBadValuesAreIgnored) {
  TWorkForm& a = AddWorkForm(false);
  TWorkForm& b = AddWorkForm(true);
  ChannelProbe probe(Mount->EventSender());
  probe.Ask(4, 2, Variant("17"));
  probe.Ask(5, 2, Variant("800"));
  probe.Ask(6, 2, Variant(std::int32_t{7}));
  probe.Ask(9, 2, Variant("3000"));
  for (TWorkForm* wf : {&a, &b}) {
    EXPECT_EQ(wf->MBAddr(), 17);
    EXPECT_EQ(wf->ResponceTime(), 800);
    EXPECT_EQ(wf->Retry(), 7);
    EXPECT_EQ(wf->Period(), 3000);
  }
  // Not a number, or no device address: nothing changes and nothing escapes.
  for (const Variant& bad : {Variant("abc"), Variant("256"), Variant("-1"), Variant("70000"),
                             Variant(std::int32_t{1000}), Variant()}) {
    probe.Ask(4, 2, bad);
    EXPECT_EQ(a.MBAddr(), 17) << bad.ToString();
    EXPECT_EQ(b.MBAddr(), 17) << bad.ToString();
  }
  // Both 255 and 0 are accepted, so the address range is 0 to 255 inclusive.
  probe.Ask(4, 2, Variant("255"));
  EXPECT_EQ(a.MBAddr(), 255);
  probe.Ask(4, 2, Variant("0"));
  EXPECT_EQ(b.MBAddr(), 0);
  // A response time that is not a number leaves the previous 800 in place.
  probe.Ask(5, 2, Variant("x"));
  EXPECT_EQ(a.ResponceTime(), 800);
}

// The expected order is 1 then 0, then 2 and 3, then a final 1. The first 1 comes from the close
// inside OpenProject and the 0 from the finished open. The two posted link messages, 0 and 1, give
// 2 and 3, and the last 1 comes from the close.
TEST_F(MountFormTest, NotificationsAroundOpenAndClose) {
  AddWorkForm();
  const std::string first = SaveAndOpen("first.vpr");
  const std::string second = Shell.Path("second.vpr");
  ASSERT_TRUE(Mount->SaveProject(second));
  ChannelProbe probe(Mount->EventSender());

  ASSERT_TRUE(Mount->OpenProject(second));
  PostMessage(Mount.get(), kMsgLinkNotify, 0);
  PostMessage(Mount.get(), kMsgLinkNotify, 1);
  Pump();
  ASSERT_TRUE(Mount->CloseProject());
  EXPECT_TRUE(Mount->CloseProject());  // no project: nothing to announce
  EXPECT_EQ(probe.Notifications(), (std::vector<int>{1, 0, 2, 3, 1}));
}

// Opening while connected disconnects first, updates the recent list and reads the stored
// connection stream. Because AutoConnect is set, it then connects again, and the close
// disconnects.
TEST_F(MountFormTest, OpeningDisconnectsAndConnectsByOption) {
  AddWorkForm();
  const std::string path = Shell.Path("p.vpr");
  ASSERT_TRUE(Mount->SaveProject(path));
  Shell.IsConnected = true;
  Shell.AutoConnect = true;
  Shell.Calls.clear();
  ASSERT_TRUE(Mount->OpenProject(path));
  EXPECT_EQ(Shell.Calls,
            (std::vector<std::string>{"disconnect", "recent", "connection-stream", "connect"}));
  EXPECT_TRUE(Shell.IsConnected);
  ASSERT_TRUE(Mount->CloseProject());
  EXPECT_FALSE(Shell.IsConnected);
}

// A path that does not exist shows a not-found error and returns false without any dialog.
TEST_F(MountFormTest, MissingFileAndCancelledDialog) {
  const std::string path = Shell.Path("absent.vpr");
  EXPECT_FALSE(Mount->OpenProject(path));
  EXPECT_EQ(Shell.Script.Texts(), std::vector<std::string>{"Файл \"" + path + "\" не найден!"});

  // FileName1 is the newest recent entry. Its parent folder becomes the open dialog's start
  // folder.
  Shell.Ini.WriteString("FileProject", "FileName1", Shell.Path("sub/last.vpr"));
  // A queued nullopt makes the open dialog act as cancelled, so OpenProject returns false.
  Shell.Script.Files.push_back(std::nullopt);
  EXPECT_FALSE(Mount->OpenProject());
  ASSERT_EQ(Shell.Script.FileSpecs.size(), 1u);
  EXPECT_EQ(Shell.Script.FileSpecs[0].Title, "Открытие проекта");
  EXPECT_EQ(Shell.Script.FileSpecs[0].Filter, "Файл данных|*.vpr");
  EXPECT_EQ(Shell.Script.FileSpecs[0].Folder, Shell.Path("sub"));
}

// A lost-carrier message runs SetConnect only while the shell reports a connection; with no link
// it does nothing.
TEST_F(MountFormTest, NoCarrierDisconnectsOnlyAnOpenLink) {
  PostMessage(Mount.get(), kMsgNoCarrier);
  Pump();
  EXPECT_TRUE(Shell.Calls.empty());
  Shell.IsConnected = true;
  PostMessage(Mount.get(), kMsgNoCarrier);
  Pump();
  EXPECT_EQ(Shell.Calls, std::vector<std::string>{Exec(TShellAction::SetConnect)});
}

// Closing a modified project asks once. Yes saves and closes, No closes without saving, and Cancel
// keeps the project, its forms and the modified flag.
TEST_F(MountFormTest, ClosingAModifiedProjectAsks) {
  const struct {
    TMsgResult Answer;
    bool Closed;
    bool Saved;
  } cases[] = {{TMsgResult::Yes, true, true},
               {TMsgResult::No, true, false},
               {TMsgResult::Cancel, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Answer));
    AddWorkForm(true, "до");
    const std::string path = SaveAndOpen("modified.vpr");
    // Changing the frame's text makes a fresh save differ from the file on disk, so comparing file
    // contents shows whether a save happened.
    static_cast<TestFrame&>(*Mount->WorkForms()[0]->Frames()[0]).Text = "после";
    Mount->SetModified(true);
    const std::string before = ReadAll(path);
    Shell.Script.Log.clear();
    Shell.Script.Answers.push_back(c.Answer);
    EXPECT_EQ(Mount->CloseProject(), c.Closed);
    ASSERT_EQ(Shell.Script.Log.size(), 1u);
    EXPECT_EQ(Shell.Script.Log[0].Text, "Сохранить изменения в проекте \"" + path + "\"");
    EXPECT_EQ(ReadAll(path) != before, c.Saved);
    EXPECT_EQ(Mount->ProjectFile().empty(), c.Closed);
    EXPECT_EQ(Mount->Forms().empty(), c.Closed);
    EXPECT_EQ(Mount->Modified(), !c.Closed);
    // In the Cancel case the project is still open, so it is closed with No before the next case
    // starts.
    if (!c.Closed) {
      Shell.Script.Answers.push_back(TMsgResult::No);
      ASSERT_TRUE(Mount->CloseProject());
    }
  }
}

// "Yes" whose save fails must not free the unsaved work: the project stays and the close (and
// with it the program's close) is refused.
TEST_F(MountFormTest, YesWithAFailedSaveKeepsTheProject) {
  AddWorkForm(true, "работа");
  const std::string path = SaveAndOpen("unsaved.vpr");
  const std::string before = ReadAll(path);
  auto& frame = static_cast<TestFrame&>(*Mount->WorkForms()[0]->Frames()[0]);
  // Makes the frame's own save fail, so SaveProject shows the generic write error and leaves the
  // file untouched.
  frame.FailSave = true;
  Mount->SetModified(true);
  Shell.Script.Answers.push_back(TMsgResult::Yes);
  EXPECT_FALSE(Mount->CloseProject());
  EXPECT_EQ(Shell.Script.Texts(), std::vector<std::string>{"Ошибка записи файла " + path});
  EXPECT_EQ(Mount->ProjectFile(), path);
  ASSERT_EQ(Mount->WorkForms().size(), 1u);
  // The same frame object is still in place, which shows the forms were neither freed nor rebuilt.
  EXPECT_EQ(&Mount->WorkForms()[0]->Frames()[0]->EventSender(), &frame.EventSender());
  EXPECT_TRUE(Mount->Modified());
  EXPECT_EQ(ReadAll(path), before);
  // With the failure cleared, a second Yes saves and the close succeeds.
  frame.FailSave = false;
  Shell.Script.Answers.push_back(TMsgResult::Yes);
  EXPECT_TRUE(Mount->CloseProject());
}

TEST_F(MountFormTest, DockingMovesTheFormBetweenPageAndWindow) {
  TWorkForm& a = AddWorkForm(false);
  TWorkForm& b = AddWorkForm(false);
  a.SetCaption("A");
  b.SetCaption("B");
  // The mount window stays hidden while no form is docked; docking the first form shows it.
  EXPECT_FALSE(Mount->isVisible());
  b.show();
  Mount->DockForm(b);
  EXPECT_TRUE(Mount->IsDocked(b));
  EXPECT_FALSE(b.isWindow());
  EXPECT_TRUE(Mount->isVisible());
  EXPECT_TRUE(b.isVisible());
  // The docked form's page is sized to fill the tab page.
  EXPECT_EQ(b.parentWidget()->size(), Mount->MainPC()->currentWidget()->size());
  // A later dock of an earlier form takes its place in project order.
  a.show();
  Mount->DockForm(a);
  ASSERT_EQ(Mount->MainPC()->count(), 2);
  EXPECT_EQ(Mount->MainPC()->tabText(0), "A");
  EXPECT_EQ(Mount->MainPC()->tabText(1), "B");
  // The form docked last becomes the current page, even though it sits at index 0.
  EXPECT_EQ(Mount->MainPC()->currentIndex(), 0);

  // ToggleDock on a docked form takes it out into a visible window of its own and removes its
  // page.
  a.ToggleDock();
  EXPECT_TRUE(a.isWindow());
  EXPECT_TRUE(a.isVisible());
  EXPECT_EQ(Mount->MainPC()->count(), 1);
  EXPECT_TRUE(Mount->isVisible());
  // Undocking the last page hides the mount window again.
  Mount->UndockForm(b);
  EXPECT_EQ(Mount->MainPC()->count(), 0);
  EXPECT_FALSE(Mount->isVisible());
  EXPECT_TRUE(b.isWindow());

  // Activating a docked form selects its page and shows it.
  Mount->DockForm(a);
  Mount->DockForm(b);
  b.hide();
  // Activating a docked form selects its page, shows the form if it was hidden and makes it the
  // active form.
  Mount->ActivateForm(b);
  EXPECT_EQ(Mount->MainPC()->currentWidget(), b.parentWidget());
  EXPECT_TRUE(b.isVisible());
  EXPECT_EQ(Mount->ActiveForm(), &b);
}

// DeleteForm asks first. No keeps both forms and the modified flag, while Yes removes the form and
// its page, hides the emptied window and marks the project modified.
TEST_F(MountFormTest, DeletingAFormAsksFirst) {
  TWorkForm& a = AddWorkForm(true);
  AddWorkForm(false);
  Mount->SetModified(false);
  Shell.Script.Answers = {TMsgResult::No, TMsgResult::Yes};
  EXPECT_FALSE(Mount->DeleteForm(a));
  EXPECT_EQ(Mount->Forms().size(), 2u);
  EXPECT_FALSE(Mount->Modified());
  EXPECT_TRUE(Mount->DeleteForm(a));
  EXPECT_EQ(Mount->Forms().size(), 1u);
  EXPECT_EQ(Mount->MainPC()->count(), 0);
  EXPECT_FALSE(Mount->isVisible());
  EXPECT_TRUE(Mount->Modified());
  EXPECT_EQ(Shell.Script.Log.size(), 2u);
  EXPECT_EQ(Shell.Script.Log[0].Text, "Вы уверены?");
}

// Requests that arrive while a project loads (the load lets pending events through) wait for
// the end of the load, so none of them frees the forms the loader walks.
TEST_F(MountFormTest, RequestsDuringALoadRunAfterIt) {
  AddWorkForm(true, "a");
  AddWorkForm(true, "b");
  const std::string first = Shell.Path("first.vpr");
  ASSERT_TRUE(Mount->SaveProject(first));
  ASSERT_TRUE(Mount->CloseProject());

  ChannelProbe probe(Mount->EventSender());
  int loads = 0;
  // Runs for each form the loader reads. Only the first call acts: it posts a link message, asks
  // for a deferred close and sends a set and a click. The direct close returns false because it is
  // deferred until the load ends.
  TestFrame::OnLoad = [&] {
    if (++loads != 1) return;
    EXPECT_TRUE(Mount->Loading());
    PostMessage(Mount.get(), kMsgLinkNotify, 0);
    Mount->CloseProjectLater();
    probe.Ask(4, 2, Variant("33"));
    probe.Ask(0, 1);
    EXPECT_FALSE(Mount->CloseProject());
  };
  ASSERT_TRUE(Mount->OpenProject(first));
  // Both forms were read in full; then the requests ran in the order they came: the two that
  // were raised at once, the direct close, then the posted ones.
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(probe.Sent,
            (std::vector<SentRecord>{
                {-1, 12, "0"}, {4, 2, "33"}, {4, 2, "33"}, {-1, 12, "1"}, {-1, 12, "2"}}));
  // The deferred click on index 0 ran SetConnect after the load.
  EXPECT_EQ(Shell.Calls.back(), Exec(TShellAction::SetConnect));
  // The deferred close ran once the open finished, so no project remains.
  EXPECT_TRUE(Mount->ProjectFile().empty());
  EXPECT_TRUE(Mount->Forms().empty());
  EXPECT_FALSE(Mount->Loading());
  // The posted link message is delivered only now and gives notification 2. The 0 came from the
  // open and the 1 from the deferred close.
  Pump();
  EXPECT_EQ(probe.Notifications(), (std::vector<int>{0, 1, 2}));
}

// An open requested during a load returns false and runs after the load. It then closes the first
// project and loads the second, while the outer open still returns true.
TEST_F(MountFormTest, ASecondOpenDuringALoadRunsAfterIt) {
  AddWorkForm(true, "первый");
  const std::string first = Shell.Path("first.vpr");
  ASSERT_TRUE(Mount->SaveProject(first));
  ASSERT_TRUE(Mount->CloseProject());
  AddWorkForm(true, "второй");
  const std::string second = Shell.Path("second.vpr");
  ASSERT_TRUE(Mount->SaveProject(second));
  ASSERT_TRUE(Mount->CloseProject());

  bool asked = false;
  TestFrame::OnLoad = [&] {
    // std::exchange lets only the first form load trigger the nested open.
    if (std::exchange(asked, true)) return;
    EXPECT_FALSE(Mount->OpenProject(second));
  };
  EXPECT_TRUE(Mount->OpenProject(first));
  EXPECT_EQ(Mount->ProjectFile(), second);
  ASSERT_EQ(Mount->WorkForms().size(), 1u);
  EXPECT_EQ(static_cast<TestFrame&>(*Mount->WorkForms()[0]->Frames()[0]).Text, "второй");
  EXPECT_FALSE(Mount->Loading());
}

// The recent list is FileName1 to FileName4, newest first. A fifth path drops the oldest, and
// re-setting an existing path moves it to the front without making a duplicate. An empty path
// leaves the list alone but clears the main caption.
TEST_F(MountFormTest, RecentListKeepsFourNewestFirst) {
  auto recent = [&] {
    std::vector<std::string> out;
    for (int n = 1; n <= 4; ++n)
      out.push_back(Shell.Ini.ReadString("FileProject", "FileName" + std::to_string(n), ""));
    return out;
  };
  for (const char* p : {"1", "2", "3", "4", "5"}) Mount->SetProjectFile(p);
  EXPECT_EQ(recent(), (std::vector<std::string>{"5", "4", "3", "2"}));
  Mount->SetProjectFile("4");
  EXPECT_EQ(recent(), (std::vector<std::string>{"4", "5", "3", "2"}));
  Mount->SetProjectFile("4");
  EXPECT_EQ(recent(), (std::vector<std::string>{"4", "5", "3", "2"}));
  Mount->SetProjectFile("");
  EXPECT_EQ(recent(), (std::vector<std::string>{"4", "5", "3", "2"}));
  EXPECT_EQ(Shell.MainCaption, "");
}

TEST_F(MountFormTest, ArrangingTakesVisibleFreeGraphAndVisualForms) {
  // Nothing to arrange: no form, a work form, a hidden visual form.
  for (TArrangeMode mode :
       {TArrangeMode::Cascade, TArrangeMode::Vertical, TArrangeMode::Horizontal})
    Mount->ArrangeForms(mode);
  // A shown work form is not arranged.
  AddWorkForm(false).show();
  // A hidden vision form is also skipped and keeps its geometry.
  TBaseForm* hidden = Mount->NewForm(kVisionFormKind);
  ASSERT_NE(hidden, nullptr);
  hidden->setGeometry(1, 2, 30, 40);
  for (TArrangeMode mode : {TArrangeMode::Vertical, TArrangeMode::Horizontal})
    Mount->ArrangeForms(mode);
  EXPECT_EQ(hidden->geometry(), QRect(1, 2, 30, 40));

  // Forms are placed from the main rectangle's left edge (10) and lower edge (0 + 50) to the
  // screen's right and bottom.
  Shell.MainRect = QRect(10, 0, 600, 50);
  TBaseForm* v1 = Mount->NewForm(kVisionFormKind);
  TBaseForm* v2 = Mount->NewForm(kVisionFormKind);
  v1->show();
  v2->show();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  Mount->ArrangeForms(TArrangeMode::Vertical);
  // For example, a 1920-wide screen gives two columns of (1920 - 10) / 2 = 955 pixels each.
  const int w = (screen.width() - 10) / 2;
  EXPECT_EQ(v1->geometry(), QRect(10, 50, w, screen.height() - 50));
  EXPECT_EQ(v2->geometry(), QRect(10 + w, 50, w, screen.height() - 50));
  Mount->ArrangeForms(TArrangeMode::Horizontal);
  const int h = (screen.height() - 50) / 2;
  EXPECT_EQ(v1->geometry(), QRect(10, 50, screen.width() - 10, h));
  EXPECT_EQ(v2->geometry(), QRect(10, 50 + h, screen.width() - 10, h));
  // Cascade starts at (10, 50) and steps 20 pixels right and down for each form; the last form
  // placed becomes active.
  Mount->ArrangeForms(TArrangeMode::Cascade);
  EXPECT_EQ(v1->pos(), QPoint(10, 50));
  EXPECT_EQ(v2->pos(), QPoint(30, 70));
  EXPECT_EQ(Mount->ActiveForm(), v2);
}

// Closing the window asks whether to close the project. Cancel keeps both the project and the
// window, while OK closes only the project.
TEST_F(MountFormTest, ClosingTheWindowClosesOnlyTheProject) {
  AddWorkForm();
  SaveAndOpen("p.vpr");
  ASSERT_TRUE(Mount->isVisible());
  Shell.Script.Answers = {TMsgResult::Cancel, TMsgResult::OK};
  Mount->close();
  EXPECT_FALSE(Mount->ProjectFile().empty());
  EXPECT_TRUE(Mount->isVisible());
  Mount->close();
  EXPECT_TRUE(Mount->ProjectFile().empty());
  EXPECT_EQ(Shell.Script.Log[0].Text, "Закрыть проект?");
  EXPECT_EQ(Shell.Script.Log.size(), 2u);
}

}  // namespace
}  // namespace tarvo::viewer
