#pragma once
// The text of one value in tarvoctl's three outputs: JSON, the text line and a CSV field.

#include <string>
#include <string_view>

#include "platform/variant/Variant.h"

namespace tarvo::ctl {

// JSON has words for everything but Empty and floats that are no number; text and CSV write
// "nan" and "inf". Strings and dates are quoted in JSON and text; in CSV the whole field is
// quoted where it must be (CsvField).
enum class ValueStyle { Json, Text, Csv };

// JSON escapes quotes, backslashes and control characters; text and CSV only turn control
// characters into spaces, so a line stays one line. Bytes that are not UTF-8 become U+FFFD.
void AppendEscaped(std::string& out, std::string_view s, ValueStyle style);
// A JSON string: quoted and escaped.
void AppendString(std::string& out, std::string_view s);
// A scalar; with hex, integers as 0x and the digits of their type's width (-1 as i16: 0xFFFF).
void AppendScalar(std::string& out, const Variant& v, ValueStyle style, bool hex = false);
// A value; arrays nested by dimension in brackets (a 2-D array is an array of rows).
void AppendValue(std::string& out, const Variant& v, ValueStyle style, bool hex = false);
// A CSV field as RFC 4180 wants it: quoted, with quotes doubled, when it holds a comma, a quote
// or a line break.
std::string CsvField(std::string_view text);

}  // namespace tarvo::ctl
