/*
 * Converts instrument text between code page 866, code page 1251 and UTF-8, slices text out of
 * byte buffers without reading past them, and prints doubles with '.' as the decimal point
 * whatever the locale.
 */
#include "server/bitbus/ConvertText.h"

#include <algorithm>
#include <charconv>

#include "platform/text/CodePage.h"

namespace tarvo::bitbus {

std::string DosToWin(std::string_view dos) {
  std::string out(dos);
  for (char& c : out) {
    const auto b = static_cast<std::uint8_t>(c);
    // 0x80-0xAF holds the first 48 Cyrillic letters of 866, which 1251 keeps 0x40 higher; the
    // remaining lowercase letters sit 0x10 higher.
    if (b >= 0x80 && b <= 0xAF) c = static_cast<char>(b + 0x40);
    else if (b >= 0xE0 && b <= 0xEF) c = static_cast<char>(b + 0x10);
    else if (b == 0xF0) c = static_cast<char>(0xA8);
  }
  return out;
}

std::string DosToUtf8(std::string_view dos) { return CodePage::Dos866().ToUtf8(dos); }

std::string Utf8ToDos(std::string_view utf8) { return CodePage::Dos866().FromUtf8(utf8); }

std::string ByteArrToStr(std::span<const std::uint8_t> buffer, std::size_t position,
                         std::size_t count) {
  if (position >= buffer.size()) return {};
  // The count is clamped to the bytes that remain: for "abc", position 1 and count 5 give 2, so
  // "bc".
  count = std::min(count, buffer.size() - position);
  return std::string(reinterpret_cast<const char*>(buffer.data() + position), count);
}

std::string NumberText(double x) {
  char buf[64];
  // std::to_chars without a format writes the shortest text that reads back as x, unaffected by
  // the locale; 64 bytes hold any double.
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

}  // namespace tarvo::bitbus
