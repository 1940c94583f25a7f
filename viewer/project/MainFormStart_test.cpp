// The main window's start offscreen, against a recording server: the command line's project,
// the last project, and the library project of the device that answers at the last address.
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

// Steps 4 and 5 of the start: the command line's project, else the start-up option's.
struct StartCase {
  // argument: whether SetStartProject is called; argumentExists: whether that file is written;
  // autoLoad: the Option/AutoLoad start-up value; lastExists: whether the newest recent file is
  // written; opened: which one should end up open.
  const char* name;
  bool argument, argumentExists;
  std::int32_t autoLoad;
  bool lastExists;
  const char* opened;  // "arg", "last" or ""
};

// Makes gtest print only the case name in place of the raw struct bytes.
void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.name;
}

class MainShellStart : public MainShell, public ::testing::WithParamInterface<StartCase> {};

TEST_P(MainShellStart, OpensTheCommandLineProjectElseWhatTheOptionSays) {
  const StartCase& c = GetParam();
  const std::string arg = rig.Path("arg.vpr"), last = rig.Path("last.vpr");
  if (c.argumentExists) WriteEmptyProject(arg);
  if (c.lastExists) WriteEmptyProject(last);
  {
    // Kept in its own scope so this IniFile is gone before the form is created and reads the
    // settings.
    IniFile ini = rig.Ini();
    ini.WriteInteger("Option", "AutoLoad", c.autoLoad);
    ini.WriteString("FileProject", "FileName1", last);
    // A stored width of 777 shows that FormShow restores the window placement.
    ini.WriteInteger("TMainForm", "Width", 777);
  }
  TMainForm& form = rig.Create();
  if (c.argument) form.SetStartProject(arg);
  form.show();
  // Runs the event loop so the start-up steps posted during the first showing are carried out.
  Pump();
  // Maps "arg" and "last" to their paths; an empty opened means no project at all.
  const std::string expected = std::string(c.opened) == "arg"    ? arg
                               : std::string(c.opened) == "last" ? last
                                                                 : "";
  EXPECT_EQ(rig.Mount().ProjectFile(), expected);
  EXPECT_TRUE(rig.dialogs.Log.empty());
  EXPECT_EQ(form.width(), 777);
  // The start leaves the data module's configuration folder at the program folder.
  EXPECT_EQ(rig.dm->LastConfigDir, rig.folder);
  // The recent menu is built at once (the opened file is on top of it).
  ASSERT_NE(form.findChild<QAction*>("RecentProject1"), nullptr);
  // The tooltip holds the full path. When nothing opened, the old newest entry is still on top.
  EXPECT_EQ(form.findChild<QAction*>("RecentProject1")->toolTip().toStdString(),
            expected.empty() ? last : expected);
}

