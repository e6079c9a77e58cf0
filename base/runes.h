// Runes: text as Unicode code points: decoding that never fails (a byte that is not
// valid UTF-8 reads as one character, U+FFFD), white space, display widths.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base::runes {

struct Rune {
  char32_t cp = 0;  // U+FFFD for a byte that starts no valid sequence
  size_t len = 0;   // bytes taken: 1 to 4, and 0 only at the end of the text
  bool valid = false;
};

// The character at the start of the text.
Rune decode(std::string_view s);

// Appends the UTF-8 form of a code point (U+FFFD for one that has none).
void append(std::string& out, char32_t cp);

// The backslash escape of a character in a quoted string (JSON, TOML, our
// messages): `"` and `\` always, and the controls whose letters (among
// "abfnrtv") are in `letters`; empty for every other character.
std::string_view escape(char32_t cp, std::string_view letters);

// The character a backslash escape's letter stands for, the other way
// round: `"` and `\` always, and the controls whose letters (among
// "abfnrtv") are in `letters`, and `/` for itself where `letters` holds it
// (JSON's escaped solidus); nothing for every other letter.
std::optional<char> unescape(char letter, std::string_view letters);

// The byte that three octal digits at the start of the text write ("101" is
// 'A'), as C and git quote one; nothing unless there are three and their
// value is below 256.
std::optional<char> octal_byte(std::string_view digits);

// The number of characters; every invalid byte counts as one.
size_t count(std::string_view s);

// The first n characters (the whole text when it is shorter).
std::string_view prefix(std::string_view s, size_t n);

// The text with every invalid byte replaced by U+FFFD.
std::string sanitize(std::string_view s);
bool is_valid(std::string_view s);

// The bidirectional formatting characters (the embeddings and overrides
// U+202A-202E, the isolates U+2066-2069, the marks U+200E, U+200F and
// U+061C): they reorder what a terminal shows after them, so that a name
// could read as another.
bool is_bidi_control(char32_t cp);

// Outside text made safe to print on a terminal: every control character
// (C0 with tab and line feed, DEL, C1) and every bidirectional control
// dropped, so that no escape sequence gets through and nothing turns the
// line around, and every invalid byte replaced by U+FFFD.
// With `keepLines`, tab and line feed stay, so that a whole text keeps its
// lines (a carriage return does not: it would let a line overwrite another).
std::string printable(std::string_view s, bool keepLines = false);

// Text made safe to draw in a window, byte for byte, so that offsets into
// it (styled runs, clickable ranges) still hold: each byte of a control
// character but tab and line feed (C0, DEL, C1), of a bidirectional control
// and of an invalid sequence becomes '?'. Every text a window draws passes
// here.
void drawable_in_place(std::string& s);

// Outside text made safe for a terminal drawn cell by cell: escape sequences
// (control sequences, operating-system commands and the other string
// sequences DCS, SOS, PM and APC, in their 7-bit ESC forms and their 8-bit C1
// forms, payload included) dropped whole, every other control character (C0,
// DEL, C1) a blank so that widths stay as measured, every bidirectional
// control (no width) dropped, every invalid byte U+FFFD. With `keepLines`,
// line feeds stay.
std::string terminal_text(std::string_view s, bool keepLines = false);

// Unicode white space (the White_Space property).
bool is_space(char32_t cp);
std::string_view trim(std::string_view s);
std::string_view trim_left(std::string_view s);
std::string_view trim_right(std::string_view s);
// The number of white-space characters before the first other one.
size_t indentation(std::string_view s);

// Screen cells a character takes: 0 for combining and other zero-width
// characters, 2 for East Asian wide and full-width ones, else 1.
int width(char32_t cp);

}  // namespace base::runes
