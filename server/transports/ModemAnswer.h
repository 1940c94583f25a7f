#pragma once
// What a Hayes modem said: the answer words, their texts and the link states they stand for.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvo {

enum TModemAnswer : std::uint8_t {
  maNone = 0,
  maOK = 1,
  maConnect = 2,
  maNoCarrier = 3,
  maError = 4,
  maNoDialTone = 5,
  maBusy = 6,
  maNoAnswer = 7,
  maCarrier = 8,
};

// A set of answers, one bit per value.
using TModemAnswerSet = std::uint16_t;
constexpr TModemAnswerSet AnswerBit(TModemAnswer a) {
  return static_cast<TModemAnswerSet>(1u << a);
}
constexpr bool InSet(TModemAnswerSet set, TModemAnswer a) { return (set & AnswerBit(a)) != 0; }

// The modem's progress states, beside the link states 0 to 3 of every link.
enum TModemState : std::int32_t {
  msError = 4,
  msInit = 5,
  msDialing = 6,
  msConnected = 7,
  msNoCarrier = 8,
  msNoDialTone = 9,
  msBusy = 10,
  msNoAnswer = 11,
  msSequenceEnd = 15,
  msSequenceStart = 16,
  msNoResponse = 17,
};

// Both take the value modulo 128.
std::string maToStr(std::uint8_t answer);
// The link state of a failure with this answer; an OK that was not what the command wanted
// counts as no answer.
std::int32_t maToMs(std::uint8_t answer);

// Classifies received text by the first answer word it contains, case ignored, in the order
// OK, CONNECT, NO CARRIER, CARRIER, ERROR, NO DIALTONE, BUSY, NO ANSWER.
TModemAnswer BufToModemAnswer(const std::uint8_t* bytes, std::size_t count);

}  // namespace tarvo
