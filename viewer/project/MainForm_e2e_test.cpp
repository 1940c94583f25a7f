// The main window and the data module against the real server on a private bus, with the
// simulated instrument on a pseudo-terminal: the connect command as the project and its frames
// see it, an answer delivered by its query identifier, and the library start-up.

#include "server/core/Definitions.h"
#include "viewer/project/testing/RealServerShell.h"

namespace tarvo::viewer {
namespace {

using testing::PumpUntil;
using testing::ShellOnRealServer;
using testing::ShellRig;

TEST_F(ShellOnRealServer, ConnectNotifiesFramesAndProjectInOrderAndAReadReachesItsFrame) {
  Create();
  const std::string project = rig.Path("a.vpr");
  testing::WriteEmptyProject(project);
  ASSERT_TRUE(rig.Mount().OpenProject(project));
  TWorkForm& work = rig.AddWorkForm({{"f", {21}}, {"g", {22}}});
  rig.Mount().SetModified(false);

  rig.log.clear();
  SetConnectA()->trigger();
  ASSERT_TRUE(PumpUntil([&] { return rig.form->PanelText(2) == "Канал связи открыт"; }))
      << rig.dm->RS232Transport.LastError();
  ASSERT_TRUE(PumpUntil([&] { return Notes().size() >= 4; }));
  EXPECT_EQ(Notes(), (std::vector<std::string>{"f update", "g update", "(2,2,Канал связи открыт)",
                                               "(-1,12,2)"}));

  rig.dm->MBMaster.ReadHoldRegs(22, 0, 0, Variant(std::int32_t{dtUnsignedWord}), 2);
  ASSERT_TRUE(PumpUntil([&] { return rig.Frame(work, 1).LastResult != -1; }));
  const testing::TLogFrame& g = rig.Frame(work, 1);
  EXPECT_EQ(g.LastResult, 0);
  EXPECT_EQ(g.LastText, "Команда выполнена успешно");
  ASSERT_TRUE(g.LastValue.IsArray());
  EXPECT_EQ(g.LastValue.Array().Count(), 2);
  EXPECT_EQ(rig.Frame(work, 0).LastResult, -1);  // the other frame got nothing
  EXPECT_EQ(rig.form->PanelText(3), "Команда выполнена успешно");

  rig.log.clear();
  SetConnectA()->trigger();
  ASSERT_TRUE(PumpUntil([&] { return Notes().size() >= 4; }));
  EXPECT_EQ(Notes(), (std::vector<std::string>{"f update", "g update", "(2,2,Канал связи закрыт)",
                                               "(-1,12,3)"}));
  EXPECT_EQ(rig.form->PanelText(2), "Канал связи закрыт");
  EXPECT_TRUE(rig.dialogs.Log.empty());
}

TEST_F(ShellOnRealServer, StartUpFromTheLibraryOpensTheProjectOfTheDeviceName) {
  const std::string project = rig.Path("devsim.vpr");
  testing::WriteEmptyProject(project);
  rig.Ini().WriteInteger("Option", "AutoLoad", 2);
  Create();
  // The instrument calls itself "Tarvo DevSim"; the first matching category with a project wins.
  rig.library->Categories().push_back({"Other", {rig.Path("other.vpr")}, {{}}});
  rig.library->Categories().push_back({"DevSim", {}, {}});
  rig.library->Categories().push_back({"Tarvo Dev", {project}, {{}}});
  rig.form->show();
  ASSERT_TRUE(PumpUntil([&] { return rig.Mount().ProjectFile() == project; }))
      << rig.form->PanelText(3);
  // Opening a project closes the link; without "connect on open" it stays closed.
  EXPECT_TRUE(PumpUntil([&] { return !rig.dm->Connected(); }));
  EXPECT_FALSE(rig.dm->WaitingDeviceName());
  EXPECT_FALSE(rig.form->OpenedFromDevice());
  EXPECT_TRUE(rig.dialogs.Texts().empty());
}

}  // namespace
}  // namespace tarvo::viewer
