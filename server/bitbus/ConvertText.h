#pragma once
// The instruments' texts: code page 866 on the wire, UTF-8 inside the server, and the numbers
// written into texts with a point before the fraction whatever the locale.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::bitbus {

// Byte for byte from code page 866 to code page 1251 for the Cyrillic letters and "Ё":
// 0x80-0xAF +0x40, 0xE0-0xEF +0x10, 0xF0 -> 0xA8; every other byte stays.
std::string DosToWin(std::string_view dos);
// Code page 866 bytes to UTF-8.
std::string DosToUtf8(std::string_view dos);
// UTF-8 to code page 866; characters the code page lacks become '?'.
std::string Utf8ToDos(std::string_view utf8);
// count bytes of buffer from position, as text; never past the end of the buffer.
std::string ByteArrToStr(std::span<const std::uint8_t> buffer, std::size_t position,
                         std::size_t count);
// The shortest text that reads back as x, with '.' before the fraction ("25.5", "255", "1e+20").
std::string NumberText(double x);

}  // namespace tarvo::bitbus
