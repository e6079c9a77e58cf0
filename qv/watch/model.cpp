// The pane record: served views, session summaries, snapshots, publishing
// and the read accessors.
#include <algorithm>
#include <cstdlib>

#include "base/fs.h"
#include "qv/cmdicon/cmdicon.h"
#include "qv/watch/pane_state.h"

namespace qv::watch {

// ---- JSON ----

void to_json(ojson& j, const Turn& t) {
  j = ojson{{"startedAt", t.startedAt}, {"durationMs", t.durationMs}};
}

void to_json(ojson& j, const SubagentItem& s) {
  j = ojson::object();
  j["id"] = s.id;
  j["type"] = s.type;
  j["description"] = s.description;
  j["state"] = s.state;
  j["startedAt"] = s.startedAt;
  j["endedAt"] = s.endedAt ? ojson(*s.endedAt) : ojson(nullptr);
}

void to_json(ojson& j, const Subagents& s) {
  j = ojson::object();
  j["running"] = s.running;
  j["done"] = s.done;
  j["lost"] = s.lost;
  j["items"] = ojson::array();
  for (const auto& i : s.items) j["items"].push_back(i);
}

void to_json(ojson& j, const Teammate& t) {
  j = ojson{{"name", t.name}, {"state", t.state}};
}

void to_json(ojson& j, const Team& t) {
  j = ojson{{"name", t.name},
            {"role", t.role},
            {"member", t.member},
            {"leadPane", t.leadPane},
            {"ended", t.ended}};
}

void to_json(ojson& j, const OrchTeam& t) {
  j = ojson{{"run", t.Run}, {"members", t.Members}};
}

void to_json(ojson& j, const Orch& o) {
  j = ojson::object();
  j["run"] = o.Run;
  j["role"] = o.Role;
  auto text = [&](const char* k, const std::string& v) {
    if (!v.empty()) j[k] = v;
  };
  text("parent", o.Parent);
  text("name", o.Name);
  text("task", o.Task);
  if (o.Done) j["done"] = true;
  text("summary", o.Summary);
  text("worktree", o.Worktree);
  text("fan", o.Fan);
  text("inRun", o.InRun);
  if (o.Team) j["team"] = *o.Team;
  if (o.Adopted) j["adopted"] = true;
  text("about", o.About);
  text("brief", o.Brief);
  text("briefState", o.BriefState);
  if (o.BriefAt != 0) j["briefAt"] = o.BriefAt;
}

void to_json(ojson& j, const Pane& p) {
  j = ojson::object();
  j["id"] = p.id;
  j["session"] = p.session;
  j["window"] = p.window;
  j["windowName"] = p.windowName;
  j["pane"] = p.pane;
  j["agent"] = p.agent;
  j["command"] = p.command;
  if (!p.icon.empty()) j["icon"] = p.icon;
  j["title"] = p.title;
  j["state"] = p.state;
  j["phase"] = p.phase;
  j["since"] = p.since;
  if (p.submitted != 0) j["submitted"] = p.submitted;
  j["turn"] = p.turn ? ojson(*p.turn) : ojson(nullptr);
  j["lastTurnMs"] = p.lastTurnMs ? ojson(*p.lastTurnMs) : ojson(nullptr);
  j["subagents"] = p.subagents;
  j["teammates"] = ojson::array();
  for (const auto& t : p.teammates) j["teammates"].push_back(t);
  if (p.team) j["team"] = *p.team;
  j["prompt"] = p.prompt;
  j["source"] = p.source;
  if (p.report) {
    j["reported"] = true;
    nlohmann::json r = *p.report;
    j["report"] = ojson::parse(r.dump());
  }
  if (p.orch) j["orch"] = *p.orch;
}

void to_json(ojson& j, const SessionSummary& s) {
  j = ojson::object();
  if (!s.name.empty()) j["name"] = s.name;
  j["state"] = s.state;
  j["working"] = s.working;
  j["waiting"] = s.waiting;
  j["delegated"] = s.delegated;
  j["phase"] = s.phase;
  j["done"] = s.done;
  j["error"] = s.error;
  j["idle"] = s.idle;
  j["subagents"] = ojson{{"running", s.subagents.running}, {"done", s.subagents.done}};
  j["since"] = s.since;
  j["teamEnded"] = s.teamEnded;
}

void to_json(ojson& j, const Snapshot& s) {
  j = ojson::object();
  j["v"] = 1;
  j["seq"] = s.seq;
  j["at"] = s.at;
  j["hooks"] = ojson::object();
  for (const auto& [k, v] : s.hooks) j["hooks"][k] = v;
  if (s.hookState) {
    j["hookState"] = ojson::object();
    for (const auto& [k, v] : *s.hookState) j["hookState"][k] = v;
  }
  if (s.hookSets) j["hookSets"] = *s.hookSets;
  j["sessions"] = ojson::array();
  for (const auto& x : s.sessions) j["sessions"].push_back(x);
  j["panes"] = ojson::array();
  for (const auto& x : s.panes) j["panes"].push_back(x);
}

// ---- summaries ----

namespace {
int rank(std::string_view state) {
  if (state == "waiting") return 6;
  if (state == "error") return 5;
  if (state == "working") return 4;
  if (state == "done") return 3;
  if (state == "idle") return 2;
  if (state == "unknown") return 1;
  return 0;
}
}  // namespace

std::vector<SessionSummary> Summarize(const std::vector<Pane>& panes) {
  std::map<std::string, SessionSummary> by;
  for (const auto& p : panes) {
    auto [it, fresh] = by.try_emplace(p.session);
    SessionSummary& s = it->second;
    if (fresh) s.name = p.session;
    if (rank(p.state) > rank(s.state)) {
      s.state = p.state;
      s.since = p.since;
    } else if (p.state == s.state) {
      s.since = std::max(s.since, p.since);
    }
    if (p.state == "working") {
      ++s.working;
      if (p.phase == "subagents") ++s.delegated;
    } else if (p.state == "waiting") {
      ++s.waiting;
    } else if (p.state == "done") {
      ++s.done;
    } else if (p.state == "error") {
      ++s.error;
    } else if (p.state == "idle") {
      ++s.idle;
    }
    if (p.team && p.team->ended) ++s.teamEnded;
    s.subagents.running += p.subagents.running;
    s.subagents.done += p.subagents.done;
  }
  std::vector<SessionSummary> out;
  for (auto& [name, s] : by) {
    s.phase =
        s.state == "working" && s.working > 0 && s.working == s.delegated ? "subagents" : "main";
    out.push_back(std::move(s));
  }
  return out;
}

// ---- paneState ----

bool paneState::setState(const std::string& state, const std::string& source, int64_t nowMs) {
  if (reported && source != "report") return false;
  if (p.state == state) {
    p.source = source;
    return false;
  }
  p.state = state;
  p.since = nowMs;
  p.source = source;
  return true;
}

std::vector<SubagentItem> paneState::subItemsView() const {
  std::vector<SubagentItem> v;
  for (const auto& [id, it] : subItems) v.push_back(it);
  std::sort(v.begin(), v.end(), [](const SubagentItem& a, const SubagentItem& b) {
    bool ra = a.state == "running", rb = b.state == "running";
    if (ra != rb) return ra;
    if (a.startedAt != b.startedAt) return a.startedAt < b.startedAt;
    return a.id < b.id;
  });
  return v;
}

void paneState::pruneItems() {
  auto& items = subItems;
  if (items.size() < 13) return;
  std::vector<const SubagentItem*> finished;
  for (const auto& [id, it] : items)
    if (it.state != "running") finished.push_back(&it);
  std::stable_sort(finished.begin(), finished.end(),
                   [](const SubagentItem* a, const SubagentItem* b) {
                     return a->endedAt.value_or(a->startedAt) < b->endedAt.value_or(b->startedAt);
                   });
  std::vector<std::string> drop;
  size_t n = items.size();
  for (const auto* f : finished) {
    if (n <= 12) break;
    drop.push_back(f->id);
    --n;
  }
  for (const auto& id : drop) items.erase(id);
}

void paneState::subStartLocked(const std::string& id, const std::string& type, int64_t now) {
  auto it = subItems.find(id);
  if (it != subItems.end()) {
    it->second.state = "running";
    it->second.startedAt = now;
    it->second.endedAt.reset();
    if (!type.empty()) it->second.type = type;
    return;
  }
  std::string desc = takeSpawn(id, type);
  if (desc.empty() && id.find('@') != std::string::npos) desc = id.substr(0, id.find('@'));
  subItems[id] = SubagentItem{id, type, desc, "running", now, std::nullopt};
  pruneItems();
}

void paneState::subEndLocked(const std::string& id, const std::string& end, int64_t now) {
  auto it = subItems.find(id);
  if (it == subItems.end()) return;
  it->second.state = end;
  it->second.endedAt = now;
  pruneItems();
}

void paneState::noteSpawnLocked(const std::string& event, const ojson& data, int64_t now) {
  std::string desc = dataText(data, "agent_desc");
  if (desc.empty()) desc = dataText(data, "agent_name");
  std::string type = dataText(data, "agent_subtype");
  std::string use = dataText(data, "tool_use_id");
  std::string ref = dataText(data, "agent_ref");
  std::erase_if(spawns, [&](const spawnNote& s) { return now - s.at >= 120000; });
  if (event == "PreToolUse") {
    if (spawns.size() < 16) spawns.push_back({use, type, desc, "", now});
    return;
  }
  if (event != "PostToolUse" && event != "PostToolUseFailure") return;
  if (auto it = subItems.find(ref); !ref.empty() && it != subItems.end()) {
    if (!desc.empty()) it->second.description = desc;
    if (!type.empty() && it->second.type.empty()) it->second.type = type;
    if (!use.empty()) {
      auto s = std::find_if(spawns.begin(), spawns.end(),
                            [&](const spawnNote& n) { return n.toolUseID == use; });
      if (s != spawns.end()) spawns.erase(s);
    }
    return;
  }
  if (use.empty()) return;
  auto s = std::find_if(spawns.begin(), spawns.end(),
                        [&](const spawnNote& n) { return n.toolUseID == use; });
  if (s == spawns.end()) return;
  if (!ref.empty())
    s->ref = ref;
  else
    spawns.erase(s);
}

std::string dataText(const ojson& data, const char* key) {
  if (!data.is_object()) return {};
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ---- Timers ----

Timers::Timers() : thread_([this](std::stop_token st) { loop(st); }) {}

Timers::~Timers() {
  stop();
}

void Timers::stop() {
  thread_.request_stop();
  cv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Timers::schedule(const std::string& key, std::chrono::milliseconds delay,
                      std::function<void()> fn) {
  std::lock_guard l(mu_);
  pending_[key] = {std::chrono::steady_clock::now() + delay, std::move(fn), ++gen_};
  cv_.notify_all();
}

void Timers::cancel(const std::string& key) {
  std::lock_guard l(mu_);
  pending_.erase(key);
}

void Timers::loop(std::stop_token st) {
  std::unique_lock l(mu_);
  while (!st.stop_requested()) {
    auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    std::string due;
    for (const auto& [k, e] : pending_) {
      if (e.at < next) {
        next = e.at;
        due = k;
      }
    }
    if (!due.empty() && next <= now) {
      auto fn = std::move(pending_[due].fn);
      pending_.erase(due);
      l.unlock();
      fn();
      l.lock();
      continue;
    }
    uint64_t g = gen_;
    if (due.empty())
      cv_.wait(l, st, [&] { return gen_ != g; });
    else
      cv_.wait_until(l, st, next, [&] { return gen_ != g; });
  }
}

// ---- Watcher ----

namespace {
std::string defaultClaudeDir() {
  if (const char* d = std::getenv("CLAUDE_CONFIG_DIR"); d && *d) return d;
  if (const char* h = std::getenv("HOME"); h && *h) return base::join(h, ".claude");
  return {};
}
}  // namespace

Watcher::Watcher(Options opts) : opts_(std::move(opts)), timers_(std::make_unique<Timers>()) {
  if (!opts_.Hooks) opts_.Hooks = [] { return std::map<std::string, bool>(); };
  if (!opts_.Now) opts_.Now = [] { return std::chrono::system_clock::now(); };
  if (opts_.ClaudeDir.empty()) opts_.ClaudeDir = defaultClaudeDir();
  if (!opts_.Args) opts_.Args = [](const std::string& tty) { return cmdicon::ForegroundArgs(tty); };
  if (!opts_.ProcStart) opts_.ProcStart = foregroundStart;
  if (!opts_.Procs) opts_.Procs = foregroundProcs;
  if (!opts_.ClaudeDir.empty()) claudeDirs_.push_back(opts_.ClaudeDir);
  if (opts_.UserHome.empty())
    if (const char* h = std::getenv("HOME"); h && *h) opts_.UserHome = h;
}

Watcher::~Watcher() {
  // Timer functions reach into the record and schedule more timers: stop
  // the thread (waiting for a running one) while the timers still exist.
  timers_->stop();
  std::lock_guard l(mu_);
  for (auto& s : subs_) s->close();
}

int64_t Watcher::ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(opts_.Now().time_since_epoch())
      .count();
}

namespace {
int64_t toMs(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
}  // namespace

bool Watcher::listed(const paneState& ps) const {
  return !ps.p.agent.empty() || ps.notified || ps.reported.has_value() ||
         (ps.prompt && ps.prompt->status != "ended");
}

Pane Watcher::viewOf(const paneState& ps, TimePoint now) const {
  Pane v = ps.p;
  v.teammates = ps.p.teammates;
  if (ps.turnStart && (v.state == "working" || v.state == "waiting"))
    v.turn = Turn{toMs(*ps.turnStart), toMs(now) - toMs(*ps.turnStart)};
  else
    v.turn.reset();
  v.subagents.items = ps.subItemsView();
  v.report = ps.reported;
  v.icon = cmdicon::Resolve(v.agent, v.command).icon;
  v.phase = ps.delegated && v.state == "working" ? "subagents" : "main";
  v.prompt = ps.prompt && ps.prompt->status != "ended" ? ojson(ps.prompt->prompt) : ojson(nullptr);
  return v;
}

std::vector<Pane> Watcher::listLocked() {
  TimePoint now = opts_.Now();
  std::vector<Pane> out;
  for (const auto& [id, ps] : panes_)
    if (listed(*ps)) out.push_back(viewOf(*ps, now));
  std::sort(out.begin(), out.end(), [](const Pane& a, const Pane& b) {
    if (a.session != b.session) return a.session < b.session;
    if (a.window != b.window) return a.window < b.window;
    return a.pane < b.pane;
  });
  return out;
}

void Watcher::sendLocked(const std::string& name, ojson data) {
  ++seq_;
  std::erase_if(subs_, [&](const std::shared_ptr<Subscription>& s) {
    if (s->push({name, seq_, data})) return false;
    s->close();
    return true;
  });
}

void Watcher::publishLocked(paneState& ps) {
  bool now = listed(ps);
  Pane v = viewOf(ps, opts_.Now());
  if (now) {
    sendLocked("pane", ojson(v));
  } else if (ps.wasListed) {
    sendLocked("pane-removed", ojson{{"id", ps.p.id}, {"session", ps.p.session}});
  }
  ps.wasListed = now;
  auto sums = Summarize(listLocked());
  ojson list = ojson::array();
  for (const auto& s : sums) list.push_back(s);
  sendLocked("sessions", std::move(list));
  if (opts_.sink) opts_.sink->StateChanged(sums, v);
}

// The hook parts of a snapshot, asked without the lock.
void Watcher::snapshotHooks(Snapshot& s) {
  s.hooks = opts_.Hooks();
  if (opts_.HookStates) {
    auto m = opts_.HookStates();
    if (!m.empty()) s.hookState = std::move(m);
  }
  if (opts_.HookSets) {
    auto v = opts_.HookSets();
    if (!v.is_null() && !(v.is_object() && v.empty())) s.hookSets = std::move(v);
  }
}

// The pane parts of a snapshot; mu_ held.
void Watcher::snapshotPanesLocked(Snapshot& s) {
  s.panes = listLocked();
  s.sessions = Summarize(s.panes);
  s.seq = seq_;
  s.at = ms();
}

Snapshot Watcher::GetSnapshot() {
  Snapshot s;
  snapshotHooks(s);
  std::lock_guard l(mu_);
  snapshotPanesLocked(s);
  return s;
}

std::tuple<Snapshot, std::shared_ptr<Subscription>, std::function<void()>> Watcher::Subscribe() {
  Snapshot s;
  snapshotHooks(s);
  auto q = std::make_shared<Subscription>();
  {
    std::lock_guard l(mu_);
    snapshotPanesLocked(s);
    subs_.push_back(q);
  }
  std::weak_ptr<Subscription> weak = q;
  auto cancel = [this, weak] {
    auto q = weak.lock();
    if (!q) return;
    std::lock_guard l(mu_);
    auto it = std::find(subs_.begin(), subs_.end(), q);
    if (it != subs_.end()) {
      subs_.erase(it);
      q->close();
    }
  };
  return {std::move(s), q, cancel};
}

std::vector<Pane> Watcher::Panes() {
  std::lock_guard l(mu_);
  return listLocked();
}

std::map<std::string, SessionSummary> Watcher::Sessions() {
  std::lock_guard l(mu_);
  std::map<std::string, SessionSummary> out;
  for (auto& s : Summarize(listLocked())) out[s.name] = s;
  return out;
}

std::map<std::string, std::string> Watcher::PaneAgents() {
  std::lock_guard l(mu_);
  std::map<std::string, std::string> out;
  for (const auto& [id, ps] : panes_)
    if (!ps->p.agent.empty()) out[id] = ps->p.agent;
  return out;
}

std::pair<std::string, int64_t> Watcher::PaneState(const std::string& pane) {
  std::lock_guard l(mu_);
  auto it = panes_.find(pane);
  if (it == panes_.end() || it->second->p.agent.empty()) return {"", 0};
  return {it->second->p.state, it->second->p.since};
}

std::string Watcher::PaneSource(const std::string& pane) {
  std::lock_guard l(mu_);
  auto it = panes_.find(pane);
  if (it == panes_.end() || it->second->p.agent.empty()) return {};
  return it->second->p.source;
}

std::map<std::string, AgentState> Watcher::PaneStates() {
  std::lock_guard l(mu_);
  std::map<std::string, AgentState> out;
  for (const auto& [id, ps] : panes_)
    if (!ps->p.agent.empty()) out[id] = {ps->p.agent, ps->p.state};
  return out;
}

TimePoint Watcher::Submitted(const std::string& pane) {
  std::lock_guard l(mu_);
  auto it = panes_.find(pane);
  return it == panes_.end() || !it->second->submitAt ? TimePoint() : *it->second->submitAt;
}

bool Watcher::Working(const std::string& pane) {
  std::lock_guard l(mu_);
  auto it = panes_.find(pane);
  return it != panes_.end() && it->second->p.state == "working";
}

bool Watcher::ChatPending(const std::string& pane) {
  std::lock_guard l(mu_);
  auto it = panes_.find(pane);
  if (it == panes_.end()) return false;
  const auto& pr = it->second->prompt;
  return (pr && pr->status != "ended") || it->second->p.state == "waiting";
}

size_t Watcher::paneCount() {
  std::lock_guard l(mu_);
  return panes_.size();
}

void Watcher::pokePoll() {
  std::lock_guard l(pokeMu_);
  poked_ = true;
  pokeCv_.notify_all();
}

}  // namespace qv::watch
