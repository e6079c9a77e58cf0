#include "desktop/records/graph.h"

#include <limits>

namespace desktop::records {

namespace {

bool lead_run(const Content& v, std::string& out) {
  if (v.kind != Content::Kind::String) return false;
  out = v.s;
  return true;
}

bool lead_members(const Content& v, uint32_t& out) {
  if (v.kind != Content::Kind::Unsigned || v.u > std::numeric_limits<uint32_t>::max()) return false;
  out = static_cast<uint32_t>(v.u);
  return true;
}

// A buffered value as a TeamLead: an object whose `run` and `members` come
// at most once, or an array of at most those two.
bool team_lead(const Content& v, TeamLead& out) {
  if (v.kind == Content::Kind::Seq) {
    if (v.items.size() > 2) return false;
    if (v.items.size() > 0 && !lead_run(v.items[0], out.run)) return false;
    if (v.items.size() > 1 && !lead_members(v.items[1], out.members)) return false;
    return true;
  }
  if (v.kind != Content::Kind::Map) return false;
  bool run = false, members = false;
  for (auto& [key, value] : v.entries) {
    if (key == "run") {
      if (run || !lead_run(value, out.run)) return false;
      run = true;
    } else if (key == "members") {
      if (members || !lead_members(value, out.members)) return false;
      members = true;
    }
  }
  return true;
}

}  // namespace

bool read(JsonReader& r, NodeTeam& out) {
  Content v;
  if (!read(r, v)) return false;
  if (v.kind == Content::Kind::Null) {
    out = std::monostate{};
    return true;
  }
  if (v.kind == Content::Kind::String) {
    out = std::move(v.s);
    return true;
  }
  TeamLead lead;
  if (team_lead(v, lead)) {
    out = std::move(lead);
    return true;
  }
  return r.fail_later("data did not match any variant of untagged enum NodeTeam");
}

}  // namespace desktop::records
