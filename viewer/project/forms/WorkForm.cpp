/*
 * Keeps a vertical stack of device frames inside a scroll area and acts as their IFrameHost,
 * passing link, file version and query-ID requests on to the form host. The global commands call
 * ExecCommand on every frame in turn. Frames report the requests they start and finish through
 * NotifyActivity, which keeps one counter per command and recomputes that command's enabled flag.
 * Every state change is echoed as a link point on the form's own EventSender; link parameters are
 * also sent on the host's project channel. UpdateControls resets the flags from the frames'
 * combined capabilities and should follow each change of the link.
 */
#include "viewer/project/forms/WorkForm.h"

#include <QCheckBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>

#include <stdexcept>

#include "viewer/project/forms/FormHost.h"
#include "viewer/project/forms/Messages.h"
#include "viewer/project/forms/UserDialogs.h"
#include "viewer/project/forms/WorkFormPropertyDlg.h"

namespace tarvo::viewer {

namespace {

// Values for ApplyCount's which. ApplyCount treats any value other than cnPoll, cnWrite or
// cnArchive as cnRead.
enum TCounter { cnRead, cnWrite, cnPoll, cnArchive };

// Capability bits of the frames.
constexpr std::uint8_t kCapRead = 1;
constexpr std::uint8_t kCapWrite = 2;
constexpr std::uint8_t kCapStartPoll = 4;
// Bit 8 has no constant here. UpdateControls ORs all frames' Capabilities together and tests only
// these four bits.
constexpr std::uint8_t kCapArchive = 16;

// The top bit of the kind is masked off, so kind 137 (0x89) counts as periodic just like 9.
bool IsPeriodicKind(std::uint8_t kind) {
  switch (kind & 0x7F) {
    case 9:
    case 11:
    case 14:
    case 15:
    case 24:
      return true;
    default:
      return false;
  }
}

}  // namespace

TWorkForm::TWorkForm(IFormHost& host, QWidget* parent) : TBaseForm(host, kWorkFormKind, parent) {
  setObjectName("TWorkForm");
  SetCaption("Рабочая форма");
  FMainSB = new QScrollArea(this);
  FMainSB->setObjectName("MainSB");
  // Not resizable: the content widget keeps the size ArrangeFrames gives it, so the scroll bars
  // follow the stacked frames rather than the viewport.
  FMainSB->setWidgetResizable(false);
  FMainSB->verticalScrollBar()->setTracking(true);
  FMainSB->horizontalScrollBar()->setTracking(true);
  FFramesHost = new QWidget;
  FFramesHost->setObjectName("MainSBContents");
  FMainSB->setWidget(FFramesHost);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FMainSB);

  // Installed before the ApplyCount calls below, which already transmit on this sender.
  FEventSender.OnEvent = [this](const TTransmitData& data) { OnLinkPoint(data); };
  // All pending flags are still false here, so read, write and archive only send their current
  // false state. Start poll is computed, and is enabled already if the host reports a link.
  ApplyCount(cnRead, 0);
  ApplyCount(cnWrite, 0);
  ApplyCount(cnPoll, 0);
  ApplyCount(cnArchive, 0);
}

TWorkForm::~TWorkForm() {
  // Frames may still ask their host while they go; the form is whole until they are gone.
  FFrames.clear();
}

// These IFrameHost members forward straight to the form host, so frames see the host's link, file
// version and query IDs.
bool TWorkForm::Connected() const {
  return Host.Connected();
}
std::int32_t TWorkForm::FileVersion() const {
  return Host.FileVersion();
}
std::int32_t TWorkForm::NewQueryID() const {
  return Host.NewQueryID();
}
TModbusMaster* TWorkForm::Master() const {
  return Host.Master();
}
void TWorkForm::RememberLinkParams(std::int32_t address, std::int32_t retries,
                                   std::int32_t answerDelay) {
  Host.RememberLinkParams(address, retries, answerDelay);
}
void TWorkForm::ReserveQueryIDs(const std::vector<std::int32_t>& ids) {
  Host.ReserveQueryIDs(ids);
}

// LoadFrames calls PlaceFrame for each frame and arranges only once at the end; AddFrame arranges
// after every single frame.
TBaseFrame& TWorkForm::AddFrame(std::unique_ptr<TBaseFrame> frame) {
  TBaseFrame& f = PlaceFrame(std::move(frame));
  ArrangeFrames();
  return f;
}

