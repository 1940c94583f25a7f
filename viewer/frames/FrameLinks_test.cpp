// The register tables' link points: captions, masks and counts, and what each incoming kind
// makes the frame send back, seen by a recording subscriber.
#include <gtest/gtest.h>

#include <QPushButton>

#include "viewer/frames/testing/FrameRig.h"

namespace tarvo::viewer {
namespace {

using testing::FrameRig;
using testing::PressureSetup;
using testing::Recorder;

TEST(FrameLinks, CaptionsMasksAndCounts) {
  FrameRig rig;
  TRegisterTableFrame& rw = rig.Load(PressureSetup());
  TRegisterTableFrame& ro = rig.Load(PressureSetup(kFrameROStruct));
  // Read-write layout: read button, write button, table, time button, then one cell link per unit
  // in row order; plain cells carry mask 4 here and 2 in the read-only table, while the
  // enumeration cell carries 0x8002 in both.
  const std::vector<TLinkInfo> rwLinks{
      {8, "Кнопка \"Произвести чтение\""},   {8, "Кнопка \"Произвести запись\""},
      {16, "Таблица \"Ввод/вывод данных\""}, {8, "Кнопка \"Запись сист. времени\""},
      {4, "Ячейка таблицы \"Давление\""},    {0x8002, "Ячейка таблицы \"Режим\""},
      {4, "Ячейка таблицы \"Время\""},
  };
  const std::vector<TLinkInfo> roLinks{
      {8, "Кнопка \"Произвести чтение\""}, {16, "Таблица \"Ввод/вывод данных\""},
      {2, "Ячейка таблицы \"Давление\""},  {0x8002, "Ячейка таблицы \"Режим\""},
      {2, "Ячейка таблицы \"Время\""},
  };
  ASSERT_EQ(rw.GetLinkCount(), 7);
  ASSERT_EQ(ro.GetLinkCount(), 5);
  for (std::int32_t i = 0; i < 7; ++i)
    EXPECT_EQ(rw.GetLinkInfo(i), rwLinks[static_cast<std::size_t>(i)]) << i;
  for (std::int32_t i = 0; i < 5; ++i)
    EXPECT_EQ(ro.GetLinkInfo(i), roLinks[static_cast<std::size_t>(i)]) << i;
  // Index 7 equals the link count, so it is the first index past the end; each bad index throws
  // std::out_of_range with this message.
  for (std::int32_t bad : {-1, 7, 100}) {
    try {
      rw.GetLinkInfo(bad);
      ADD_FAILURE() << bad;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "Индекс вышел за пределы допустимого.");
    }
  }
}

struct KindCase {
  const char* name;
  // The link index the incoming data names; -1 is used for the operation kinds, which name no
  // link.
  std::int32_t index;
  std::uint8_t kind;
  Variant value;
  // The extra argument the recorder sends with the kind, here cell data for table edits.
  std::any ref;
  std::vector<std::string> sent;  // what the frame transmits back, in order
};

void RunKinds(std::uint8_t frameKind, const std::vector<KindCase>& cases) {
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig per case, so no case sees the state another left behind.
    FrameRig rig;
    TRegisterTableFrame& f = rig.Load(PressureSetup(frameKind));
    Recorder rec(f.EventSender());
    rec.Send(c.index, c.kind, c.value, c.ref);
    EXPECT_EQ(rec.Seen, c.sent);
    // These kinds only answer through the links; none may send a request.
    EXPECT_TRUE(rig.Requests().empty());
  }
}

TEST(FrameLinks, IncomingKindsOfTheReadWriteTable) {
  const TTransmitCellData name{0, 1, "P1", true};
  RunKinds(
      kFrameStruct,
      {
          {"state of read", 0, tkResend, {}, {}, {"0,0,true"}},
          {"state of write", 1, tkResend, {}, {}, {"1,0,true"}},
          {"the table", 2, tkResend, {}, {}, {"2,3,grid"}},
          {"state of the time item", 3, tkResend, {}, {}, {"3,0,true"}},
          {"a cell", 4, tkResend, {}, {}, {"4,2,12.30"}},
          {"an enumeration cell", 5, tkResend, {}, {}, {"5,2,Пуск", "5,3,names", "5,4,1"}},
          {"format of a fixed-point unit", 0, tkFormat, {}, {}, {"0,10,%.2f"}},
          {"format of an enumeration", 1, tkFormat, {}, {}, {"1,10,%.0f"}},
          {"format of a calendar unit", 2, tkFormat, {}, {}, {"2,10,%.0f"}},
          {"format of a hidden hexadecimal unit", 3, tkFormat, {}, {}, {"3,10,x"}},
          {"choose an enumeration value", 5, tkEnumIndex, Variant(2), {}, {"5,4,2", "5,2,Авто"}},
          {"type into a cell",
           4,
           tkText,
           Variant("7.5"),
           {},
           {"1,0,true", "4,2,7.5", "2,5,cell 1,1,'7.5',valid"}},
          {"type a bad value",
           4,
           tkText,
           Variant("7.5x"),
           {},
           {"1,0,false", "4,2,7.5x", "2,5,cell 1,1,'7.5x',invalid"}},
          {"type into an enumeration cell", 5, tkText, Variant("Авто"), {}, {}},
          {"edit a name through the table", 2, tkCell, {}, name, {"2,5,cell 0,1,'P1',valid"}},
          {"edit an enumeration cell through the table",
           2,
           tkCell,
           {},
           TTransmitCellData{1, 2, "1", true},
           {}},
      });
}