// An existing command-line project beats AutoLoad 1. A missing one falls back to the last project.
// A vanished last project opens nothing and shows no box. AutoLoad 0 opens nothing even though the
// last file exists.
INSTANTIATE_TEST_SUITE_P(Cases, MainShellStart,
                         ::testing::Values(StartCase{"ArgumentWins", true, true, 1, true, "arg"},
                                           StartCase{"MissingArgumentFallsBackToTheLast", true,
                                                     false, 1, true, "last"},
                                           StartCase{"LastProject", false, false, 1, true, "last"},
                                           StartCase{"LastProjectGone", false, false, 1, false, ""},
                                           StartCase{"NoProject", false, false, 0, true, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Start-up option 2: the library project of the device that answers at the last address.
struct LibraryStart {
  // result: the result code of the device-name answer; inLibrary: whether a DevSim category holds
  // the project; opens: whether it should end up open; texts: the boxes the user should see.
  const char* name;
  std::int32_t result;
  bool inLibrary;
  bool opens;
  std::vector<std::string> texts;
};

void PrintTo(const LibraryStart& c, std::ostream* os) {
  *os << c.name;
}

class MainShellLibraryStart : public MainShell,
                              public ::testing::WithParamInterface<LibraryStart> {};

TEST_P(MainShellLibraryStart, AsksForTheDeviceNameOnceTheLinkIsOpen) {
  const LibraryStart& c = GetParam();
  const std::string project = rig.Path("devsim.vpr");
  WriteEmptyProject(project);
  {
    IniFile ini = rig.Ini();
    ini.WriteInteger("Option", "AutoLoad", 2);
    // The key is spelled LastDeviceAddres, as the form writes it; address 3 is where the device is
    // asked.
    ini.WriteInteger("TMountForm", "LastDeviceAddres", 3);
  }
  TMainForm& form = rig.Create();
  // A category named "DevSim" with the project as its only entry.
  if (c.inLibrary) rig.library->Categories().push_back({"DevSim", {project}, {{}}});
  form.show();
  Pump();

  // Start-up option 2 first opens the link: one connect request, a search text in panel 3, and the
  // data module waiting for a name.
  EXPECT_EQ(server.Count(".Connect"), 1);
  EXPECT_EQ(form.PanelText(3), "Идет поиск прибора по адресу 3...");
  EXPECT_TRUE(rig.dm->WaitingDeviceName());
  // Nothing can be asked before the server's master exists.
  EXPECT_EQ(server.Count(".AddTask"), 0);

  // The server's state report that opens the link; only after it does master M2 get a task.
  server.lastState(3, 1, 4);
  ASSERT_EQ(server.Count("M2.AddTask"), 1);
  const SafeArray& request = server.arrays.back().Array();
  EXPECT_EQ(request.At(0).ToInt64(), 1);  // the device-name request
  EXPECT_EQ(request.At(1).ToInt64(), 0);  // with QID 0
  EXPECT_EQ(rig.dm->MBMaster.DeviceAddress(), 3);

  // A QID 0 answer from address 3 with function 17. Its 17-byte name holds a NUL, and the expected
  // box text shows only the part before it, "Tarvo DevSim".
  server.lastExchange(Reply(0, 3, 17, Variant(std::string("Tarvo DevSim\0tail", 17)), c.result));
  Pump();
  EXPECT_FALSE(rig.dm->WaitingDeviceName());
  // Result 1 gives the error box quoting "Прибор не отвечает"; a name not in the library gives the
  // not-found box from OpenForDevice.
  EXPECT_EQ(rig.dialogs.Texts(), c.texts);
  EXPECT_EQ(rig.Mount().ProjectFile(), c.opens ? project : "");
  // After a device's project is opened, the flag reads false again.
  EXPECT_FALSE(form.OpenedFromDevice());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MainShellLibraryStart,
    ::testing::Values(LibraryStart{"Found", 0, true, true, {}},
                      LibraryStart{"NotInLibrary",
                                   0,
                                   false,
                                   false,
                                   {"Проект для прибора \"Tarvo DevSim\" в библиотеке не найден."}},
                      LibraryStart{
                          "DeviceSilent",
                          1,
                          true,
                          false,
                          {"Ошибка при получении информации о приборе: \"Прибор не отвечает\""}}),
    [](const auto& info) { return std::string(info.param.name); });

// A state report with the link not open ends the wait, and no device-name request is sent.
TEST_F(MainShell, ALinkThatFailsToOpenEndsTheWaitForTheDeviceName) {
  rig.Ini().WriteInteger("Option", "AutoLoad", 2);
  TMainForm& form = rig.Create();
  std::vector<std::string> search;
  rig.dm->OnDeviceSearchAnswer = [&](const std::string& name, const std::string& text,
                                     std::int32_t) { search.push_back(name + "|" + text); };
  form.show();
  Pump();
  ASSERT_TRUE(rig.dm->WaitingDeviceName());
  server.lastState(3, 0, -1);
  EXPECT_FALSE(rig.dm->WaitingDeviceName());
  EXPECT_EQ(server.Count(".AddTask"), 0);

  // A later QID 0 answer belongs to the device search, not to the start-up.
  OpenLink();
  server.lastExchange(Reply(0, 1, 17, Variant("Other"), 0));
  Pump();
  EXPECT_EQ(search, std::vector<std::string>{"Other|Команда выполнена успешно"});
  EXPECT_TRUE(rig.dialogs.Log.empty());
}

}  // namespace
}  // namespace tarvo::viewer
