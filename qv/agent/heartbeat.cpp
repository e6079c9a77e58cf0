#include "qv/agent/heartbeat.h"

#include <cctype>
#include <cstdio>

#include "base/clock.h"
#include "base/fs.h"
#include "qv/account/account.h"
#include "qv/account/auth.h"
#include "qv/agent/window_summary.h"

namespace qv::agent {

namespace {

using Clock = std::chrono::steady_clock;

bool validName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  return true;
}

// The watcher's summary of a session as the heartbeat sends it: without its name.
nlohmann::json summaryJSON(const watch::SessionSummary& s) {
  nlohmann::ordered_json j = s;
  j.erase("name");
  return nlohmann::json(j);
}

}  // namespace

HeartbeatSyncer::HeartbeatSyncer(Lister l, const base::WaitClock& clock)
    : list(std::move(l)), wakeCv_(wakeMu_, clock), signedIn_([]() -> std::optional<std::string> {
        auto a = account::Read();
        if (!a) return std::nullopt;
        return a->subject;
      }) {}

HeartbeatSyncer::~HeartbeatSyncer() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks)
    if (t.thread.joinable()) t.thread.join();
}

void HeartbeatSyncer::line(const std::string& text) const {
  if (logf) {
    logf(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  }
}

void HeartbeatSyncer::wake(bool& flag) {
  {
    std::lock_guard lock(wakeMu_);
    flag = true;
  }
  wakeCv_.notify_all();
}

void HeartbeatSyncer::Found(const std::string& address) {
  {
    std::lock_guard lock(umu_);
    url_ = address;
    last_ = address;
    offline_ = false;
    ++gen_;
  }
  wake(urls_);
}

void HeartbeatSyncer::Resumed(int64_t from, int64_t to) {
  {
    std::lock_guard lock(rmu_);
    resumed_ = account::Resumed{from, to};
  }
  wake(poke_);
}

void HeartbeatSyncer::Poke() {
  wake(poke_);
}

std::string HeartbeatSyncer::current() {
  std::lock_guard lock(umu_);
  return url_;
}

std::optional<HeartbeatSyncer::Target> HeartbeatSyncer::target() {
  std::lock_guard lock(umu_);
  if (!url_.empty()) return Target{url_, false};
  if (offline_ && !last_.empty()) return Target{last_, true};
  return std::nullopt;
}

bool HeartbeatSyncer::stale(const std::string& address, bool offline) {
  std::lock_guard lock(umu_);
  if (offline) return !(offline_ && last_ == address);
  if (offline_) return true;
  if (url_.empty()) return false;
  return url_ != address;
}

void HeartbeatSyncer::run(std::stop_token stop) {
  std::unique_lock lock(wakeMu_);
  // No beat before the first address.
  while (!stop.stop_requested()) {
    urls_ = false;
    lock.unlock();
    bool known = !current().empty();
    lock.lock();
    if (known) break;
    wakeCv_.wait(lock, stop, [&] { return urls_; });
  }
  const base::WaitClock& clock = wakeCv_.clock();
  auto nextTick = clock.now() + every;
  while (!stop.stop_requested()) {
    lock.unlock();
    if (auto t = target()) beat(t->address, t->offline);
    lock.lock();
    wakeCv_.wait_until(lock, stop, nextTick, [&] { return urls_ || poke_; });
    if (clock.now() >= nextTick) nextTick = clock.now() + every;
    if (urls_) {
      // A new address is told at once.
      urls_ = poke_ = false;
      continue;
    }
    if (poke_) {
      // A burst of pokes gives one beat, a second after the first.
      poke_ = false;
      wakeCv_.wait_for(lock, stop, settle, [] { return false; });
      poke_ = false;
    }
  }
}

std::string HeartbeatSyncer::muxVersionOnce() {
  std::lock_guard lock(versionMu_);
  if (!muxVersion_) muxVersion_ = muxVersion ? muxVersion() : std::string();
  return *muxVersion_;
}

std::vector<account::Session> HeartbeatSyncer::sessions(const base::Context& ctx) {
  std::vector<mux::SessionInfo> listed = list ? list(ctx) : std::vector<mux::SessionInfo>{};
  std::map<std::string, std::string> byPane;
  mux::AgentLookup agentOf;
  if (paneAgents) {
    byPane = paneAgents();
    agentOf = [&byPane](const std::string& pane) {
      auto it = byPane.find(pane);
      return it == byPane.end() ? std::string() : it->second;
    };
    mux::AgentSessionIcons(listed, agentOf);
  }
  std::vector<mux::SessionInfo> kept;
  for (auto& s : listed)
    if (validName(s.name)) kept.push_back(std::move(s));

  std::vector<HeartbeatSession> summary;
  for (const auto& s : kept)
    summary.push_back({s.name, s.windows, s.attached, 0, s.icon, s.command});
  if (windows) {
    std::vector<watch::Pane> watched = panes ? panes() : std::vector<watch::Pane>{};
    mux::WindowsBySession byName = windows(ctx, kept);
    if (agentOf)
      for (auto& [name, list] : byName) mux::AgentIcons(list, agentOf);
    windowLists(summary, byName, watched);
  }

  std::map<std::string, watch::SessionSummary> summaries =
      agents ? agents() : std::map<std::string, watch::SessionSummary>{};
  std::vector<account::Session> out;
  for (const auto& s : summary) {
    account::Session a{s.name, s.windows, s.attached, {}, s.icon, s.command, {}};
    if (auto it = summaries.find(s.name); it != summaries.end()) a.agents = summaryJSON(it->second);
    if (s.windowList) a.windowList = *s.windowList;
    out.push_back(std::move(a));
  }
  return out;
}

void HeartbeatSyncer::beatOnce() {
  if (auto t = target()) beat(t->address, t->offline);
}

void HeartbeatSyncer::beat(const std::string& address, bool offline) {
  std::lock_guard lock(mu_);
  beatLocked(address, offline);
}

void HeartbeatSyncer::beatLocked(const std::string& address, bool offline) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(cmu_);
    cancel_ = flag;
  }
  struct Clear {
    HeartbeatSyncer* s;
    ~Clear() {
      std::lock_guard lock(s->cmu_);
      s->cancel_.reset();
    }
  } clear{this};
  base::Context ctx{Clock::now() + std::chrono::seconds(10), flag};

  auto signedIn = account::Read();
  if (stopped_ || stale(address, offline) || !signedIn) return;

  account::HeartbeatInput in;
  in.url = address;
  in.sessions = sessions(ctx);
  in.tunnel = offline ? "down" : "ok";
  in.mux = mux ? mux() : std::string();
  in.version = version;
  in.muxName = muxName;
  in.muxVersion = muxVersionOnce();
  std::optional<account::Resumed> resumed;
  {
    std::lock_guard lock(rmu_);
    resumed = resumed_;
  }
  in.resumed = resumed;
  if (health) in.health = health();
  if (metrics) in.metrics = metrics();
  if (usage) in.usage = usage();

  auto [report, status] = account::Heartbeat(ctx, in);
  if (!status && status.error().is(base::ErrorKind::Revoked)) {
    stopped_ = true;
    std::call_once(revokedOnce_, [&] {
      if (onRevoked) onRevoked();
    });
    return;
  }
  bool ok = static_cast<bool>(status);
  if (ok && resumed) {
    std::lock_guard lock(rmu_);
    if (resumed_ && resumed_->from == resumed->from && resumed_->to == resumed->to)
      resumed_.reset();
  }
  if (ok && !report.Slug.empty()) {
    auto now = account::Read();
    if (now && !now->subject.empty() && now->subject == signedIn->subject) {
      std::lock_guard lock(amu_);
      announced_ = report;
      announcedBy_ = now->subject;
    }
  }
  if (stopped_) {
    synced_ = true;
    return;
  }
  if (stale(address, offline)) {
    synced_ = true;
    online_ = true;
    return;
  }
  if (ok) {
    if (state_ != "ok") {
      line("  sessions listed at " + account::Control() + " as " + report.Name);
      state_ = "ok";
    }
  } else if (state_ != "failing") {
    line("  could not list sessions at " + account::Control() + ": " + status.error().text());
    state_ = "failing";
  }
  if (ok) {
    synced_ = true;
    if (!offline) online_ = true;
  }
}

