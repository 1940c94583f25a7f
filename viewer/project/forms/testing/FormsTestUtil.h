#pragma once
// Helpers of the form tests: link-point messages as short text, and a recorder on a channel.

#include <string>
#include <vector>

#include "viewer/frames/TransmitData.h"

namespace tarvo::viewer::testing {

// "index,kind,value" with Booleans as true/false.
inline std::string Describe(const TTransmitData& d) {
  std::string value =
      d.Value.vt() == VT_BOOL ? (d.Value.ToBool() ? "true" : "false") : d.Value.ToString();
  return std::to_string(d.Index) + "," + std::to_string(d.Kind) + "," + value;
}

// Subscribes to a channel and keeps what it transmits.
class Recorder {
 public:
  explicit Recorder(TEventSender& source) {
    Link.OnReceive = [this](const TTransmitData& d) { Seen.push_back(Describe(d)); };
    Link.Attach(&source);
  }
  void Clear() { Seen.clear(); }
  // Talks back to the source as a bound component does.
  void Send(std::int32_t index, std::uint8_t kind, const Variant& value = {}) {
    Link.Raise(TTransmitData{index, kind, value, {}});
  }
  TEventReceiver Link;
  std::vector<std::string> Seen;
};

}  // namespace tarvo::viewer::testing
