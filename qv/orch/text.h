// The small text functions of orchestration: worker names, first lines,
// and the one-line forms of about lines, briefs and event texts. Texts are
// measured in characters; a cut text keeps n-1 of them and ends with "…".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::orch {

// A worker name from any text: lower case, runs of characters other than
// a-z, 0-9 and "-" made one "-", "-" trimmed from both ends, at most 24
// characters (a 25th or later cut, trailing "-" trimmed again). May be empty.
std::string Name(std::string_view text);

// The first line that is not empty once white space and leading "#" are
// removed, at most 80 characters.
std::string FirstLine(std::string_view text);

// At n characters or fewer the text as it is; else its first n-1, trimmed,
// and "…".
std::string cut(std::string_view text, size_t n);

// Every run of white space made one blank, trimmed.
std::string oneLine(std::string_view text);

// An event's text kept to n characters on one line, without control
// characters.
std::string clip(std::string_view text, size_t n);

// The text in double quotes, its quotes and backslashes escaped: how
// messages show a name.
std::string quoteName(std::string_view text);

// The about line: one line without control characters, "|^|" spaced out,
// at most 120 characters.
std::string CleanAbout(std::string_view text);

// The stored brief: at most five non-empty lines of single-spaced words,
// "|^|" spaced out, at most 600 characters, line breaks as backslash-n.
std::string CleanBrief(std::string_view text);

}  // namespace qv::orch
