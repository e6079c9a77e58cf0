// About lines and briefs: a worker's one-line role, the brief an adopted
// worker is asked for once its agent is at rest, messages that wait for the
// end of a turn, and the facts an adoption's answer carries.
#include <algorithm>

#include "base/record.h"
#include "base/run.h"
#include "base/runes.h"
#include "base/wire/orch_workers.h"
#include "qv/orch/adopter.h"
#include "qv/orch/briefs.h"
#include "qv/orch/ids.h"
#include "qv/orch/store.h"
#include "qv/orch/text.h"

namespace qv::orch {

using namespace std::chrono_literals;

// Keeps a worker's one-line role and the state of its brief in tmux pane options, and the role in
// the run records as well. The options built here restart the brief: a new state and time are set,
// and old brief text is named for removal. Messages for a busy agent are parked in an option until
// its turn ends. SetAbout holds mu_ while it changes the pane, or asks the worker's machine to,
// and then updates the records of the runs that list the worker; facts reads the result back for
// an adoption's answer.
BriefOptions briefOptions(const std::string& about, bool asked) {
  BriefOptions b;
  b.set = {"@qv-brief-state", asked ? "asked" : "skipped", "@qv-brief-at",
           std::to_string(NowSeconds())};
  b.unset = {"@qv-brief", "@qv-brief-sent"};
  std::string line = CleanAbout(about);
  if (!line.empty()) {
    b.set.push_back("@qv-about");
    b.set.push_back(line);
  } else {
    b.unset.push_back("@qv-about");
  }
  return b;
}

// Parks the message only when the agent's state is known and not at rest; if parking fails, it is
// sent at once. One option holds it, so a later message replaces one still waiting.
std::string Adopter::tellChild(const base::Context& ctx, const std::string& pane,
                               const std::string& message) {
  if (o_.Panes) {
    std::string state = o_.Panes->State(pane).first;
    if (!state.empty() && !atRest(state) && frame_.set(ctx, pane, {"@qv-tell-later", message}))
      return "at turn end";
  }
  auto told = frame_.tellBoth(ctx, pane, message, "", "");
  auto it = told.find(pane);
  return it == told.end() ? std::string() : it->second;
}

std::string gitBranch(const base::Context& ctx, const std::string& folder) {
  auto r = base::run({.argv = {"git", "-C", folder, "branch", "--show-current"},
                      .timeout = ctx.limit(2s),
                      .output_cap = 4096,
                      .env_unset = {"GIT_DIR", "GIT_WORK_TREE"}});
  // Empty on failure, and also on a detached HEAD, where git succeeds but prints nothing.
  if (!r || !r->ok()) return {};
  return std::string(base::runes::trim(r->out));
}

void Adopter::facts(const base::Context& ctx, const PaneTable& t, AdoptResult& res) {
  const std::string& c = res.Child;
  std::vector<std::string> m;
  for (const auto& [id, p] : t)
    if (id != c && p.Parent == c) m.push_back(id);
  // Workers on other machines have no row in the pane table; they come from the run record, and
  // only if this pane coordinates that run.
  if (const Pane& me = rowOf(t, c); !me.Run.empty())
    if (auto r = Load(me.Run); r && r->Coordinator == c)
      for (const auto& w : r->Workers)
        if (!w.Machine.empty()) m.push_back(w.ID);
  std::sort(m.begin(), m.end());
  res.Members = std::move(m);
  if (o_.Panes) std::tie(res.State, res.Since) = o_.Panes->State(c);
  if (o_.Agents) res.LastAsked = o_.Agents->LastAsked(c);
  auto show = [&](const std::string& format) {
    auto out = frame_.tmux(ctx, {"display-message", "-p", "-t", c, format});
    return out ? std::string(base::runes::trim(*out)) : std::string();
  };
  res.Cwd = show("#{pane_current_path}");
  res.About = show("#{@qv-about}");
  res.BriefState = show("#{@qv-brief-state}");
  if (!res.Cwd.empty()) res.Branch = gitBranch(ctx, res.Cwd);
}

Outcome<std::string> Adopter::SetAbout(const Ctx& c, const std::string& paneID,
                                       const std::string& about) {
  std::string line = CleanAbout(about);
  Event e;
  e.Kind = "about";
  e.To = paneID;
  e.Now = line;
  std::lock_guard lock(mu_);
  // The remote machine has to accept the line before any local record changes; on an error nothing
  // here is touched.
  if (auto rc = remoteChild(paneID); rc.ok) {
    auto sent = frame_.remoteCall(
        c.ctx, rc.machine, "POST",
        base::wire::path_of(base::wire::routes::orch_worker_about,
                            {api::encodeURIComponent(rc.pane)}),
        base::records::write<nlohmann::json>(base::wire::OrchAboutBody{.about = line}));
    if (!sent) return std::unexpected(sent.error());
  } else {
    if (!IsPane(paneID)) return refuse(400, "bad-pane", "bad pane id");
    auto t = frame_.panesOrRefuse(c.ctx);
    if (!t) return std::unexpected(t.error());
    auto it = t->find(paneID);
    if (it == t->end() || it->second.Role != "worker")
      return refuse(409, "not-worker", paneID + " is no one's worker");
    std::string inRun = frame_.tmuxOpt(c.ctx, paneID, "@qv-in-run");
    // A team leader has two runs: @qv-run is its own team's, @qv-in-run the one it works in, which
    // therefore goes first.
    e.Run = !inRun.empty() ? inRun : frame_.tmuxOpt(c.ctx, paneID, "@qv-run");
    e.ToName = frame_.tmuxOpt(c.ctx, paneID, "@qv-name");
    e.ToKey = frame_.tmuxOpt(c.ctx, paneID, "@qv-key");
    e.Was = frame_.tmuxOpt(c.ctx, paneID, "@qv-about");
    if (!line.empty()) {
      if (auto st = frame_.set(c.ctx, paneID, {"@qv-about", line}); !st)
        return refuse(502, "tmux", st.error().text());
    } else {
      frame_.clear(c.ctx, paneID, {"@qv-about"});
    }
  }
  for (const auto& r : Runs()) {
    const Worker* w = r.worker(paneID);
    if (!w) continue;
    // Still empty for a remote worker, whose options were not read: the first run that lists it
    // fills in the event.
    if (e.Run.empty()) {
      e.Run = r.ID;
      e.ToName = w->Name;
      e.ToKey = w->Key;
      e.Was = w->About;
      e.Machine = w->Machine;
    }
    (void)Update(r.ID, [&](Run& now) -> base::Status {
      // Looked up again because the record handed to the callback is not the copy being looped
      // over.
      Worker* cur = now.worker(paneID);
      if (!cur) return base::fail("gone");
      cur->About = line;
      return {};
    });
  }
  // The same line again is stored but announces nothing.
  if (line != e.Was) {
    auto t = frame_.panes(c.ctx);
    treeEvent(c, t ? *t : PaneTable{}, e);
  }
  return line;
}

}  // namespace qv::orch