// The vector owns the frame and Qt parents it to the content widget. The returned reference stays
// valid when the vector grows, because the vector holds pointers.
TBaseFrame& TWorkForm::PlaceFrame(std::unique_ptr<TBaseFrame> frame) {
  frame->setParent(FFramesHost);
  FFrames.push_back(std::move(frame));
  TBaseFrame& f = *FFrames.back();
  f.show();
  f.UpdateControls();
  return f;
}

// Example: frames of 200x100 and 300x60 go to (8,5) and (8,105), and the content widget becomes
// 308x165. With no frames it becomes 0x5.
void TWorkForm::ArrangeFrames() {
  // Frames sit in the scroll area's content widget, whose own position carries the scroll
  // offset; so the stack starts at 5 in content coordinates.
  int top = 5;
  int width = 0;
  for (const auto& f : FFrames) {
    f->move(8, top);
    top += f->height();
    width = std::max(width, 8 + f->width());
  }
  FFramesHost->resize(width, top);
}

TBaseFrame* TWorkForm::FindFrameByQuery(std::int32_t qid) const {
  for (const auto& f : FFrames)
    if (f->IsOwnQuery(qid)) return f.get();
  return nullptr;
}

// Send echoes on the form's own EventSender. SendProject uses the host's project channel and its
// own indices: 4, 5, 6 and 9 for address, response time, retry and period.
void TWorkForm::Send(std::int32_t index, std::uint8_t kind, const Variant& value) {
  FEventSender.Transmit(TTransmitData{index, kind, value, {}});
}

void TWorkForm::SendProject(std::int32_t index, std::uint8_t kind, const Variant& value) {
  Host.ProjectChannel().Transmit(TTransmitData{index, kind, value, {}});
}

// A refused address sends nothing.
bool TWorkForm::SetMBAddr(std::int32_t value) {
  if (value < kMinAddress || value > kMaxAddress) return false;
  FMBAddr = value;
  Send(wpAddress, 2, std::to_string(value));
  SendProject(4, 2, std::to_string(value));
  return true;
}

void TWorkForm::SetResponceTime(std::int32_t value) {
  FResponceTime = value;
  Send(wpResponceTime, 2, std::to_string(value));
  SendProject(5, 2, std::to_string(value));
}

void TWorkForm::SetRetry(std::int32_t value) {
  FRetry = value;
  Send(wpRetry, 2, std::to_string(value));
  SendProject(6, 2, std::to_string(value));
}

// Zero is accepted. Only frames whose kind passes IsPeriodicKind receive the period.
void TWorkForm::SetPeriod(std::int32_t value) {
  if (value < 0) return;
  FPeriod = value;
  Send(wpPeriod, 2, std::to_string(value));
  SendProject(9, 2, std::to_string(value));
  for (const auto& f : FFrames)
    if (IsPeriodicKind(f->Kind())) f->SetPeriod(value);
}

// The low seven bits select the event. Even codes mark a start and odd codes an end: 0x85 gives 5,
// so the poll count drops by one. ApplyCount clamps at zero, so an extra end leaves the count at
// 0.
void TWorkForm::NotifyActivity(std::int32_t code) {
  switch (code & 0x7F) {
    case 0:
      ApplyCount(cnRead, FReadCount + 1);
      break;
    case 1:
      ApplyCount(cnRead, FReadCount - 1);
      break;
    case 2:
      ApplyCount(cnWrite, FWriteCount + 1);
      break;
    case 3:
      ApplyCount(cnWrite, FWriteCount - 1);
      break;
    case 4:
      ApplyCount(cnPoll, FPollCount + 1);
      break;
    case 5:
      ApplyCount(cnPoll, FPollCount - 1);
      break;
    case 6:
      ApplyCount(cnArchive, FArchiveCount + 1);
      break;
    case 7:
      ApplyCount(cnArchive, FArchiveCount - 1);
      break;
    default:
      break;
  }
}

// Polling ignores pending: start is enabled only when nothing polls and the link is up, and stop
// only while something polls.
void TWorkForm::ApplyCount(std::int32_t which, std::int32_t count) {
  if (which == cnPoll) {
    FStartPollEnabled = count <= 0 && Connected();
    FStopPollEnabled = count > 0 && Connected();
    FPollCount = std::max(count, 0);
    Send(wpStartPoll, 0, FStartPollEnabled);
    Send(wpStopPoll, 0, FStopPollEnabled);
    return;
  }
  std::int32_t* counter = &FReadCount;
  bool* pending = &FReadPending;
  bool* enabled = &FReadEnabled;
  std::int32_t point = wpRead;
  if (which == cnWrite) {
    counter = &FWriteCount;
    pending = &FWritePending;
    enabled = &FWriteEnabled;
    point = wpWrite;
  } else if (which == cnArchive) {
    counter = &FArchiveCount;
    pending = &FArchivePending;
    enabled = &FArchiveEnabled;
    point = wpArchive;
  }
  // Only the form's own command recomputes its state: a read a frame starts by itself leaves
  // the form's read command as it is.
  if (*pending) {
    *enabled = count <= 0 && Connected();
    if (*enabled) *pending = false;
  }
  *counter = std::max(count, 0);
  // Sent even when unchanged, so bound components always get the latest state.
  Send(point, 0, *enabled);
}

