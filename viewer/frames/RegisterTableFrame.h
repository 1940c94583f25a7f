#pragma once
// TRegisterTableFrame: what the two one-shot register tables share (TStructFrame reads and
// writes holding registers, TROStructFrame reads input registers): the enabling rules, the
// read, write and system-time operations, the processing of their answers, the table fill,
// the cell edit and the incoming kinds of the channel.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "viewer/frames/RequestLedger.h"
#include "viewer/frames/ResizableWithDataTypeFrame.h"

class QAction;
class QPushButton;

namespace tarvo::viewer {

class TModbusMaster;

class TRegisterTableFrame : public TResizableWithDataTypeFrame {
  Q_OBJECT

 public:
  // The PC's local time in milliseconds since 1970-01-01 00:00:00 local time.
  using TLocalClock = std::function<std::int64_t()>;
  static TLocalClock SystemLocalClock();

  ~TRegisterTableFrame() override;

  bool SplitItems() const { return FSplitItems; }
  void SetSplitItems(bool value);
  const std::vector<std::int32_t>& ItemAddresses() const { return FItemAddresses; }
  // Kept at one address per item: missing ones are the start address.
  void SetItemAddresses(std::vector<std::int32_t> addresses);
  // The identifiers of the item requests and of the system-time writes under way.
  std::vector<std::int32_t> ItemQueries() const;
  std::vector<std::int32_t> TimeQueries() const;
  std::int32_t TimePending() const { return static_cast<std::int32_t>(TimeQueries().size()); }
  void SetClock(TLocalClock clock) { FClock = std::move(clock); }
  // Takes a description, start address and item addresses as a stored frame brings them, and
  // shows the defaults (for frames made by a program rather than read from a file).
  void SetTable(const TDataType& description, std::uint32_t address, bool split,
                std::vector<std::int32_t> itemAddresses);

  QPushButton* ReadButton() const { return FRead; }
  QPushButton* WriteButton() const { return FWrite; }  // none on the read-only frame
  QAction* TimeItem() const { return FTime; }          // none on the read-only frame
  bool TableEditing() const;

  TLinkInfo GetLinkInfo(std::int32_t index) const override;
  void UpdateControls() override;
  bool IsOwnQuery(std::int32_t qid) const override;
  void ExecCommand(std::int32_t cmd) override;
  void ExchangeResult(std::int32_t qid, std::int32_t mbAddr, const std::string& resultText,
                      std::int32_t result, const Variant& value, std::int32_t function) override;
  void SaveToStream(TDocStream& stream) const override;
  void LoadFromStream(TDocStream& stream) override;

  // The button clicks and the time item, as the user gives them.
  void ReadClick();
  void WriteClick();
  void SysTimeClick();

 protected:
  // Link points: read button, write button (-1 none), table, time item (-1 none), then cells.
  struct TLinkLayout {
    std::int32_t Read = 0;
    std::int32_t Write = -1;
    std::int32_t Table = 1;
    std::int32_t Time = -1;
    std::int32_t Cells = 2;
  };

  TRegisterTableFrame(IFrameHost& host, std::uint8_t kind, QWidget* parent);
  // After the concrete frame's form is set up.
  void InitControls(QPushButton* read, QPushButton* write, QAction* time, TComboGrid* grid,
                    const TLinkLayout& links);

  bool SplitMode() const override { return FSplitItems; }
  std::int64_t ItemAddress(std::int32_t k) const override;
  void EventSenderEvent(const TTransmitData& data) override;
  void OnLinkStateChanged() override;

 private:
  bool ReadOnlyRegisters() const { return Kind() == kFrameROStruct; }
  // What the rules allow now (nothing while an operation of this frame is under way).
  bool ReadAllowed() const;
  bool WriteAllowed() const;
  bool TimeAllowed() const;
  // The items whose value is a device time shown as a calendar text.
  std::vector<std::int32_t> TimeItems() const;
  // Where the time write of item k goes.
  std::int64_t TimeItemAddress(std::int32_t k) const;
  // Applies the rules to the controls and transmits the buttons' and the time item's states,
  // and the table's when asked.
  void RefreshControls(bool table);

  // Operations. fromChannel: started by incoming kind 13, 14 or 15.
  void StartRead();
  void StartWrite(bool fromChannel);
  void StartTimeWrite();
  // Sends one request of op under qid; false when it did not leave (code says why). The
  // request is on the ledger while it is sent, so a link closing meanwhile ends op with it.
  bool Send(const std::shared_ptr<TOperation>& op, std::int32_t qid, std::int32_t item,
            const std::function<void(TModbusMaster&)>& call, std::int32_t& code);
  // Ends an operation that cannot be answered (not sent, link closed) with the code kinds 13
  // and 14 get.
  void EndUnanswered(TOperation& op, std::int32_t code);
  void FinishRead(TOperation& op, std::int32_t code, bool filled);
  void FinishWrite(TOperation& op, std::int32_t code);
  void FinishTime(TOperation& op);
  // Element item of the read values (or all of them for one item) from an item answer.
  bool StoreItem(std::int32_t item, const Variant& value);
  // The whole read values from a block answer; false when the answer does not fit the map.
  bool StoreBlock(const Variant& value);

  // After the description is in: capabilities, the defaults in the table, the grid announced.
  void ShowLoadedTable();
  // Table.
  void BlankValues();
  void RestoreValues();
  void FillFromReadValues();
  void SetValueText(std::int32_t row, const std::string& text);
  void CellEdit(std::int32_t col, std::int32_t row, const std::string& text);
  void Resend(std::int32_t index);
  void SelectEnum(std::int32_t index, const Variant& value);
  std::string FormatOfUnit(std::int32_t unit) const;

  QPushButton* FRead = nullptr;
  QPushButton* FWrite = nullptr;
  QAction* FTime = nullptr;
  TLinkLayout FLinks;
  bool FSplitItems = false;
  std::vector<std::int32_t> FItemAddresses;
  TRequestLedger FLedger;
  TLocalClock FClock;
  // The text each value row stands for (what the table shows when no read is under way).
  std::vector<std::string> FValueTexts;
};

}  // namespace tarvo::viewer
