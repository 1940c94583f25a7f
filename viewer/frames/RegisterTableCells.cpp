// TRegisterTableFrame: the table, the cell edit, the link points and the frame stream.
#include <QAction>
#include <QPushButton>

#include <algorithm>
#include <any>
#include <exception>
#include <optional>

#include "viewer/frames/RegisterTableFrame.h"
#include "viewer/model/DocStream.h"
#include "viewer/model/ItemTypes.h"
#include "viewer/model/StdFormat.h"
#include "viewer/model/ValueConv.h"

namespace tarvo::viewer {

namespace {

// Column widths a stored frame may give.
constexpr std::int32_t kMaxColumnWidth = 4096;

// The text a subscriber sent, or none when the value holds no text.
std::optional<std::string> TextOf(const Variant& v) {
  // An array is never taken as text. A scalar that ToString cannot convert also gives none, and
  // the caller then ignores the event.
  if (v.IsArray()) return std::nullopt;
  try {
    return v.ToString();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Cell data may arrive by value or through a pointer, const or not. A null pointer or any other
// stored type gives none.
std::optional<TTransmitCellData> CellOf(const std::any& ref) {
  if (const auto* c = std::any_cast<TTransmitCellData>(&ref)) return *c;
  if (const auto* p = std::any_cast<TTransmitCellData*>(&ref); p && *p) return **p;
  if (const auto* p = std::any_cast<const TTransmitCellData*>(&ref); p && *p) return **p;
  return std::nullopt;
}

}  // namespace

// --- link points -----------------------------------------------------------------------------

TLinkInfo TRegisterTableFrame::GetLinkInfo(std::int32_t index) const {
  // The fixed link points are matched first. Any other index is treated as a cell link and mapped
  // through its row to a unit. An enumeration unit (format type 4) gets the enum-cell mask, and
  // other cells are read-only on frames over read-only registers.
  CheckLinkIndex(index);
  if (index == FLinks.Read) return {lmButton, "Кнопка \"Произвести чтение\""};
  if (index == FLinks.Write) return {lmButton, "Кнопка \"Произвести запись\""};
  if (index == FLinks.Table) return {lmTable, "Таблица \"Ввод/вывод данных\""};
  if (index == FLinks.Time) return {lmButton, "Кнопка \"Запись сист. времени\""};
  const std::int32_t unit = UnitOfRow(RowOfLink(index));
  const TDataUnit& u = FDataType.DataUnits[static_cast<std::size_t>(unit)];
  const std::int32_t mask =
      u.FrmtType == 4 ? lmEnumCell : (ReadOnlyRegisters() ? lmReadOnlyCell : lmCell);
  return {mask, "Ячейка таблицы \"" + u.Name + "\""};
}

void TRegisterTableFrame::ExecCommand(std::int32_t cmd) {
  // Command 0 reads and command 1 writes, each only when its button exists and is enabled. An
  // exception from starting the operation is swallowed, so the caller never sees it.
  try {
    if (cmd == 0 && !FDataType.Empty && FRead && FRead->isEnabled()) StartRead();
    if (cmd == 1 && FDataType.Writable && FWrite && FWrite->isEnabled()) StartWrite(false);
  } catch (...) {
  }
}

void TRegisterTableFrame::EventSenderEvent(const TTransmitData& d) {
  // On frames over read-only registers (full is false), only read-button presses, resends and
  // format queries do anything. Text, enum and cell edits, write and time presses, and
  // channel-driven reads are ignored.
  const bool full = !ReadOnlyRegisters();
  switch (d.Kind) {
    case tkPress:
      if (d.Index == FLinks.Read && FRead->isEnabled()) StartRead();
      if (full && d.Index == FLinks.Write && FWrite && FWrite->isEnabled()) StartWrite(false);
      if (full && d.Index == FLinks.Time && FTime && FTime->isEnabled()) StartTimeWrite();
      break;
    case tkText: {
      // RowOfLink gives 0 for an index that is no cell link. Enumeration rows take only index
      // selections, not text.
      const std::int32_t row = full ? RowOfLink(d.Index) : 0;
      const std::optional<std::string> text = TextOf(d.Value);
      if (!row || !text) break;
      if (FDataType.DataUnits[static_cast<std::size_t>(UnitOfRow(row))].FrmtType == 4) break;
      // The text is put into the grid and then handled as a user edit, so validation, write
      // enabling and transmits follow the same path.
      FGrid->SetCell(1, row, *text);
      CellEdit(1, row, *text);
      break;
    }
    case tkResend:
      Resend(d.Index);
      break;
    case tkEnumIndex:
      if (full) SelectEnum(d.Index, d.Value);
      break;
    case tkCell: {
      const std::optional<TTransmitCellData> cell = CellOf(d.Ref);
      // Only the table link accepts cell data. Columns 0 to 2 are name, value and units, as
      // CellEdit treats them. An enumeration unit cannot be set through text.
      if (!full || d.Index != FLinks.Table || !cell) break;
      const std::int32_t unit = UnitOfRow(cell->Row);
      if (cell->Col < 0 || cell->Col > 2 || unit < 0) break;
      if (FDataType.DataUnits[static_cast<std::size_t>(unit)].FrmtType == 4) break;
      FGrid->SetCell(cell->Col, cell->Row, cell->Text);
      CellEdit(cell->Col, cell->Row, cell->Text);
      break;
    }
    case tkFormat:
      // Here the index is a unit index, not a link index, and a unit out of range gets no answer.
      if (d.Index >= 0 && d.Index < GetDataCount())
        Transmit(d.Index, tkFormat, Variant(FormatOfUnit(d.Index)));
      break;
    case tkReadResult:
    case tkReadValues:
      if (!full) break;
      // The kind is remembered so that the finishing step sends the result code (tkReadResult) or
      // the values (tkReadValues) back on the channel.
      FReplyMode = d.Kind;
      StartRead();
      break;
    case tkWriteResult:
      if (!full) break;
      FReplyMode = d.Kind;
      StartWrite(true);
      break;
    default:
      break;
  }
}

// Sends a link point's current state again. Buttons send their enabled flag and the table sends
// the grid reference. A cell sends its text and, for an enumeration, also its names list and
// selected index.
void TRegisterTableFrame::Resend(std::int32_t index) {
  if (index == FLinks.Read) {
    Transmit(index, tkEnabled, Variant(FRead->isEnabled()));
  } else if (index == FLinks.Write && FWrite) {
    Transmit(index, tkEnabled, Variant(FWrite->isEnabled()));
  } else if (index == FLinks.Time && FTime) {
    Transmit(index, tkEnabled, Variant(FTime->isEnabled()));
  } else if (index == FLinks.Table) {
    Transmit(index, tkReference, Variant(), FGrid);
  } else if (const std::int32_t row = RowOfLink(index)) {
    const std::int32_t unit = UnitOfRow(row);
    Transmit(index, tkText, Variant(FGrid->Cell(1, row)));
    const TDataUnit& u = FDataType.DataUnits[static_cast<std::size_t>(unit)];
    if (u.FrmtType == 4) {
      Transmit(index, tkReference, Variant(), &u.EnumNames);
      Transmit(index, tkEnumIndex, Variant(FGrid->EnumIndex(unit)));
    }
  }
}

// Arrays and values that do not convert to an int are dropped. A valid choice is shown in the
// grid, echoed to the cell's subscribers, stored as the unit's write value, and its name becomes
// the cell text. With names {"off", "on"}, 1 selects "on", while 2 and -1 are ignored.
void TRegisterTableFrame::SelectEnum(std::int32_t index, const Variant& value) {
  const std::int32_t row = RowOfLink(index);
  if (!row) return;
  const std::int32_t unit = UnitOfRow(row);
  const TDataUnit& u = FDataType.DataUnits[static_cast<std::size_t>(unit)];
  if (u.FrmtType != 4 || value.IsArray()) return;
  std::int32_t chosen = -1;
  try {
    chosen = value.ToInt32();
  } catch (const std::exception&) {
    return;
  }
  // A list box clicked on no item sends -1: there is no such value to write.
  if (chosen < 0 || chosen >= static_cast<std::int32_t>(u.EnumNames.size())) return;
  FGrid->SetEnumIndex(unit, chosen);
  Transmit(index, tkEnumIndex, Variant(chosen));
  FDataType.SetWriteValue(Variant(chosen), unit);
  const std::string& text = u.EnumNames[static_cast<std::size_t>(chosen)];
  SetValueText(row, text);
  Transmit(index, tkText, Variant(text));
}

// Type 1 maps to hex "x" and type 2 to "b". Type 3 uses FormatOfCode for codes under 30 and "x"
// for codes 30 and 31. Everything else, enumerations included, gets "%.0f".
std::string TRegisterTableFrame::FormatOfUnit(std::int32_t unit) const {
  const TDataUnit& u = FDataType.DataUnits[static_cast<std::size_t>(unit)];
  if (u.FrmtType == 1) return "x";
  if (u.FrmtType == 2) return "b";
  if (u.FrmtType == 3 && u.FrmtCode < 30) return FormatOfCode(u.FrmtCode);
  if (u.FrmtType == 3 && u.FrmtCode <= 31) return "x";
  return "%.0f";
}

// --- time items and answers -----------------------------------------------------------------

std::vector<std::int32_t> TRegisterTableFrame::TimeItems() const {
  // Lists the items a system-time write sets: unsigned double words whose unit has the calendar
  // format. A single-item description checks only unit 0. Otherwise each item's owning unit is
  // checked, and a unit index out of range never counts.
  std::vector<std::int32_t> items;
  if (FDataType.Empty) return items;
  auto calendar = [this](std::int32_t u) {
    return u >= 0 && u < FDataType.UnitCount() &&
           FDataType.DataUnits[static_cast<std::size_t>(u)].FormatKind() == TFormatKind::Calendar;
  };
  if (FDataType.ItemCount == 1) {
    if (FDataType.ItemType(0) == dtUnsignedDoubleWord && calendar(0)) items.push_back(0);
    return items;
  }
  for (std::int32_t k = 0; k < FDataType.ItemCount; ++k)
    if (FDataType.ItemType(k) == dtUnsignedDoubleWord && calendar(FDataType.UnitOfItem(k)))
      items.push_back(k);
  return items;
}

std::int64_t TRegisterTableFrame::TimeItemAddress(std::int32_t k) const {
  // Item k starts past the registers of the items before it.
  if (FDataType.ItemCount == 1) return FAddress.Address;
  // Stored split item addresses play no part here. TimeAllowed refuses split frames, so time
  // writes always use the block layout.
  return ItemStartOffset(FDataType.ItemTypes, FAddress.Address, k);
}

// A one-item answer must be a scalar. A multi-item answer must be a one-dimensional array of
// exactly ItemCount elements. The conversion works on a copy, so a failure leaves ReadValues as it
// was, and false makes the answer count as failed.
bool TRegisterTableFrame::StoreBlock(const Variant& value) {
  const std::int32_t n = FDataType.ItemCount;
  if (n == 1 ? value.IsArray()
             : (!value.IsArray() || value.Array().Dims() != 1 ||
                value.Array().Size() != static_cast<std::size_t>(n)))
    return false;
  try {
    Variant v = value;
    ConvertToItemTypes(v, FDataType.ItemTypes);
    FDataType.ReadValues = std::move(v);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Stores one split answer. With several items, ReadValues is first rebuilt if needed as a
// zero-based one-dimensional variant array of ItemCount elements, seeded from whatever ElementOf
// finds in the old content. Answers arriving in any order then land in their own slot.
bool TRegisterTableFrame::StoreItem(std::int32_t item, const Variant& value) {
  if (value.IsArray()) return false;
  try {
    Variant v = CastValue(value, FDataType.ItemType(item));
    const std::int32_t n = FDataType.ItemCount;
    if (n == 1) {
      FDataType.ReadValues = std::move(v);
      return true;
    }
    Variant& all = FDataType.ReadValues;
    if (!all.IsArray() || all.Array().Dims() != 1 || all.Array().Lower() != 0 ||
        all.Array().Size() != static_cast<std::size_t>(n) || all.Array().ElemVt() != VT_VARIANT) {
      SafeArray a(VT_VARIANT, 0, static_cast<std::uint32_t>(n));
      for (std::int32_t k = 0; k < n; ++k)
        a.SetFlat(static_cast<std::size_t>(k), ElementOf(all, k));
      all = Variant(std::move(a));
    }
    all.Array().SetFlat(static_cast<std::size_t>(item), std::move(v));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// --- the cell edit ---------------------------------------------------------------------------

void TRegisterTableFrame::CellEdit(std::int32_t col, std::int32_t row, const std::string& text) {
  // FTableReady is false while BlankValues clears the cells, so edits arriving during that time
  // are ignored.
  if (FDataType.Empty || FDataType.UnitCount() == 0 || !FTableReady) return;
  const std::int32_t unit = UnitOfRow(row);
  if (unit < 0 || col < 0 || col > 2) return;
  TDataUnit& u = FDataType.DataUnits[static_cast<std::size_t>(unit)];
  const std::size_t ui = static_cast<std::size_t>(unit);
  // Columns 0 and 2 change only the unit's name and units. Only column 1 touches values and
  // FValid.
  if (col == 0) u.Name = text;
  if (col == 2) u.Units = text;
  if (col == 1) {
    try {
      // An enumeration cell takes its value from the grid's selected index, not from the text.
      if (u.FrmtType == 4) {
        const std::int32_t chosen = FGrid->EnumIndex(unit);
        FValid[ui] = FDataType.SetWriteValue(Variant(chosen), unit);
        Transmit(RowLink(row), tkEnumIndex, Variant(chosen));
        Transmit(FLinks.Table, tkEnumIndex, Variant(), TTransmitEnumData{unit, chosen});
      } else {
        Variant v;
        // FValid records whether the text both parsed and stored. WriteAllowed needs every unit
        // valid, so one bad cell disables writing.
        FValid[ui] = FDataType.ParseUnitText(text, FDataType.UnitValueType(unit), unit, v) &&
                     FDataType.SetWriteValue(v, unit);
      }
      // FValueTexts keeps the last text shown per row so that RestoreValues can put it back after
      // a failed or channel read.
      if (row < static_cast<std::int32_t>(FValueTexts.size()))
        FValueTexts[static_cast<std::size_t>(row)] = text;
      if (FWrite) {
        const bool write = WriteAllowed();
        FWrite->setEnabled(write);
        Transmit(FLinks.Write, tkEnabled, Variant(write));
      }
      FGrid->viewport()->update();
      Transmit(RowLink(row), tkText, Variant(text));
    } catch (...) {
    }
  }
  // The table link always receives the new text and validity, including name and units edits and
  // edits whose value handling threw.
  Transmit(FLinks.Table, tkCell, Variant(), TTransmitCellData{col, row, text, FValid[ui]});
}

// --- the table -------------------------------------------------------------------------------

void TRegisterTableFrame::SetValueText(std::int32_t row, const std::string& text) {
  // The bounds check guards only the saved text; the grid gets the text either way.
  FGrid->SetCell(1, row, text);
  if (row >= 0 && row < static_cast<std::int32_t>(FValueTexts.size()))
    FValueTexts[static_cast<std::size_t>(row)] = text;
}

// Clears every visible value cell before a read and tells subscribers: blank text, the valid flag
// set, and index -1 (no selection) for enumeration cells. FValueTexts is left as it was so that it
// can be restored.
void TRegisterTableFrame::BlankValues() {
  FTableReady = false;
  for (std::int32_t r = 1; r <= FVisibleRows; ++r) {
    FGrid->SetCell(1, r, "");
    Transmit(FLinks.Table, tkCell, Variant(), TTransmitCellData{1, r, "", true});
    const std::int32_t unit = UnitOfRow(r);
    if (unit >= 0 && FDataType.DataUnits[static_cast<std::size_t>(unit)].FrmtType == 4)
      Transmit(RowLink(r), tkEnumIndex, Variant(std::int32_t{-1}));
    Transmit(RowLink(r), tkText, Variant(std::string()));
  }
  FTableReady = true;
}

void TRegisterTableFrame::RestoreValues() {
  // Another read still under way keeps the table blank until it ends.
  if (FLedger.Busy(TOpKind::Read)) return;
  // Each row's saved text goes back into the grid and is sent again. The validity comes from
  // FValid of the row's unit, and is false for a row with no unit.
  for (std::int32_t r = 1; r <= FVisibleRows; ++r) {
    const std::int32_t unit = UnitOfRow(r);
    const std::string& text = FValueTexts[static_cast<std::size_t>(r)];
    FGrid->SetCell(1, r, text);
    if (unit >= 0 && FDataType.DataUnits[static_cast<std::size_t>(unit)].FrmtType == 4)
      Transmit(RowLink(r), tkEnumIndex, Variant(FGrid->EnumIndex(unit)));
    Transmit(RowLink(r), tkText, Variant(text));
    Transmit(FLinks.Table, tkCell, Variant(),
             TTransmitCellData{1, r, text, unit >= 0 && FValid[static_cast<std::size_t>(unit)]});
  }
}

// Walks every unit, hidden ones too. Each unit sends its engineering value on link index i and
// takes it as its write value. Only visible units advance the row and get cell text, so visible,
// hidden, visible units fill rows 1 and 2 from units 0 and 2. At the end every unit is marked
// valid.
void TRegisterTableFrame::FillFromReadValues() {
  const std::int32_t units = FDataType.UnitCount();
  const bool single = FDataType.ItemCount == 1;
  std::int32_t row = 0;
  for (std::int32_t i = 0; i < units; ++i) {
    const TDataUnit& u = FDataType.DataUnits[static_cast<std::size_t>(i)];
    const Variant raw =
        single ? FDataType.ReadValues : ElementOf(FDataType.ReadValues, u.ItemIndex);
    Variant v;
    try {
      v = FDataType.GetEngValue(raw, i);
    } catch (const std::exception&) {
      // No value for this unit (an item the answer lacks): its cell shows the format error.
    }
    Transmit(i, tkEngValue, v);
    if (!u.Hidden) {
      ++row;
      const std::string text = FDataType.FormatValue(raw, i);
      SetValueText(row, text);
      if (u.FrmtType == 4) {
        std::int32_t index = -1;
        try {
          // A value that does not convert leaves index -1, no selection.
          index = v.ToInt32();
        } catch (const std::exception&) {
        }
        FGrid->SetEnumIndex(i, index);
        Transmit(RowLink(row), tkEnumIndex, Variant(index));
        Transmit(FLinks.Table, tkEnumIndex, Variant(), TTransmitEnumData{i, index});
      }
      Transmit(RowLink(row), tkText, Variant(text));
      Transmit(FLinks.Table, tkCell, Variant(), TTransmitCellData{1, row, text, true});
    }
    FDataType.SetWriteValue(v, i);
  }
  std::fill(FValid.begin(), FValid.end(), true);
}

// --- the frame stream ------------------------------------------------------------------------

void TRegisterTableFrame::SaveToStream(TDocStream& stream) const {
  // After the base part come the start address and the three column widths. Only for a non-empty
  // description do the split flag and one address per item follow. LoadFromStream reads the same
  // order.
  TResizableWithDataTypeFrame::SaveToStream(stream);
  stream.WriteInteger(static_cast<std::int32_t>(FAddress.Address));
  for (int col = 0; col < 3; ++col) stream.WriteInteger(FGrid->columnWidth(col));
  if (FDataType.Empty) return;
  stream.WriteBoolean(FSplitItems);
  // ItemAddress falls back to the start address, so each item writes exactly one integer even
  // without an address of its own.
  for (std::int32_t k = 0; k < FDataType.ItemCount; ++k)
    stream.WriteInteger(static_cast<std::int32_t>(ItemAddress(k)));
}

void TRegisterTableFrame::LoadFromStream(TDocStream& stream) {
  TResizableWithDataTypeFrame::LoadFromStream(stream);
  FAddress.Address = static_cast<std::uint32_t>(stream.ReadInteger());
  for (int col = 0; col < 3; ++col)
    FGrid->setColumnWidth(col, std::clamp(stream.ReadInteger(), 0, kMaxColumnWidth));
  FItemAddresses.clear();
  if (!FDataType.Empty) {
    FSplitItems = stream.ReadBoolean();
    const std::int32_t n = FDataType.ItemCount;
    // Each address takes four bytes, and the count is checked before reserving or reading. Three
    // items with 6 bytes left give 6 / 4 = 1 < 3, and the load throws.
    if (static_cast<std::size_t>(n) > stream.Remaining() / 4)
      throw EDocStreamError("Stream read error: " + std::to_string(n) + " item addresses");
    FItemAddresses.reserve(static_cast<std::size_t>(n));
    for (std::int32_t k = 0; k < n; ++k) FItemAddresses.push_back(stream.ReadInteger());
  }
  ShowLoadedTable();
}

void TRegisterTableFrame::SetTable(const TDataType& description, std::uint32_t address, bool split,
                                   std::vector<std::int32_t> itemAddresses) {
  // Through the stream, so that the working values derive from the defaults as on loading.
  TDocStream s;
  description.SaveToStream(s);
  s.Seek(0);
  FDataType.FrameKind = Kind();
  FDataType.LoadFromStream(s);
  FAddress.Address = address;
  FSplitItems = split;
  // Set after the description because SetItemAddresses pads or cuts the list to its item count,
  // filling with the start address set just before.
  SetItemAddresses(std::move(itemAddresses));
  ShowLoadedTable();
}

void TRegisterTableFrame::ShowLoadedTable() {
  // There are no capabilities for an empty description, read only over input registers, and read
  // and write otherwise. The saved texts start as the grid's defaults, with slot 0 unused so that
  // row numbers index them directly.
  FCapabilities = FDataType.Empty ? 0 : ReadOnlyRegisters() ? fcRead : (fcRead | fcWrite);
  FillTableWithDefaults();
  FValueTexts.assign(static_cast<std::size_t>(FVisibleRows) + 1, std::string());
  for (std::int32_t r = 1; r <= FVisibleRows; ++r)
    FValueTexts[static_cast<std::size_t>(r)] = FGrid->Cell(1, r);
  Transmit(FLinks.Table, tkReference, Variant(), FGrid);
}

}  // namespace tarvo::viewer
