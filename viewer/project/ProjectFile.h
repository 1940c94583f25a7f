#pragma once
// The project file's format tags and the texts of its errors, apart from the window that reads
// and writes it.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::viewer {

// The tag written into "Version".
inline constexpr std::string_view kProjectVersionTag = "PGNVer4";

// The format version a stored tag stands for; -1 for a tag no version of the viewer wrote.
std::int32_t ProjectVersionOfTag(std::string_view tag);

// Thrown by the loader and the saver with the text the user is shown.
class EProjectFileError : public std::exception {
 public:
  explicit EProjectFileError(std::string text) : FText(std::move(text)) {}
  const char* what() const noexcept override { return FText.c_str(); }

 private:
  std::string FText;
};

}  // namespace tarvo::viewer
