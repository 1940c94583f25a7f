/*
 * Swaps the 16-bit halves of 32-bit register values between a device that keeps the low word first
 * and the server, which reads and writes the high word first. WireTypes picks the type codes to
 * request, FromWire undoes the swap on a reply read with them, and ToWire applies it before a
 * write. All three leave the data alone for WordOrder::Big.
 */
#include "tools/tarvoctl/CtlWords.h"

#include <bit>

#include "server/core/Definitions.h"

namespace tarvo::ctl {

namespace {

// Swaps the two 16-bit halves, so 0x12345678 becomes 0x56781234, and a second swap gives back the
// first value.
std::uint32_t Swapped(std::uint32_t bits) { return bits << 16 | bits >> 16; }

std::uint32_t FloatBits(const Variant& v) {
  return std::bit_cast<std::uint32_t>(static_cast<float>(v.RawReal()));
}

// One scalar of a reply; `type` is the code the user asked for.
Variant ScalarFromWire(const Variant& v, std::int32_t type) {
  switch (v.vt()) {
    case VT_I4:
      return Variant(static_cast<std::int32_t>(Swapped(static_cast<std::uint32_t>(v.RawInt()))));
    case VT_UI4: {
      const std::uint32_t bits = Swapped(static_cast<std::uint32_t>(v.RawInt()));
      // The server was asked for u32 in place of f32 (WireTypes), so for dtSingle the swapped bits
      // are turned back into a float.
      if (type == dtSingle) return Variant(std::bit_cast<float>(bits));
      return Variant(bits);
    }
    case VT_R4:
      return Variant(std::bit_cast<float>(Swapped(FloatBits(v))));
    default:
      // Any other variant type passes unchanged.
      return v;
  }
}

Variant ScalarToWire(const Variant& v) {
  switch (v.vt()) {
    case VT_I4:
      return Variant(static_cast<std::int32_t>(Swapped(static_cast<std::uint32_t>(v.RawInt()))));
    case VT_UI4:
      return Variant(Swapped(static_cast<std::uint32_t>(v.RawInt())));
    case VT_R4:
      // A float goes out as the u32 of its swapped bits, never as VT_R4.
      return Variant(Swapped(FloatBits(v)));
    default:
      return v;
  }
}

}  // namespace

std::vector<std::int32_t> WireTypes(const std::vector<std::int32_t>& types, WordOrder order) {
  std::vector<std::int32_t> out = types;
  if (order == WordOrder::Little)
    for (std::int32_t& t : out)
      if (t == dtSingle) t = dtUnsignedDoubleWord;
  return out;
}

Variant FromWire(const Variant& value, const std::vector<std::int32_t>& types, WordOrder order) {
  if (order == WordOrder::Big || types.empty()) return value;
  if (!value.IsArray()) return ScalarFromWire(value, types.front());
  const SafeArray& in = value.Array();
  // A u32 array that carries floats becomes an array of f32 (or of Variants for a record).
  VarType elemVt = in.ElemVt();
  if (elemVt == VT_UI4 && types.front() == dtSingle) elemVt = VT_R4;
  if (types.size() > 1) elemVt = VT_VARIANT;  // a record's fields differ in type
  SafeArray out(elemVt, in.Bounds());
  for (std::size_t k = 0; k < in.Size(); ++k) {
    const Variant& item = in.Flat(k);
    out.SetFlat(k, item.IsArray() ? FromWire(item, types, order)
                                  : ScalarFromWire(item, types[k % types.size()]));
  }
  return Variant(std::move(out));
}

Variant ToWire(const Variant& value, WordOrder order) {
  if (order == WordOrder::Big) return value;
  if (!value.IsArray()) return ScalarToWire(value);
  const SafeArray& in = value.Array();
  // The element type follows ScalarToWire, so an R4 array becomes a UI4 array.
  SafeArray out(in.ElemVt() == VT_R4 ? VT_UI4 : in.ElemVt(), in.Bounds());
  for (std::size_t k = 0; k < in.Size(); ++k) out.SetFlat(k, ScalarToWire(in.Flat(k)));
  return Variant(std::move(out));
}

}  // namespace tarvo::ctl
