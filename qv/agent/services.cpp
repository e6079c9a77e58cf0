#include "qv/agent/services.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "base/agents/kinds.h"
#include "base/fs.h"
#include "qv/account/account.h"
#include "qv/account/auth.h"
#include "qv/account/goodbye_note.h"
#include "qv/account/revoked.h"
#include "qv/account/signin.h"
#include "qv/agent/actions_wiring.h"
#include "qv/agent/elsewhere.h"
#include "qv/agent/files_wiring.h"
#include "qv/agent/history_wiring.h"
#include "qv/agent/hook_states.h"
#include "qv/agent/hook_update.h"
#include "qv/agent/logf.h"
#include "qv/agent/metrics_wiring.h"
#include "qv/agent/mux_keeper.h"
#include "qv/agent/plugin_refresh.h"
#include "qv/agent/reach.h"
#include "qv/agent/share.h"
#include "qv/agent/sleep_watch.h"
#include "qv/agent/static_files.h"
#include "qv/agent/version.h"
#include "qv/agent/view_reaper.h"
#include "qv/agent/windows_api.h"
#include "qv/avatar/avatar.h"
#include "qv/awake/hold.h"
#include "qv/chat/service.h"
#include "qv/cmdicon/cmdicon.h"
#include "qv/docs/dirs.h"
#include "qv/docs/service.h"
#include "qv/health/health.h"
#include "qv/home/home.h"
#include "qv/hooks/hooks.h"
#include "qv/hooks/statusline.h"
#include "qv/mux/panes.h"
#include "qv/mux/tmux.h"
#include "qv/mux/windows.h"
#include "qv/proc/groups.h"
#include "qv/proc/proc.h"
#include "qv/quick/quick.h"
#include "qv/route/route.h"
#include "qv/route/tailscale.h"
#include "qv/state/record.h"
#include "qv/tunnel/cloudflared.h"
#include "qv/tunnel/url.h"
#include "qv/usage/parse.h"
#include "qv/usage/poll.h"
#include "qv/usage/service.h"
#include "qv/watch/conversations.h"

namespace qv::agent {

using api::Request;
using api::ResponseWriter;
using api::writeJSON;

namespace {

using namespace std::chrono_literals;

// The agents' snapshot: its body and its compressed copies are made once
// per change.
class KeptSnapshotSender : public watch::SnapshotSender {
 public:
  void Send(ResponseWriter& w, const Request& r, std::shared_ptr<const std::string> body) override {
    kept_.Send(w, r, std::move(body));
  }

 private:
  KeptAnswer kept_;
};

// The documents service as the router sees it: its routes, and the vault's
// read tokens and note paths that the router asks before access control.
class DocsRoutes : public api::Routes, public VaultReader {
 public:
  explicit DocsRoutes(std::shared_ptr<docs::Service> s) : s_(std::move(s)) {}
  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override { return s_->ServeHTTP(w, r); }
  bool Blocks(const api::Request& r) const override { return s_->Blocks(r); }
  bool ReadTokenReads(const api::Request& r) override { return s_->ReadTokenReads(r); }
  std::optional<std::string> VaultNote(const std::string& scope, const std::string& note) override {
    return s_->VaultNote(scope, note);
  }

