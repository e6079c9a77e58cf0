// Bounds on what is sent of a transcript: texts cut to a number of characters
// (code points; a byte outside valid UTF-8 counts as one), tool inputs bounded
// in size and depth, and the one-line summary of a tool call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qv/chat/records.h"

namespace qv::chat {

struct Clipped {
  std::string text;
  bool clipped = false;
  int64_t size = 0;  // the full length in characters when clipped
};

// The first n characters of s when it is longer, else s unchanged.
Clipped clipText(std::string_view s, int64_t n);

// The limits the chat service uses for listed and streamed messages, and for a
// single block asked in full.
inline constexpr int64_t kToolLimit = 4000;
inline constexpr int64_t kTextLimit = 64000;
inline constexpr int64_t kFullLimit = 1048576;

// A copy of m with long texts, outputs and tool inputs shortened and marked.
Message Clip(const Message& m, int64_t toolLimit, int64_t textLimit);

struct InputBudget {
  int64_t chars = 0;    // characters of keys and strings left
  int64_t nodes = 100;  // values left
  bool clipped = false;
};

// A bounded copy of a tool input of any shape.
json sanitizeInput(const json& v, InputBudget& b, int depth);

// A one-line summary of a tool input, or empty.
std::string summarize(const json& input);

// The first line of s, trimmed, at most 200 characters; "…" marks a cut or
// further lines.
std::string oneLine(std::string_view s);

// The object's keys in ascending byte order.
std::vector<std::string> sortedKeys(const json& object);

}  // namespace qv::chat
