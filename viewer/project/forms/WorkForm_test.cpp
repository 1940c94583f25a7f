// The work form's commands, counters, link points and properties dialog.

#include "viewer/project/forms/WorkForm.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>

#include "viewer/project/forms/Messages.h"
#include "viewer/project/forms/testing/FakeFormHost.h"
#include "viewer/project/forms/testing/FormsTestUtil.h"
#include "viewer/project/forms/testing/TestFrame.h"

namespace tarvo::viewer {
namespace {

using testing::FakeFormHost;
using testing::Recorder;
using testing::TestFrame;
using Strings = std::vector<std::string>;

class WorkFormTest : public ::testing::Test {
 protected:
  // Listing the form lets the host see its frames when it hands out query identifiers; the form is
  // built with the host, which is why host is declared before form.
  WorkFormTest() { host.WorkForms.push_back(form.get()); }

  // The form takes ownership of the frame, so the returned reference stays valid only as long as
  // the form does.
  TestFrame& Add(std::uint8_t kind) {
    auto frame = std::make_unique<TestFrame>(*form, kind);
    TestFrame& f = *frame;
    form->AddFrame(std::move(frame));
    return f;
  }
  // Opens the link and lets the form recompute its states, then forgets what that sent.
  void Connect() {
    host.Link = true;
    form->UpdateControls();
    formLink.Clear();
    projectLink.Clear();
  }

