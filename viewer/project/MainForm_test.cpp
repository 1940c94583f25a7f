// The main window and the data module offscreen, against a recording server: answer routing,
// link state changes, the recent projects, action states, the status bar, the held height, the
// settings commands and the program's end.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

#include <filesystem>
#include <fstream>

#include "server/core/Definitions.h"
#include "viewer/client/testing/PumpUntil.h"
#include "viewer/project/forms/Messages.h"
#include "viewer/project/forms/OptionDlg.h"

#include "viewer/project/testing/MainShellTest.h"

namespace tarvo::viewer {
namespace {

using testing::LinkNotes;
using testing::MainShell;
using testing::Only;
using testing::Pump;
using testing::Reply;
using testing::WriteEmptyProject;

namespace fs = std::filesystem;

// Frame a1 claims query 5, a2 claims 7, and b1 claims 7 and 9, so query 7 tests that the earlier
// frame in project order wins.
TEST_F(MainShell, AnAnswerGoesToTheFirstFrameThatClaimsItsQueryInProjectOrder) {
  rig.Create();
  OpenProject();
  TWorkForm& a = rig.AddWorkForm({{"a1", {5}}, {"a2", {7}}});
  rig.AddWorkForm({{"b1", {7, 9}}});
  rig.Mount().SetModified(false);
  OpenLink();

  struct Case {
    std::int32_t qid, result;
    std::vector<std::string> delivered;
  };
  // Query 7 goes only to a2, 9 to b1, and 5 to a1 even with result 17. Query 42 nobody claims, and
  // QID 0 has no one waiting for it.
  for (const Case& c : std::vector<Case>{{7, 0, {"a2 answer 7"}},
                                         {9, 1, {"b1 answer 9"}},
                                         {5, 17, {"a1 answer 5"}},
                                         {42, 0, {}},
                                         {0, 0, {}}}) {
    SCOPED_TRACE(c.qid);
    rig.log.clear();
    // The reply arguments are query id, address, function, value and result, as the a2 checks
    // below confirm with 3 and 4.
    server.lastExchange(Reply(c.qid, 3, 4, Variant("v"), c.result));
    Pump();
    EXPECT_EQ(Only(rig.log, "answer"), c.delivered);
    // Every answer, claimed or not, shows its result text.
    EXPECT_EQ(rig.form->PanelText(3), ResultText(c.result));
    // Each answer also reaches the project as a panel-3 notification carrying the same text.
    EXPECT_EQ(Only(rig.log, "(3,2,"),
              std::vector<std::string>{"(3,2," + ResultText(c.result) + ")"});
  }
  // a2's last delivery was query 7 with result 0, so its fields hold that answer.
  const testing::TLogFrame& a2 = rig.Frame(a, 1);
  EXPECT_EQ(a2.LastAddr, 3);
  EXPECT_EQ(a2.LastFunction, 4);
  EXPECT_EQ(a2.LastResult, 0);
  EXPECT_EQ(a2.LastText, "Команда выполнена успешно");
  EXPECT_EQ(a2.LastValue.ToString(), "v");
  // QID 0 with nobody waiting for a device name: no box, no project change.
  EXPECT_TRUE(rig.dialogs.Log.empty());
  EXPECT_EQ(rig.Mount().ProjectFile(), rig.Path("a.vpr"));
}

// Five projects are opened in turn. The list holds the newest four, so p1 falls off.
TEST_F(MainShell, TheRecentListKeepsFourAndMovesAReopenedFileToTheTop) {
  rig.Create();
  std::vector<std::string> paths;
  for (int i = 1; i <= 5; ++i) paths.push_back(OpenProject("p" + std::to_string(i) + ".vpr"));

  // Reads FileName1 to FileName4 straight from the settings file, newest first.
  auto recent = [&] {
    std::vector<std::string> out;
    IniFile ini = rig.Ini();
    for (int n = 1; n <= 4; ++n)
      out.push_back(ini.ReadString("FileProject", "FileName" + std::to_string(n), ""));
    return out;
  };
  // Each entry reads as "n. file name | full path", the tooltip holding the path.
  auto menu = [&] {
    std::vector<std::string> out;
    for (QAction* a : M("ProjectM")->actions())
      if (a->objectName().startsWith("RecentProject"))
        out.push_back(a->text().toStdString() + " | " + a->toolTip().toStdString());
    return out;
  };
  EXPECT_EQ(recent(), (std::vector<std::string>{paths[4], paths[3], paths[2], paths[1]}));
  EXPECT_EQ(menu(),
            (std::vector<std::string>{"1. p5.vpr | " + paths[4], "2. p4.vpr | " + paths[3],
                                      "3. p3.vpr | " + paths[2], "4. p2.vpr | " + paths[1]}));

  // The second newest comes first; only the one above it moves down.
  ASSERT_TRUE(rig.Mount().OpenProject(paths[3]));
  // Reopening p4 swaps it with p5; p3 and p2 stay where they were.
  EXPECT_EQ(recent(), (std::vector<std::string>{paths[3], paths[4], paths[2], paths[1]}));
  EXPECT_EQ(menu().front(), "1. p4.vpr | " + paths[3]);

  // The entries sit between the library and "Выход", with a separator after them.
  const QList<QAction*> items = M("ProjectM")->actions();
  // The recent entries end right before a separator that comes before ExitA.
  const auto exit = std::find(items.begin(), items.end(), A("ExitA"));
  ASSERT_NE(exit, items.end());
  EXPECT_TRUE((*(exit - 1))->isSeparator());
  EXPECT_EQ((*(exit - 2))->objectName(), "RecentProject4");

  // Choosing an entry opens it (and rebuilds the menu under the entry's own signal).
  QAction* third = nullptr;
  for (QAction* a : M("ProjectM")->actions())
    if (a->objectName() == "RecentProject3") third = a;
  ASSERT_NE(third, nullptr);
  // The third entry is p3. Opening it moves p3 to the top, and the menu is rebuilt while its own
  // action is firing.
  third->trigger();
  Pump();
  EXPECT_EQ(rig.Mount().ProjectFile(), paths[2]);
  EXPECT_EQ(menu().front(), "1. p3.vpr | " + paths[2]);
}

TEST_F(MainShell, ActionStatesFollowTheProjectAndTheTransport) {
  TMainForm& form = rig.Create();
  // Save, close, add-to-library, and the graph and archive menus all follow whether a project is
  // open.
  auto states = [&] {
    return std::vector<bool>{A("SaveProjectA")->isEnabled(), A("CloseProjectA")->isEnabled(),
                             A("AddToLibA")->isEnabled(), M("GraphsM")->isEnabled(),
                             M("ArchivesM")->isEnabled()};
  };
  const std::vector<bool> none(5, false), all(5, true);
  EXPECT_EQ(states(), none);
  const std::string p = OpenProject();
  EXPECT_EQ(states(), all);

  // Whose dialogs come later stay off with a project too; the basic commands are always on.
  for (QAction* a : {A("OpenLibA"), A("SaveConfigA"), A("LoadConfigA"), A("DevSearchA"),
                     A("NewGraphA"), A("OpenGraphA"), A("ExportGraphA"), A("DeleteGraphA"),
                     A("LinkToArchA"), A("CustomGraphFrmtA"), A("CustomArchFrmtA")})
    EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
  for (QAction* a : {A("OpenProjectA"), A("SetConnectA"), A("ConnPropA"), A("MasterProps"),
                     A("MainSettingsA"), A("ExitA")})
    EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();

  // "Добавить текущий" puts the open project into the uncategorised category.
  A("AddToLibA")->trigger();
  // Category 0 is the uncategorised one AddToLibExecute writes to.
  EXPECT_EQ(rig.library->Categories()[0].Projects, std::vector<std::string>{p});

  ASSERT_TRUE(rig.Mount().CloseProject());
  EXPECT_EQ(states(), none);

  // Cancelling the dialling makes sense only on the modem.
  EXPECT_FALSE(A("CancelLastActionA")->isEnabled());
  // UpdateActions is called by hand after each transport change; only the modem transport enables
  // CancelLastActionA.
  rig.dm->MBMaster.SetTransport(&rig.dm->ModemTransport);
  form.UpdateActions();
  EXPECT_TRUE(A("CancelLastActionA")->isEnabled());
  rig.dm->MBMaster.SetTransport(&rig.dm->TrivialFTPTransport);
  form.UpdateActions();
  EXPECT_FALSE(A("CancelLastActionA")->isEnabled());
}

TEST_F(MainShell, TheWindowIsAsHighAsItsMenuAndStatusBar) {
  TMainForm& form = rig.Create();
  form.show();
  Pump();
  // The held height is the menu bar's and the status bar's size hints added together. Tall, tiny
  // and one-pixel-over sizes all snap back to it, while the width is kept.
  const int held = form.menuBar()->sizeHint().height() + form.statusBar()->sizeHint().height();
  for (const QSize& size : {QSize(700, 400), QSize(800, 5), QSize(900, held + 1)}) {
    form.resize(size);
    Pump();
    EXPECT_EQ(form.height(), held);
    EXPECT_EQ(form.width(), size.width());
  }
}

// Panels 1 to 3 have fixed widths of 70, 160 and 300; panel 2 starts with the closed-link text.
TEST_F(MainShell, TheStatusBarShowsModifiedLinkStateAndLastResult) {
  TMainForm& form = rig.Create();
  EXPECT_EQ(form.statusBar()->objectName(), "MainSB");
  EXPECT_EQ(form.Panel(1)->width(), 70);
  EXPECT_EQ(form.Panel(2)->width(), 160);
  EXPECT_EQ(form.Panel(3)->width(), 300);
  EXPECT_EQ(form.PanelText(2), "Канал связи закрыт");
  EXPECT_EQ(form.PanelText(1), "");

  OpenProject();
  rig.Mount().SetModified(true);
  EXPECT_EQ(form.PanelText(1), "Изменено");
  rig.Mount().SetModified(false);
  EXPECT_EQ(form.PanelText(1), "");

  OpenLink();
  EXPECT_EQ(form.PanelText(2), "Канал связи открыт");
  // Result 12 has its own text; result 17 has none, so the panel is emptied.
  server.lastExchange(Reply(3, 1, 3, Variant(), 12));
  EXPECT_EQ(form.PanelText(3), "Не совпадает адрес ModBus");
  // A code without a text clears the panel.
  server.lastExchange(Reply(3, 1, 3, Variant(), 17));
  EXPECT_EQ(form.PanelText(3), "");
}

// The frame is refreshed first, then the project hears the panel-2 text and (-1,12,2) or
// (-1,12,3).
TEST_F(MainShell, ConnectAndDisconnectRefreshTheFramesThenNotifyTheProject) {
  TMainForm& form = rig.Create();
  OpenProject();
  rig.AddWorkForm({{"f", {3}}});
  rig.Mount().SetModified(false);
  Pump();

  rig.log.clear();
  A("SetConnectA")->trigger();
  EXPECT_EQ(server.Count(".Connect"), 1);
  // The connect command only asks the server; Connected stays false until the state report
  // arrives.
  EXPECT_FALSE(rig.dm->Connected());  // until the server reports the link open
  server.lastState(3, 1, 4);
  Pump();
  EXPECT_TRUE(rig.dm->Connected());
  EXPECT_TRUE(rig.dm->ConnectionEventSeen());
  EXPECT_EQ(form.ConnectImage(), kImageLinkOpen);
  ASSERT_FALSE(rig.log.empty());
  EXPECT_EQ(rig.log.front(), "f update");
  EXPECT_EQ(Only(rig.log, "("),
            (std::vector<std::string>{"(2,2,Канал связи открыт)", "(-1,12,2)"}));

  rig.log.clear();
  A("SetConnectA")->trigger();
  Pump();
  EXPECT_FALSE(rig.dm->Connected());
  EXPECT_EQ(form.ConnectImage(), kImageLinkClosed);
  EXPECT_EQ(form.PanelText(2), "Канал связи закрыт");
  ASSERT_FALSE(rig.log.empty());
  EXPECT_EQ(rig.log.front(), "f update");
  EXPECT_EQ(Only(rig.log, "("),
            (std::vector<std::string>{"(2,2,Канал связи закрыт)", "(-1,12,3)"}));
}

// The modem's dialling state, 6 in the report, shows its progress text in panel 3.
TEST_F(MainShell, ModemProgressGoesToTheStatusAndNoCarrierClosesTheLink) {
  TMainForm& form = rig.Create();
  OpenProject();
  rig.dm->MBMaster.SetTransport(&rig.dm->ModemTransport);
  rig.dm->ModemTransport.SetLiveChannel(true);
  server.lastState(3, 6, -1);
  EXPECT_EQ(form.PanelText(3), "Набор номера...");
  server.lastState(6, 1, 4);
  Pump();
  ASSERT_TRUE(rig.dm->Connected());

  rig.log.clear();
  // The no-carrier report shows its text and notifies the project; the close itself waits for the
  // posted message.
  server.lastState(1, 8, 4);
  EXPECT_EQ(form.PanelText(3), "Сообщение от модема \"NO CARRIER\".");
  EXPECT_EQ(Only(rig.log, "(3,2,"),
            std::vector<std::string>{"(3,2,Сообщение от модема \"NO CARRIER\".)"});
  Pump();  // the project window runs the connect command on the posted message
  EXPECT_FALSE(rig.dm->Connected());
  EXPECT_EQ(server.Count(".Disconnect"), 1);
}

// The link is open on one transport when the dialog moves the master to another that is closed.
TEST_F(MainShell, TheConnectionDialogLeavingAnotherLinkIsFollowedAndSetsTheResponseTime) {
  rig.Create();
  OpenProject();
  TWorkForm& work = rig.AddWorkForm({{"f", {3}}});
  rig.Mount().SetModified(false);
  OpenLink();
  Pump();  // the open's own notification
  ASSERT_TRUE(rig.dm->Connected());

  // The dialog's "Применить" put the master on the closed RS-485 link.
  rig.dialogs.Dialogs.push_back([&](QDialog&) {
    rig.dm->RS485Transport.SetAnswerDelay(777);
    rig.dm->MBMaster.SetTransport(&rig.dm->RS485Transport);
    return QDialog::Rejected;
  });
  rig.log.clear();
  A("ConnPropA")->trigger();
  Pump();
  ASSERT_EQ(rig.dialogs.Log.size(), 1u);
  // The dialog shown is the manager's form, its class name logged as the text.
  EXPECT_EQ(rig.dialogs.Log[0].Text, "TDlgManagerForm");
  EXPECT_FALSE(rig.dm->Connected());
  EXPECT_EQ(rig.form->PanelText(2), "Канал связи закрыт");
  EXPECT_EQ(LinkNotes(rig.log),
            (std::vector<std::string>{"(2,2,Канал связи закрыт)", "(-1,12,3)"}));
  EXPECT_EQ(work.ResponceTime(), 777);

  // The trivial-FTP link gives its read time-out; a dialog that changes nothing sends nothing.
  rig.dialogs.Dialogs.push_back([&](QDialog&) {
    rig.dm->TrivialFTPTransport.SetReadTimeout(4321);
    rig.dm->MBMaster.SetTransport(&rig.dm->TrivialFTPTransport);
    return QDialog::Accepted;
  });
  rig.log.clear();
  A("ConnPropA")->trigger();
  Pump();
  // Trivial FTP is no more live than the data module believes, so no notes are sent, but its read
  // time-out still reaches the frame.
  EXPECT_EQ(LinkNotes(rig.log), std::vector<std::string>{});
  EXPECT_EQ(work.ResponceTime(), 4321);
}

TEST_F(MainShell, TheOptionsDialogKeepsWhatOkTookAndDropsWhatCancelLeft) {
  rig.Create();
  auto box = [&] { return rig.form->Options().findChild<QCheckBox*>("AutoConnectCB"); };
  ASSERT_NE(box(), nullptr);
  // Rejected comes first, then Accepted. Each time the dialog checks the box, and only OK keeps it
  // in the form, the box and the settings file.
  for (const auto& [result, kept] :
       std::vector<std::pair<int, bool>>{{QDialog::Rejected, false}, {QDialog::Accepted, true}}) {
    rig.dialogs.Dialogs.push_back([&, result = result](QDialog&) {
      box()->setChecked(true);
      return result;
    });
    A("MainSettingsA")->trigger();
    EXPECT_EQ(rig.form->AutoConnectOnOpen(), kept);
    EXPECT_EQ(box()->isChecked(), kept);
    EXPECT_EQ(rig.Ini().ReadBool("Option", "AutoConnect", false), kept);
  }
}

TEST_F(MainShell, TheOptimalUseCheckFollowsTheSettingsAndDrivesTheMaster) {
  // The setting is read when the form is made; toggling the action drives the master at once.
  rig.Ini().WriteBool("Modbus", "OptimalUseFunction", true);
  rig.Create();
  EXPECT_TRUE(A("OptimalFuncUseA")->isChecked());
  EXPECT_TRUE(rig.dm->MBMaster.OptimalUseFunction());
  A("OptimalFuncUseA")->trigger();
  EXPECT_FALSE(rig.dm->MBMaster.OptimalUseFunction());
  // The device search is not part of the shell: its message goes to whoever registered.
  int searches = 0;
  rig.form->OnDeviceSearch = [&] { ++searches; };
  // The posted search message only calls OnDeviceSearch.
  PostMessage(rig.form.get(), kMsgOpenDeviceSearch);
  Pump();
  EXPECT_EQ(searches, 1);
}

TEST_F(MainShell, ClosingKeepsAModifiedProjectOnCancelElseSavesTheSettingsAndClears) {
  TMainForm& form = rig.Create();
  form.show();
  Pump();
  OpenProject();
  rig.Mount().SetModified(true);
  // Files ending in .vz$ are temporary stores removed at the end; keep.vz lacks the $ and must
  // survive.
  for (const char* name : {"points.vz$", "tabs.vz$"}) std::ofstream(rig.Path(name)) << "x";
  std::ofstream(rig.Path("keep.vz")) << "x";

  // Cancel on the modified project stops the close: the project stays open, no placement is
  // written, the stores remain, and the library is not saved.
  rig.dialogs.Answers.push_back(TMsgResult::Cancel);
  EXPECT_FALSE(form.close());
  EXPECT_FALSE(rig.Mount().ProjectFile().empty());
  EXPECT_FALSE(rig.Ini().ValueExists("TMainForm", "Left"));
  EXPECT_TRUE(fs::exists(rig.Path("points.vz$")));
  EXPECT_EQ(rig.library->Loads, 1);
  EXPECT_EQ(rig.library->Saves, 0);

  // No closes without saving. The placement, the configuration folder and the device address go to
  // the settings, the .vz$ files are deleted, and the library is saved once.
  rig.dialogs.Answers.push_back(TMsgResult::No);
  rig.dm->LastConfigDir = "/cfg";
  EXPECT_TRUE(form.close());
  EXPECT_TRUE(rig.Mount().ProjectFile().empty());
  IniFile ini = rig.Ini();
  EXPECT_EQ(ini.ReadInteger("TMainForm", "Width", -1), form.normalGeometry().width());
  EXPECT_TRUE(ini.ReadBool("TMainForm", "WindowState", false));
  EXPECT_EQ(ini.ReadString("TMainForm", "LastConfigDir", ""), "/cfg");
  EXPECT_EQ(ini.ReadInteger("TMountForm", "LastDeviceAddres", -1), 1);
  EXPECT_FALSE(fs::exists(rig.Path("points.vz$")));
  EXPECT_FALSE(fs::exists(rig.Path("tabs.vz$")));
  EXPECT_TRUE(fs::exists(rig.Path("keep.vz")));
  EXPECT_EQ(rig.library->Saves, 1);
}

}  // namespace
}  // namespace tarvo::viewer