// Example: frames with caps 1 and 20 give 21, so read, start poll and archive follow the link and
// write stays off. Stop poll always starts disabled. A lost link zeroes the counters but leaves
// the pending flags.
void TWorkForm::UpdateControls() {
  std::uint8_t caps = 0;
  for (const auto& f : FFrames) caps |= f->Capabilities();
  const bool c = Connected();
  FReadEnabled = (caps & kCapRead) && c;
  Send(wpRead, 0, FReadEnabled);
  FWriteEnabled = (caps & kCapWrite) && c;
  Send(wpWrite, 0, FWriteEnabled);
  FStartPollEnabled = (caps & kCapStartPoll) && c;
  Send(wpStartPoll, 0, FStartPollEnabled);
  FStopPollEnabled = false;
  Send(wpStopPoll, 0, false);
  FArchiveEnabled = (caps & kCapArchive) && c;
  Send(wpArchive, 0, FArchiveEnabled);
  if (!c) FReadCount = FWriteCount = FPollCount = FArchiveCount = 0;
}

void TWorkForm::BroadcastLinkState() {
  for (std::size_t i = 0; i < FFrames.size(); ++i) FFrames[i]->LinkStateChanged();
}

void TWorkForm::ExecOnFrames(std::int32_t code) {
  // Indexed: a frame's command may not add frames, but must not invalidate the walk if it does.
  for (std::size_t i = 0; i < FFrames.size(); ++i) {
    try {
      FFrames[i]->ExecCommand(code);
    } catch (...) {
      // A frame's failure leaves the others to run.
    }
  }
}

// Pending is set first, so counts a frame reports while ExecCommand runs already find it.
void TWorkForm::ReadCommand() {
  FReadPending = true;
  ExecOnFrames(wcRead);
}

void TWorkForm::WriteCommand() {
  FWritePending = true;
  ExecOnFrames(wcWrite);
}

// The poll commands set no pending flag, because ApplyCount does not consult one for cnPoll.
void TWorkForm::StartPollCommand() {
  ExecOnFrames(wcStartPoll);
}
void TWorkForm::StopPollCommand() {
  ExecOnFrames(wcStopPoll);
}

void TWorkForm::ArchiveCommand() {
  FArchivePending = true;
  ExecOnFrames(wcArchive);
}

// Posts a message instead of reading at once. The read runs when event() receives
// kMsgUpdateAfterWrite.
void TWorkForm::PostUpdateAfterWrite() {
  if (FUpdateAfterWrite) PostMessage(this, kMsgUpdateAfterWrite);
}

// The message is consumed even if ReadCommand throws, so it never reaches TBaseForm.
bool TWorkForm::event(QEvent* e) {
  if (MessageOf(e) == kMsgUpdateAfterWrite) {
    try {
      ReadCommand();
    } catch (...) {
    }
    return true;
  }
  return TBaseForm::event(e);
}

// The period is not in the dialog. On accept the setters echo every value, an address outside
// 0..255 is dropped by SetMBAddr, and the project is marked modified even if nothing changed.
bool TWorkForm::ExecProperties() {
  TWorkFormPropertyDlg dlg(this);
  dlg.AddrUD()->setValue(FMBAddr);
  dlg.ResponceTimeUD()->setValue(FResponceTime);
  dlg.RetryUD()->setValue(FRetry);
  dlg.WriteUpdateCB()->setChecked(FUpdateAfterWrite);
  if (Host.Dialogs().Exec(dlg) != QDialog::Accepted) return false;
  SetMBAddr(dlg.AddrUD()->value());
  SetResponceTime(dlg.ResponceTimeUD()->value());
  SetRetry(dlg.RetryUD()->value());
  FUpdateAfterWrite = dlg.WriteUpdateCB()->isChecked();
  Host.SetModified(true);
  return true;
}

}  // namespace tarvo::viewer
