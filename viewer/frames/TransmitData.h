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

// One cell of a value table, carried by reference with kind 5.
struct TTransmitCellData {
  std::int32_t Col = 0;  // 0 name, 1 value, 2 units
  std::int32_t Row = 0;  // 1-based table row
  std::string Text;
  bool Valid = false;
};

using TEventSender = events::EventSender<TTransmitData>;
using TEventReceiver = events::EventReceiver<TTransmitData>;

}  // namespace tarvo::viewer
