// TRegisterTableFrame: the enabling rules, the operations and their answers.
#include "viewer/frames/RegisterTableFrame.h"

#include <QAction>
#include <QDateTime>
#include <QMenu>
#include <QPushButton>

#include <cstdlib>
#include <exception>
#include <optional>

#include "server/core/Definitions.h"
#include "viewer/client/ModbusMaster.h"
#include "viewer/model/ValueConv.h"

namespace tarvo::viewer {

namespace {

// The device time of a local clock reading: seconds since 1970 rounded to the nearest one, in
// 64 bits; none when a device time stamp cannot hold it.
std::optional<std::uint32_t> DeviceSecondsOf(std::int64_t localMs) {
  // Rounds half up, so 1500 ms gives 2 s and 1499 ms gives 1 s. A negative reading, such as the -1
  // used when no clock is set, and any count past 0xFFFFFFFF seconds give none.
  if (localMs < 0) return std::nullopt;
  const std::int64_t seconds = localMs / 1000 + (localMs % 1000 >= 500 ? 1 : 0);
  if (seconds > 0xFFFFFFFFLL) return std::nullopt;
  return static_cast<std::uint32_t>(seconds);
}

}  // namespace

TRegisterTableFrame::TLocalClock TRegisterTableFrame::SystemLocalClock() {
  // Epoch milliseconds plus the zone's offset give local wall-clock time; at UTC+3 the offset adds
  // 10,800,000 ms.
  return [] {
    const QDateTime now = QDateTime::currentDateTime();
    return now.toMSecsSinceEpoch() + static_cast<std::int64_t>(now.offsetFromUtc()) * 1000;
  };
}

TRegisterTableFrame::TRegisterTableFrame(IFrameHost& host, std::uint8_t kind, QWidget* parent)
    : TResizableWithDataTypeFrame(host, kind, parent), FClock(SystemLocalClock()) {}

TRegisterTableFrame::~TRegisterTableFrame() {
  TransmitDestroying();
  // Requests still under way are cancelled; their answers may be on the way all the same, so
  // the identifiers stay taken until the link closes.
  std::vector<std::int32_t> ids;
  // Identifiers come back signed, because block writes use the negative query id, so their
  // absolute values are reserved. Errors from FreeTask are swallowed, since an exception leaving
  // the destructor would end the program.
  for (std::int32_t qid : FLedger.Identifiers()) {
    ids.push_back(std::abs(qid));
    try {
      if (TModbusMaster* m = Host.Master()) m->FreeTask(qid);
    } catch (...) {
    }
  }
  if (!ids.empty()) Host.ReserveQueryIDs(ids);
}

// The read button is required and is connected without a check. The write button and time action
// may be null, as in a read-only frame. The time action joins the menu from MainPM, and grid edits
// go to CellEdit.
void TRegisterTableFrame::InitControls(QPushButton* read, QPushButton* write, QAction* time,
                                       TComboGrid* grid, const TLinkLayout& links) {
  FRead = read;
  FWrite = write;
  FTime = time;
  FLinks = links;
  InitGrid(grid, links.Cells);
  connect(read, &QPushButton::clicked, this, [this] { ReadClick(); });
  if (write) connect(write, &QPushButton::clicked, this, [this] { WriteClick(); });
  if (time) {
    MainPM()->addAction(time);
    connect(time, &QAction::triggered, this, [this] { SysTimeClick(); });
  }
  connect(grid, &TComboGrid::EditTextChanged, this,
          [this](int col, int row, const QString& t) { CellEdit(col, row, t.toStdString()); });
}

void TRegisterTableFrame::SetSplitItems(bool value) {
  FSplitItems = value;
}

// Pads with the start address or cuts the list to ItemCount; a negative count gives an empty list.
// With three items, {200} becomes {200, start, start}.
void TRegisterTableFrame::SetItemAddresses(std::vector<std::int32_t> addresses) {
  addresses.resize(static_cast<std::size_t>(std::max(FDataType.ItemCount, 0)),
                   static_cast<std::int32_t>(FAddress.Address));
  FItemAddresses = std::move(addresses);
}

// An item outside the list falls back to the start address.
std::int64_t TRegisterTableFrame::ItemAddress(std::int32_t k) const {
  if (k < 0 || k >= static_cast<std::int32_t>(FItemAddresses.size())) return FAddress.Address;
  return FItemAddresses[static_cast<std::size_t>(k)];
}

// Lists the read and write requests under way except those with the frame's own query id in either
// sign. That id is used by block requests and by a split single item.
std::vector<std::int32_t> TRegisterTableFrame::ItemQueries() const {
  std::vector<std::int32_t> ids;
  for (TOpKind k : {TOpKind::Read, TOpKind::Write})
    for (std::int32_t q : FLedger.Identifiers(k))
      if (q != QueryID() && q != -QueryID()) ids.push_back(q);
  return ids;
}

std::vector<std::int32_t> TRegisterTableFrame::TimeQueries() const {
  return FLedger.Identifiers(TOpKind::Time);
}

// The ledger covers the fresh identifiers drawn per item, which the base class does not know.
bool TRegisterTableFrame::IsOwnQuery(std::int32_t qid) const {
  return TResizableWithDataTypeFrame::IsOwnQuery(qid) || FLedger.Claims(qid);
}

bool TRegisterTableFrame::TableEditing() const {
  return FGrid && FGrid->Editing();
}

// --- enabling rules --------------------------------------------------------------------------

bool TRegisterTableFrame::ReadAllowed() const {
  // Busy() with no kind means that any operation of this frame is under way.
  return !FDataType.Empty && FConnected && Host.MBAddr() != 0 && !FLedger.Busy();
}

bool TRegisterTableFrame::WriteAllowed() const {
  return FWrite && FConnected && FDataType.Writable && AllValid() && !FLedger.Busy();
}

bool TRegisterTableFrame::TimeAllowed() const {
  // Time writes also need the time action, a writable description, the block layout and at least
  // one calendar item.
  return FTime && FConnected && FDataType.Writable && !FSplitItems && !TimeItems().empty() &&
         !FLedger.Busy();
}

// Applies the rules to each control that exists and mirrors each state to its link point. With
// table set, the grid is locked while any operation is under way.
void TRegisterTableFrame::RefreshControls(bool table) {
  if (!FRead) return;
  const bool read = ReadAllowed();
  FRead->setEnabled(read);
  Transmit(FLinks.Read, tkEnabled, Variant(read));
  if (FWrite) {
    const bool write = WriteAllowed();
    FWrite->setEnabled(write);
    Transmit(FLinks.Write, tkEnabled, Variant(write));
  }
  if (FTime) {
    const bool time = TimeAllowed();
    FTime->setEnabled(time);
    Transmit(FLinks.Time, tkEnabled, Variant(time));
  }
  if (table) {
    const bool editing = !FLedger.Busy();
    FGrid->SetEditing(editing);
    Transmit(FLinks.Table, tkEnabled, Variant(editing));
  }
}

void TRegisterTableFrame::UpdateControls() {
  FConnected = Host.Connected();
  RefreshControls(false);
}

void TRegisterTableFrame::OnLinkStateChanged() {
  // FConnected is updated before operations end, so the RefreshControls calls inside EndUnanswered
  // already see the closed link.
  FConnected = Host.Connected();
  if (!FConnected) {
    // Nothing under way can be answered any more: each operation ends now, once.
    for (const auto& op : FLedger.EndAll())
      if (!op->Ended) EndUnanswered(*op, mbcNoTransport);
  }
  UpdateControls();
}

// --- operations ------------------------------------------------------------------------------

void TRegisterTableFrame::ReadClick() {
  StartRead();
}
void TRegisterTableFrame::WriteClick() {
  StartWrite(false);
}
void TRegisterTableFrame::SysTimeClick() {
  StartTimeWrite();
}

// The request is put on the ledger before the call, so the ledger already holds it if the answer
// comes during the call. It counts as sent only if the server object still exists afterwards. A
// throwing call gives mbcERC, and an unsent request is withdrawn unless its operation has already
// ended.
bool TRegisterTableFrame::Send(const std::shared_ptr<TOperation>& op, std::int32_t qid,
                               std::int32_t item, const std::function<void(TModbusMaster&)>& call,
                               std::int32_t& code) {
  TModbusMaster* master = Host.Master();
  // The master drops a request silently while it has no server object: that is a closed link.
  if (!master || !master->HasServerObject()) {
    code = mbcNoTransport;
    return false;
  }
  FLedger.Register(op, qid, item);
  bool sent = false;
  try {
    call(*master);
    sent = master->HasServerObject();
    code = mbcNoTransport;
  } catch (...) {
    code = mbcERC;
  }
  // A link that closed during the call has ended op and forgotten the request already.
  if (!sent && !op->Ended) FLedger.Withdraw(op, qid);
  return sent;
}

void TRegisterTableFrame::StartRead() {
  Host.NotifyActivity(0);
  const bool split = FSplitItems;
  auto op = FLedger.Begin(TOpKind::Read, split);
  // Values are blanked before sending, and FValueTexts keeps the old texts for RestoreValues.
  BlankValues();
  std::int32_t code = mbcOK;
  bool sent = !FDataType.Empty;
  // An empty description sends nothing and ends with mbcWrongType.
  if (!sent) code = mbcWrongType;
  const bool holding = !ReadOnlyRegisters();
  // Builds the master call: holding registers on read-write frames, input registers on read-only
  // ones.
  auto read = [holding](std::int32_t qid, std::int32_t addr, const Variant& types) {
    return [=](TModbusMaster& m) {
      if (holding)
        m.ReadHoldRegs(qid, 0, addr, types, 1);
      else
        m.ReadInputRegs(qid, 0, addr, types, 1);
    };
  };
  if (sent) {
    ApplyLinkParams();
    const std::int32_t n = FDataType.ItemCount;
    if (!split) {
      sent = Send(op, QueryID(), 0,
                  read(QueryID(), static_cast<std::int32_t>(FAddress.Address), FDataType.ItemTypes),
                  code);
    } else if (n == 1) {
      sent = Send(op, QueryID(), 0,
                  read(QueryID(), static_cast<std::int32_t>(ItemAddress(0)), FDataType.ItemTypes),
                  code);
    } else {
      // The loop stops at the first request not sent or once the operation has ended.
      for (std::int32_t j = 0; j < n && sent && !op->Ended; ++j) {
        // Taken one at a time, each on the ledger before the next search.
        const std::int32_t qid = Host.NewQueryID();
        const Variant type(static_cast<std::int32_t>(FDataType.ItemType(j)));
        sent = Send(op, qid, j, read(qid, static_cast<std::int32_t>(ItemAddress(j)), type), code);
      }
    }
  }
  op->Sending = false;
  if (op->Ended) return;  // the link closed meanwhile
  // A failed send ends the operation at once with the last code, which restores the values and
  // re-enables the controls.
  if (!sent) {
    EndUnanswered(*op, code);
    return;
  }
  RefreshControls(true);
}

void TRegisterTableFrame::StartWrite(bool fromChannel) {
  // A unit whose text does not parse would be written with the last value that did.
  if (FDataType.Empty || !FDataType.Writable || !AllValid() || !FWrite) {
    // A channel request that cannot be written gets mbcWrongType back at once; a button click gets
    // nothing.
    if (fromChannel) Transmit(-1, tkWriteResult, Variant(std::int32_t{mbcWrongType}));
    return;
  }
  Host.NotifyActivity(2);
  const bool split = FSplitItems;
  auto op = FLedger.Begin(TOpKind::Write, split);
  std::int32_t code = mbcERC;
  bool sent = false;
  try {
    const Variant value = FDataType.BuildWriteValue();
    auto write = [](std::int32_t qid, std::int32_t addr, const Variant& v) {
      return [=](TModbusMaster& m) { m.WriteHoldRegs(qid, 0, addr, v); };
    };
    ApplyLinkParams();
    const std::int32_t n = FDataType.ItemCount;
    // A block write goes out under -QueryID and a split single item under QueryID. With several
    // items, each gets its own element cast to its item type.
    if (!split) {
      sent = Send(op, -QueryID(), 0,
                  write(-QueryID(), static_cast<std::int32_t>(FAddress.Address), value), code);
    } else if (n == 1) {
      sent = Send(op, QueryID(), 0,
                  write(QueryID(), static_cast<std::int32_t>(ItemAddress(0)), value), code);
    } else {
      // sent starts true so that the loop runs; the block branches set it from Send.
      sent = true;
      for (std::int32_t j = 0; j < n && sent && !op->Ended; ++j) {
        const std::int32_t qid = Host.NewQueryID();
        const Variant item = CastValue(ElementOf(value, j), FDataType.ItemType(j));
        sent = Send(op, qid, j, write(qid, static_cast<std::int32_t>(ItemAddress(j)), item), code);
      }
    }
  } catch (...) {
    sent = false;
    code = mbcERC;
  }
  op->Sending = false;
  if (op->Ended) return;
  if (!sent) {
    EndUnanswered(*op, code);
    return;
  }
  RefreshControls(true);
}

void TRegisterTableFrame::StartTimeWrite() {
  Host.NotifyActivity(2);
  auto op = FLedger.Begin(TOpKind::Time, false);
  // With no clock, or a time a 32-bit stamp cannot hold, sent is false and the operation ends
  // unanswered with mbcOK.
  const std::optional<std::uint32_t> now = DeviceSecondsOf(FClock ? FClock() : -1);
  bool sent = now.has_value();
  std::int32_t code = mbcOK;
  if (sent) {
    // Each calendar item gets the same local seconds written as one unsigned 32-bit value at its
    // block address.
    for (std::int32_t k : TimeItems()) {
      if (!sent || op->Ended) break;
      const std::int64_t addr = TimeItemAddress(k);
      const std::int32_t qid = Host.NewQueryID();
      ApplyLinkParams();
      const Variant value(*now);
      sent = Send(
          op, qid, k,
          [=](TModbusMaster& m) {
            m.WriteHoldRegs(qid, 0, static_cast<std::int32_t>(addr), value);
          },
          code);
    }
  }
  op->Sending = false;
  if (op->Ended) return;
  // With no time items nothing is sent, sent stays true, and an Items count of 0 ends the
  // operation here.
  if (!sent || op->Items == 0) {
    EndUnanswered(*op, code);
    return;
  }
  RefreshControls(false);
}

// --- answers ---------------------------------------------------------------------------------

void TRegisterTableFrame::ExchangeResult(std::int32_t qid, std::int32_t, const std::string&,
                                         std::int32_t result, const Variant& value, std::int32_t) {
  // Only an answer to a request under way counts; a late, repeated or foreign one has already
  // shown its text in the status bar and changes nothing here.
  std::optional<TPendingRequest> request = FLedger.Take(qid);
  if (!request || request->Op->Ended) return;
  TOperation& op = *request->Op;
  // Only successful read answers are stored. Failed answers and write answers count with their own
  // result.
  bool stored = true;
  if (result == mbcOK && op.Kind == TOpKind::Read)
    stored = op.Split ? StoreItem(request->Item, value) : StoreBlock(value);
  // An answer that does not fit the map is no value: it counts as failed.
  op.Count(stored ? result : std::int32_t{mbcNotEnoughData});
  // Nothing finishes until every request of the operation has been counted.
  if (!op.Complete()) return;
  switch (op.Kind) {
    case TOpKind::Read:
      FinishRead(op, op.Result(), op.Result() == mbcOK);
      break;
    case TOpKind::Write:
      FinishWrite(op, op.Result());
      break;
    case TOpKind::Time:
      FinishTime(op);
      break;
  }
}

// A tkReadValues request gets the values, or an empty variant on failure, and the table goes back
// to its saved texts. Any other read fills the table on success and restores it on failure; a
// tkReadResult request also gets the code.
void TRegisterTableFrame::FinishRead(TOperation& op, std::int32_t code, bool filled) {
  op.Ended = true;
  RefreshControls(true);
  Host.NotifyActivity(1);
  if (FReplyMode == tkReadResult) Transmit(-1, tkReadResult, Variant(code));
  if (FReplyMode == tkReadValues) {
    // A failed read has no values: the old ones would pass for the device's.
    Transmit(-1, tkReadValues, filled ? FDataType.ReadValues : Variant());
    RestoreValues();
    return;
  }
  if (filled)
    FillFromReadValues();
  else
    RestoreValues();
}

void TRegisterTableFrame::FinishWrite(TOperation& op, std::int32_t code) {
  op.Ended = true;
  RefreshControls(true);
  Host.NotifyActivity(3);
  // A channel write is answered with the code; a button write asks the host to refresh after
  // writing.
  if (FReplyMode == tkWriteResult)
    Transmit(-1, tkWriteResult, Variant(code));
  else
    Host.PostUpdateAfterWrite();
}

// A time write reports nothing beyond the control states and the activity notice.
void TRegisterTableFrame::FinishTime(TOperation& op) {
  op.Ended = true;
  RefreshControls(false);
  Host.NotifyActivity(3);
}

// Ends an operation that will get no answers, using per-kind steps like the finishing methods but
// storing nothing. A read always restores the saved texts, and a tkReadValues request gets an
// empty variant.
void TRegisterTableFrame::EndUnanswered(TOperation& op, std::int32_t code) {
  op.Ended = true;
  switch (op.Kind) {
    case TOpKind::Read:
      RefreshControls(true);
      Host.NotifyActivity(1);
      if (FReplyMode == tkReadResult) Transmit(-1, tkReadResult, Variant(code));
      if (FReplyMode == tkReadValues) Transmit(-1, tkReadValues, Variant());
      RestoreValues();
      break;
    case TOpKind::Write:
      RefreshControls(true);
      Host.NotifyActivity(3);
      if (FReplyMode == tkWriteResult) Transmit(-1, tkWriteResult, Variant(code));
      break;
    case TOpKind::Time:
      RefreshControls(false);
      Host.NotifyActivity(3);
      break;
  }
}

}  // namespace tarvo::viewer
