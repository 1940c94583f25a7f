/*
 * Adds a data description and a start address to the base frame. The frame reports each unit's
 * name, units and register address for device-configuration listings. It writes the description
 * into the frame stream after the base fields. The values variant appends the read values and the
 * values to write, and checks their shape before they replace the description's own. Loading reads
 * in the same order as saving: base fields, then the description, then the two value lists.
 */
#include "viewer/frames/WithDataTypeFrame.h"

#include <stdexcept>

#include "viewer/model/DocStream.h"
#include "viewer/model/ItemTypes.h"

namespace tarvo::viewer {

namespace {

// A stored value list in the shape of a description's values: one plain value for count 1
// (or 0), an array 0 ... count-1 of plain values otherwise.
bool HasShape(const Variant& v, std::int32_t count) {
  // Here a plain value is any value that is neither an array nor a string.
  auto plain = [](const Variant& x) { return !x.IsArray() && x.vt() != VT_BSTR; };
  // A description with zero or one item (or unit) stores a single plain value, not a one-element
  // array.
  if (count <= 1) return plain(v);
  if (!v.IsArray()) return false;
  const SafeArray& a = v.Array();
  // Only a one-dimensional, zero-based array of exactly count elements fits. For count 3, indices
  // 0, 1 and 2 are needed, and an array based at 1 is rejected.
  if (a.Dims() != 1 || a.Lower() != 0 || a.Size() != static_cast<std::size_t>(count)) return false;
  for (const Variant& x : a.Items())
    if (!plain(x)) return false;
  return true;
}

}  // namespace

TWithDataTypeFrame::TWithDataTypeFrame(IFrameHost& host, std::uint8_t kind, QWidget* parent)
    : TBaseFrame(host, kind, parent) {
  // The description keeps its own copy of the frame kind, set here and again on every load.
  FDataType.FrameKind = kind;
}

std::int32_t TWithDataTypeFrame::GetDataCount() const {
  // Every kind from kFrameBit through kFrameROBitPeriod reports no units, so GetDataInfo rejects
  // every index for them.
  if (Kind() >= kFrameBit && Kind() <= kFrameROBitPeriod) return 0;
  return FDataType.UnitCount();
}

void TWithDataTypeFrame::GetDataInfo(std::int32_t index, std::string& name, std::string& units,
                                     std::string& address) const {
  // This check uses GetDataCount rather than the description's size, so a bit-field kind throws
  // even when it has units.
  if (index < 0 || index >= GetDataCount()) throw std::out_of_range(kDataIndexError);
  const TDataUnit& unit = FDataType.DataUnits[static_cast<std::size_t>(index)];
  name = unit.Name;
  units = unit.Units;
  // In split mode each item has its own register address. Otherwise the address is the start
  // address moved past the items that come before the unit's item.
  const std::int64_t at =
      SplitMode() ? ItemAddress(unit.ItemIndex)
                  : ItemStartOffset(FDataType.ItemTypes, FAddress.Address, unit.ItemIndex);
  address = TMBAddress{static_cast<std::uint32_t>(at)}.Text();
}

void TWithDataTypeFrame::SaveToStream(TDocStream& stream) const {
  TBaseFrame::SaveToStream(stream);
  FDataType.SaveToStream(stream);
}

void TWithDataTypeFrame::LoadFromStream(TDocStream& stream) {
  TBaseFrame::LoadFromStream(stream);
  // The kind comes from the base fields just read, and it is set before the description loads.
  FDataType.FrameKind = Kind();
  FDataType.LoadFromStream(stream);
}

void TWithDataTypeFrame::SaveWithValues(TDocStream& stream) const {
  SaveToStream(stream);
  // The read values go first and then the values to write. LoadWithValues reads them back in the
  // same order.
  stream.WriteVariant(FDataType.ReadValues);
  stream.WriteVariant(FDataType.WriteValues);
}

void TWithDataTypeFrame::LoadWithValues(TDocStream& stream) {
  LoadFromStream(stream);
  Variant read = stream.ReadVariant();
  Variant write = stream.ReadVariant();
  // Formulas and the table index these by item and unit: a file is not trusted to fit.
  if (!HasShape(read, FDataType.ItemCount) || !HasShape(write, FDataType.UnitCount()))
    throw EDocStreamError("Stream read error: stored values do not fit the data description");
  // The stored value lists are replaced only after both checks pass. The description itself has
  // already been reloaded by then.
  FDataType.ReadValues = std::move(read);
  FDataType.WriteValues = std::move(write);
}

}  // namespace tarvo::viewer
