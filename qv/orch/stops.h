// Why a worker's agent stopped without reporting done: a usage limit (with
// when it resets), an error, an interruption or a plain end of turn; and
// the reset time as people read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::orch {

// A time zone from the system's database: UTC offsets in seconds from the
// transitions it lists (the last one holds after them).
struct Zone {
  std::vector<int64_t> at;    // transition times, Unix seconds, ascending
  std::vector<int32_t> kind;  // the offset index of each transition
  std::vector<int32_t> offsets;

  static Zone UTC() { return Zone{{}, {}, {0}}; }
  // The zone of a name: only the characters of zone names, no "..", no
  // leading "/"; read from /usr/share/zoneinfo. Nothing when it does not load.
  static std::optional<Zone> Load(std::string_view name);
  // The machine's zone (/etc/localtime), UTC when it cannot be read.
  static Zone Local();
  // The offset at a Unix time.
  int32_t offset(int64_t unixSeconds) const;
};

// The present with its zone.
struct NowIn {
  int64_t ms = 0;
  Zone zone = Zone::UTC();
};

// How an agent's last turn ended, as the chat reads it.
struct TurnEnd {
  bool Known = false;
  std::string Answer, Error;
  bool Interrupted = false;
};

struct Stop {
  std::string reason, why;
  int64_t resetsAt = 0;
  bool operator==(const Stop&) const = default;
};

struct LimitLine {
  std::string line;
  int64_t resetsAt = 0;
  bool found = false;
};
// The first usage-limit line in a text.
LimitLine LimitIn(std::string_view text, const NowIn& now);
// When the limit of a line resets, Unix ms; 0 when it cannot be read.
int64_t resetsOf(std::string_view line, const NowIn& now);
// A month's number from a word of at least three of its first letters.
std::optional<int> monthOf(std::string_view word);
std::string firstLineOf(std::string_view text);
// The last n lines that are not blank, in their order.
std::string bottomLines(std::string_view text, size_t n);
Stop JudgeStop(std::string_view state, std::string_view source, std::string_view screen,
               const NowIn& now, const TurnEnd& turn);
// "09:30" later today, "Mar 7 09:30" on another day; empty for 0.
std::string ResetsLine(int64_t resetsAt, const NowIn& now);

}  // namespace qv::orch
