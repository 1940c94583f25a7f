/*
 * Translates received modem text into an answer code, and an answer code into a display text and a
 * link state. BufToModemAnswer walks kWords in table order and returns the first word found
 * anywhere in the text. Table order, not position in the text, decides between two words, so OK
 * wins over an earlier BUSY.
 */
#include "server/transports/ModemAnswer.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace tarvo {

namespace {

struct TAnswerWord {
  std::string_view word;
  TModemAnswer answer;
};

// "NO CARRIER" before "CARRIER": the first word found wins.
constexpr TAnswerWord kWords[] = {
    {"OK", maOK},           {"CONNECT", maConnect},         {"NO CARRIER", maNoCarrier},
    {"CARRIER", maCarrier}, {"ERROR", maError},             {"NO DIALTONE", maNoDialTone},
    {"BUSY", maBusy},       {"NO ANSWER", maNoAnswer},
};

// Only the received byte is upper-cased, so every table word must be stored in upper case.
bool ContainsNoCase(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) == b;
         }) != text.end();
}

}  // namespace

std::string maToStr(std::uint8_t answer) {
  // Reducing modulo 128 ignores the top bit, so 128 + maBusy still gives "BUSY".
  switch (answer % 128) {
    case maOK: return "OK";
    case maConnect: return "CONNECT";
    case maNoCarrier: return "NO CARRIER";
    case maError: return "ERROR";
    case maNoDialTone: return "NO DIALTONE";
    case maBusy: return "BUSY";
    case maNoAnswer: return "NO ANSWER";
    case maCarrier: return "CARRIER";
    // maNone and any unlisted value fall through to this text.
    default: return "Модем не отвечает";
  }
}

std::int32_t maToMs(std::uint8_t answer) {
  switch (answer % 128) {
    case maConnect:
    case maCarrier: return msConnected;
    case maNoCarrier: return msNoCarrier;
    case maError: return msError;
    case maNoDialTone: return msNoDialTone;
    case maBusy: return msBusy;
    case maNoAnswer: return msNoAnswer;
    // maOK and maNone land here too, giving msNoResponse.
    default: return msNoResponse;
  }
}

TModemAnswer BufToModemAnswer(const std::uint8_t* bytes, std::size_t count) {
  // A null pointer or zero count gives maNone before any scan.
  if (!bytes || count == 0) return maNone;
  const std::string_view text(reinterpret_cast<const char*>(bytes), count);
  for (const TAnswerWord& w : kWords)
    if (ContainsNoCase(text, w.word)) return w.answer;
  return maNone;
}

}  // namespace tarvo
