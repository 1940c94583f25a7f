/*
 * Turns each command line of a Hayes modem into a reply and reads the answer lists that script its
 * dials. A line is first squeezed to upper case without blanks. Lines not starting with "AT" get
 * ERROR. A dial picks, by the attempt count of its number, one step from the setup's list for that
 * number; the last step repeats, and other numbers connect. Any other AT command gets OK after the
 * command delay, and "ATE0V1" also turns echo off.
 */
#include "tools/devsim/Modem.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tarvo::devsim {

namespace {

const std::string kCrLf = "\r\n";

std::string Say(const std::string& word) { return kCrLf + word + kCrLf; }

std::string AnswerText(DialAnswer a) {
  switch (a) {
    case DialAnswer::Connect: return Say("CONNECT 9600");
    case DialAnswer::ConnectRel: return Say("CONNECT 9600/REL");
    case DialAnswer::Carrier: return Say("CARRIER 9600");
    case DialAnswer::Busy: return Say("BUSY");
    case DialAnswer::NoDialTone: return Say("NO DIALTONE");
    case DialAnswer::NoAnswer: return Say("NO ANSWER");
    case DialAnswer::NoCarrier: return Say("NO CARRIER");
    case DialAnswer::Error: return Say("ERROR");
    case DialAnswer::Ok: return Say("OK");
    case DialAnswer::Silence: return "";
  }
  return "";
}

// Upper case without blanks: "at e0 v1" and "ATE0V1" are one command.
std::string Squeezed(const std::string& line) {
  std::string out;
  for (char c : line)
    if (c != ' ' && c != '\t') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::vector<DialStep> ParseDialSteps(const std::string& text) {
  static const std::map<std::string, DialAnswer> words = {
      {"connect", DialAnswer::Connect},        {"connect-rel", DialAnswer::ConnectRel},
      {"carrier", DialAnswer::Carrier},        {"busy", DialAnswer::Busy},
      {"no-dialtone", DialAnswer::NoDialTone}, {"no-answer", DialAnswer::NoAnswer},
      {"no-carrier", DialAnswer::NoCarrier},   {"error", DialAnswer::Error},
      {"ok", DialAnswer::Ok},                  {"silence", DialAnswer::Silence},
  };
  std::vector<DialStep> steps;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t comma = text.find(',', pos);
    // With no comma left, npos as the length takes the rest of the text. For "busy,ring+connect"
    // the words are "busy", then "ring+connect" from pos 5.
    std::string word = text.substr(pos, comma == std::string::npos ? comma : comma - pos);
    DialStep step;
    if (word.starts_with("ring+")) {
      step.ringFirst = true;
      word = word.substr(5);
    }
    const auto it = words.find(word);
    // An empty word is refused too, so an empty text or a stray trailing comma throws.
    if (it == words.end())
      throw std::invalid_argument("'" + word +
                                  "' is no dial answer (connect, connect-rel, carrier, busy, "
                                  "no-dialtone, no-answer, no-carrier, error, ok, silence, "
                                  "each may have ring+ before it)");
    step.answer = it->second;
    steps.push_back(step);
    if (comma == std::string::npos) return steps;
    pos = comma + 1;
  }
}

ModemReply HayesModem::Command(const std::string& line) {
  ModemReply r;
  const std::string cmd = Squeezed(line);
  // A mute modem answers nothing at all, not even ERROR to a line without "AT".
  if (cmd.empty() || setup_.mute) return r;
  if (!cmd.starts_with("AT")) {
    r.text = Say("ERROR");
    return r;
  }
  if (cmd.starts_with("ATD")) {
    std::string number = cmd.substr(3);
    // "ATDT555", "ATDP555" and "ATD555" all become "555", so they share one attempt count and one
    // answer list.
    if (!number.empty() && (number[0] == 'T' || number[0] == 'P')) number = number.substr(1);
    // Counts every dial, listed number or not; the first dial of a number is attempt 0.
    const std::size_t attempt = attempts_[number]++;
    DialStep step;
    if (const auto it = setup_.dials.find(number); it != setup_.dials.end() && !it->second.empty())
      step = it->second[std::min(attempt, it->second.size() - 1)];
    if (step.ringFirst) r.first = Say("RING");
    r.text = AnswerText(step.answer);
    r.delayMs = setup_.dialDelayMs;
    // Only the three connect answers put the line into data mode.
    r.online = step.answer == DialAnswer::Connect || step.answer == DialAnswer::ConnectRel ||
               step.answer == DialAnswer::Carrier;
    return r;
  }
  // Only this exact squeezed form turns echo off, and no command turns it back on.
  if (cmd == "ATE0V1") echo_ = false;
  r.text = Say("OK");
  r.delayMs = setup_.commandDelayMs;
  return r;
}

}  // namespace tarvo::devsim
