#include "viewer/frames/BaseFrame.h"

#include <limits>

#include "viewer/model/DocStream.h"

namespace tarvo::viewer {

TBaseFrame::TBaseFrame(IFrameHost& host, std::uint8_t kind, QWidget* parent)
    : QFrame(parent), Host(host), FKind(kind), FQueryID(host.NewQueryID()) {}

TBaseFrame::~TBaseFrame() = default;

void TBaseFrame::SaveToStream(TDocStream& stream) const {
  stream.WriteByte(FKind);
  stream.WriteString(FCaption);
  stream.WriteBoolean(FShowInConfig);
}

void TBaseFrame::LoadFromStream(TDocStream& stream) {
  FCaption = stream.ReadString();
  // The flag is stored from format version 3 on; older files leave it true.
  if (Host.FileVersion() >= 3) FShowInConfig = stream.ReadBoolean();
}

std::int32_t NewQueryID(const std::vector<const TBaseFrame*>& frames) {
  for (std::int32_t q = 1; q < std::numeric_limits<std::int32_t>::max(); ++q) {
    bool taken = false;
    for (const TBaseFrame* f : frames) {
      if (f && f->IsOwnQuery(q)) {
        taken = true;
        break;
      }
    }
    if (!taken) return q;
  }
  return std::numeric_limits<std::int32_t>::max();
}

namespace {
std::map<std::uint8_t, TFrameFactory::Creator>& Creators() {
  static std::map<std::uint8_t, TFrameFactory::Creator> creators;
  return creators;
}
}  // namespace

void TFrameFactory::Register(std::uint8_t kind, Creator creator) {
  Creators()[kind & 0x7F] = std::move(creator);
}

void TFrameFactory::Unregister(std::uint8_t kind) { Creators().erase(kind & 0x7F); }

std::unique_ptr<TBaseFrame> TFrameFactory::Create(std::uint8_t code, IFrameHost& host) {
  auto it = Creators().find(code & 0x7F);
  if (it == Creators().end() || !it->second) return nullptr;
  return it->second(host);
}

}  // namespace tarvo::viewer
