// How verbs report: colours, the one failure path (die, fail) and JSON lines.
#pragma once

#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

// Fixed escape sequences, written whether or not the stream is a terminal.
inline constexpr const char* kBold = "\033[1m";
inline constexpr const char* kDim = "\033[2m";
inline constexpr const char* kRed = "\033[31m";
inline constexpr const char* kGreen = "\033[32m";
inline constexpr const char* kYellow = "\033[33m";
inline constexpr const char* kCyan = "\033[36m";
inline constexpr const char* kReset = "\033[0m";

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

// Prints the formatted text and a line end on standard error and ends the
// verb with status 1.
[[noreturn]] void failText(std::string_view text);
template <class... A>
[[noreturn]] void fail(fmt::format_string<A...> format, A&&... args) {
  failText(fmt::format(format, std::forward<A>(args)...));
}

// A verb whose handler is not here yet: says so on standard error, status 1.
int notBuilt(std::string_view verb);

}  // namespace qv::cli
