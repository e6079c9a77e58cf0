// How verbs report: colours, the one failure path (die, fail) and JSON lines;
// and the line a verb reads from its user.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"

namespace qv::cli {

// The SGR sequences a verb's text is styled with. Every printer takes them
// from colours() of the stream it writes to, so that a pipe, a file or
// NO_COLOR gets the text alone.
struct Palette {
  const char* bold = "";
  const char* dim = "";
  const char* red = "";
  const char* green = "";
  const char* yellow = "";
  const char* cyan = "";
  const char* reset = "";
  const char* paper = "";  // black on white, under a QR code's rows
};
inline constexpr Palette kColours{"\033[1m",  "\033[2m",  "\033[31m", "\033[32m",
                                  "\033[33m", "\033[36m", "\033[0m",  "\033[47m\033[30m"};
inline constexpr Palette kNoColours{};

// Whether text gets colour: only on a terminal, and never while NO_COLOR is
// set to anything but the empty text.
bool colourWanted(bool terminal, const char* noColor);

// colourWanted for text written to the stream, NO_COLOR read now.
bool colourOn(std::FILE* stream);

// The palette for text written to the stream: kColours when colourOn, else
// kNoColours.
const Palette& colours(std::FILE* stream);

// Whether the stream is a terminal; what moves a terminal's cursor or erases
// its lines is written only there.
bool onTerminal(std::FILE* stream);

// A line from the reader, without its line end (at most 4096 bytes of it
// kept); nothing at the end of input.
std::optional<std::string> readLine(std::FILE* in);

// The end of a verb with an exit status. die and fail throw it; Run catches it
// and returns the status, so a verb never calls exit() from deep inside.
struct Exit {
  int status;
};

// Whether "--json" is among the arguments.
bool hasJSON(const std::vector<std::string>& args);

// Compact JSON, keys in lexical order, "<", ">" and "&" written as \u003c,
// \u003e and \u0026.
std::string jsonLine(const nlohmann::json& value);

// A verb's failure: with --json among the arguments, the fields plus
// "ok": false and "error" as one compact line on standard output; else two
// spaces and the text on standard error. Ends the verb with status 1.
[[noreturn]] void die(const std::vector<std::string>& args, std::string_view text,
                      nlohmann::json fields = nlohmann::json::object());
[[noreturn]] void die(bool json, nlohmann::json answer, std::string_view text);
// The same with a record's keys as the fields.
template <base::records::Record R>
[[noreturn]] void die(bool json, const R& answer, std::string_view text) {
  die(json, base::records::write<nlohmann::json>(answer), text);
}

// The words with `sep` between them.
std::string joined(const std::vector<std::string>& words, std::string_view sep = ", ");

// Text to standard output as it stands.
void put(std::string_view text);

// Prints the formatted text and a line end on standard error and ends the
// verb with status 1.
[[noreturn]] void failText(std::string_view text);
template <class... A>
[[noreturn]] void fail(fmt::format_string<A...> format, A&&... args) {
  failText(fmt::format(format, std::forward<A>(args)...));
}

}  // namespace qv::cli