 private:
  std::shared_ptr<docs::Service> s_;
};

enum Mode { kCloudflare = 0, kRelay = 1, kTailscale = 2 };

// The keeper's and the fetch's lines go to the share's error output.
void errLine(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void errWrite(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

std::string selfPath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// A crossing as the event sender's usage-high report.
watch::UsageHighInfo usageHighInfo(const usage::Crossing& c) {
  watch::UsageHighInfo u;
  u.Agent = c.Agent;
  u.AgentName = base::agents::usageName(c.Agent);
  if (c.Account) {
    u.AccountID = c.Account->id;
    u.AccountLabel = c.Account->label;
    u.Plan = c.Account->plan;
  }
  u.Profile = c.Profile;
  u.Window = c.window.id;
  u.Minutes = c.window.minutes;
  u.Kind = c.window.kind;
  u.Label = c.window.label;
  u.UsedPercent = c.window.usedPercent;
  u.ResetsAt = c.window.resetsAt;
  u.Level = c.Level;
  u.WindowName = usage::WindowName(c.window.minutes);
  return u;
}

// QUORVEL_TELEMETRY trimmed and lower-cased is "0", "no", "off" or "false".
bool telemetryOff() {
  const char* v = std::getenv("QUORVEL_TELEMETRY");
  if (!v) return false;
  std::string s = v;
  s.erase(0, s.find_first_not_of(" \t\r\n"));
  s.erase(s.find_last_not_of(" \t\r\n") + 1);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s == "0" || s == "no" || s == "off" || s == "false";
}

}  // namespace

bool Services::tunnelWanted() const {
  return ctx_.options.tunnel || ctx_.options.adoptPID > 0;
}
bool Services::telemetryOn() const {
  return !telemetryOff();
}

void Services::spawn(std::function<void(std::stop_token)> task) {
  std::lock_guard lock(tasksMu_);
  tasks_.emplace_back([task = std::move(task)](std::stop_token stop) { task(stop); });
}

void Services::stop() {
  std::vector<std::jthread> tasks;
  {
    std::lock_guard lock(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.request_stop();
  // Each is joined as it goes out of scope.
}

std::string Services::muxSocket() {
  std::lock_guard lock(socketMu_);
  if (socket_.empty()) {
    auto& m = ctx_.mux;
    // The socket the driver names in its commands, else the one its server
    // tells.
    if (auto* t = dynamic_cast<const mux::Tmux*>(m.get()); t && m->ID() == "tmux")
      if (const auto& server = t->Server(); server.size() == 2 && server[0] == "-S")
        socket_ = server[1];
    if (auto* s = mux::As<mux::ServerSocketer>(*m); socket_.empty() && s && m->ID() == "tmux")
      socket_ = s->ServerSocket(mux::Context::WithTimeout(3s));
  }
  return socket_;
}

// Each step may use what the steps before it made; the order is the one the
// router, the ending and the services themselves rely on.
void Services::build() {
  self_ = selfPath();
  makeRelay();
  makePtys();
  startWatchdog();
  startViewReaper();
  startMachineMetrics();
  makeHeartbeat();
  makeTunnelKeeper();
  startEventSender();
  startUsage();
  makeAdmin();
  makeAccountFeeds();
  makeElsewhere();
  makeQuickPrompts();
  makeAvatars();
  updateAgentHooks();
  startWatcher();
  startKeepAwake();
  makeFiles();
  startDocs();
  startUploads();
  feedHeartbeat();
  startChat();
  makeActions();
  makeHistory();
  findCodingAgents();
  startMuxKeeper();
  startOrchestration();
}

// The terminal socket relay (the router's own /ws, /token, /api/clients).
void Services::makeRelay() {
  RelayOptions ro;
  ro.TtydPort = ctx_.options.ttydPort;
  ro.TtydSecret = ctx_.ttydSecret;
  ro.Mux = ctx_.mux;
  ro.Session = [m = ctx_.mux, def = ctx_.options.session](
                   const std::string& name) -> std::pair<std::string, bool> {
    if (m->ID() == "none") return {def, true};
    std::string s = name.empty() ? def : name;
    return {s, mux::ValidName(s)};
  };
  ro.PtyFree = [] { return proc::PtyFree(); };
  ro.Log = logf;
  relay = std::make_shared<Relay>(ro);
}

// Pseudo terminals (no ghost-shell cache on this system).
void Services::makePtys() {
  ptys = std::make_shared<PtysService>();
}

// The watchdog; /api/health answers its latest snapshot. Its checks stay
// on this machine, so they run with telemetry off too; the heartbeat
// sends what they find only while telemetry is on.
void Services::startWatchdog() {
  watchdog = std::make_shared<Watchdog>();
  watchdog->m = ctx_.mux;
  watchdog->on = true;
  watchdog->muxPID = [root = std::make_shared<MuxRoot>(
                          [m = ctx_.mux] { return findMuxServer(m); })] { return root->get(); };
  watchdog->logf = logf;
  // The watcher's listings tell that tmux answers; the watchdog asks itself
  // only when they stopped, or to reap the views.
  watchdog->answered = [l = listings_] { return l->last(); };
  health = [w = watchdog] { return nlohmann::json::parse(health::toJSON(w->Snapshot()).dump()); };
  spawn([w = watchdog](std::stop_token stop) { w->Run(stop); });
}

// Idle views end on a task of their own: the listings that also reap them
// may not run (no tunnel) or run seldom (the watchdog rests while the
// watcher's listings answer).
void Services::startViewReaper() {
  auto t = std::dynamic_pointer_cast<const mux::Tmux>(ctx_.mux);
  if (!t || !t->views().grouped()) return;
  spawn([t, grace = ViewGrace()](std::stop_token stop) { ReapViews(stop, *t, grace); });
}

// Machine metrics, sampled on a thread of the services for the share's life.
void Services::startMachineMetrics() {
  auto started = startMetrics([this](auto task) { spawn(std::move(task)); }, ctx_.mux);
  metrics = started.routes;
  metricsSummary = started.summary;
}

// The heartbeat, only with a tunnel; `Changed` pokes it.
void Services::makeHeartbeat() {
  changed = [] {};
  if (tunnelWanted()) {
    heartbeat = std::make_shared<HeartbeatSyncer>(
        [m = ctx_.mux](const base::Context& ctx) { return m->ListSessions(ctx); });
    heartbeat->version = Version();
    heartbeat->logf = errLine;
    changed = [hb = heartbeat] { hb->Poke(); };
  }
}

// The tunnel keeper, only with a tunnel.
void Services::makeTunnelKeeper() {
  if (tunnelWanted()) {
    keeper = std::make_shared<tunnel::TunnelKeeper>();
    keeper->binary = [this] { return tunnelBinary(); };
    keeper->start = [this](const std::string& program) { return tunnelStart(program); };
    keeper->logf = errLine;
    keeper->look = [](const tunnel::Signal& cancel, const std::string& address) {
      return tunnel::lookUp(cancel, address);
    };
    keeper->found = [hb = heartbeat](const std::string& address) { hb->Found(address); };
    keeper->lost = [hb = heartbeat] { hb->lost(); };

    // Relay and route controls (/api/relay, /api/route): a change cycles
    // the tunnel child, which then follows the saved route.
    auto cycle = [k = keeper] {
      if (!k->ended()) k->cycle();
    };
    auto status = [k = keeper] { return k->status(); };
    auto reach = NewReach({home::Dir(), cycle, status},
                          {home::Dir(), cycle, status, [] { return route::Detect(); }});
    relayControl = reach.relay;
    routeControl = reach.route;
  }
}

// The event sender, with the heartbeat: events go out while someone is
// signed in and the tunnel has an address.
void Services::startEventSender() {
  if (heartbeat) {
    watch::SenderOptions so;
    so.Call = [](const base::Context& ctx, const std::string& method, const std::string& path,
                 const std::string* body) -> base::Result<watch::CallAnswer> {
      auto answer = account::CallJSON(ctx, method, path, body);
      if (!answer) return base::fail(answer.error());
      return watch::CallAnswer{answer->status, std::move(answer->body)};
    };
    so.Enabled = [hb = heartbeat] { return account::Read() && !hb->current().empty(); };
    so.Machine = [] {
      auto id = account::Identity();
      return std::pair<std::string, std::string>{id.name, id.id};
    };
    so.Attached = [r = relay](const std::string& session) { return r->AttachedDevices(session); };
    so.Logf = errLine;
    sender = std::make_shared<watch::Sender>(std::move(so));
    spawn([s = sender](std::stop_token stop) { s->Run(stop); });
  }
}

// Plan usage: /api/usage and its guard, the alert loop (crossings go
// out as events while there is a sender) and, while telemetry is on,
// the plan-limit poller and the heartbeat's readings.
void Services::startUsage() {
  usage::Env ue = usage::DefaultEnv(home::Dir());
  ue.ClaudeFeed = [] { return hooks::StatuslineOn(hooks::DefaultEnv()); };
  usage::ServiceOptions uo{ue};
  uo.Crossed = [s = sender](const usage::Crossing& c) {
    if (s) s->UsageHigh(usageHighInfo(c));
  };
  usageService = std::make_shared<usage::Service>(std::move(uo));
  usage = usageService;
  spawn([u = usageService](std::stop_token stop) { u->Run(stop, std::chrono::seconds(60)); });
  if (telemetryOn()) {
    auto poller = std::make_shared<usage::Poller>();
    poller->env = ue;
    poller->UserAgent = "qv/" + Version();
    poller->Logf = errLine;
    spawn([poller](std::stop_token stop) { poller->Run(stop); });
    if (heartbeat)
      heartbeat->usage = [u = usageService]() -> std::optional<nlohmann::json> {
        auto agents = u->ForHeartbeat();
        if (!agents) return std::nullopt;
        nlohmann::json out = nlohmann::json::array();
        for (const auto& a : *agents) out.push_back(nlohmann::json::parse(usage::toJSON(a).dump()));
        return out;
      };
  }
}

// The admin routes: upgrades (the newest release fetched once now,
// then hourly) and the agents' hooks. (The hook cache is not run here
// yet.)
void Services::makeAdmin() {
  latest = std::make_shared<upgrade::Latest>("windows", Version());
  (void)latest->Get();
  {
    AdminOptions ao;
    ao.Version = Version();
    ao.Machine = [this] {
      upgrade::Machine m;
      m.Version = Version();
      const char* self = std::getenv("QUORVEL_SELF");
      m.Installed = self && *self;
      m.Exe = self_;
      m.KeptDir = base::join(home::Dir(), "bin");
      m.SignedIn = account::Read().has_value();
      m.Tunnel = keeper != nullptr;
      if (const char* pin = std::getenv("QV_VERSION")) m.Pin = pin;
      return m;
    };
    ao.Latest = latest;
    ao.Start = startUpgrade;
    ao.Alive = [](int pid) { return proc::Alive(pid); };
    ao.InstalledIsRunning = [this] { return installedIsRunning(self_); };
    adminService = std::make_shared<Admin>(std::move(ao));
    admin = adminService;
  }
}

// The account's settings, on this share's sign-in ("not signed in" without).
void Services::makeAccountFeeds() {
  settings = std::make_shared<SettingsProxy>();
  whatsNew = std::make_shared<ChangelogCache>(Version());
}

// The account's other machines: the control plane's list, their
// agents and the open. This machine's slug is the heartbeat's.
void Services::makeElsewhere() {
  auto self = [hb = heartbeat]() -> std::string { return hb ? hb->Identity().second : ""; };
  auto e = std::make_shared<Elsewhere>();
  e->Self = self;
  e->List = [](const base::Context& ctx) { return listMachines(ctx); };
  e->Agents = remoteAgents(remoteCaller(self));
  e->Open = [](const base::Context& ctx, const std::string& slug, const std::string& session) {
    return openMachine(ctx, slug, session);
  };
  elsewhere = e;
  machines = std::make_shared<MachinesProxy>();
}

// The machine's quick prompts.
void Services::makeQuickPrompts() {
  quick = std::make_shared<quick::Service>(base::join(home::Dir(), "quick.json"));
}

// Forge owners' pictures; every field takes its default, but the
// forges' address, a setting (QUORVEL_FORGE_BASE) for mirrors and tests.
void Services::makeAvatars() {
  auto a = std::make_shared<avatar::Service>();
  if (const char* b = std::getenv("QUORVEL_FORGE_BASE"); b && *b)
    a->Base = [base = std::string(b)](std::string_view) { return base; };
  avatar = a;
}

// The agents' outdated report-back hooks and orchestration plug-in,
// brought up to date.
void Services::updateAgentHooks() {
  updateHooks(stdout);

  // The orchestration plug-in of an older qv, brought up to date beside
  // the rest of the start (claude may take its time).
  spawn([v = Version()](std::stop_token) { refreshPlugin(v, stdout); });
}

// The agent watcher: its routes, and its loop (tmux and psmux only),
// running before the share serves.
// A decision gate's answer is typed into its pane by the chat service
// (built by startChat). Settled gates are not filed: qv keeps no
// documents yet, and a filer that always fails would keep every settled
// gate and retry them all on every gate request; without one, the
// oldest settled gates are pruned instead.
void Services::startWatcher() {
  watch::ServiceOptions wo{ctx_.mux, muxSocket(), home::Dir(), logf, sender};
  wo.GateAnswered = [t = gateTelling_](const watch::Gate& g) { return t->tell(g); };
  wo.GateSettled = [t = gateTelling_](const watch::Gate& g) { return t->file(g); };
  auto hookStates = std::make_shared<HookStates>();
  wo.Hooks = [hookStates] { return hookStates->installed(); };
  wo.HookStates = [hookStates] { return hookStates->states(); };
  wo.HooksStamp = [hookStates] { return hookStates->stamp(); };
  wo.snapshotSender = std::make_shared<KeptSnapshotSender>();
  watcher = std::make_shared<watch::Service>(std::move(wo));
  watcher->Start();
  agents = watcher->routes;
  flushWatcher = [w = watcher->watcher] { w->Flush(); };
  std::lock_guard lock(listings_->mu);
  listings_->watcher = watcher->watcher;
}

std::chrono::steady_clock::time_point ListingsSeen::last() {
  std::lock_guard lock(mu);
  auto w = watcher.lock();
  return w ? w->loop().LastListed() : std::chrono::steady_clock::time_point{};
}

// Keep-awake: the keeper with this system's hold, the control over the
// watcher's pane states, and a task that applies each watcher change
// (subscribing again when its queue was closed for being full) and
// releases the hold when the share ends.
void Services::startKeepAwake() {
  auto keeper = std::make_shared<awake::Keeper>(awake::DefaultHold(), errLine);
  auto w = watcher->watcher;
  awake::States states = [w] {
    std::map<std::string, awake::PaneState> out;
    for (auto& [id, s] : w->PaneStates()) out[id] = {s.Agent, s.State};
    return out;
  };
  awakeControl = std::make_shared<awake::AwakeControl>(home::Dir(), states, keeper);
  awake = awakeControl;
  spawn([c = awakeControl, w, keeper](std::stop_token stop) {
    (void)keeper->Possible();  // asked here once, not by the first version reply
    while (!stop.stop_requested()) {
      auto [snapshot, changes, cancel] = w->Subscribe();
      c->Apply();
      c->Watch(stop, changes);
      cancel();
    }
  });
}

// The pane file service, which the documents service reads panes'
// files through.
void Services::makeFiles() {
  filesService = MakeFiles(ctx_.mux);
  files = filesService;
}

// Uploads, with one prune of old day folders beside the server.
void Services::startUploads() {
  uploadService = MakeUpload(ctx_.mux, watcher->watcher);
  upload = uploadService;
  spawn([u = uploadService](std::stop_token) { u->PruneNow(); });
}

// What the heartbeat reports of sessions, windows and agents; its loop
// waits for the first address, which comes after the banner.
void Services::feedHeartbeat() {
  if (heartbeat) {
    auto w = watcher->watcher;
    auto& hb = *heartbeat;
    hb.agents = [w] { return w->Sessions(); };
    hb.paneAgents = [w] { return w->PaneAgents(); };
    hb.panes = [w] { return w->Panes(); };
    hb.windows = [m = ctx_.mux](const base::Context& ctx,
                                const std::vector<mux::SessionInfo>& sessions) {
      return mux::AllWindows(ctx, *m, sessions, 16);
    };
    hb.muxName = ctx_.mux->ID();
    hb.muxVersion = [m = ctx_.mux] { return mux::Version(mux::Context::WithTimeout(3s), *m); };
    hb.mux = [id = ctx_.mux->ID(), w = watchdog, on = telemetryOn()] {
      if (id == "none") return std::string("none");
      return on && w->Snapshot().mux == "gone" ? std::string("down") : std::string("ok");
    };
    hb.health = [w = watchdog, on = telemetryOn()]() -> std::optional<nlohmann::json> {
      if (!on) return std::nullopt;
      auto s = w->Snapshot();
      if (s.at == 0) return std::nullopt;
      return nlohmann::json::parse(health::toJSON(s).dump());
    };
    // The machine's load leaves it only while telemetry is on.
    if (telemetryOn())
      hb.metrics = [summary = metricsSummary]() -> std::optional<nlohmann::json> {
        if (!summary) return std::nullopt;
        auto s = summary();
        if (!s) return std::nullopt;
        return nlohmann::json(metrics::toJSON(*s));
      };
    spawn([hb = heartbeat](std::stop_token stop) { hb->run(stop); });
    // A sleep of the machine goes to the heartbeat as a resume.
    spawn([hb = heartbeat](std::stop_token stop) {
      SleepWatchOptions so;
      so.logf = logf;
      so.report = [hb](int64_t from, int64_t to) { hb->Resumed(from, to); };
      watchSleep(stop, so);
    });
  }
}

// Chat: a pane's conversation read from its agent's transcript; it
// types into panes only where the watcher drives tmux or psmux.
void Services::startChat() {
  chat::Options co;
  co.NotRecordingCause = [w = watcher->watcher](const std::string& pane) {
    return w->conversations().NotRecordingCause(pane);
  };
  co.Source = [w = watcher->watcher](const std::string& pane) {
    auto [t, found] = w->conversations().Transcript(pane);
    chat::Source s{t.Agent,      t.SessionID, t.Path,      t.Cwd,    t.Since,
                   t.ClaudeDirs, "",          t.Submitted, t.Stopped};
    return std::tuple<chat::Source, std::string, bool>{std::move(s), t.Owner, found};
  };
  if (const std::string id = ctx_.mux->ID(); id == "tmux" || id == "psmux") {
    co.Tmux = [t = watcher->runner](const base::Context& ctx, const std::vector<std::string>& args,
                                    const std::string* input) {
      return input ? t->RunInput(ctx, args, *input) : t->Run(ctx, args);
    };
    co.Pending = [w = watcher->watcher](const std::string& pane) { return w->ChatPending(pane); };
    co.Submitted = [w = watcher->watcher](const std::string& pane) { return w->Submitted(pane); };
    co.Working = [w = watcher->watcher](const std::string& pane) { return w->Working(pane); };
  }
  // A transcript the pane file routes would refuse is none.
  co.Withheld = files::ShareRefusal(home::Dir());
  {
    chatService = std::make_shared<chat::Service>(std::move(co));
    std::lock_guard lock(gateTelling_->mu);
    gateTelling_->chat = chatService;
  }
  chat = chatService;
  // Gates settled before the share stopped are filed now.
  spawn([w = watcher->watcher](std::stop_token) { w->gates().Record(); });
}

// CI runs of the panes' checkouts, through gh.
void Services::makeActions() {
  auto ci = newActions(ctx_.mux, changed);
  actionsServed_ = ci->Serves();
  actions = ci;
}

// Past conversations, resumed on the share's tmux server.
void Services::makeHistory() {
  auto pastSessions = newHistory(ctx_.mux, changed);
  historyResume_ = pastSessions->Resumable();
  history = pastSessions;
}

// The coding agents installed here, searched once in the background so
// that the first agent start does not wait for it.
void Services::findCodingAgents() {
  finder = launch::NewFinder();
  spawn([f = finder](std::stop_token) { (void)f->Installed(); });
}

// The keeper of the tmux server: snapshots while it runs, set up again
// when it dies, and the restore route.
void Services::startMuxKeeper() {
  if (auto ko = muxKeeperOptions(*ctx_.mux)) {
    ko->agents = [w = watcher->watcher] {
      std::map<std::string, restore::Agent> out;
      for (const auto& [pane, agent] : w->PaneAgents()) {
        restore::Agent a{agent, ""};
        if (auto [source, known] = w->conversations().Transcript(pane); known)
          a.id = source.SessionID;
        out[pane] = std::move(a);
      }
      return out;
    };
    // What the watcher's control-mode clients hear says when a save is due.
    ko->changes = [w = watcher->watcher] { return w->Stirs(); };
    ko->printed = [w = watcher->watcher](const std::string& pane) {
      return w->screens().Printed(pane);
    };
    ko->socket = [this] { return muxSocket(); };
    muxKeeper = std::make_shared<restore::Keeper>(std::move(*ko));
    // The agents the restore at the share's start resumed keep their
    // conversations in its snapshots.
    muxKeeper->Carry(takeStartResumes());
    restoreRoute = RestoreRoutes(muxKeeper);
    // Its own task, ended with the services at the share's end.
    keeperTask_ =
        std::make_shared<std::jthread>([k = muxKeeper](std::stop_token stop) { k->Run(stop); });
  }
}

// Orchestration, where the multiplexer keeps pane options: its routes,
// its brief task and its mail loop for the life of the share.
// Other machines are reached as this one, under the heartbeat's slug.
void Services::startOrchestration() {
  OrchReach reach;
  reach.Self = [hb = heartbeat]() -> std::string { return hb ? hb->Identity().second : ""; };
  reach.Remote =
      [call = remoteCaller(reach.Self)](
          const base::Context& ctx, const std::string& machine, const std::string& method,
          const std::string& path,
          const std::optional<nlohmann::json>& body) -> std::tuple<int, std::string, base::Error> {
    RemoteAnswer a = call(ctx, machine, method, path, body ? &*body : nullptr);
    if (!a.error) return {0, "", a.error.error()};
    return {a.status, a.body.is_discarded() ? "" : a.body.dump(), base::Error()};
  };
  reach.MachineName = [](const std::string& slug) { return machineName(slug); };
  orchestration = buildOrch(*ctx_.mux, watcher, chatService, reach);
  if (auto a = orchestration.adopter) {
    orch = a;
    spawn([a](std::stop_token stop) { a->RunBriefs(stop); });
    spawn([a](std::stop_token stop) { a->RunMail(stop); });
  } else {
    logf("orchestration: off: " + orchestration.off);
  }
}

// Documents: one store for the life of the share, the outbox task, and
// the folder of decision notes.
void Services::startDocs() {
  docs::ServiceOptions o;
  o.store = std::make_shared<docs::Store>(docs::Dir(), nullptr, docs::CatalogKeptFile());
  o.Outbox = docs::OutboxDir();
  o.Name = [] { return account::MachineName(); };
  o.Logf = logf;
  // Where a pane is, from the multiplexer, and its agent, from the watcher.
  o.Locate = [m = ctx_.mux, w = watcher ? watcher->watcher : nullptr](
                 const base::Context& ctx, const std::string& pane) -> std::optional<docs::Where> {
    auto* lister = mux::As<mux::PaneLister>(*m);
    if (!lister) return std::nullopt;
    auto loc = lister->LocatePane(ctx, pane);
    if (!loc) return std::nullopt;
    docs::Where where{loc->Session, loc->WindowName, loc->Window, loc->Pane, "", "", ""};
    if (w) {
      auto agents = w->PaneAgents();
      if (auto it = agents.find(loc->ID); it != agents.end()) where.Agent = it->second;
      if (auto [src, ok] = w->conversations().Transcript(loc->ID); ok && src.Agent == where.Agent) {
        where.AgentSession = src.SessionID;
        where.AgentCwd = src.Cwd;
      }
    }
    return where;
  };
  // Every newly kept document is announced to the user's devices, when the
  // share sends events.
  if (sender)
    o.Added = [s = sender](const docs::Meta& m) {
      s->DocReady(m.ID, m.Title, m.Size, m.PaneID, m.Session, m.Agent);
    };
  // A document made from a pane's text file, read by the pane file service.
  o.ReadFile = [f = filesService](const base::Context& ctx, const std::string& pane,
                                  const std::string& path) {
    return ReadPaneFile(f, ctx, pane, path);
  };
  // The vault withholds what the pane file routes do, by the same setting.
  o.AllowSecrets = [path = base::join(home::Dir(), "files.json")] {
    return files::ReadSettings(path);
  };
  auto service = std::make_shared<docs::Service>(std::move(o));
  docsService = service;
  {
    std::lock_guard lock(gateTelling_->mu);
    gateTelling_->docs = service;
  }
  docs = std::make_shared<DocsRoutes>(service);
  spawn([service](std::stop_token stop) { service->RunOutbox(stop, 2s); });
}

std::string GateTelling::tell(const watch::Gate& g) {
  std::shared_ptr<chat::Service> typing;
  {
    std::lock_guard lock(mu);
    typing = chat.lock();
  }
  if (!typing) return "qv cannot type into panes here";
  auto [status, answer] =
      typing->Deliver(base::Context::WithTimeout(30s), g.pane,
                      "Decision gate " + g.id + " answered: " + g.answer + ". Carry on with that.");
  if (status == 200) return "ok";
  if (auto it = answer.find("error"); it != answer.end() && it->is_string() && !it->empty())
    return it->get<std::string>();
  return "HTTP " + std::to_string(status);
}

ProxyOptions Services::routerOptions() {
  auto& m = ctx_.mux;
  ProxyOptions po;
  po.TtydPort = ctx_.options.ttydPort;
  po.DistDir = ctx_.dist;
  po.DefaultSession = ctx_.options.session;
  po.MuxID = m->ID();
  po.Build = ctx_.build;
  po.Auth = {ctx_.options.token, ctx_.options.accessTeam, ctx_.options.accessAud,
             base::join(home::Dir(), "logins.json")};
  // The share's part of every page's configuration; the router writes the
  // build it serves.
  po.Config.mux = m->ID();
  po.Config.muxLabel = m->Label();
  po.Config.persistent = m->Persistent();
  po.Config.actions = m->Actions();
  po.Config.control = account::Control();
  po.Changed = changed;
  po.Closed = [k = muxKeeper] {
    if (k) k->Closed();
  };
  po.Health = health;
  po.IconSVG = [](const std::string& id) { return cmdicon::SVG(id); };

  if (keeper) {
    po.Tunnel = [k = keeper] { return nlohmann::json(tunnel::to_json(k->status())); };
    // Browsers on the tunnel's address may change state like local ones.
    po.PublicOrigins = [k = keeper] {
      std::vector<std::string> out;
      if (auto c = k->current(); c && c->alive())
        if (std::string url = c->URL(); !url.empty()) out.push_back(url);
      return out;
    };
    // Only Cloudflare's edge sets cf-connecting-ip.
    po.CloudflareTunnel = [this] { return mode_.load() == kCloudflare; };
  }
  po.Relay = relayControl;
  po.Route = routeControl;

  po.Restore = restoreRoute;
  po.Ptys = ptys;
  po.Metrics = metrics;
  po.Agents = agents;
  po.Docs = docs;
  po.Chat = chat;
  po.Orch = orch;
  po.Usage = usage;
  po.History = history;
  po.Admin = admin;
  po.Awake = awake;
  po.Upload = upload;
  po.Files = files;
  po.Actions = actions;
  po.Quick = quick;
  po.Settings = settings;
  po.Machines = machines;
  po.Elsewhere = elsewhere;
  po.Avatar = avatar;

  // The routes the share answers itself.
  VersionOptions vo{Version(), ctx_.build, {}, m, {}, true};
  if (docsService) vo.VaultReady = [d = docsService] { return d->VaultReady(); };
  vo.Orch = orchestration.adopter != nullptr;
  vo.NoWorkers = orchestration.noWorkers;
  vo.Metrics = metrics != nullptr;
  vo.Graph = watcher != nullptr;
  vo.MachineAgents = elsewhere != nullptr;
  vo.History = history != nullptr;
  vo.HistoryResume = historyResume_;
  vo.Usage = usage != nullptr;
  vo.Files = filesService && filesService->Serves();
  vo.Quick = quick != nullptr;
  if (uploadService) vo.Upload = [u = uploadService] { return u->Info(); };
  vo.Avatar = avatar != nullptr;
  if (awakeControl) {
    vo.Awake = [c = awakeControl] { return c->Info(); };
    vo.AwakeStamp = [c = awakeControl] { return c->Stamp(); };
  }
  vo.Actions = actionsServed_;
  vo.Restore = muxKeeper != nullptr;
  if (chatService) vo.Chat = chatService->Level();
  vo.MuxSocket = [this] { return muxSocket(); };
  if (heartbeat) vo.Machine = [hb = heartbeat] { return hb->Identity(); };
  vo.CurrentBuild = [dist = ctx_.dist, start = ctx_.build] { return CurrentBuildID(dist, start); };
  // The page and the upload keep days (uploads.json in the home).
  vo.Folders = {ctx_.dist, home::Dir()};
  vo.Settings = settings != nullptr;
  if (adminService) {
    vo.Upgrade = [a = adminService] { return a->versionEntry(); };
    vo.UpgradeStamp = [a = adminService] { return a->versionStamp(); };
    vo.HooksAuto = [a = adminService] { return a->hooksAuto(); };
  }
  if (whatsNew)
    po.Own.WhatsNew = [c = whatsNew](ResponseWriter& w, Request& q) { c->serveWhatsNew(w, q); };
  po.Own.Version = [answer = std::make_shared<VersionAnswer>(vo),
                    kept = std::make_shared<KeptAnswer>()](ResponseWriter& w, Request& q) {
    w.header().set("cache-control", "no-store");
    w.header().set("content-type", "application/json;charset=utf-8");
    kept->Send(w, q, answer->Body());
  };
  handoverDoor =
      std::make_shared<HandoverDoor>(ctx_.options.token, [](int asker, int tunnelPid) -> uint64_t {
        // The group goes only to a process that is there to hold it.
        if (asker <= 1 || tunnelPid <= 0 || !proc::Alive(asker)) return 0;
        return static_cast<uint64_t>(proc::ShareTunnelJob(asker));
      });
  po.Own.Handover = [d = handoverDoor](ResponseWriter& w, Request& q) { d->serve(w, q); };
  po.Own.Socket = [r = relay](ResponseWriter& w, Request& q) { r->socket(w, q); };
  po.Own.Token = [r = relay](ResponseWriter& w, Request& q) { r->token(w, q); };
  po.Own.Clients = [r = relay](ResponseWriter& w, Request& q) { r->clients(w, q); };
  po.Own.Disconnect = [r = relay](ResponseWriter& w, Request& q, const std::string& id) {
    r->disconnect(w, q, id);
  };
  po.Own.DiagSocket = [r = relay](ResponseWriter& w, Request& q) { r->diagSocket(w, q); };

  // Sessions, windows, panes, views and actions, with the watcher's view of
  // each pane's agent.
  WindowsOptions wo{.Mux = m, .Launch = finder, .LiveSockets = SocketsOn(relay)};
  if (watcher) {
    wo.PaneAgents = [w = watcher->watcher] { return w->PaneAgents(); };
    wo.PaneStates = [w = watcher->watcher] {
      std::map<std::string, mux::AgentState> out;
      for (auto& [pane, st] : w->PaneStates()) out[pane] = {st.Agent, st.State};
      return out;
    };
  }
  InstallWindowsAPI(po, std::move(wo));
  return po;
}

std::string Services::tunnelBinary() {
  route::Route route = route::Effective(home::Dir());
  if (!route.note.empty())
    errLine("  route: " + route.note + " -- using a Cloudflare quick tunnel");
  if ((route.mode == "relay" || route.mode == "tailscale") && !self_.empty()) {
    mode_ = route.mode == "relay" ? kRelay : kTailscale;
    return self_;
  }
  mode_ = kCloudflare;
  return tunnel::EnsureCloudflared(errLine);
}

base::Result<tunnel::Started> Services::tunnelStart(const std::string& program) {
  // The child reaches the share on its tunnel listener, so that what it
  // brings never passes for this machine's own requests.
  std::string to = "127.0.0.1:" + std::to_string(ctx_.tunnelPort);
  std::vector<std::string> args;
  if (program == self_)
    args = {mode_.load() == kTailscale ? "__tailscale" : "__relay", "--to", to};
  else
    args = {"tunnel", "--url", "http://" + to};
  std::function<void(const std::string&)> found;
  if (heartbeat) found = [hb = heartbeat](const std::string& address) { hb->Found(address); };
  return tunnel::startTunnel(program, args, tunnel::tunnelLogPath(ctx_.webPort), errWrite, found);
}

void Services::startTunnel() {
  const Options& o = ctx_.options;
  if (!keeper) return;
  std::shared_ptr<tunnel::ExitQueue> end;
  if (o.adoptPID > 0) {
    std::string url = tunnel::FindTunnelURL(o.tunnelURL);
    auto adopted = tunnel::adoptTunnel(o.adoptPID, url, 1s);
    auto& p = adopted.proc;
    p->logPath = tunnel::tunnelLogPath(ctx_.webPort);
    int64_t from = 0;
    if (!url.empty()) {
      errLine("  tunnel " + url + " (taken over: cloudflared pid " + std::to_string(o.adoptPID) +
              ")");
      if (heartbeat) heartbeat->Found(url);
      from = tunnel::fileSize(p->logPath);
    }
    // The follower is the record's own: it may refer to it plainly.
    tunnel::TunnelProc* self = p.get();
    auto watch = std::make_shared<tunnel::TunnelWatch>(
        errWrite,
        [self, hb = heartbeat](const std::string& found) {
          self->setURL(found);
          if (hb) hb->Found(found);
        },
        !url.empty());
    p->follow(from, std::move(watch), 250ms);
    keeper->set(p);
    end = adopted.end;
  } else {
    std::string program = tunnelBinary();
    if (program.empty()) {
      errLine("  no tunnel -- serving locally only for now; trying again shortly");
    } else if (auto s = tunnelStart(program); !s) {
      errLine("  could not start cloudflared: " + s.error().text() + " -- trying again shortly");
    } else {
      keeper->set(s->proc);
      end = s->end;
    }
  }
  spawn([k = keeper, end](std::stop_token stop) {
    std::stop_callback quit(stop, [k] { k->end(); });
    k->run(end);
  });
}

EndingParts Services::endingParts() {
  EndingParts e;
  e.flushWatcher = flushWatcher;
  // The watch loop and its control-mode clients end once no request can use them.
  // The keeper first: it asks the watcher for the panes' agents.
  e.stopServices = [w = watcher, k = keeperTask_] {
    if (k) {
      k->request_stop();
      k->join();
    }
    if (w) w->Stop();
  };
  e.closeSockets = [r = relay](uint16_t code, const std::string& reason) {
    r->closeAll(code, reason);
  };
  e.drainSockets = [r = relay](std::chrono::milliseconds limit) { r->waitClosed(limit); };
  e.keeper = keeper;
  if (heartbeat) {
    e.leaveAs = [hb = heartbeat](const std::string& reason, const std::string& detail,
                                 std::chrono::milliseconds limit) {
      hb->leaveAs(reason, detail, limit);
    };
    e.stopReason = [] { return account::stopReason(); };
    e.signOut = [] {
      (void)account::Logout();
      account::NoteSignedOut();
    };
  }
  e.recordPath = state::RecordPath(ctx_.webPort);
  e.handover.session = ctx_.options.session;
  e.handover.mux = ctx_.mux->ID();
  if (const char* d = std::getenv("QUORVEL_START_DIR")) e.handover.startDir = d;
  e.handover.noTelemetry = telemetryOff();
  if (e.handover.mux == "none") e.handover.command = ctx_.options.command;
  return e;
}

base::Result<std::string> GateTelling::file(const watch::Gate& g) {
  std::shared_ptr<docs::Service> store;
  {
    std::lock_guard lock(mu);
    store = docs.lock();
  }
  if (!store) return base::fail("qv keeps no documents yet");
  // The folder comes with its first note: an empty "critic" among a fresh
  // home's folders says nothing of what it is for.
  if (auto s = store->options().store->EnsureCritic(); !s)
    logf("  qv doc: could not make the critic folder: " + s.error().text());
  auto [name, text] = watch::Note(g, watch::Zone::Local());
  docs::NewDoc d;
  d.title = g.title;
  d.content = std::move(text);
  d.name = std::move(name);
  // Decisions are kept together, apart from what agents and users file.
  d.folder = "critic";
  d.source = "critic";
  d.session = g.session;
  d.windowName = g.windowName;
  if (g.window) d.window = *g.window;
  if (g.paneIndex) d.pane = *g.paneIndex;
  d.paneId = g.pane;
  d.agent = g.agent;
  auto added = store->add(base::Context::WithTimeout(10s), false, std::move(d));
  if (!added) return base::fail(added.error());
  return added->meta.ID;
}

}  // namespace qv::agent
