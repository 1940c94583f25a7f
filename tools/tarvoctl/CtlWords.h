#pragma once
// The word order of 32-bit values: the server reads and writes the high register first; a
// device that keeps the low register first has its values turned round here, both ways.
//
// With the low word first an f32 travels as u32: the server refuses an answer whose float bits
// are no number (result 17), and a value read the wrong way round is no number for one value
// in 256, so the server is asked for the bare bits, which are turned into the float here.

#include <cstdint>
#include <vector>

#include "platform/variant/Variant.h"
#include "tools/tarvoctl/CtlOptions.h"

namespace tarvo::ctl {

// The data type codes to ask the server for: f32 becomes u32 when the low word comes first.
std::vector<std::int32_t> WireTypes(const std::vector<std::int32_t>& types, WordOrder order);

// A reply value read with WireTypes(types): the values the device meant. Flat element k of an
// array has types[k % types.size()] (a record's fields in turn, rows of records alike).
Variant FromWire(const Variant& value, const std::vector<std::int32_t>& types, WordOrder order);

// Register values to write (typed as the command line read them) as the server must write
// them high word first: 32-bit values turned round, an f32 as the u32 of its turned bits.
Variant ToWire(const Variant& value, WordOrder order);

}  // namespace tarvo::ctl
