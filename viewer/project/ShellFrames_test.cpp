// Register tables in the viewer's shell over a recording server: identifiers across work
// forms, answers routed by the data module (status bar panel 3 and the cells), and the
// identifiers of a closed project's requests kept until the link closes.

#include <QPushButton>

#include "server/core/Definitions.h"
#include "viewer/frames/RegisterTableFrame.h"
#include "viewer/frames/testing/FrameRig.h"
#include "viewer/project/testing/MainShellTest.h"

namespace tarvo::viewer {
namespace {

using testing::MainShell;
using testing::Pump;
using testing::Reply;

// Builds a register table through TFrameFactory::Create, so the caller must pass a kind whose
// product is a TRegisterTableFrame, or the static_cast is invalid. The table gets two unsigned
// 16-bit units ("a" and "b") at the given address and is then moved into the work form. The
// returned reference stays usable after the move because moving a unique_ptr leaves the object
// where it was; it lasts as long as the form keeps the frame.
TRegisterTableFrame& AddTable(TWorkForm& work, std::uint8_t kind, std::uint32_t address) {
  std::unique_ptr<TBaseFrame> frame = TFrameFactory::Create(kind, work);
  auto& table = static_cast<TRegisterTableFrame&>(*frame);
  table.SetTable(
      testing::Description({VT_UI2, VT_UI2}, {testing::Unit(0, "a"), testing::Unit(1, "b", 1)}),
      address, false, {});
  work.AddFrame(std::move(frame));
  return table;
}

// Frame i of a work form seen as a register table; at() throws for an index past the end, and the
// cast assumes the frame really is a register table.
TRegisterTableFrame& Table(TWorkForm& work, std::size_t i) {
  return static_cast<TRegisterTableFrame&>(*work.Frames().at(i));
}

// The frame's saved bytes, used to check that a frame reloaded from a project saves exactly as it
// did before.
std::string Stream(const TBaseFrame& f) {
  TDocStream s;
  f.SaveToStream(s);
  return s.Bytes();
}

class ShellFrames : public MainShell {
 protected:
  // A project of two work forms: a read-write and a read-only table, then another read-write.
  std::string SaveTwoForms() {
    // OpenProject() gives the path the project is saved under, so the test can reopen it after
    // closing.
    const std::string path = OpenProject();
    auto* a = dynamic_cast<TWorkForm*>(rig.Mount().NewForm(0));
    auto* b = dynamic_cast<TWorkForm*>(rig.Mount().NewForm(0));
    AddTable(*a, kFrameStruct, 10);
    AddTable(*a, kFrameROStruct, 20);
    AddTable(*b, kFrameStruct, 30);
    // Streams are recorded form by form and frame by frame, so indexes 0 and 1 belong to form a
    // and index 2 to form b, the order the load test checks them in.
    for (TWorkForm* w : {a, b})
      for (const auto& f : w->Frames()) streams.push_back(Stream(*f));
    EXPECT_TRUE(rig.Mount().SaveProject(path));
    // The project is closed here so that every test using it starts from the file, not from the
    // live forms.
    EXPECT_TRUE(rig.Mount().CloseProject());
    return path;
  }
  std::vector<std::string> streams;
};

TEST_F(ShellFrames, LoadedFramesTakeIdentifiersOneTwoThreeAcrossWorkFormsAndSaveAsTheyWere) {
  rig.Create();
  const std::string path = SaveTwoForms();
  ASSERT_TRUE(rig.Mount().OpenProject(path));
  const auto forms = rig.Mount().WorkForms();
  ASSERT_EQ(forms.size(), 2u);
  ASSERT_EQ(forms[0]->Frames().size(), 2u);
  ASSERT_EQ(forms[1]->Frames().size(), 1u);
  // Identifiers run 1, 2, 3 across both forms in load order, not from 1 again in each form.
  EXPECT_EQ(forms[0]->Frames()[0]->QueryID(), 1);
  EXPECT_EQ(forms[0]->Frames()[1]->QueryID(), 2);
  EXPECT_EQ(forms[1]->Frames()[0]->QueryID(), 3);
  EXPECT_EQ(Stream(*forms[0]->Frames()[0]), streams[0]);
  EXPECT_EQ(Stream(*forms[0]->Frames()[1]), streams[1]);
  EXPECT_EQ(Stream(*forms[1]->Frames()[0]), streams[2]);
  EXPECT_EQ(forms[0]->Frames()[1]->Kind(), kFrameROStruct);
}

TEST_F(ShellFrames, AnAnswerShowsItsTextInPanelThreeAndFillsTheTableOfItsFrame) {
  rig.Create();
  OpenProject();
  auto* work = dynamic_cast<TWorkForm*>(rig.Mount().NewForm(0));
  TRegisterTableFrame& first = AddTable(*work, kFrameStruct, 10);
  TRegisterTableFrame& second = AddTable(*work, kFrameROStruct, 20);
  OpenLink();
  ASSERT_TRUE(first.ReadButton()->isEnabled());
  // One read command starts a request for each table on the form, which is why the server then
  // holds two tasks.
  work->ReadCommand();
  EXPECT_FALSE(work->ReadEnabled());
  ASSERT_EQ(server.tasks.size(), 2u);
  // Only the second frame is answered, with the values 7 and 255; its second unit shows 255 as
  // "$00FF".
  server.lastExchange(
      Reply(second.QueryID(), 1, 4,
            testing::Values({Variant(std::uint16_t{7}), Variant(std::uint16_t{255})}), mbcOK));
  Pump();
  EXPECT_EQ(rig.form->PanelText(3), "Команда выполнена успешно");
  EXPECT_EQ(second.Grid()->Cell(1, 1), "7");
  EXPECT_EQ(second.Grid()->Cell(1, 2), "$00FF");
  EXPECT_EQ(first.Grid()->Cell(1, 1), "");  // still under way
  // The form's read stays disabled while any one of its requests is still pending.
  EXPECT_FALSE(work->ReadEnabled());
  // The first frame's request fails; the panel shows the failure code's text, and the cell gets
  // back the text it had before the read.
  server.lastExchange(Reply(first.QueryID(), 1, 3, {}, mbcIDA));
  Pump();
  EXPECT_EQ(rig.form->PanelText(3), "Недопустимый адрес данных (2)");
  EXPECT_EQ(first.Grid()->Cell(1, 1), "0");  // the failed read put the old text back
  // With both answers in, the read is enabled again and the form counts no reads under way.
  EXPECT_TRUE(work->ReadEnabled());
  EXPECT_EQ(work->ReadCount(), 0);
}

TEST_F(ShellFrames, ADeletedFormsRequestsKeepTheirIdentifiersUntilTheLinkCloses) {
  rig.Create();
  const std::string path = SaveTwoForms();
  ASSERT_TRUE(rig.Mount().OpenProject(path));
  OpenLink();
  TWorkForm& doomed = *rig.Mount().WorkForms()[0];
  // The first table of the first form starts a read, which takes identifier 1.
  Table(doomed, 0).ReadClick();
  ASSERT_EQ(Table(doomed, 0).QueryID(), 1);
  // The scripted Yes answers the confirmation that DeleteForm asks for.
  rig.dialogs.Answers = {TMsgResult::Yes};
  ASSERT_TRUE(rig.Mount().DeleteForm(doomed));
  // Deleting the form frees its pending task on the server exactly once, yet identifier 1 stays
  // reserved.
  EXPECT_EQ(server.Count("FreeTask 1"), 1);
  EXPECT_EQ(rig.Mount().ReservedQueries(), std::set<std::int32_t>{1});
  EXPECT_EQ(rig.Mount().NewQueryID(), 2);  // 1 reserved, 2 free again, 3 on the other form

  // The late answer is nobody's: it shows its text and nothing else.
  TRegisterTableFrame& left = Table(*rig.Mount().WorkForms()[0], 0);
  // After the delete, WorkForms()[0] is the former second form. This late answer for identifier 1
  // still sets panel 3, but it fills no table: the remaining table's first cell stays "0".
  server.lastExchange(Reply(
      1, 1, 3, testing::Values({Variant(std::uint16_t{9}), Variant(std::uint16_t{9})}), mbcOK));
  Pump();
  EXPECT_EQ(rig.form->PanelText(3), "Команда выполнена успешно");
  EXPECT_EQ(left.Grid()->Cell(1, 1), "0");
  // After this state notice is pumped, the reservation is gone and identifier 1 is handed out
  // again.
  server.lastState(1, 0, -1);
  Pump();
  EXPECT_TRUE(rig.Mount().ReservedQueries().empty());
  EXPECT_EQ(rig.Mount().NewQueryID(), 1);
}

TEST_F(ShellFrames, AFormDeletedWhileTheServerIsGoneClosesTheLinkOnceAndFreesItsFrames) {
  rig.Create();
  const std::string path = SaveTwoForms();
  ASSERT_TRUE(rig.Mount().OpenProject(path));
  OpenLink();
  TWorkForm& doomed = *rig.Mount().WorkForms()[0];
  Table(doomed, 0).ReadClick();
  // Both tables of the doomed form have requests pending, so deleting the form has two requests to
  // cancel.
  Table(doomed, 1).ReadClick();
  server.gone = true;  // cancelling the first request finds the server gone and closes the link
  rig.dialogs.Answers = {TMsgResult::Yes};
  ASSERT_TRUE(rig.Mount().DeleteForm(doomed));
  Pump();
  // Panel 2 shows the link-closed text.
  EXPECT_EQ(rig.form->PanelText(2), "Канал связи закрыт");
  ASSERT_EQ(rig.Mount().WorkForms().size(), 1u);
  // The surviving form's table can no longer read once the link is closed.
  EXPECT_FALSE(Table(*rig.Mount().WorkForms()[0], 0).ReadButton()->isEnabled());
}

}  // namespace
}  // namespace tarvo::viewer
