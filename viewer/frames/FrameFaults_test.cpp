// What the register tables do where a plain reading of their rules would lose data, wait for
// ever or report a failure as a success.
#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>

#include <algorithm>

#include "server/core/Definitions.h"
#include "viewer/frames/testing/FrameRig.h"

namespace tarvo::viewer {
namespace {

using testing::FrameRig;
using testing::FrameSetup;
using testing::PressureSetup;
using testing::Recorder;
using testing::Values;

// Reads column 1 of rows 1 to RowCount()-1, the unit rows in the grid's numbering; row 0 is the
// header and is skipped.
std::vector<std::string> ValueColumn(const TRegisterTableFrame& f) {
  std::vector<std::string> out;
  for (std::int32_t r = 1; r < f.Grid()->RowCount(); ++r) out.push_back(f.Grid()->Cell(1, r));
  return out;
}

// The value column as PressureSetup shows it before any read; a table still equal to this after an
// answer means the answer filled nothing.
const std::vector<std::string> kDefaults{"12.30", "Пуск", "01/01/1970"};

// One answer value per item in the description's order: two 16-bit values, then a 32-bit one, the
// same widths the split answers use for items 0, 1 and 2.
Variant Answer3(std::uint16_t pressure, std::uint16_t mode, std::uint32_t time) {
  return Values({Variant(pressure), Variant(mode), Variant(time)});
}

// With Split set each item goes out as its own request, so a read of the three items makes three
// requests instead of one.
FrameSetup SplitSpec() {
  FrameSetup setup = PressureSetup();
  setup.Split = true;
  return setup;
}

// --- answers only while their request is under way -------------------------------------------

TEST(FrameAnswers, LateRepeatedOrForeignAnswersChangeNothing) {
  FrameRig rig;
  TRegisterTableFrame& f = rig.Load(PressureSetup());
  f.ReadClick();
  rig.Answer(f.QueryID(), 0, Answer3(250, 2, 0));
  const std::vector<std::string> shown = ValueColumn(f);
  const std::vector<std::int32_t> activity = rig.host.Activity;

  // The first answer ended the read, so this one finds no read under way and must not overwrite
  // the values already shown.
  rig.Answer(f.QueryID(), 0, Answer3(999, 0, 5));  // the same answer again, other values
  rig.Answer(-f.QueryID(), 0);                     // a write answer when no write was sent
  // QueryID()+40 is an identifier the frame never handed out, so the answer belongs to no
  // operation of this frame.
  f.ExchangeResult(f.QueryID() + 40, 1, "", 0, Answer3(1, 1, 1), 3);  // nobody's
  EXPECT_EQ(ValueColumn(f), shown);
  // No answer after the first may report activity again, or the host would see a read end twice.
  EXPECT_EQ(rig.host.Activity, activity);
  EXPECT_EQ(rig.host.UpdatesAfterWrite, 0);
  EXPECT_TRUE(f.ReadButton()->isEnabled());
}

TEST(FrameAnswers, AnAnswerThatDoesNotFitTheMapIsAFailedRead) {
  FrameRig rig;
  TRegisterTableFrame& f = rig.Load(PressureSetup());
  Recorder rec(f.EventSender());
  // The incoming kind starts a read whose outcome is sent back on the same kind.
  rec.Send(-1, tkReadResult);
  rig.Answer(f.QueryID(), 0, Values({Variant(std::uint16_t{1})}));  // one value for three items
  // Neither the first row nor any other takes the single value: a wrong-shaped answer leaves the
  // whole table as it was and the reply carries a nonzero result.
  EXPECT_EQ(ValueColumn(f), kDefaults);
  EXPECT_EQ(rec.Of(tkReadResult), std::vector<std::string>{"-1,13,16"});
}

// --- identifiers under way are never handed out again ----------------------------------------

TEST(FrameQueries, ASecondSplitReadAvoidsTheIdentifiersOfTheFirst) {
  FrameRig rig;
  TRegisterTableFrame& f = rig.Load(SplitSpec());
  Recorder rec(f.EventSender());
  f.ReadClick();
  // The three requests of the first read are still unanswered here, so the second read must draw
  // three identifiers the first does not hold.
  rec.Send(-1, tkReadResult);  // starts a read while the first is under way
  const auto reqs = rig.Requests();
  ASSERT_EQ(reqs.size(), 6u);
  std::set<std::int32_t> ids;
  for (const auto& r : reqs) ids.insert(r.QID);
  EXPECT_EQ(ids.size(), 6u);
  // Six distinct identifiers under way plus the frame's own take 1 to 7, so the next free one is
  // 8.
  EXPECT_EQ(rig.host.NewQueryID(), 8);  // 1 is the frame's own, 2 ... 7 under way

  // Each read completes on its own three answers.
  for (int j = 0; j < 3; ++j)
    rig.Answer(reqs[j].QID, 0, j == 2 ? Variant(std::uint32_t{0}) : Variant(std::uint16_t{5}));
  EXPECT_EQ(rec.Of(tkReadResult), std::vector<std::string>{"-1,13,0"});
  // The button waits for every read under way, not just the one that ended.
  EXPECT_FALSE(f.ReadButton()->isEnabled());  // the second is still under way
  for (int j = 3; j < 6; ++j) rig.Answer(reqs[j].QID, mbcNoAnswer);
  EXPECT_EQ(rec.Of(tkReadResult), (std::vector<std::string>{"-1,13,0", "-1,13,1"}));
  // Two read starts, then one end per read, in the order they finished.
  EXPECT_EQ(rig.host.Activity, (std::vector<std::int32_t>{0, 0, 1, 1}));
  EXPECT_TRUE(f.ReadButton()->isEnabled());
}

TEST(FrameQueries, AFrameFreedWithRequestsUnderWayCancelsThemAndKeepsTheirIdentifiers) {
  FrameRig rig;
  TRegisterTableFrame& f = rig.Load(SplitSpec());
  f.ReadClick();
  std::vector<std::int32_t> ids;
  for (const auto& r : rig.Requests()) ids.push_back(r.QID);
  rig.Drop(f);
  // Each outstanding request is cancelled exactly once, and its identifier stays reserved with the
  // host so that no later frame is given it.
  for (std::int32_t q : ids) EXPECT_EQ(rig.server.Count("FreeTask " + std::to_string(q)), 1);
  for (std::int32_t q : ids) EXPECT_TRUE(rig.host.Reserved.count(q)) << q;
  // A frame loaded now gets an identifier the late answers cannot reach.
  TRegisterTableFrame& g = rig.Load(PressureSetup());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), g.QueryID()), 0);
  for (std::int32_t q : ids) EXPECT_FALSE(g.IsOwnQuery(q));
  // Late answers to the dropped frame's identifiers must not land in the new frame's table.
  for (std::int32_t q : ids) rig.Answer(q, 0, Variant(std::uint16_t{1}));
  EXPECT_EQ(ValueColumn(g), kDefaults);
}

