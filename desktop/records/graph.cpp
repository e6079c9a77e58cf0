#include "desktop/records/graph.h"

namespace desktop::records {

base::Result<TeamLead> read_team_lead_buffered(const Content& v) {
  return parse_buffered<TeamLead>(v);
}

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
  if (v.kind == Content::Kind::Seq || v.kind == Content::Kind::Map) {
    if (auto lead = read_team_lead_buffered(v)) {
      out = std::move(*lead);
      return true;
    }
  }
  return r.fail_later("data did not match any variant of untagged enum NodeTeam");
}

}  // namespace desktop::records
