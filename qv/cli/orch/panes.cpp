#include "qv/cli/orch/panes.h"

#include <cstdlib>
#include <set>

#include "base/wire/agents.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/share_calls.h"
#include "qv/mux/exec.h"
#include "qv/orch/ids.h"

namespace qv::cli {

namespace {

// The agents' answer with each pane kept as it came: the worker verbs read
// a few fields of a pane, whatever the rest of it holds.
struct ListedPanes {
  std::vector<nlohmann::ordered_json> panes;
};

}  // namespace
}  // namespace qv::cli

template <>
struct base::records::Decl<qv::cli::ListedPanes> {
  static constexpr auto fields = base::wire::agents_fields<qv::cli::ListedPanes>();
};

namespace qv::cli {

namespace {

int64_t number(const std::string& s) {
  if (s.empty()) return 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  return *end == '\0' ? v : 0;
}

std::string unescapeLines(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

const std::string_view kOrchPaneFormat =
    "#{pane_id}\t#{@qv-run}\t#{@qv-role}\t#{@qv-parent}\t#{@qv-name}\t#{@qv-done}\t"
    "#{window_index}\t#{@qv-task}\t#{@qv-sent}\t#{@qv-in-run}\t#{@qv-adopted}\t#{@qv-about}\t"
    "#{@qv-brief-state}\t#{@qv-brief-at}\t#{@qv-brief}\t#{@qv-summary}";

std::map<std::string, AgentPane> agentPanes(const state::Agent& share) {
  std::map<std::string, AgentPane> out;
  nlohmann::ordered_json answer;
  auto done = apiDo(share, base::wire::routes::agents, nullptr, &answer);
  if (done.status == 0) return out;
  // A time written as a float is cut to its whole milliseconds.
  constexpr base::records::Rules kWhole{.floats_as_integers = true};
  // The pane's id, state, title and since; its submitted.
  using F = base::wire::AgentPaneField<base::wire::AgentPane>;
  constexpr auto fields = std::tuple{F::id(), F::state(), F::title(), F::since()};
  constexpr auto more =
      std::tuple{base::wire::AgentPaneField<base::wire::AgentPaneMore>::submitted()};
  const auto listed = base::records::read<ListedPanes>(answer).value_or(ListedPanes{});
  for (const auto& p : listed.panes) {
    auto pane = base::records::read_fields<base::wire::AgentPane>(p, fields, kWhole);
    if (!pane) continue;  // not an object
    auto also = base::records::read_fields<base::wire::AgentPaneMore>(p, more, kWhole);
    AgentPane a{pane->id, pane->state, pane->since, also ? also->submitted : 0, pane->title};
    if (!a.ID.empty()) out.emplace(a.ID, std::move(a));
  }
  return out;
}

std::vector<OrchPane> orchPanes() {
  auto r = tx({"list-panes", "-a", "-F", std::string(kOrchPaneFormat)});
  if (!r.ok()) return {};
  return parseOrchPanes(r.out);
}

std::vector<OrchPane> parseOrchPanes(std::string_view listing) {
  std::vector<OrchPane> out;
  std::set<std::string> seen;
  for (const std::string& line : mux::splitN(listing, "\n", SIZE_MAX, false)) {
    // Sixteen fields, the last one keeping any tab of its own.
    std::vector<std::string> f = mux::splitN(line, "\t", 16, false);
    if (f.size() < 16) continue;
    if (f[1].empty() || !seen.insert(f[0]).second) continue;
    OrchPane p;
    p.ID = f[0];
    p.Run = f[1];
    p.Role = f[2];
    p.Parent = f[3];
    p.Name = f[4];
    p.Done = f[5];
    p.Window = static_cast<int>(number(f[6]));
    p.Task = f[7];
    p.Sent = number(f[8]);
    p.InRun = f[9];
    p.Adopted = f[10] == "1";
    p.About = f[11];
    p.BriefState = f[12];
    p.BriefAt = number(f[13]);
    p.Brief = unescapeLines(f[14]);
    p.Summary = f[15];
    out.push_back(std::move(p));
  }
  return out;
}

std::string workerStatusAt(const OrchPane* row, const std::string& state, int64_t since,
                           int64_t now) {
  if (!row) return "exited";
  if (row->Done == "1") return "done";
  if (state == "waiting") return "waiting";
  if (state == "done" || state == "error" || state == "idle") {
    // Work typed into an idle agent starts a turn the share may not show yet.
    if (row->Sent > 0 && since < row->Sent && now - row->Sent < 2 * 60 * 1000) return "working";
    return "idle";
  }
  if (!state.empty()) return "working";
  return "exited";
}

std::string workerStatus(const OrchPane* row, const std::string& state, int64_t since) {
  return workerStatusAt(row, state, since, orch::Now());
}

}  // namespace qv::cli
