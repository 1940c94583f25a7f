#pragma once
// Watches a stream of received bytes for any of a few strings, case ignored: the window of the
// last bytes, as long as the longest watched string, is compared whole with each of them.

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo {

class TByteWatcher {
 public:
  void AddWatch(const std::string& s);
  // Takes one byte; the index of the first watched string the window now equals, or -1. A
  // watched string shorter than the longest one never matches.
  std::int32_t Process(std::uint8_t b);
  void Clear();
  bool Empty() const { return FWatchList.empty(); }

 private:
  std::vector<std::string> FWatchList;
  std::size_t FWatchLen = 0;
  std::string FByteStream;  // the last FWatchLen bytes; positions not yet filled hold zeros
};

}  // namespace tarvo
