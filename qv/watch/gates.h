// Decision gates: a question that a coding agent in a watched pane puts to a
// person (a title, the question, up to nine options, maybe a written answer),
// and its Markdown note once it is settled. The watcher keeps the gates
// (watcher.h); the record is base/wire/prompts.h's, and this header holds
// its JSON form and the note.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/wire/prompts.h"

namespace qv::watch {

using Gate = base::wire::GateOf<std::string>;

// Reads a gate as the gates file holds it; false when a field has the wrong type.
bool fromJSON(const nlohmann::json& j, Gate& g);

// A time zone as the note needs it: the offset from UTC in seconds at a
// moment (Unix seconds).
struct Zone {
  std::function<int(int64_t unixSeconds)> offset;
  static Zone Local();
  static Zone Fixed(int seconds);
};

// Where the gate was asked: "session work, window 2 api, pane 1 (%7) · claude".
std::string where(const Gate& g);

// The settled gate's document: its file name and its Markdown text. The
// name comes from the title, which is outside text: it is made one safe file
// name (no "/", no control characters, no NUL, never "." or "..").
std::pair<std::string, std::string> Note(const Gate& g, const Zone& zone);

// A text cut to `limit` characters: the first limit − 1 and "…".
std::string cutChars(std::string_view text, size_t limit);

}  // namespace qv::watch
