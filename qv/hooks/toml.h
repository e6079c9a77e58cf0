// The little of TOML that the hook sets of Codex and Kimi need: their
// config.toml is edited as text, line by line, so that everything the user
// wrote stays as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qv::hooks {

// A double-quoted basic string: quote and backslash escaped, control
// characters as \a \b \f \n \r \t \v or \xHH, other characters that do not
// print as \uHHHH (\UHHHHHHHH above U+FFFF), a byte that is not UTF-8 as \xHH.
std::string tomlQuote(std::string_view s);

// The reverse of tomlQuote for the text between the quotes (three-digit
// octal escapes too); none when an escape is malformed.
std::optional<std::string> tomlUnquote(std::string_view inner);

// The file's lines: its text split at "\n" (a carriage return stays with its
// line). Joining them with "\n" gives the text back.
std::vector<std::string> splitLines(std::string_view text);
std::string joinLines(const std::vector<std::string>& lines);

// Whether the line, trimmed, begins with "[" (array-of-tables headers too).
bool isTableHeader(std::string_view line);

struct TomlString {
  std::string text;
  bool clean = false;  // nothing but white space or a comment follows the string
};

// A string value as written after "key =": double-quoted (unquoted as above)
// or single-quoted (taken as it stands); anything else is empty and not clean.
TomlString tomlString(std::string_view value);

// Fails with "<path> is not valid TOML (why); it was left alone" for a text
// that is not TOML.
base::Status tomlReadable(const std::string& path, std::string_view text);

}  // namespace qv::hooks
