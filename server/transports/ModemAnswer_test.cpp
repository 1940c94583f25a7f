#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/transports/ByteWatcher.h"
#include "server/transports/ModemAnswer.h"

namespace tarvo {
namespace {

TModemAnswer Classify(const std::string& text) {
  return BufToModemAnswer(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(ModemAnswer, WordsInTheirOrderCaseIgnored) {
  struct Case {
    const char* text;
    TModemAnswer answer;
  };
  const Case cases[] = {
      {"\r\nOK\r\n", maOK},
      {"ok", maOK},
      {"\r\nCONNECT 9600\r\n", maConnect},
      {"connect 9600/rel", maConnect},
      {"\r\nCARRIER 9600\r\n", maCarrier},
      // Contains "CARRIER" too: the longer word is tested first.
      {"\r\nNO CARRIER\r\n", maNoCarrier},
      {"No Carrier", maNoCarrier},
      {"\r\nERROR\r\n", maError},
      {"\r\nNO DIALTONE\r\n", maNoDialTone},
      {"\r\nBUSY\r\n", maBusy},
      {"\r\nNO ANSWER\r\n", maNoAnswer},
      // An echo line alone carries no answer word; with the answer after it, the answer counts.
      {"ATDT123\r", maNone},
      {"atm0\r\r\nOK\r\n", maOK},
      {"\r\nRING\r\n", maNone},
      {"\r\nRING\r\n\r\nCONNECT 9600\r\n", maConnect},
      // The first word of the table wins, wherever it stands in the text.
      {"\r\nBUSY\r\n\r\nOK\r\n", maOK},
      {"", maNone},
      {"NO DIAL", maNone},
  };
  for (const Case& c : cases) EXPECT_EQ(Classify(c.text), c.answer) << '"' << c.text << '"';
  EXPECT_EQ(BufToModemAnswer(nullptr, 5), maNone);
}

TEST(ModemAnswer, TextsAndStates) {
  struct Case {
    std::uint8_t answer;
    const char* text;
    std::int32_t state;
  };
  const Case cases[] = {
      {maNone, "Модем не отвечает", 17}, {maConnect, "CONNECT", 7},
      {maNoCarrier, "NO CARRIER", 8},    {maError, "ERROR", 4},
      {maNoDialTone, "NO DIALTONE", 9},  {maBusy, "BUSY", 10},
      {maNoAnswer, "NO ANSWER", 11},     {maCarrier, "CARRIER", 7},
      {128 + maBusy, "BUSY", 10},  // modulo 128
      // An OK that was not the wanted answer is no failure state of its own.
      {maOK, "OK", 17},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(maToStr(c.answer), c.text) << int(c.answer);
    EXPECT_EQ(maToMs(c.answer), c.state) << int(c.answer);
  }
}

// Feeds text to the watcher; the positions (after each byte) at which it reported a match.
std::vector<std::pair<std::size_t, std::int32_t>> Feed(TByteWatcher& w, const std::string& text) {
  std::vector<std::pair<std::size_t, std::int32_t>> hits;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const std::int32_t r = w.Process(static_cast<std::uint8_t>(text[k]));
    if (r >= 0) hits.push_back({k + 1, r});
  }
  return hits;
}

TEST(ByteWatcher, Table) {
  using Hits = std::vector<std::pair<std::size_t, std::int32_t>>;
  struct Case {
    std::vector<std::string> watch;
    std::string text;
    Hits hits;
  };
  const std::string inAnswer = std::string("\x01\x03\x02", 3) + "nO cArRiEr" + "\x12\x34";
  const Case cases[] = {
      {{}, "NO CARRIER", {}},  // nothing watched
      {{"NO CARRIER"}, "NO CARRIER", {{10, 0}}},
      {{"NO CARRIER"}, "\r\nno carrier\r\n", {{12, 0}}},
      {{"NO CARRIER"}, inAnswer, {{13, 0}}},
      {{"NO CARRIER"}, "NO CARRIE", {}},
      {{"NO CARRIER"}, "CARRIER", {}},
      {{"NO CARRIER"}, "NO CARRIERNO CARRIER", {{10, 0}, {20, 0}}},
      // A repeated entry never changes the first match.
      {{"NO CARRIER", "NO CARRIER"}, "xNO CARRIER", {{11, 0}}},
      // A shorter string than the longest never matches.
      {{"NO CARRIER", "BUSY"}, "BUSY NO CARRIER", {{15, 0}}},
      {{"BUSY", "NO CARRIER"}, "BUSY NO CARRIER", {{15, 1}}},
  };
  for (const Case& c : cases) {
    TByteWatcher w;
    for (const std::string& s : c.watch) w.AddWatch(s);
    EXPECT_EQ(Feed(w, c.text), c.hits) << c.text;
  }
  TByteWatcher w;
  w.AddWatch("NO CARRIER");
  w.Clear();
  EXPECT_TRUE(w.Empty());
  EXPECT_EQ(Feed(w, "NO CARRIER"), Hits{});
}

}  // namespace
}  // namespace tarvo
