#include "qv/cli/orch/worker/target.h"

#include <algorithm>
#include <cstdlib>

#include "base/utf8_text.h"
#include "qv/cli/orch/ops.h"
#include "qv/mux/exec.h"

namespace qv::cli {

std::map<std::string, TargetPane> parseTargets(std::string_view listing) {
  std::map<std::string, TargetPane> out;
  for (const std::string& line : mux::splitN(listing, "\n", SIZE_MAX, false)) {
    std::vector<std::string> f = mux::splitN(line, "\t", SIZE_MAX, false);
    if (f.size() < 6 || !f[0].starts_with("%")) continue;
    out.emplace(f[0], TargetPane{f[0], f[1], f[2], f[3], f[4], f[5]});
  }
  return out;
}

TargetCheck judgeTarget(const std::vector<std::string>& runIDs, const std::vector<orch::Run>& runs,
                        const std::map<std::string, TargetPane>& table, const std::string& id) {
  auto ours = [&](const TargetPane& p) {
    for (const auto& r : runIDs)
      if (!r.empty() && (p.Run == r || p.InRun == r)) return true;
    return false;
  };
  bool anyRun = std::any_of(runIDs.begin(), runIDs.end(), [](auto& r) { return !r.empty(); });
  TargetCheck c;
  auto it = table.find(id);
  if (it != table.end()) {
    if (ours(it->second) || !anyRun) return {};
    if (!it->second.Run.empty() || !it->second.InRun.empty())
      c.complaint = id + " is in another run now, not yours";
    else
      c.complaint = id +
                    " is not one of yours any more: its id now belongs to another pane (a restore "
                    "or a tmux restart numbers panes again)";
  } else {
    c.complaint = "there is no pane " + id;
  }
  for (const auto& r : runs)
    if (const orch::Worker* w = r.worker(id); w && !w->Key.empty())
      for (const auto& [pid, p] : table)
        if (p.Key == w->Key && pid != id) c.now = pid;
  for (const auto& [pid, p] : table)
    if (ours(p) && p.Role == "worker")
      c.mine.push_back(std::string(base::trim_space(pid + " " + p.Name)));
  std::sort(c.mine.begin(), c.mine.end());
  return c;
}

TargetCheck checkTarget(const std::string& id) {
  const char* self = std::getenv("TMUX_PANE");
  std::string pane = self ? self : "";
  std::vector<std::string> ids = {paneOpt(pane, "@qv-run"), paneOpt(pane, "@qv-in-run")};
  if (ids[0].empty() && ids[1].empty())
    if (auto r = orch::RunOf(pane, paneOpt(pane, "@qv-key"))) ids[0] = r->ID;
  std::vector<orch::Run> runs;
  for (const auto& r : ids)
    if (auto loaded = orch::Load(r)) runs.push_back(std::move(*loaded));
  auto listing = tx({"list-panes", "-a", "-F", std::string(kTargetFormat)});
  if (!listing.ok()) return {};
  return judgeTarget(ids, runs, parseTargets(listing.out), id);
}

std::string targetMessage(const TargetCheck& c) {
  std::string s = c.complaint;
  if (!c.now.empty()) s += "; that worker is " + c.now + " now";
  if (!c.mine.empty()) {
    s += ". Your workers: ";
    for (size_t i = 0; i < c.mine.size(); ++i) s += (i ? ", " : "") + c.mine[i];
  }
  return s;
}

}  // namespace qv::cli
