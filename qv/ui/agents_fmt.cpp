// The small functions that several views share for agents, times and trees.
#include <fmt/format.h>

#include "qv/ui/views.h"

namespace qv::ui {

// The last value covers idle as well as any state not named here.
int stateColor(const std::string& s) {
  if (s == "done") return 245;
  if (s == "error") return 203;
  if (s == "waiting") return 214;
  if (s == "working") return 116;
  if (s == "delegated") return 213;
  return 51;
}

// A higher number is more pressing; done and unknown states share 0.
int urgency(const std::string& s) {
  if (s == "waiting") return 5;
  if (s == "error") return 4;
  if (s == "working") return 3;
  if (s == "delegated") return 2;
  if (s == "idle") return 1;
  return 0;
}

// Both times are in milliseconds. A time of 0 or less counts as unset and gives an empty text, and
// one in the future gives "0s". Units are cut, not rounded: 3599 s is "59m", 47 h stays "47h" and
// 48 h becomes "2d".
std::string ago(int64_t at, int64_t now) {
  if (at <= 0) return {};
  int64_t secs = std::max<int64_t>(0, (now - at) / 1000);
  if (secs < 60) return fmt::format("{}s", secs);
  if (secs < 3600) return fmt::format("{}m", secs / 60);
  int64_t hours = secs / 3600;
  if (hours < 48) return fmt::format("{}h", hours);
  return fmt::format("{}d", hours / 24);
}

// The parts stand in the order of urgency(), and the first with a count above 0 sets the colour: 1
// waiting and 2 working give "1 waiting, 2 working" in 214.
Summary agentSummary(const AgentSession* s) {
  if (!s) return {};
  struct Part {
    int64_t n;
    const char* name;
  } parts[] = {{s->waiting, "waiting"},
               {s->error, "error"},
               {s->working, "working"},
               {s->delegated, "delegated"},
               {s->idle, "idle"}};
  Summary out;
  bool first = true;
  for (const auto& p : parts) {
    if (p.n <= 0) continue;
    if (!out.text.empty()) out.text += ", ";
    out.text += fmt::format("{} {}", p.n, p.name);
    if (first) {
      out.colour = std::string(p.name) == "idle" ? 51 : stateColor(p.name);
      first = false;
    }
  }
  return out;
}

std::string turnAge(const AgentPane* p, int64_t now) {
  if (!p) return {};
  if (p->turnStartedAt && *p->turnStartedAt > 0) return ago(*p->turnStartedAt, now);
  return ago(p->since, now);
}

// A coordinator is named by its run; others go by their name, or by their role when they have
// none.
std::string orchLabel(const std::optional<OrchInfo>& o) {
  if (!o) return {};
  if (o->role == "coordinator") return "coordinator " + o->run;
  std::string s = !o->name.empty() ? o->name : o->role;
  if (o->done) s += " ✓";
  return s;
}

std::string agentState(const AgentPane& p) {
  return p.source == "report" ? p.state + " (reported)" : p.state;
}

// app.folded holds the opposite of open, so storing row.open flips the row. The tree keys return
// true on a leaf too, which keeps them from being taken for something else.
bool treeKey(App& app, const std::string& k, const Row& row) {
  if (k == " ") {
    if (row.kids) app.folded[row.id] = row.open;
    return true;
  }
  if (k == "l" || k == "right") {
    if (row.kids) app.folded[row.id] = false;
    return true;
  }
  // A closed row or a leaf sends the cursor to its parent, so pressing again folds that parent.
  if (k == "h" || k == "left") {
    if (row.kids && row.open)
      app.folded[row.id] = true;
    else if (!row.parent.empty())
      app.cursorTo(row.parent);
    return true;
  }
  return false;
}

std::string branch(bool last) {
  return last ? "└─ " : "├─ ";
}

std::string foldMark(bool kids, bool open) {
  if (!kids) return "● ";
  return open ? "▾ " : "▸ ";
}

}  // namespace qv::ui