TEST(FrameLinks, IncomingKindsOfTheReadOnlyTable) {
  RunKinds(kFrameROStruct,
           {
               {"state of read", 0, tkResend, {}, {}, {"0,0,true"}},
               {"the table", 1, tkResend, {}, {}, {"1,3,grid"}},
               {"a cell", 2, tkResend, {}, {}, {"2,2,12.30"}},
               {"format", 3, tkFormat, {}, {}, {"3,10,x"}},
               {"no typing", 2, tkText, Variant("5"), {}, {}},
               {"no enumeration choice", 3, tkEnumIndex, Variant(0), {}, {}},
               {"no table edit", 1, tkCell, {}, TTransmitCellData{1, 1, "5", true}, {}},
               {"no read result", -1, tkReadResult, {}, {}, {}},
               {"no write", -1, tkWriteResult, {}, {}, {}},
           });
}

TEST(FrameLinks, InputOutsideTheFrameIsIgnored) {
  RunKinds(
      kFrameStruct,
      {
          {"a cell past the table", 7, tkText, Variant("5"), {}, {}},
          {"a negative link", -5, tkResend, {}, {}, {}},
          {"a link past the table", 99, tkResend, {}, {}, {}},
          {"a press of no button", 9, tkPress, {}, {}, {}},
          {"a table edit without a cell", 2, tkCell, {}, {}, {}},
          {"a cell of another kind", 2, tkCell, {}, std::string("cell"), {}},
          {"a column past the table", 2, tkCell, {}, TTransmitCellData{3, 1, "5", true}, {}},
          {"a row past the table", 2, tkCell, {}, TTransmitCellData{1, 4, "5", true}, {}},
          {"the header row", 2, tkCell, {}, TTransmitCellData{1, 0, "5", true}, {}},
          {"a table edit at a cell link", 4, tkCell, {}, TTransmitCellData{1, 1, "5", true}, {}},
          {"no enumeration item (a list box clicked on nothing)",
           5,
           tkEnumIndex,
           Variant(-1),
           {},
           {}},
          {"an enumeration index past the names", 5, tkEnumIndex, Variant(3), {}, {}},
          {"an enumeration index at a plain cell", 4, tkEnumIndex, Variant(0), {}, {}},
          {"an enumeration index that is no number", 5, tkEnumIndex, Variant("x"), {}, {}},
          {"the format of no unit", 4, tkFormat, {}, {}, {}},
          {"the format of a negative unit", -1, tkFormat, {}, {}, {}},
          {"text that is an array", 4, tkText, testing::Values({Variant(1)}), {}, {}},
      });
}

TEST(FrameLinks, PressesActOnlyOnEnabledButtons) {
  FrameRig rig;
  rig.host.Address = 0;  // read disabled, write enabled
  TRegisterTableFrame& f = rig.Load(PressureSetup());
  Recorder rec(f.EventSender());
  // Link 0 is the read button, disabled by the host's address, so its press sends nothing.
  rec.Send(0, tkPress);
  EXPECT_TRUE(rig.Requests().empty());
  rec.Send(1, tkPress);
  EXPECT_EQ(rig.Requests().size(), 1u);
  rec.Send(3, tkPress);  // disabled while the write is under way
  EXPECT_EQ(rig.Requests().size(), 1u);
}

TEST(FrameLinks, KindsThirteenToFifteenStartWhateverTheButtonsSay) {
  FrameRig rig;
  rig.host.Address = 0;
  TRegisterTableFrame& f = rig.Load(PressureSetup());
  Recorder rec(f.EventSender());
  ASSERT_FALSE(f.ReadButton()->isEnabled());
  rec.Send(-1, tkReadResult);
  // The incoming kind is remembered as the reply mode, and the read starts though the read button
  // is off.
  EXPECT_EQ(f.ReplyMode(), tkReadResult);
  rig.Answer(f.QueryID(), 0,
             testing::Values({Variant(std::uint16_t{1}), Variant(std::uint16_t{0}),
                              Variant(std::uint32_t{0})}));
  EXPECT_EQ(rec.Of(tkReadResult), std::vector<std::string>{"-1,13,0"});
  // The reply mode stays for every later operation, the user's too; a finished write then
  // asks for no re-read.
  rec.Send(-1, tkWriteResult);
  rig.Answer(-f.QueryID(), 0);
  EXPECT_EQ(rec.Of(tkWriteResult), std::vector<std::string>{"-1,14,0"});
  // With a reply mode set, a finished write asks for no re-read even though the host asks for one
  // after writes.
  EXPECT_EQ(rig.host.UpdatesAfterWrite, 0);
  f.WriteClick();
  rig.Answer(-f.QueryID(), 11);
  EXPECT_EQ(rec.Of(tkWriteResult), (std::vector<std::string>{"-1,14,0", "-1,14,11"}));
  EXPECT_EQ(rig.host.UpdatesAfterWrite, 0);
}

TEST(FrameLinks, TheFrameGoingTellsEveryLink) {
  FrameRig rig;
  TRegisterTableFrame& f = rig.Load(PressureSetup());
  std::vector<std::string> seen;
  TEventReceiver r;
  r.OnReceive = [&](const TTransmitData& d) { seen.push_back(testing::Describe(d)); };
  r.Attach(&f.EventSender());
  rig.Drop(f);
  // Dropping the frame sends kind 6 with true on each of its seven links in order, then detaches
  // the receiver.
  EXPECT_EQ(seen, (std::vector<std::string>{"0,6,true", "1,6,true", "2,6,true", "3,6,true",
                                            "4,6,true", "5,6,true", "6,6,true"}));
  EXPECT_EQ(r.Source(), nullptr);
}

}  // namespace
}  // namespace tarvo::viewer
