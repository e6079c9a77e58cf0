// The rules every document text, title, folder name and id follows: pure
// functions on strings and times, no files, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::docs {

// The refusals of Check, of kinds Empty, TooLarge and NotText, by which
// callers tell them apart. They read as predicates after "is".
inline constexpr std::string_view kEmpty = "empty";
inline constexpr std::string_view kTooLarge = "larger than 1 MB";
inline constexpr std::string_view kNotUTF8 = "not UTF-8 text";

// The largest document text, in bytes.
inline constexpr size_t kMaxText = 1'048'576;

// Empty after trimming white space, longer than kMaxText, not UTF-8 or
// holding a NUL byte: refused, tested in that order.
base::Status Check(std::string_view text);

// Whether the name's extension (from the last "." after the last "/" or "\")
// is .md, .txt, .text or .markdown in any case.
bool TextName(std::string_view name);

// The extension as TextName sees it ("" when there is none), as written.
std::string_view extensionOf(std::string_view name);
// The last element of a path written with "/" or "\".
std::string_view lastElement(std::string_view path);

// The name `qv doc` gives a text it leaves in the outbox: the local time
// as "YYYYMMDD-HHMMSS", a hyphen, 8 random hex digits and the extension.
// Such a name says when the text was left, not what it is, so it names no
// note.
std::string OutboxName(int64_t unixMs, std::string_view hex8, std::string_view ext);
bool OutboxNamed(std::string_view name);

// Tabs and line breaks as spaces, other control characters dropped, white
// space collapsed and trimmed, cut to 120 characters with "…".
std::string CleanTitle(std::string_view title);

// The first heading, else the file name without its extension, else the
// first line with something in it, else "Document".
std::string TitleFor(std::string_view text, std::string_view name);

// A logical folder name cleaned: "\" as "/", segments trimmed, empty ones
// dropped; nothing when a segment is "." or "..", longer than 64 characters
// or holds a control character, when more than 8 segments remain or the
// whole is longer than 255 bytes. The empty name is the root.
std::optional<std::string> CleanFolder(std::string_view folder);

// Whether a name holds a bidirectional control (base::runes::is_bidi_control):
// every client would draw it reordered, so no name a client writes (a vault
// file or folder, a document's folder) may hold one; names already there
// are kept as they are.
bool hasBidiControl(std::string_view s);
inline constexpr std::string_view kBidiName =
    "a name may not hold bidirectional controls (U+200E, U+200F, U+061C, U+202A-U+202E, "
    "U+2066-U+2069)";

// SHA-256 as 64 lower-case hex digits.
std::string Hash(std::string_view text);

// 12 bytes as 24 hex digits: the low 48 bits of the time's Unix milliseconds,
// then 6 random bytes, so that ids sort by creation.
std::string newID(int64_t unixMs);

// Whether the text is exactly 24 lower-case hex digits.
bool isID(std::string_view text);

// Lower-cased letters and digits, every run of other characters one "-",
// none at either end, at most `limit` characters.
std::string slug(std::string_view text, size_t limit);

// Unicode simple lower-casing of every character, for comparisons that
// ignore case.
std::string foldCase(std::string_view text);

}  // namespace qv::docs
