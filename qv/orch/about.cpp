// About lines and briefs: a worker's one-line role, the brief an adopted
// worker is asked for once its agent is at rest, messages that wait for the
// end of a turn, and the facts an adoption's answer carries.
#include <algorithm>
#include <condition_variable>
#include <set>

#include "base/run.h"
#include "base/runes.h"
#include "qv/orch/adopter.h"
#include "qv/orch/ids.h"
#include "qv/orch/store.h"
#include "qv/orch/text.h"

namespace qv::orch {

using namespace std::chrono_literals;

namespace {

bool atRest(const std::string& state) {
  return state == "done" || state == "idle";
}

constexpr std::string_view kNothing = " Nothing to do now.";
constexpr auto kBriefLook = 30s;

}  // namespace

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

bool Adopter::AskBriefs(const base::Context& ctx) {
  if (!o_.Tmux || !o_.Deliver || !o_.State) return false;
  // An adoption marks its worker as asked for a brief before it tells it
  // that it was adopted: the two happen under this lock, so the request for
  // a brief never reaches the agent before the news it is about.
  std::lock_guard lock(mu_);
  auto out = tmux(ctx, {"list-panes", "-a", "-F",
                        "#{pane_id}\t#{@qv-brief-state}\t#{@qv-brief-sent}\t#{@qv-in-run}\t#{@qv-"
                        "tell-later}"});
  if (!out) return true;
  bool waiting = false;
  std::set<std::string> seen;
  size_t start = 0;
  const std::string& s = *out;
  while (start < s.size() && !ctx.done()) {
    size_t nl = s.find('\n', start);
    std::string line = s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? s.size() : nl + 1;
    std::vector<std::string> f;
    size_t from = 0;
    while (f.size() < 4) {
      size_t tab = line.find('\t', from);
      if (tab == std::string::npos) break;
      f.push_back(line.substr(from, tab - from));
      from = tab + 1;
    }
    if (f.size() < 4) continue;
    f.push_back(line.substr(from));
    if (!IsPane(f[0]) || !seen.insert(f[0]).second) continue;
    bool ask = f[1] == "asked" && f[2].empty();
    std::string tell(base::runes::trim(f[4]));
    if (!ask && tell.empty()) continue;
    waiting = true;
    if (!atRest(o_.State(f[0]).first)) continue;
    std::string msg;
    if (!tell.empty()) {
      msg = tell;
      if (msg.ends_with(kNothing)) msg.resize(msg.size() - kNothing.size());
    }
    if (ask) {
      if (!msg.empty()) msg += ' ';
      msg +=
          "[qv] Not a new task. Before you go on, leave what you have done so far and what you "
          "are doing now, in five lines or fewer.";
      if (!f[3].empty()) msg += " Your team's work goes in it too.";
      msg +=
          " Run: qv worker brief --summary \"<the five lines>\". Then carry on with what you were "
          "doing.";
    }
    auto [status, answer] = o_.Deliver(ctx, f[0], msg);
    if (status != 200) continue;
    if (!tell.empty()) clear(ctx, f[0], {"@qv-tell-later"});
    if (ask) (void)set(ctx, f[0], {"@qv-brief-sent", std::to_string(NowSeconds())});
  }
  // A pass cut short leaves the rest for the next.
  return waiting || start < s.size();
}

void Adopter::RunBriefs(std::stop_token stop) {
  bool waiting = true;  // the first pass finds what an earlier share left
  for (;;) {
    {
      std::unique_lock lock(briefsMu_);
      // Nothing waits: the next pass comes when a brief or a message is
      // asked for here, or with the slow look for what comes another way.
      if (!waiting &&
          !briefsWake_.wait_for(lock, stop, kBriefLook, [this] { return briefsAsked_; }) &&
          stop.stop_requested())
        return;
      briefsAsked_ = false;
    }
    if (!Pause(stop, 3s)) return;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::stop_callback cb(stop, [cancelled] { cancelled->store(true); });
    base::Context ctx{base::Context::Clock::now() + 60s, cancelled};
    waiting = AskBriefs(ctx);
  }
}

void Adopter::briefAsked(const std::vector<std::string>& pairs) {
  bool asked = false;
  for (size_t i = 0; i + 1 < pairs.size(); i += 2)
    asked = asked || pairs[i] == "@qv-tell-later" ||
            (pairs[i] == "@qv-brief-state" && pairs[i + 1] == "asked");
  if (!asked) return;
  {
    std::lock_guard lock(briefsMu_);
    briefsAsked_ = true;
  }
  briefsWake_.notify_all();
}

std::string Adopter::tellChild(const base::Context& ctx, const std::string& pane,
                               const std::string& message) {
  if (o_.State) {
    std::string state = o_.State(pane).first;
    if (!state.empty() && !atRest(state) && set(ctx, pane, {"@qv-tell-later", message}))
      return "at turn end";
  }
  auto told = tellBoth(ctx, pane, message, "", "");
  auto it = told.find(pane);
  return it == told.end() ? std::string() : it->second;
}

std::string gitBranch(const base::Context& ctx, const std::string& folder) {
  auto r = base::run({.argv = {"git", "-C", folder, "branch", "--show-current"},
                      .timeout = ctx.limit(2s),
                      .output_cap = 4096,
                      .env_unset = {"GIT_DIR", "GIT_WORK_TREE"}});
  if (!r || !r->ok()) return {};
  return std::string(base::runes::trim(r->out));
}

void Adopter::facts(const base::Context& ctx, const PaneTable& t, AdoptResult& res) {
  const std::string& c = res.Child;
  std::vector<std::string> m;
  for (const auto& [id, p] : t)
    if (id != c && p.Parent == c) m.push_back(id);
  if (const Pane& me = rowOf(t, c); !me.Run.empty())
    if (auto r = Load(me.Run); r && r->Coordinator == c)
      for (const auto& w : r->Workers)
        if (!w.Machine.empty()) m.push_back(w.ID);
  std::sort(m.begin(), m.end());
  res.Members = std::move(m);
  if (o_.State) std::tie(res.State, res.Since) = o_.State(c);
  if (o_.LastAsked) res.LastAsked = o_.LastAsked(c);
  auto show = [&](const std::string& format) {
    auto out = tmux(ctx, {"display-message", "-p", "-t", c, format});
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
  if (auto rc = remoteChild(paneID); rc.ok) {
    auto sent = remoteCall(c.ctx, rc.machine, "POST",
                           "/api/orch/workers/" + api::encodeURIComponent(rc.pane) + "/about",
                           nlohmann::json{{"about", line}});
    if (!sent) return std::unexpected(sent.error());
  } else {
    if (!IsPane(paneID)) return refuse(400, "bad-pane", "bad pane id");
    auto t = panesOrRefuse(c.ctx);
    if (!t) return std::unexpected(t.error());
    auto it = t->find(paneID);
    if (it == t->end() || it->second.Role != "worker")
      return refuse(409, "not-worker", paneID + " is no one's worker");
    std::string inRun = tmuxOpt(c.ctx, paneID, "@qv-in-run");
    e.Run = !inRun.empty() ? inRun : tmuxOpt(c.ctx, paneID, "@qv-run");
    e.ToName = tmuxOpt(c.ctx, paneID, "@qv-name");
    e.ToKey = tmuxOpt(c.ctx, paneID, "@qv-key");
    e.Was = tmuxOpt(c.ctx, paneID, "@qv-about");
    if (!line.empty()) {
      if (auto st = set(c.ctx, paneID, {"@qv-about", line}); !st)
        return refuse(502, "tmux", st.error().text());
    } else {
      clear(c.ctx, paneID, {"@qv-about"});
    }
  }
  for (const auto& r : Runs()) {
    const Worker* w = r.worker(paneID);
    if (!w) continue;
    if (e.Run.empty()) {
      e.Run = r.ID;
      e.ToName = w->Name;
      e.ToKey = w->Key;
      e.Was = w->About;
      e.Machine = w->Machine;
    }
    (void)Update(r.ID, [&](Run& now) -> base::Status {
      Worker* cur = now.worker(paneID);
      if (!cur) return base::fail("gone");
      cur->About = line;
      return {};
    });
  }
  if (line != e.Was) {
    auto t = panes(c.ctx);
    treeEvent(c, t ? *t : PaneTable{}, e);
  }
  return line;
}

}  // namespace qv::orch
