// TFrameFactory: the frame class of each stored kind code.
#include <map>

#include "viewer/frames/BaseFrame.h"
#include "viewer/frames/ROStructFrame.h"
#include "viewer/frames/StructFrame.h"

namespace tarvo::viewer {

namespace {

// Built on first use, so a Register call made from another file's static initialiser still finds
// the map.
std::map<std::uint8_t, TFrameFactory::Creator>& Creators() {
  static std::map<std::uint8_t, TFrameFactory::Creator> creators;
  return creators;
}

std::unique_ptr<TBaseFrame> CreateBuiltIn(std::uint8_t kind, IFrameHost& host) {
  switch (kind) {
    case kFrameStruct:
      return std::make_unique<TStructFrame>(host);
    case kFrameROStruct:
      return std::make_unique<TROStructFrame>(host);
    default:
      return nullptr;
  }
}

}  // namespace

void TFrameFactory::Register(std::uint8_t kind, Creator creator) {
  // Masking with 0x7F makes a code and the same code with its top bit set one kind, e.g. 0x85 and
  // 0x05.
  Creators()[kind & 0x7F] = std::move(creator);
}

void TFrameFactory::Unregister(std::uint8_t kind) {
  Creators().erase(kind & 0x7F);
}

std::unique_ptr<TBaseFrame> TFrameFactory::Create(std::uint8_t code, IFrameHost& host) {
  const std::uint8_t kind = code & 0x7F;
  auto it = Creators().find(kind);
  // A registered creator wins over the built-in switch; an entry holding an empty creator falls
  // through to it, and an unknown kind yields null.
  if (it != Creators().end() && it->second) return it->second(host);
  return CreateBuiltIn(kind, host);
}

}  // namespace tarvo::viewer
