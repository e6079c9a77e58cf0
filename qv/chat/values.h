// Readers of single values from transcript lines, shared by the decoders.
// None of them fails: what cannot be read counts as absent or 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"
#include "qv/chat/records.h"

namespace qv::chat {

// Unix milliseconds from a number (below 1e11 taken as seconds) or an RFC 3339
// text; 0 for anything else.
int64_t timestamp(const json& v);

// A number truncated toward zero, or a base-10 integer text; clamped to the
// 64-bit range; 0 for anything else.
int64_t num(const json& v);

// The text of a tool result of any shape.
std::string resultOutput(const json& v);

// Compact JSON with keys in byte order and "<", ">", "&" escaped.
std::string encodeSorted(const json& v);

// The line parsed as a JSON object, or a discarded value. A line whose only
// fault is broken UTF-8 is read with the broken bytes replaced by U+FFFD.
json parseObject(std::string_view line);

// Typed reads by key (another type counts as absent): base's readers.
using base::records::flag_at;
using base::records::text_at;
using base::records::value_at;

// The same value in bytes order of keys everywhere (for encodings that sort).
nlohmann::json sortedCopy(const json& v);

// The turn report rule: a candidate is reported unless the last reported turn
// has its id and state and it brings no new duration; a reported turn becomes last.
std::optional<Turn> reportTurn(Turn& last, Turn candidate);

}  // namespace qv::chat
