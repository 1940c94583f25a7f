/*
 * Keeps a window of the last received bytes and compares it, case ignored, with every watched
 * string as long as the window.
 */
#include "server/transports/ByteWatcher.h"

#include <algorithm>
#include <cctype>

namespace tarvo {

void TByteWatcher::AddWatch(const std::string& s) {
  FWatchList.push_back(s);
  FWatchLen = std::max(FWatchLen, s.size());
  // Growing the window pads it with zeros, so a match needs at least FWatchLen bytes received
  // since then.
  FByteStream.resize(FWatchLen, '\0');
}

void TByteWatcher::Clear() {
  FWatchList.clear();
  FWatchLen = 0;
  FByteStream.clear();
}

std::int32_t TByteWatcher::Process(std::uint8_t b) {
  if (FWatchList.empty() || FWatchLen == 0) return -1;
  // Dropping the oldest byte before appending keeps the window exactly FWatchLen long.
  FByteStream.erase(0, 1);
  FByteStream.push_back(static_cast<char>(b));
  auto same = [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) ==
           std::toupper(static_cast<unsigned char>(y));
  };
  for (std::size_t k = 0; k < FWatchList.size(); ++k) {
    const std::string& w = FWatchList[k];
    if (w.size() == FWatchLen && std::equal(w.begin(), w.end(), FByteStream.begin(), same))
      return static_cast<std::int32_t>(k);
  }
  return -1;
}

}  // namespace tarvo