// --- nothing waits for an answer that cannot come --------------------------------------------

TEST(FrameUnanswered, ARequestThatDoesNotLeaveEndsItsOperationAtOnce) {
  struct Case {
    const char* name;
    bool closed;        // the link is closed: the master drops requests
    bool refuse;        // the server refuses the request
    std::uint8_t kind;  // incoming kind that starts it
    std::string reply;
  };
  const Case cases[] = {
      {"read, link closed", true, false, tkReadResult, "-1,13,18"},
      {"read, refused", false, true, tkReadResult, "-1,13,3"},
      {"read values, link closed", true, false, tkReadValues, "-1,15,"},
      {"write, link closed", true, false, tkWriteResult, "-1,14,18"},
      {"write, refused", false, true, tkWriteResult, "-1,14,3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameRig rig;
    TRegisterTableFrame& f = rig.Load(PressureSetup());
    Recorder rec(f.EventSender());
    // Closed before the incoming kind arrives, so the request is dropped as it is added.
    if (c.closed) rig.Close();
    rig.server.failAddTask = c.refuse;
    rec.Send(-1, c.kind);
    // The reply comes at once, with no answer awaited; a read-values reply carries no result code
    // and an empty value.
    EXPECT_EQ(rec.Of(c.kind), std::vector<std::string>{c.reply});
    const bool read = c.kind != tkWriteResult;
    // Start and end are both reported during the same call: 0 and 1 for a read, 2 and 3 for a
    // write.
    EXPECT_EQ(rig.host.Activity,
              read ? (std::vector<std::int32_t>{0, 1}) : (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(rig.host.Reads() + rig.host.Writes(), 0);
    EXPECT_EQ(ValueColumn(f), kDefaults);
    // A closed link keeps the read button off; a refused request gives it back.
    EXPECT_EQ(f.ReadButton()->isEnabled(), !c.closed);
    EXPECT_TRUE(f.TableEditing());
    EXPECT_TRUE(f.ItemQueries().empty());
  }
}

TEST(FrameUnanswered, WhatIsUnderWayWhenTheLinkClosesEndsOnce) {
  FrameRig rig;
  FrameSetup setup = PressureSetup();
  setup.Split = true;
  TRegisterTableFrame& split = rig.Load(setup);
  TRegisterTableFrame& block = rig.Load(PressureSetup());
  Recorder splitRec(split.EventSender());
  Recorder blockRec(block.EventSender());
  splitRec.Send(-1, tkReadResult);
  blockRec.Send(-1, tkWriteResult);
  block.SysTimeClick();
  ASSERT_EQ(block.TimePending(), 1);
  // Three split read requests, one block write and one time write.
  ASSERT_EQ(rig.Requests().size(), 5u);
  // Only one of the split read's three items is answered, so the read is still incomplete and the
  // table must keep its defaults.
  rig.Answer(rig.Requests()[0].QID, 0, Variant(std::uint16_t{9}));

  rig.Close();
  EXPECT_EQ(splitRec.Of(tkReadResult), std::vector<std::string>{"-1,13,18"});
  EXPECT_EQ(blockRec.Of(tkWriteResult), std::vector<std::string>{"-1,14,18"});
  EXPECT_EQ(block.TimePending(), 0);
  EXPECT_EQ(rig.host.Reads(), 0);
  EXPECT_EQ(rig.host.Writes(), 0);
  // One read end and two write ends, for the block write and the time write: each operation under
  // way ends exactly once on close.
  EXPECT_EQ(std::count(rig.host.Activity.begin(), rig.host.Activity.end(), 1), 1);
  EXPECT_EQ(std::count(rig.host.Activity.begin(), rig.host.Activity.end(), 3), 2);
  EXPECT_EQ(ValueColumn(split), kDefaults);
  EXPECT_EQ(rig.host.UpdatesAfterWrite, 0);
  // Answers that were on the way are nobody's now.
  rig.Open();
  // Once the link is back, answers to the five old identifiers change nothing, and the six
  // activity entries (three starts, three ends) stay as they were.
  for (const auto& r : rig.Requests()) rig.Answer(r.QID, 0, Variant(std::uint16_t{1}));
  EXPECT_EQ(ValueColumn(split), kDefaults);
  EXPECT_EQ(rig.host.Activity.size(), 6u);
}

TEST(FrameUnanswered, ALinkThatGoesWhileARequestIsSentEndsTheOperationOnce) {
  FrameRig rig;
  TRegisterTableFrame& f = rig.Load(SplitSpec());
  Recorder rec(f.EventSender());
  rig.server.gone = true;  // the server left: the first call finds out and the link closes
  rec.Send(-1, tkReadResult);
  EXPECT_EQ(rec.Of(tkReadResult), std::vector<std::string>{"-1,13,18"});
  EXPECT_EQ(rig.host.Activity, (std::vector<std::int32_t>{0, 1}));
  // The first item's request found the server gone and closed the link; the two items after it
  // were never sent, yet the read still ends once.
  EXPECT_EQ(rig.Requests().size(), 1u);
  EXPECT_TRUE(f.ItemQueries().empty());
}

TEST(FrameUnanswered, AFailedTimeWriteDoesNotBlockTheNextWrite) {
  FrameRig rig;
  TRegisterTableFrame& f = rig.Load(PressureSetup());
  rig.server.failAddTask = true;
  f.SysTimeClick();
  // The refused time write both starts and ends, so nothing is left pending to hold the write
  // button or the time item off.
  EXPECT_EQ(rig.host.Activity, (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(rig.host.Writes(), 0);
  EXPECT_EQ(f.TimePending(), 0);
  EXPECT_TRUE(f.WriteButton()->isEnabled());
  EXPECT_TRUE(f.TimeItem()->isEnabled());
}

// --- a failed read is never a success -------------------------------------------------------

TEST(FrameReadResults, AFailedReadSendsNoValuesAndKeepsTheTable) {
  FrameRig rig;
  TRegisterTableFrame& f = rig.Load(PressureSetup());
  Recorder rec(f.EventSender());
  rec.Send(-1, tkReadValues);
  rig.Answer(f.QueryID(), mbcNoAnswer);
  // A failed read-values reply has an empty value rather than a partial array.
  EXPECT_EQ(rec.Of(tkReadValues), std::vector<std::string>{"-1,15,"});
  EXPECT_TRUE(rec.Last.Value.IsEmpty());
  EXPECT_EQ(ValueColumn(f), kDefaults);
  // A good one sends the values and leaves the table as it was.
  rec.Send(-1, tkReadValues);
  rig.Answer(f.QueryID(), 0, Answer3(5, 0, 1));
  // A good read-values reply sends the array but does not fill the table; only a read result does.
  EXPECT_EQ(rec.Of(tkReadValues).back(), "-1,15,array");
  EXPECT_EQ(ValueColumn(f), kDefaults);
}

TEST(FrameReadResults, SplitResultsCountEveryItem) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::vector<std::int32_t> results;  // per item, in answer order
    std::string reply;
    bool filled;
  };
  const Case cases[] = {
      {"read, all good", tkReadResult, {0, 0, 0}, "-1,13,0", true},
      {"read, a failure before the last", tkReadResult, {0, 2, 0}, "-1,13,2", false},
      {"read, the first failure counts", tkReadResult, {11, 0, 1}, "-1,13,11", false},
      {"values, one failed", tkReadValues, {0, 0, 1}, "-1,15,", false},
      {"write, a failure before the last", tkWriteResult, {0, 11, 0}, "-1,14,11", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameRig rig;
    TRegisterTableFrame& f = rig.Load(SplitSpec());
    Recorder rec(f.EventSender());
    rec.Send(-1, c.kind);
    const auto reqs = rig.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    for (std::size_t j = 0; j < 3; ++j)
      rig.Answer(reqs[j].QID, c.results[j],
                 j == 2 ? Variant(std::uint32_t{0}) : Variant(std::uint16_t{40}));
    EXPECT_EQ(rec.Of(c.kind), std::vector<std::string>{c.reply});
    if (c.kind == tkReadResult) {
      // The raw 40 shows as "4.00" in the first row's two-decimal format, while a failed split
      // read leaves its default.
      EXPECT_EQ(ValueColumn(f)[0], c.filled ? "4.00" : "12.30");
    }
    // Every split operation has ended with its last answer, so nothing stays counted as pending.
    EXPECT_EQ(rig.host.Reads() + rig.host.Writes(), 0);
  }
}

// --- a write never sends what the table does not show ----------------------------------------

TEST(FrameWrites, AUnitThatDoesNotParseRefusesEveryWrite) {
  FrameRig rig;
  TRegisterTableFrame& f = rig.Load(PressureSetup());
  Recorder rec(f.EventSender());
  // Link 4 is the first unit's cell; text that does not parse turns the write button off.
  rec.Send(4, tkText, Variant("12x"));
  EXPECT_FALSE(f.WriteButton()->isEnabled());
  rec.Send(-1, tkWriteResult);
  rec.Send(1, tkPress);
  f.ExecCommand(1);
  EXPECT_TRUE(rig.Requests().empty());
  // An incoming write kind still replies, but with a nonzero result, no request and no activity,
  // and the button press and command 1 send nothing either.
  EXPECT_EQ(rec.Of(tkWriteResult), std::vector<std::string>{"-1,14,15"});
  EXPECT_TRUE(rig.host.Activity.empty());
  rec.Send(4, tkText, Variant("12"));
  rec.Send(-1, tkWriteResult);
  ASSERT_EQ(rig.Requests().size(), 1u);
  // Once the text parses, the write goes: "12" leaves as 120, the first unit's value scaled by
  // ten.
  EXPECT_EQ(rig.Requests()[0].Arg.Array().Flat(0), Variant(std::uint16_t{120}));
}

TEST(FrameWrites, AFailedReadPutsBackTheTextsItCleared) {
  FrameRig rig;
  TRegisterTableFrame& f = rig.Load(PressureSetup());
  Recorder rec(f.EventSender());
  rec.Send(4, tkText, Variant("40"));
  f.ReadClick();
  // A read clears every value text while it is under way.
  EXPECT_EQ(ValueColumn(f), (std::vector<std::string>{"", "", ""}));
  rec.Seen.clear();
  rig.Answer(f.QueryID(), mbcIDA);
  // The failed read restores the texts shown before it, the user's unsent "40" included.
  EXPECT_EQ(ValueColumn(f), (std::vector<std::string>{"40", "Пуск", "01/01/1970"}));
  const auto texts = rec.Of(tkText);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "4,2,40"), texts.end());
  // The restored text is sent out on the cell's own link, as a table cell event, and the
  // enumeration index link is sent again.
  EXPECT_NE(std::find(rec.Seen.begin(), rec.Seen.end(), "2,5,cell 1,1,'40',valid"), rec.Seen.end());
  EXPECT_NE(std::find(rec.Seen.begin(), rec.Seen.end(), "5,4,1"), rec.Seen.end());
  f.WriteClick();
  // The write sends the restored "40" as 400, so what the table shows is what goes out.
  EXPECT_EQ(rig.Requests().back().Arg.Array().Flat(0), Variant(std::uint16_t{400}));
}

// --- the PC's time ---------------------------------------------------------------------------

TEST(FrameTime, ThePCTimeIsWrittenAtItsItemAndOnlyWhenTheDeviceCanHoldIt) {
  struct Case {
    const char* name;
    std::int64_t localMs;
    std::optional<std::uint32_t> sent;
  };
  // The clock's milliseconds are rounded to the nearest second and sent only when that fits an
  // unsigned 32-bit value: 1499 ms gives 1, 4294967295500 ms rounds to 4294967296 and is refused,
  // and a negative value is refused.
  const Case cases[] = {
      {"1970-01-01 00:00:00", 0, 0u},
      {"rounded to the nearest second", 1499, 1u},
      {"2038-01-19 03:14:08", 2147483648LL * 1000, 2147483648u},
      {"2106-02-07 06:28:15", 4294967295LL * 1000, 4294967295u},
      {"2106-02-07 06:28:15.5 rounds past", 4294967295LL * 1000 + 500, std::nullopt},
      {"2106-02-07 06:28:16", 4294967296LL * 1000, std::nullopt},
      {"1969-12-31 23:59:59", -1000, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameRig rig;
    TRegisterTableFrame& f = rig.Load(PressureSetup());
    f.SetClock([&] { return c.localMs; });
    f.SysTimeClick();
    if (!c.sent) {
      EXPECT_TRUE(rig.Requests().empty());
      // An unsendable time still reports a write start and end and leaves the time item enabled.
      EXPECT_EQ(rig.host.Activity, (std::vector<std::int32_t>{2, 3}));
      EXPECT_TRUE(f.TimeItem()->isEnabled());
      continue;
    }
    ASSERT_EQ(rig.Requests().size(), 1u);
    const testing::SentRequest r = rig.Requests()[0];
    EXPECT_EQ(r.Kind, mbWriteHoldRegs);
    EXPECT_EQ(r.Address, 102);  // where item 2 starts, past two one-register items
    EXPECT_EQ(r.Arg, Variant(*c.sent));
    // The time write is tracked in its own query list, apart from the frame's read and write
    // identifiers.
    EXPECT_EQ(f.TimeQueries(), std::vector<std::int32_t>{r.QID});
    EXPECT_FALSE(f.TimeItem()->isEnabled());
    rig.Answer(r.QID, 0, {}, 16);
    EXPECT_EQ(rig.host.Activity, (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(f.TimePending(), 0);
    // A finished time write asks for no re-read.
    EXPECT_EQ(rig.host.UpdatesAfterWrite, 0);
  }
}

TEST(FrameTime, EveryTimeItemGetsItsOwnWrite) {
  FrameRig rig;
  FrameSetup setup;
  setup.Address = 0;
  // Unit 0 (UI4) takes registers 0 and 1 and unit 1 (I2) takes register 2, so unit 2 starts at
  // register 3.
  setup.Data = testing::Description(
      {VT_UI4, VT_I2, VT_UI4},
      {testing::Unit(0, "a", 3, 32), testing::Unit(1, "b"), testing::Unit(2, "c", 3, 38)});
  TRegisterTableFrame& f = rig.Load(setup);
  f.SetClock([] { return std::int64_t{1000} * 1000; });
  f.SysTimeClick();
  const auto reqs = rig.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Address, 0);
  EXPECT_EQ(reqs[1].Address, 3);
  EXPECT_EQ(f.TimePending(), 2);
  rig.Answer(reqs[1].QID, 0);
  // With one of the two time writes still pending, only the start has been reported.
  EXPECT_EQ(rig.host.Activity, std::vector<std::int32_t>{2});
  rig.Answer(reqs[0].QID, mbcIDA);
  // The end comes once both writes have answered, even though the last of them failed.
  EXPECT_EQ(rig.host.Activity, (std::vector<std::int32_t>{2, 3}));
}

}  // namespace
}  // namespace tarvo::viewer