void HeartbeatSyncer::runFor(std::function<void()> work, Clock::time_point deadline) {
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(tasksMu_);
    // Tasks that have ended are joined here, so that a share whose tunnel
    // comes and goes keeps no ended threads.
    std::erase_if(tasks_, [](Task& t) {
      if (!t.done->load()) return false;
      t.thread.join();
      return true;
    });
    tasks_.push_back({std::thread([work = std::move(work), done, finished] {
                        work();
                        {
                          std::lock_guard l(done->mu);
                          done->done = true;
                        }
                        done->cv.notify_all();
                        *finished = true;
                      }),
                      finished});
  }
  std::unique_lock lock(done->mu);
  done->cv.wait_until(lock, deadline, [&] { return done->done; });
}

void HeartbeatSyncer::lost() {
  auto deadline = Clock::now() + budget;
  int64_t gen;
  {
    std::lock_guard lock(umu_);
    url_.clear();
    offline_ = true;
    gen = gen_;
  }
  {
    std::lock_guard lock(cmu_);
    if (cancel_) *cancel_ = true;
  }
  runFor(
      [this, gen] {
        std::string last;
        {
          std::lock_guard lock(mu_);
          {
            std::lock_guard u(umu_);
            last = last_;
            if (!online_ || gen_ != gen || stopped_) return;
          }
          online_ = false;
        }
        beat(last, true);
      },
      deadline);
}

void HeartbeatSyncer::leaveAs(const std::string& reason, const std::string& detail,
                              std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  stopped_ = true;
  {
    std::lock_guard lock(cmu_);
    if (cancel_) *cancel_ = true;
  }
  runFor(
      [this, reason, detail, deadline] {
        std::lock_guard lock(mu_);
        if (!synced_ || left_) return;
        left_ = true;
        std::string slug;
        {
          std::lock_guard a(amu_);
          slug = announced_.Slug;
        }
        base::Context ctx{deadline, nullptr};
        auto said = account::Goodbye(ctx, slug, reason, detail);
        if (!said && said.error().is(base::ErrorKind::NotFound)) (void)account::Leave(ctx);
      },
      deadline);
}

std::pair<std::string, std::string> HeartbeatSyncer::Identity() {
  account::Report announced;
  std::string by;
  {
    std::lock_guard lock(amu_);
    announced = announced_;
    by = announcedBy_;
  }
  std::string name = announced.Name.empty() ? account::MachineName() : announced.Name;
  auto signedIn = signedIn_.Get({base::dirname(account::File())});
  std::string slug = *signedIn && !by.empty() && **signedIn == by ? announced.Slug : std::string();
  return {name, slug};
}

}  // namespace qv::agent
