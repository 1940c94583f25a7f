#pragma once
// One frame to send on a link and the answer that came back in the same buffer.

#include <array>
#include <cstddef>
#include <cstdint>

#include "server/core/Definitions.h"

namespace tarvo {

inline constexpr int kTaskBufSize = 600;

// Line settings of one frame (Props): data bits code in bits 0-1 (0 five .. 3 eight), parity in
// bits 2-4 (0 none, 1 odd, 2 even, 3 mark, 4 space), stop bits in bits 5-6 (0 one, 1 one and a
// half, 2 two).
namespace lineprops {
inline constexpr std::uint32_t kDataBitsMask = 0x03;
inline constexpr std::uint32_t kParityMask = 0x1C;
inline constexpr std::uint32_t kStopBitsMask = 0x60;
inline constexpr std::uint32_t Make(std::uint32_t dataBits, std::uint32_t parity,
                                    std::uint32_t stopBits) {
  return (dataBits & 3) | ((parity & 7) << 2) | ((stopBits & 3) << 5);
}
inline constexpr std::uint32_t DataBits(std::uint32_t p) { return p & kDataBitsMask; }
inline constexpr std::uint32_t Parity(std::uint32_t p) { return (p & kParityMask) >> 2; }
inline constexpr std::uint32_t StopBits(std::uint32_t p) { return (p & kStopBitsMask) >> 5; }
}  // namespace lineprops

// Recognises a complete answer among the bytes received so far, so that a serial receive ends
// when the answer is whole instead of after the line has been quiet. The master makes it from
// the request (the codec's rule); without one (Complete null: raw exchanges, functions whose
// answer length is unknown) the quiet time ends the receive as before. A pure function: no
// state beyond these fields.
struct TAnswerRule {
  using Fn = bool (*)(const TAnswerRule& rule, const std::uint8_t* data, std::size_t size);
  Fn Complete = nullptr;
  std::uint8_t Mode = 0;     // 0 RTU, 1 ASCII
  std::uint8_t Address = 0;  // the request's device address
  std::uint8_t Function = 0;
  std::int32_t Length = -1;  // a fixed answer length in bytes, or -1 when the answer says it
  explicit operator bool() const { return Complete != nullptr; }
  bool operator()(const std::uint8_t* data, std::size_t size) const {
    return Complete != nullptr && Complete(*this, data, size);
  }
};

// Created by a transport, filled by a master, queued on the transport, handed back to the master
// named in MasterID. Transports may derive to keep their own timing fields.
struct TBaseTransportTask {
  virtual ~TBaseTransportTask() = default;

  std::int32_t MasterID = kNoID;
  std::int32_t QID = 0;
  std::int32_t Bufsize = 0;  // valid bytes of Buf: the frame, then the answer (0: none)
  std::array<std::uint8_t, kTaskBufSize> Buf{};
  std::uint32_t Props = 0;
  bool WaitForAnswer = true;  // false for broadcasts to address 0
  std::int32_t RetriesLeft = 0;
  bool Canceled = false;  // not sent, still handed back to its master
  TTaskType TaskType = ttData;  // service tasks are sent and dropped inside the transport
  std::uint32_t ServiceData = 0;
  // The request's priority on the transport's queue (1 one-shot, 2 periodic): a task goes
  // before queued tasks of a higher number and behind its equals.
  std::int32_t Priority = 0;
  TAnswerRule AnswerRule;
  // A result the link settled itself without sending (a framing it cannot carry), or -1. The
  // master replies with it as it stands and tries no further.
  std::int32_t LinkResult = -1;
};

}  // namespace tarvo
