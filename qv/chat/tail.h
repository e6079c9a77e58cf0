// The last messages of a transcript, or those just before a point of it, read
// backward from the end without reading the whole file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "qv/chat/follow.h"
#include "qv/chat/records.h"

namespace qv::chat {

inline constexpr std::string_view kNotRecordStart = "not the start of a record";
inline constexpr std::string_view kUnsupportedAgent = "unsupported agent";

struct Tail {
  std::vector<Message> messages;  // oldest first
  bool hasMore = false;           // older messages exist before the first one
  int64_t firstOffset = 0;        // pass as `before` to get the page before; 0 with no messages
  std::optional<Turn> turn;       // the latest turn state the read lines gave
  int64_t endOffset = 0;          // the end offset used
  // Without a before offset: the decoder that read the lines, ready to go on
  // from endOffset. Null otherwise.
  std::unique_ptr<Decoder> dec;
};

// agent: "claude", "claude/subagent" or "codex". end: −1 (or beyond the size)
// for the end of the last complete line. before: 0 for none, else a line
// start (kNotRecordStart, of kind Invalid, otherwise). count is brought
// within 1..200.
base::Result<Tail> readTail(const std::string& path, std::string_view agent, int64_t end,
                            int64_t before, int count);
// The same over an open file (its bytesRead tells the cost).
base::Result<Tail> readTail(File& f, std::string_view agent, int64_t end, int64_t before,
                            int count);

}  // namespace qv::chat
