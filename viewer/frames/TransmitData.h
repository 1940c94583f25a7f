#pragma once
// The record exchanged over the link-point channels of frames, work forms and the project
// window, in both directions, and the channel type itself.

#include <any>
#include <cstdint>
#include <string>

#include "platform/events/EventChannel.h"
#include "platform/variant/Variant.h"

namespace tarvo::viewer {

struct TTransmitData {
  std::int32_t Index = -1;  // a link index, a unit index, or -1
  std::uint8_t Kind = 0;
  Variant Value;
  // The kinds that carry a reference (a grid, a value-name list, a changed cell) carry it here;
  // the receiver knows the type from Index and Kind.
  std::any Ref;
};

// The kinds of a frame's channel. Several numbers mean one thing going out and another coming
// in (3: "here is the reference" out, "re-send your state" in).
enum TTransmitKind : std::uint8_t {
  tkEnabled = 0,       // out: a button's, the time item's or the table's enabled state
  tkPress = 1,         // in: press the button of that link
  tkText = 2,          // both: the text of a value cell
  tkReference = 3,     // out: the grid (table link) or a unit's value names (enumeration cell)
  tkResend = 3,        // in: re-send the link's state
  tkEnumIndex = 4,     // both: an enumeration index (table link: TTransmitEnumData)
  tkCell = 5,          // both: a table cell (TTransmitCellData)
  tkDestroying = 6,    // out: the frame is going, drop the binding
  tkEngValue = 7,      // out: a unit's engineering value after a read (Index = unit)
  tkFormat = 10,       // both: a unit's display format (Index = unit)
  tkReadResult = 13,   // both: in, read and answer the result code; out, that code
  tkWriteResult = 14,  // both: in, write and answer the result code; out, that code
  tkReadValues = 15,   // both: in, read and answer the read values; out, those values
};

// One cell of a value table, carried in Ref with kind 5.
struct TTransmitCellData {
  std::int32_t Col = 0;  // 0 name, 1 value, 2 units
  std::int32_t Row = 0;  // 1-based table row
  std::string Text;
  bool Valid = false;
};

// A unit's enumeration index changed, carried in Ref with kind 4 at the table link.
struct TTransmitEnumData {
  std::int32_t Unit = 0;
  std::int32_t Index = -1;
};

using TEventSender = events::EventSender<TTransmitData>;
using TEventReceiver = events::EventReceiver<TTransmitData>;

}  // namespace tarvo::viewer
