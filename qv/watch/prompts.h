// Questions that coding agents draw on their screens (a permission, a choice,
// a plan to approve, a yes/no), read off a plain-text capture of a pane.
// Pure functions; the compiled patterns are shared read-only.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::watch {

// One answer of a prompt, with the multiplexer keys that choose it.
struct Option {
  std::string Label;
  std::string Description;        // further lines of the option, joined with spaces
  std::vector<std::string> Keys;  // sent to the pane in order: "2", or "Down", "Enter"
  bool Input = false;             // choosing it lets the user type free text

  bool operator==(const Option&) const = default;
};

// JSON keys "label", "description" (left out when empty), "keys", "input" (left out when false).
void to_json(nlohmann::json& j, const Option& o);
void from_json(const nlohmann::json& j, Option& o);

// A prompt read off a screen; kept in memory only.
struct Parsed {
  std::string Kind;      // "plan", "permission", "question" or "confirm"
  std::string Title;     // at most 120 characters
  std::string Question;  // at most 500 characters
  std::string Detail;    // further header lines joined with line feeds, at most 4000 characters
  std::vector<Option> Options;
  bool AllowText = false;   // some option has Input
  std::string Fingerprint;  // 24 lowercase hex digits
  std::string Body;         // the header text with all white space removed
  std::string Choices;      // the options' text with all white space removed, each ended by a NUL
};

// Reads the prompt on a screen (plain text, one screen row a line), trying
// numbered options, then a menu, then a yes/no line. The agent name matters
// only for a kind whose option hints name the keys (base/agents, `hintKeys`).
std::optional<Parsed> ParseScreen(std::string_view screen, std::string_view agent);

// Whether two readings show the same prompt: kinds and choices equal, and the
// bodies equal or one, at least 16 bytes, ending the other (the top of the
// question scrolled away). The cursor's place in a menu plays no part.
bool Same(const Parsed* a, const Parsed* b);

// The question as a refusal quotes it: its question line (else its title)
// and the lines of its detail, enough to tell apart two questions that share
// a title (every permission box asks "Do you want to proceed?"); at most 200
// characters.
std::string Quoted(const Parsed& p);

// The screen's lines: carriage returns removed, ends trimmed, the inside of a
// box drawn with "│" sides read without them, empty lines at the end dropped.
// A byte that is not UTF-8 reads as U+FFFD.
std::vector<std::string> screenLines(std::string_view screen);

// The texts joined with every white-space character left out.
std::string squeeze(const std::vector<std::string>& texts);

// A line of at least 8 rule characters ("─", "━", "═", "-", "=", ...).
bool isRule(std::string_view line);
// A rule without dashed characters ("┄", "┈", "╌", "╍").
bool isHardRule(std::string_view line);
// The line trimmed, without a leading box side ("│ ", "┃ ", "| ").
std::string_view trimGutter(std::string_view line);

}  // namespace qv::watch
