// The register tables as the user sees them: cells, buttons, what goes to the server and what
// the work form is told, through reads, writes, edits and system-time writes.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "server/core/Definitions.h"
#include "viewer/frames/testing/FrameRig.h"

namespace tarvo::viewer {
namespace {

using testing::FrameRig;
using testing::FrameSetup;
using testing::PressureSetup;
using testing::Recorder;
using testing::Values;

// Row 0 is the header, so this collects column 1 (values) from row 1 down. Cell takes the column
// first and the row second.
std::vector<std::string> ValueColumn(const TRegisterTableFrame& f) {
  std::vector<std::string> out;
  for (std::int32_t r = 1; r < f.Grid()->RowCount(); ++r) out.push_back(f.Grid()->Cell(1, r));
  return out;
}

// The three item values in item order: the pressure word, the mode word and the two-register time.
Variant Answer3(std::uint16_t pressure, std::uint16_t mode, std::uint32_t time) {
  return Values({Variant(pressure), Variant(mode), Variant(time)});
}

// The defaults come from PressureSetup. Raw 123 through the read formula r/10 gives "12.30". Mode
// 1 picks the second enumeration name. Time 0 is the epoch date.
TEST(StructFrame, ShowsTheDefaultsAndEnablesWhatTheRulesAllow) {
  FrameRig rig;
  TRegisterTableFrame& f = rig.Load(PressureSetup());
  EXPECT_EQ(f.NameGB()->title().toStdString(), "Регистры");
  ASSERT_EQ(f.Grid()->RowCount(), 4);  // header and three visible units; the hidden one not
  EXPECT_EQ(f.Grid()->Cell(0, 0), "Имя");
  EXPECT_EQ(f.Grid()->Cell(1, 0), "Значение");
  EXPECT_EQ(f.Grid()->Cell(2, 0), "Разм.");
  EXPECT_EQ(f.Grid()->Cell(0, 1), "Давление");
  EXPECT_EQ(f.Grid()->Cell(2, 1), "бар");
  EXPECT_EQ(ValueColumn(f), (std::vector<std::string>{"12.30", "Пуск", "01/01/1970"}));
  EXPECT_EQ(f.Capabilities(), fcRead | fcWrite);
  EXPECT_TRUE(f.ReadButton()->isEnabled());
  EXPECT_TRUE(f.WriteButton()->isEnabled());
  EXPECT_TRUE(f.TimeItem()->isEnabled());
  EXPECT_EQ(f.ReadButton()->text().toStdString(), "Получить");
  EXPECT_EQ(f.WriteButton()->text().toStdString(), "Записать");
  EXPECT_EQ(f.TimeItem()->text().toStdString(), "Записать сист. время");
}

// Each case changes one condition against the open one. Address 0 turns off only reading. A
// description that can't be written turns off writing and the time item. Split mode turns off only
// the time item.
TEST(StructFrame, EnablingRules) {
  struct Case {
    const char* name;
    bool connected;
    std::int32_t address;
    bool writable;
    bool split;
    bool read, write, time;
  };
  const Case cases[] = {
      {"open", true, 1, true, false, true, true, true},
      {"closed", false, 1, true, false, false, false, false},
      {"broadcast address", true, 0, true, false, false, true, true},
      {"not writable", true, 1, false, false, true, false, false},
      {"split", true, 1, true, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameRig rig;
    FrameSetup setup = PressureSetup();
    setup.Data.Writable = c.writable;
    setup.Split = c.split;
    rig.host.Address = c.address;
    if (!c.connected) rig.Close();
    TRegisterTableFrame& f = rig.Load(setup);
    EXPECT_EQ(f.ReadButton()->isEnabled(), c.read);
    EXPECT_EQ(f.WriteButton()->isEnabled(), c.write);
    EXPECT_EQ(f.TimeItem()->isEnabled(), c.time);
  }
}

// A default FrameSetup holds an empty description. The table keeps one blank body row, and command
// 0 finds the read button disabled.
TEST(StructFrame, AnEmptyDescriptionShowsOnlyTheHeaderAndNeverReads) {
  FrameRig rig;
  FrameSetup setup;
  TRegisterTableFrame& f = rig.Load(setup);
  EXPECT_EQ(f.Grid()->RowCount(), 2);
  EXPECT_EQ(f.Grid()->Cell(0, 1), "");
  EXPECT_EQ(f.Capabilities(), 0);
  EXPECT_FALSE(f.ReadButton()->isEnabled());
  f.ExecCommand(0);
  EXPECT_TRUE(rig.Requests().empty());
}

// With the layout links Read=0, Write=1, Table=2, Time=3 and Cells=4, the read goes out as one
// block at the frame's start address 100. It carries the whole item-type map as its argument.
TEST(StructFrame, ReadSendsOneBlockRequestAndTheAnswerFillsTheTable) {
  FrameRig rig;
  TRegisterTableFrame& f = rig.Load(PressureSetup());
  Recorder rec(f.EventSender());
  QTest::mouseClick(f.ReadButton(), Qt::LeftButton);

  ASSERT_EQ(rig.Requests().size(), 1u);
  const testing::SentRequest r = rig.Requests()[0];
  EXPECT_EQ(r.Kind, mbReadHoldRegs);
  EXPECT_EQ(r.QID, f.QueryID());
  EXPECT_EQ(r.Address, 100);
  EXPECT_EQ(r.Arg, f.DataType().ItemTypes);
  // While the request is under way the values are blank and nothing can be pressed or edited.
  EXPECT_EQ(ValueColumn(f), (std::vector<std::string>{"", "", ""}));
  EXPECT_FALSE(f.ReadButton()->isEnabled());
  EXPECT_FALSE(f.WriteButton()->isEnabled());
  EXPECT_FALSE(f.TableEditing());
  // Activity code 0 raises the host's read counter.
  EXPECT_EQ(rig.host.Activity, std::vector<std::int32_t>{0});

  // Only the events that the answer causes are kept.
  rec.Seen.clear();
  // Mode 2 picks "Авто". 86400 seconds is one day past the epoch, so the date shows 02/01/1970.
  // 250 through r/10 shows "25.00".
  rig.Answer(f.QueryID(), 0, Answer3(250, 2, 86400));
  EXPECT_EQ(ValueColumn(f), (std::vector<std::string>{"25.00", "Авто", "02/01/1970"}));
  EXPECT_TRUE(f.ReadButton()->isEnabled());
  EXPECT_TRUE(f.WriteButton()->isEnabled());
  EXPECT_TRUE(f.TableEditing());
  EXPECT_EQ(rig.host.Activity, (std::vector<std::int32_t>{0, 1}));
  // Code 1 takes back what code 0 added, so the read counter is 0 again.
  EXPECT_EQ(rig.host.Reads(), 0);
  // Every unit's engineering value, the hidden one too, and each row's links.
  EXPECT_EQ(rec.Of(tkEngValue),
            (std::vector<std::string>{"0,7,25", "1,7,2", "2,7,86400", "3,7,250"}));
  // Value-cell texts go out on link 4 + row - 1, one for each visible row.
  EXPECT_EQ(rec.Of(tkText), (std::vector<std::string>{"4,2,25.00", "5,2,Авто", "6,2,02/01/1970"}));
  const std::vector<std::string> enums = rec.Of(tkEnumIndex);
  // The enumeration index goes out twice: on the mode row's cell link 5, and on the table link 2
  // with the unit number 1 and the index 2.
  EXPECT_EQ(enums, (std::vector<std::string>{"5,4,2", "2,4,enum 1,2"}));
}

// kFrameROStruct has no write button or time item, so command 1 does nothing.
TEST(ROStructFrame, ReadsInputRegistersAndOffersOnlyRead) {
  FrameRig rig;
  TRegisterTableFrame& f = rig.Load(PressureSetup(kFrameROStruct));
  EXPECT_EQ(f.NameGB()->title().toStdString(), "Регистры");
  EXPECT_EQ(f.WriteButton(), nullptr);
  EXPECT_EQ(f.TimeItem(), nullptr);
  EXPECT_EQ(f.Capabilities(), fcRead);
  f.ExecCommand(1);
  EXPECT_TRUE(rig.Requests().empty());
  f.ExecCommand(0);
  ASSERT_EQ(rig.Requests().size(), 1u);
  EXPECT_EQ(rig.Requests()[0].Kind, mbReadInputRegs);
  // The answer uses function code 4 to match the input-register read. Raw 7 through r/10 shows
  // "0.70".
  rig.Answer(f.QueryID(), 0, Answer3(7, 0, 0), 4);
  EXPECT_EQ(ValueColumn(f), (std::vector<std::string>{"0.70", "Стоп", "01/01/1970"}));
}

// Typing replaces the selected value. Each keystroke is written to the cell at once, and the write
// button follows whether the text is valid.
TEST(StructFrame, TheCellEditFollowsEveryKeystrokeAndTheWriteSendsWhatTheTableShows) {
  FrameRig rig;
  TRegisterTableFrame& f = rig.Load(PressureSetup());
  f.show();
  TComboGrid* grid = f.Grid();
  grid->setCurrentCell(0, 1);
  grid->editItem(grid->item(0, 1));
  auto* editor = grid->findChild<QLineEdit*>("InplaceEdit");
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "3");
  EXPECT_EQ(grid->Cell(1, 1), "3");
  EXPECT_TRUE(f.WriteButton()->isEnabled());
  QTest::keyClicks(editor, "x");
  EXPECT_EQ(grid->Cell(1, 1), "3x");
  EXPECT_FALSE(f.WriteButton()->isEnabled());
  QTest::keyClick(editor, Qt::Key_Backspace);
  QTest::keyClicks(editor, "5.5");
  EXPECT_EQ(grid->Cell(1, 1), "35.5");
  EXPECT_TRUE(f.WriteButton()->isEnabled());
  QTest::keyClick(editor, Qt::Key_Return);

  // The write formula w*10 turns 35.5 into 355. The mode keeps its default 1, and the epoch date
  // converts back to 0.
  QTest::mouseClick(f.WriteButton(), Qt::LeftButton);
  ASSERT_EQ(rig.Requests().size(), 1u);
  const testing::SentRequest w = rig.Requests()[0];
  EXPECT_EQ(w.Kind, mbWriteHoldRegs);
  // A write uses the negated frame identifier, which tells it apart from the read's.
  EXPECT_EQ(w.QID, -f.QueryID());
  EXPECT_EQ(w.Address, 100);
  EXPECT_EQ(w.Arg, Values({Variant(std::uint16_t{355}), Variant(std::uint16_t{1}),
                           Variant(std::uint32_t{0})}));
  // Codes 2 and 3 move the write counter up and back down. The host allows an update after a
  // write, so one update is posted.
  EXPECT_EQ(rig.host.Activity, std::vector<std::int32_t>{2});
  rig.Answer(-f.QueryID(), 0, {}, 16);
  EXPECT_EQ(rig.host.Activity, (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(rig.host.UpdatesAfterWrite, 1);
  EXPECT_TRUE(f.WriteButton()->isEnabled());
}

// The pick list opens on index 1, the default mode. It lists the three names and shows at most
// five rows.
TEST(StructFrame, ThePickListOfAnEnumerationCellSetsItsValue) {
  FrameRig rig;
  TRegisterTableFrame& f = rig.Load(PressureSetup());
  Recorder rec(f.EventSender());
  f.show();
  TComboGrid* grid = f.Grid();
  grid->setCurrentCell(1, 1);
  grid->editItem(grid->item(1, 1));
  auto* list = grid->findChild<QComboBox*>("PickList");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->maxVisibleItems(), 5);
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->currentIndex(), 1);
  list->setCurrentIndex(2);
  emit list->activated(2);
  EXPECT_EQ(grid->Cell(1, 2), "Авто");
  EXPECT_EQ(grid->EnumIndex(1), 2);
  // Choosing from the list sends the same two index events as a read answer would.
  EXPECT_EQ(rec.Of(tkEnumIndex), (std::vector<std::string>{"5,4,2", "2,4,enum 1,2"}));
  f.WriteClick();
  ASSERT_EQ(rig.Requests().size(), 1u);
  // Item 1 of the written array carries the chosen index as a register word.
  EXPECT_EQ(rig.Requests()[0].Arg.Array().Flat(1), Variant(std::uint16_t{2}));
}

// A tkCell event on the table link 2 edits column 0 (name) or column 2 (units) of row 1, which
// changes unit 0 in the description.
TEST(StructFrame, EditingNameAndUnitsChangesTheDescription) {
  FrameRig rig;
  TRegisterTableFrame& f = rig.Load(PressureSetup());
  Recorder rec(f.EventSender());
  rec.Send(2, tkCell, {}, TTransmitCellData{0, 1, "P1", true});
  rec.Send(2, tkCell, {}, TTransmitCellData{2, 1, "кПа", true});
  EXPECT_EQ(f.DataType().DataUnits[0].Name, "P1");
  EXPECT_EQ(f.DataType().DataUnits[0].Units, "кПа");
  EXPECT_EQ(f.Grid()->Cell(0, 1), "P1");
  // Link 4 is the first row's cell, and its caption follows the new name.
  EXPECT_EQ(f.GetLinkInfo(4).Caption, "Ячейка таблицы \"P1\"");
}

// Split mode sends one request per item, at addresses 200, 300 and 400 from ItemAddresses. Each
// carries only that item's type code and its own identifier.
TEST(StructFrame, SplitModeSendsOneRequestPerItemAtItsOwnAddress) {
  FrameRig rig;
  FrameSetup setup = PressureSetup();
  setup.Split = true;
  TRegisterTableFrame& f = rig.Load(setup);
  f.ReadClick();
  const auto reqs = rig.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  std::set<std::int32_t> ids;
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(reqs[j].Kind, mbReadHoldRegs);
    EXPECT_EQ(reqs[j].Address, setup.ItemAddresses[j]);
    EXPECT_EQ(reqs[j].Arg, Variant(static_cast<std::int32_t>(f.DataType().ItemType(j))));
    EXPECT_TRUE(f.IsOwnQuery(reqs[j].QID));
    EXPECT_NE(reqs[j].QID, f.QueryID());
    ids.insert(reqs[j].QID);
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(f.ItemQueries().size(), 3u);
  // The answers arrive out of order. The table stays blank until the last item answers, and then
  // it fills at once with 11 → "1.10", 0 → "Стоп" and 60 seconds (still the epoch date).
  rig.Answer(reqs[2].QID, 0, Variant(std::uint32_t{60}));
  rig.Answer(reqs[0].QID, 0, Variant(std::uint16_t{11}));
  EXPECT_EQ(ValueColumn(f), (std::vector<std::string>{"", "", ""}));
  rig.Answer(reqs[1].QID, 0, Variant(std::uint16_t{0}));
  EXPECT_EQ(ValueColumn(f), (std::vector<std::string>{"1.10", "Стоп", "01/01/1970"}));
  // The whole batch counts as one read for the activity codes, and each item identifier is
  // released afterwards.
  EXPECT_EQ(rig.host.Activity, (std::vector<std::int32_t>{0, 1}));
  EXPECT_TRUE(f.ItemQueries().empty());
  for (const auto& r : reqs) EXPECT_FALSE(f.IsOwnQuery(r.QID));
}

// With a single item, split mode keeps the frame identifier but uses the item's address 77 instead
// of the start address 10. The write sends a plain value, not an array.
TEST(StructFrame, SplitModeWithOneItemUsesTheFrameIdentifierAtItsAddress) {
  FrameRig rig;
  FrameSetup setup;
  setup.Address = 10;
  setup.Split = true;
  setup.ItemAddresses = {77};
  setup.Data = testing::Description({VT_I2}, {testing::Unit(0, "T")});
  TRegisterTableFrame& f = rig.Load(setup);
  f.ReadClick();
  ASSERT_EQ(rig.Requests().size(), 1u);
  EXPECT_EQ(rig.Requests()[0].QID, f.QueryID());
  EXPECT_EQ(rig.Requests()[0].Address, 77);
  rig.Answer(f.QueryID(), 0, Variant(std::int16_t{-5}));
  EXPECT_EQ(f.Grid()->Cell(1, 1), "-5");
  f.WriteClick();
  ASSERT_EQ(rig.Requests().size(), 2u);
  EXPECT_EQ(rig.Requests()[1].QID, f.QueryID());
  EXPECT_EQ(rig.Requests()[1].Address, 77);
  EXPECT_EQ(rig.Requests()[1].Arg, Variant(std::int16_t{-5}));
  rig.Answer(f.QueryID(), 0, {}, 6);
  EXPECT_EQ(rig.host.Activity, (std::vector<std::int32_t>{0, 1, 2, 3}));
}

// Indices 2, 3 and 4 (table, time and cells in the link layout) send no request. Command 1 is
// ignored because the pending read has disabled writing too.
TEST(StructFrame, ExecCommandPressesOnlyWhatIsEnabled) {
  FrameRig rig;
  TRegisterTableFrame& f = rig.Load(PressureSetup());
  f.ExecCommand(2);
  f.ExecCommand(3);
  f.ExecCommand(4);
  EXPECT_TRUE(rig.Requests().empty());
  f.ExecCommand(0);
  f.ExecCommand(0);  // the read under way keeps the button disabled
  f.ExecCommand(1);
  EXPECT_EQ(rig.Requests().size(), 1u);
}

// Closing the link turns off the buttons but keeps the last values. Reopening applies the enabling
// rules again.
TEST(StructFrame, TheLinkClosingReappliesTheRulesAndKeepsTheTable) {
  FrameRig rig;
  TRegisterTableFrame& f = rig.Load(PressureSetup());
  rig.Close();
  EXPECT_FALSE(f.ReadButton()->isEnabled());
  EXPECT_FALSE(f.WriteButton()->isEnabled());
  EXPECT_EQ(ValueColumn(f), (std::vector<std::string>{"12.30", "Пуск", "01/01/1970"}));
  rig.Open();
  EXPECT_TRUE(f.ReadButton()->isEnabled());
}

}  // namespace
}  // namespace tarvo::viewer