  FakeFormHost host;
  // The recorders come after the form so they are destroyed first, while the form's sender still
  // exists.
  std::unique_ptr<TWorkForm> form = std::make_unique<TWorkForm>(host);
  Recorder formLink{form->EventSender()};
  Recorder projectLink{host.Project};
};

TEST_F(WorkFormTest, StartsWithItsCaptionDefaultsAndEverythingDisabled) {
  // The defaults are address 1, a 500 response time and 10 retries, with update after write on and
  // no period.
  EXPECT_EQ(form->Caption(), "Рабочая форма");
  EXPECT_EQ(form->FormKind(), kWorkFormKind);
  EXPECT_NE(form->findChild<QScrollArea*>("MainSB"), nullptr);
  EXPECT_EQ(form->MBAddr(), 1);
  EXPECT_EQ(form->ResponceTime(), 500);
  EXPECT_EQ(form->Retry(), 10);
  EXPECT_TRUE(form->UpdateAfterWrite());
  EXPECT_EQ(form->Period(), 0);
  EXPECT_FALSE(form->ReadEnabled() || form->WriteEnabled() || form->StartPollEnabled() ||
               form->StopPollEnabled() || form->ArchiveEnabled());
}

TEST_F(WorkFormTest, ReadWriteFramesEnableReadAndWriteOnlyWhileTheLinkIsOpen) {
  Add(5);
  Add(12);
  host.Link = true;
  form->UpdateControls();
  EXPECT_TRUE(form->ReadEnabled());
  EXPECT_TRUE(form->WriteEnabled());
  EXPECT_FALSE(form->StartPollEnabled());
  EXPECT_FALSE(form->StopPollEnabled());
  EXPECT_FALSE(form->ArchiveEnabled());
  // Every command state is sent as kind 0 with the enabled flag, read first. Indexes 0 to 4 are
  // write, read, start poll, stop poll and archive, the same order the commands use further down.
  EXPECT_EQ(formLink.Seen,
            (Strings{"1,0,true", "0,0,true", "2,0,false", "3,0,false", "4,0,false"}));

  // Closing the link disables everything and forgets what was under way.
  form->NotifyActivity(0);
  form->NotifyActivity(4);
  host.Link = false;
  form->UpdateControls();
  EXPECT_FALSE(form->ReadEnabled() || form->WriteEnabled());
  EXPECT_EQ(form->ReadCount(), 0);
  EXPECT_EQ(form->PollCount(), 0);
}

TEST_F(WorkFormTest, PollingAndArchiveFramesEnableTheirCommands) {
  // Kind 9 can read and poll and kind 16 can archive, so only write stays off, because neither can
  // write.
  Add(9);
  Add(16);
  Connect();
  form->UpdateControls();
  EXPECT_TRUE(form->ReadEnabled());
  EXPECT_FALSE(form->WriteEnabled());
  EXPECT_TRUE(form->StartPollEnabled());
  EXPECT_FALSE(form->StopPollEnabled());
  EXPECT_TRUE(form->ArchiveEnabled());
}

TEST_F(WorkFormTest, ItsReadCommandStaysDisabledUntilTheLastOfItsReadsFinishes) {
  std::vector<TestFrame*> frames;
  for (int i = 0; i < 3; ++i) {
    // With ReportsReads set, each frame reports a read start on the form when it gets the read
    // command, just as a real frame does.
    frames.push_back(&Add(5));
    frames.back()->ReportsReads = true;
  }
  Connect();
  // Kind 1 is a press of the command at that index; here it runs the read on all three frames.
  formLink.Send(wpRead, 1);
  EXPECT_TRUE(form->ReadPending());
  EXPECT_FALSE(form->ReadEnabled());
  EXPECT_EQ(form->ReadCount(), 3);

  frames[0]->FinishRead();
  frames[1]->FinishRead();
  EXPECT_FALSE(form->ReadEnabled());
  frames[2]->FinishRead();
  EXPECT_TRUE(form->ReadEnabled());
  EXPECT_FALSE(form->ReadPending());
  // Each of the three starts and the first two finishes resends read as disabled, five in all;
  // only the third finish, bringing the count to 0, sends it enabled again.
  Strings expected(5, "1,0,false");
  expected.push_back("1,0,true");
  EXPECT_EQ(formLink.Seen, expected);

  // A frame's own read does not touch the form's command.
  formLink.Clear();
  // With no read command pending, a frame's own read start changes only the counter and still
  // reports read as enabled.
  form->NotifyActivity(0);
  EXPECT_TRUE(form->ReadEnabled());
  EXPECT_EQ(form->ReadCount(), 1);
  EXPECT_EQ(formLink.Seen, (Strings{"1,0,true"}));
}

TEST_F(WorkFormTest, CountersNeverGoBelowZero) {
  struct Case {
    std::vector<std::int32_t> codes;
    std::int32_t read, write, poll, archive;
  };
  // Codes come in pairs that raise and lower one counter: 0/1 for read, 2/3 write, 4/5 poll, 6/7
  // archive. A lowering code at 0 leaves the count at 0, so {3, 2, 2, 3} ends with write at 1.
  const Case cases[] = {
      {{1, 1, 0}, 1, 0, 0, 0},
      {{3, 2, 2, 3}, 0, 1, 0, 0},
      {{5, 5, 4}, 0, 0, 1, 0},
      {{7, 6}, 0, 0, 0, 1},
      {{0x80, 0x82, 0x84, 0x86}, 1, 1, 1, 1},  // the high bit is not part of the code
      {{8, 9, 127}, 0, 0, 0, 0},               // no such activity
  };
  for (const Case& c : cases) {
    // Each case gets a fresh form so the counters start at 0.
    TWorkForm f(host);
    for (std::int32_t code : c.codes) f.NotifyActivity(code);
    EXPECT_EQ(f.ReadCount(), c.read) << ::testing::PrintToString(c.codes);
    EXPECT_EQ(f.WriteCount(), c.write) << ::testing::PrintToString(c.codes);
    EXPECT_EQ(f.PollCount(), c.poll) << ::testing::PrintToString(c.codes);
    EXPECT_EQ(f.ArchiveCount(), c.archive) << ::testing::PrintToString(c.codes);
  }
}

TEST_F(WorkFormTest, PollingSwapsStartAndStopWhileAnyFramePolls) {
  Add(9);
  Connect();
  // Two poll starts and one finish leave one poll running. Each change sends the start-poll and
  // stop-poll states as a pair, and they swap back only when the count reaches 0.
  form->NotifyActivity(4);
  form->NotifyActivity(4);
  form->NotifyActivity(5);
  EXPECT_FALSE(form->StartPollEnabled());
  EXPECT_TRUE(form->StopPollEnabled());
  form->NotifyActivity(5);
  EXPECT_TRUE(form->StartPollEnabled());
  EXPECT_FALSE(form->StopPollEnabled());
  EXPECT_EQ(formLink.Seen, (Strings{"2,0,false", "3,0,true", "2,0,false", "3,0,true", "2,0,false",
                                    "3,0,true", "2,0,true", "3,0,false"}));
}

TEST_F(WorkFormTest, SetPeriodReachesThePeriodicFramesAndEchoesOnBothChannels) {
  std::vector<TestFrame*> periodic, other;
  // The first group gets the period and the second does not; kind 7 has no capabilities at all.
  for (std::uint8_t k : {9, 11, 14, 15, 24}) periodic.push_back(&Add(k));
  for (std::uint8_t k : {5, 7, 12, 16}) other.push_back(&Add(k));

  // A negative period is refused without echoing anything, and the stored period stays 0.
  form->SetPeriod(-1);
  EXPECT_EQ(form->Period(), 0);
  EXPECT_TRUE(formLink.Seen.empty());
  EXPECT_TRUE(projectLink.Seen.empty());

  form->SetPeriod(2000);
  EXPECT_EQ(form->Period(), 2000);
  // Form index 10 and project index 9 both carry the period as kind 2.
  EXPECT_EQ(formLink.Seen, (Strings{"10,2,2000"}));
  EXPECT_EQ(projectLink.Seen, (Strings{"9,2,2000"}));
  for (TestFrame* f : periodic) EXPECT_EQ(f->Periods, (std::vector<std::int32_t>{2000}));
  for (TestFrame* f : other) EXPECT_TRUE(f->Periods.empty()) << int(f->Kind());
}

TEST_F(WorkFormTest, StateRequestsAnswerInOrder) {
  // Set before Connect, so the period request answers 3000 while the echo of setting it has
  // already been cleared.
  form->SetPeriod(3000);
  Connect();
  struct Case {
    std::int32_t index;
    Strings form, project;
  };
  // Kind 3 asks for the state at one index. Indexes 5 and 11 give no answer. Indexes 7 to 10
  // (address, response time, retries, period) answer on the form channel and are repeated on the
  // project channel at indexes 4, 5, 6 and 9.
  const Case cases[] = {
      {0, {"0,0,false"}, {}},
      {1, {"1,0,false"}, {}},
      {2, {"2,0,false"}, {}},
      {3, {"3,0,false"}, {}},
      {4, {"4,0,false"}, {}},
      {5, {}, {}},
      {6, {"6,0,true"}, {}},
      {7, {"7,2,1"}, {"4,2,1"}},
      {8, {"8,2,500"}, {"5,2,500"}},
      {9, {"9,2,10"}, {"6,2,10"}},
      {10, {"10,2,3000"}, {"9,2,3000"}},
      {11, {}, {}},
  };
  for (const Case& c : cases) {
    formLink.Clear();
    projectLink.Clear();
    formLink.Send(c.index, 3);
    EXPECT_EQ(formLink.Seen, c.form) << c.index;
    EXPECT_EQ(projectLink.Seen, c.project) << c.index;
  }
}

TEST_F(WorkFormTest, SettingThroughLinkPointsStoresQuietlyAndIgnoresBadValues) {
  struct Case {
    std::int32_t index;
    Variant value;
    std::int32_t addr, time, retry, period;
    Strings form;
  };
  const Case cases[] = {
      {7, "17", 17, 500, 10, 0, {}},
      {7, " 42 ", 42, 500, 10, 0, {}},
      {7, std::int32_t{200}, 200, 500, 10, 0, {}},
      {7, "255", 255, 500, 10, 0, {}},
      {7, "256", 1, 500, 10, 0, {}},  // would reach every device
      {7, "-1", 1, 500, 10, 0, {}},
      {7, "abc", 1, 500, 10, 0, {}},
      {7, "", 1, 500, 10, 0, {}},
      {8, "750", 1, 750, 10, 0, {}},
      {8, "7.5", 1, 500, 10, 0, {}},
      {9, "3", 1, 500, 3, 0, {}},
      {9, "99999999999", 1, 500, 10, 0, {}},
      {10, "2000", 1, 500, 10, 2000, {"10,2,2000"}},
      {10, "-5", 1, 500, 10, 0, {}},
      {5, "9", 1, 500, 10, 0, {}},
  };
  for (const Case& c : cases) {
    TWorkForm f(host);
    Recorder rec(f.EventSender());
    rec.Send(c.index, 2, c.value);
    const std::string what = std::to_string(c.index) + " " + c.value.ToString();
    EXPECT_EQ(f.MBAddr(), c.addr) << what;
    EXPECT_EQ(f.ResponceTime(), c.time) << what;
    EXPECT_EQ(f.Retry(), c.retry) << what;
    EXPECT_EQ(f.Period(), c.period) << what;
    EXPECT_EQ(rec.Seen, c.form) << what;
  }
}

TEST_F(WorkFormTest, SetMBAddrRefusesWhatTheServerCannotHold) {
  // 0 to 255 is taken, returns true and is echoed once on each channel; anything else returns
  // false and leaves the address at 1.
  const std::pair<std::int32_t, bool> cases[] = {{0, true},    {255, true}, {17, true},
                                                 {256, false}, {-1, false}, {65537, false}};
  for (auto [value, taken] : cases) {
    TWorkForm f(host);
    Recorder rec(f.EventSender());
    // host.Project outlives each iteration's form, so its record is cleared before every case.
    projectLink.Clear();
    EXPECT_EQ(f.SetMBAddr(value), taken) << value;
    EXPECT_EQ(f.MBAddr(), taken ? value : 1) << value;
    EXPECT_EQ(rec.Seen.size(), taken ? 1u : 0u) << value;
    EXPECT_EQ(projectLink.Seen.size(), taken ? 1u : 0u) << value;
  }
}

TEST_F(WorkFormTest, CommandsRunOnEveryFrameAndSurviveFailingFrames) {
  TestFrame& a = Add(5);
  TestFrame& b = Add(9);
  TestFrame& c = Add(16);
  // Frame b throws on every command, yet a and c after it still receive every command, so a
  // failure in one frame stops neither the loop nor the pending flags.
  b.Throws = true;
  // The link is never opened here, so the commands run even though the form would show them
  // disabled.
  for (std::int32_t index : {0, 1, 2, 3, 4}) formLink.Send(index, 1);
  const std::vector<std::int32_t> all{wcWrite, wcRead, wcStartPoll, wcStopPoll, wcArchive};
  EXPECT_EQ(a.Commands, all);
  EXPECT_EQ(b.Commands, all);
  EXPECT_EQ(c.Commands, all);
  EXPECT_TRUE(form->WritePending());
  EXPECT_TRUE(form->ReadPending());
  EXPECT_TRUE(form->ArchivePending());
  // Presses where no command is, and kinds the form does not know, do nothing.
  formLink.Send(5, 1);
  // Index 5 has no command, and kind 9 is not one the form handles.
  formLink.Send(1, 9);
  EXPECT_EQ(a.Commands.size(), all.size());
}

TEST_F(WorkFormTest, PropertiesDialogShowsTheFieldsAndTheAcceptedValuesGoThroughTheSetters) {
  // Setting this first makes the checkbox start checked, so unchecking it can be told apart from
  // the default.
  form->SetUpdateAfterWrite(true);
  host.Boxes.Dialogs.push_back([](QDialog& dlg) {
    EXPECT_EQ(dlg.objectName(), "TWorkFormPropertyDlg");
    EXPECT_EQ(dlg.windowTitle(), "Свойства окна");
    auto* addr = dlg.findChild<QSpinBox*>("AddrUD");
    auto* time = dlg.findChild<QSpinBox*>("ResponceTimeUD");
    auto* retry = dlg.findChild<QSpinBox*>("RetryUD");
    auto* update = dlg.findChild<QCheckBox*>("WriteUpdateCB");
    EXPECT_NE(dlg.findChild<QLineEdit*>("AddrE"), nullptr);
    EXPECT_NE(dlg.findChild<QLineEdit*>("ResponceTimeE"), nullptr);
    EXPECT_NE(dlg.findChild<QLineEdit*>("RetryE"), nullptr);
    EXPECT_EQ(addr->value(), 1);
    EXPECT_EQ(time->value(), 500);
    EXPECT_EQ(retry->value(), 10);
    EXPECT_TRUE(update->isChecked());
    // The spin boxes bound the address to 0–255, the response time to 10–10000 and the retries to
    // 1–50.
    EXPECT_EQ(std::make_pair(addr->minimum(), addr->maximum()), std::make_pair(0, 255));
    EXPECT_EQ(std::make_pair(time->minimum(), time->maximum()), std::make_pair(10, 10000));
    EXPECT_EQ(std::make_pair(retry->minimum(), retry->maximum()), std::make_pair(1, 50));
    addr->setValue(17);
    time->setValue(750);
    retry->setValue(3);
    update->setChecked(false);
    return int(QDialog::Accepted);
  });
  formLink.Send(wpProperties, 1);
  EXPECT_TRUE(host.Boxes.Dialogs.empty());
  EXPECT_EQ(form->MBAddr(), 17);
  EXPECT_EQ(form->ResponceTime(), 750);
  EXPECT_EQ(form->Retry(), 3);
  EXPECT_FALSE(form->UpdateAfterWrite());
  EXPECT_TRUE(host.Modified);
  // Accepted values go through the setters, so each is echoed on both channels and the project is
  // marked modified; the update-after-write change sends nothing.
  EXPECT_EQ(formLink.Seen, (Strings{"7,2,17", "8,2,750", "9,2,3"}));
  EXPECT_EQ(projectLink.Seen, (Strings{"4,2,17", "5,2,750", "6,2,3"}));
}

TEST_F(WorkFormTest, CancelledPropertiesDialogChangesNothing) {
  host.Boxes.Dialogs.push_back([](QDialog& dlg) {
    dlg.findChild<QSpinBox*>("AddrUD")->setValue(99);
    return int(QDialog::Rejected);
  });
  // A rejected dialog makes ExecProperties return false and discards the edited address.
  EXPECT_FALSE(form->ExecProperties());
  EXPECT_EQ(form->MBAddr(), 1);
  EXPECT_FALSE(host.Modified);
  EXPECT_TRUE(formLink.Seen.empty());
}

TEST_F(WorkFormTest, UpdateAfterWriteRereadsOnceTheCurrentEventIsDone) {
  TestFrame& a = Add(5);
  form->PostUpdateAfterWrite();
  // The reread is queued on the event loop, so the frame sees nothing until events are processed.
  EXPECT_TRUE(a.Commands.empty());  // posted, not called
  QCoreApplication::processEvents();
  EXPECT_EQ(a.Commands, (std::vector<std::int32_t>{wcRead}));

  form->SetUpdateAfterWrite(false);
  // With the flag off, posting queues nothing that reaches the frames.
  form->PostUpdateAfterWrite();
  QCoreApplication::processEvents();
  EXPECT_EQ(a.Commands.size(), 1u);

  // A form deleted before the message arrives takes it along.
  form->SetUpdateAfterWrite(true);
  form->PostUpdateAfterWrite();
  // The form is removed from the host before it is deleted, so the queued message is dropped with
  // it and processing events afterwards must not touch it.
  host.WorkForms.clear();
  form.reset();
  QCoreApplication::processEvents();
}

TEST_F(WorkFormTest, AnswersFindTheFrameThatOwnsTheQuery) {
  TestFrame& a = Add(5);
  TestFrame& b = Add(5);
  TestFrame& c = Add(5);
  // Identifiers come from the host one after another as frames are added, starting at 1.
  EXPECT_EQ(std::vector<std::int32_t>({a.QueryID(), b.QueryID(), c.QueryID()}),
            std::vector<std::int32_t>({1, 2, 3}));
  EXPECT_EQ(form->FindFrameByQuery(2), &b);
  // A negative query identifier finds the same frame as its positive value, while 0 and unused
  // identifiers find none.
  EXPECT_EQ(form->FindFrameByQuery(-3), &c);
  EXPECT_EQ(form->FindFrameByQuery(4), nullptr);
  EXPECT_EQ(form->FindFrameByQuery(0), nullptr);
}

TEST_F(WorkFormTest, LinkStateReachesEveryFrame) {
  TestFrame& a = Add(5);
  TestFrame& b = Add(9);
  const int before = a.Updates + b.Updates;
  form->BroadcastLinkState();
  // Each frame's UpdateControls runs exactly once.
  EXPECT_EQ(a.Updates + b.Updates, before + 2);
}

TEST_F(WorkFormTest, FramesStackFromTheTopOfTheScrolledArea) {
  // TestFrame is 40 plus its kind high, so the frames are 45, 52 and 64 high.
  TestFrame& a = Add(5);   // 45 high
  TestFrame& b = Add(12);  // 52 high
  TestFrame& c = Add(24);  // 64 high
  // The content is 166 high, taller than the 80-high form, so the area can scroll.
  form->resize(400, 80);
  form->show();
  form->ArrangeFrames();
  QWidget* view = form->MainSB()->viewport();
  // The first frame starts 5 pixels down and 8 in. Each next frame starts right below the last,
  // with no gap: 5+45 gives 50, and 50+52 gives 102.
  EXPECT_EQ(a.mapTo(view, QPoint(0, 0)), QPoint(8, 5));
  EXPECT_EQ(b.mapTo(view, QPoint(0, 0)), QPoint(8, 50));
  EXPECT_EQ(c.mapTo(view, QPoint(0, 0)), QPoint(8, 102));
  form->MainSB()->verticalScrollBar()->setValue(30);
  // Scrolling by 30 moves every frame up by 30, so the frames sit in the scrolled content rather
  // than on the viewport.
  EXPECT_EQ(a.mapTo(view, QPoint(0, 0)), QPoint(8, 5 - 30));
  EXPECT_EQ(c.mapTo(view, QPoint(0, 0)), QPoint(8, 102 - 30));
}

TEST(WorkFormTeardown, EitherEndGoesFirstWithFramesAndReceiversSubscribed) {
  for (bool formFirst : {true, false}) {
    FakeFormHost host;
    auto form = std::make_unique<TWorkForm>(host);
    host.WorkForms.push_back(form.get());
    auto frame = std::make_unique<TestFrame>(*form, 5);
    TestFrame* f = frame.get();
    form->AddFrame(std::move(frame));
    auto onForm = std::make_unique<Recorder>(form->EventSender());
    auto onFrame = std::make_unique<Recorder>(f->EventSender());
    auto onProject = std::make_unique<Recorder>(host.Project);
    if (formFirst) {
      // In both orders the form is removed from the host before it is deleted.
      host.WorkForms.clear();
      form.reset();
      // Deleting the form first detaches receivers on the form and on its frame, so sending
      // afterwards reaches nothing.
      EXPECT_EQ(onForm->Link.Source(), nullptr);
      EXPECT_EQ(onFrame->Link.Source(), nullptr);
      onForm->Send(1, 1);  // nothing left to reach
      onForm.reset();
      onFrame.reset();
    } else {
      onForm.reset();
      onFrame.reset();
      // Deleting the receivers first unsubscribes them from both senders, so the later period
      // change reaches only the project channel's recorder.
      EXPECT_EQ(form->EventSender().SubscriberCount(), 0u);
      EXPECT_EQ(f->EventSender().SubscriberCount(), 0u);
      form->SetPeriod(1000);
      host.WorkForms.clear();
      form.reset();
    }
  }
}

}  // namespace
}  // namespace tarvo::viewer
