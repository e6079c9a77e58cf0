// For tests: any record as JSON (declared keys in declared order), and a
// check that a record holds what a fixture says, so that fixture tables
// can give a record as the JSON text it should equal in part; and a check
// of a fixture's members by name.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/graph.h"
#include "desktop/records/record.h"

namespace desktop::records::testing {

inline Json dump(const std::string& v) {
  return v;
}
inline Json dump(bool v) {
  return v;
}
inline Json dump(uint16_t v) {
  return v;
}
inline Json dump(uint32_t v) {
  return v;
}
inline Json dump(uint64_t v) {
  return v;
}
inline Json dump(int64_t v) {
  return v;
}
inline Json dump(double v) {
  return v;
}
inline Json dump(float v) {
  return v;
}
inline Json dump(const Json& v) {
  return v;
}
inline Json dump(const NodeTeam& v) {
  if (auto* name = std::get_if<std::string>(&v)) return *name;
  if (auto* lead = std::get_if<TeamLead>(&v))
    return Json{{"run", lead->run}, {"members", lead->members}};
  return nullptr;
}
template <class T>
Json dump(const std::optional<T>& v);
template <class T>
Json dump(const std::vector<T>& v);
template <class T>
Json dump(const std::map<std::string, T>& v);
template <Record R>
Json dump(const R& v);

template <class T>
Json dump(const std::optional<T>& v) {
  return v ? dump(*v) : Json(nullptr);
}
template <class T>
Json dump(const std::vector<T>& v) {
  Json out = Json::array();
  for (auto& e : v) out.push_back(dump(e));
  return out;
}
template <class T>
Json dump(const std::map<std::string, T>& v) {
  Json out = Json::object();
  for (auto& [k, e] : v) out[k] = dump(e);
  return out;
}
// A flattened record shows its inner record's keys at its own level.
template <Record R>
Json dump(const R& v) {
  Json out = Json::object();
  if constexpr (Flattened<R>) out = dump(v.*(Decl<R>::inner));
  for_each_field(Decl<R>::fields,
                 [&](const auto& f) { out[std::string(f.key)] = dump(v.*(f.member)); });
  return out;
}

// The keys of a record in declared order, for the key tables.
template <Record R>
std::vector<std::string> keys_of() {
  std::vector<std::string> out;
  for_each_field(Decl<R>::fields, [&](const auto& f) { out.emplace_back(f.key); });
  return out;
}

// Whether `have` holds everything `want` gives: objects key by key (keys
// that `want` leaves out are not looked at), arrays element by element and
// of the same length, everything else equal.
inline bool holds(const Json& have, const Json& want) {
  if (want.is_object()) {
    if (!have.is_object()) return false;
    for (auto& [k, v] : want.items())
      if (!have.contains(k) || !holds(have[k], v)) return false;
    return true;
  }
  if (want.is_array()) {
    if (!have.is_array() || have.size() != want.size()) return false;
    for (size_t i = 0; i < want.size(); ++i)
      if (!holds(have[i], want[i])) return false;
    return true;
  }
  return have == want;
}

// One fixture: a text and either the JSON that the record must hold or,
// after "!", the failure's whole text.
struct Case {
  std::string text;
  std::string want;
};

// Reads a fixture's text as T on the value path: parsed whole into a JSON
// value first, then read from that value.
template <class T>
base::Result<T> parse_as_value(std::string_view text) {
  auto value = parse<Json>(text);
  if (!value) return std::unexpected(value.error());
  return parse_value<T>(*value);
}

// The failures of the table, as lines for the test's message: each text is
// read by `read` (the text path unless told).
template <class T>
std::string failures(const std::vector<Case>& cases,
                     base::Result<T> (*read)(std::string_view) = &parse<T>) {
  std::string out;
  for (auto& c : cases) {
    auto got = read(c.text);
    std::string have = got ? dump(*got).dump() : "!" + got.error().text();
    bool ok;
    if (c.want.starts_with("!")) {
      ok = !got && have == c.want;
    } else {
      ok = got && holds(dump(*got), Json::parse(c.want));
    }
    if (!ok) out += "\n  " + c.text.substr(0, 200) + "\n    want " + c.want + "\n    have " + have;
  }
  return out;
}

// A fixture looked at member by member: a field table that binds a key to
// another member of the same type reads and dumps the same JSON, and only a
// member named in `check` shows it.
template <class T>
struct Decoded {
  std::string text;
  std::function<void(const T&)> check;
};

template <class T>
void expect_decoded(const std::vector<Decoded<T>>& rows) {
  for (auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto got = parse<T>(row.text);
    ASSERT_TRUE(got) << got.error().text();
    row.check(*got);
  }
}

}  // namespace desktop::records::testing
