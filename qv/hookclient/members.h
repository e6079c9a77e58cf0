// Reading only some members of a JSON object: the rest are checked, as
// nlohmann's parser checks them, and skipped without being built. A hook's
// event can carry a tool response of many kilobytes that the hook never reads.
#pragma once

#include <string>
#include <string_view>

#include "qv/hookclient/hookclient.h"

namespace qv::hookclient {

// What becomes of a member: skipped (checked only), kept whole, or, for an
// object, kept with only the members the same rule takes one level down
// (any other value is kept as null).
enum class Take { Skip, Whole, Some };
// parent is the key of the member kept in part, empty at the top.
using Taker = Take (*)(std::string_view parent, std::string_view key);

struct Members {
  enum Verdict {
    Read,         // object holds the members taken, the last of a repeated one
    Invalid,      // not JSON as nlohmann reads it, or nested deeper than kDeepest
    NotAnObject,  // the text does not start with an object: left to nlohmann
  } verdict = Invalid;
  json object;
};

// How deeply arrays and objects may nest: no agent nests its events deeper,
// and deeper values would exhaust the stack of the recursive writer.
constexpr int kDeepest = 256;

Members ReadMembers(std::string_view text, Taker take);

// Appends v, or a text, as nlohmann's compact dump writes it (text that is
// not UTF-8 replaced), without its per-character work on ASCII text.
void WriteCompact(const json& v, std::string& out);
void WriteText(const std::string& s, std::string& out);

}  // namespace qv::hookclient
