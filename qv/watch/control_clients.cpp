// The watch loop's clients: when a session gets one, how a client's start
// waits for the others on their way out, and how they are stopped.
#include "qv/watch/control_clients.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "qv/mux/exec.h"
#include "qv/mux/mux.h"
#include "qv/mux/read_cache.h"
#include "qv/watch/pane_state.h"

namespace qv::watch {

using namespace std::chrono_literals;

namespace {

// A session gets a control-mode client once it has been listed for this
// long (or was there at the loop's first listing): sessions made and killed
// in quick succession start no client, and every start is a moment in which
// a notice from tmux could meet a client that is still starting.
constexpr auto kSettle = 1s;
// How long a start waits for our other clients that are on their way out.
constexpr auto kEndingWait = 2s;

}  // namespace

ControlAsk::ControlAsk(std::string lines)
    : lines_(std::move(lines)),
      blocks_(std::max<size_t>(
          1, static_cast<size_t>(std::count(lines_.begin(), lines_.end(), '\n')))) {}

void ControlAsk::Answer(std::optional<mux::Output> out) {
  {
    std::lock_guard l(mu_);
    if (done_) return;
    if (out && !out->ok && !refused_) refused_ = out;
    if (out && ++answered_ < blocks_) return;
    done_ = true;
    out_ = refused_ && out ? std::move(refused_) : std::move(out);
  }
  cv_.notify_all();
}

std::optional<mux::Output> ControlAsk::Wait(const mux::Context& ctx) {
  std::unique_lock l(mu_);
  // A cancellation is looked at every 100 ms.
  while (!done_ && !ctx.done())
    cv_.wait_until(l, std::min(ctx.deadline, std::chrono::steady_clock::now() + 100ms));
  return done_ ? out_ : std::nullopt;
}

ControlAsks::ControlAsks() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ControlAsks::~ControlAsks() {
  Close();
  if (fd_ >= 0) ::close(fd_);
}

bool ControlAsks::Push(std::shared_ptr<ControlAsk> ask) {
  {
    std::lock_guard l(mu_);
    if (closed_ || fd_ < 0) return false;
    queue_.push_back(std::move(ask));
  }
  uint64_t one = 1;
  return ::write(fd_, &one, sizeof one) == sizeof one;
}

std::vector<std::shared_ptr<ControlAsk>> ControlAsks::Take() {
  uint64_t n = 0;
  (void)!::read(fd_, &n, sizeof n);
  std::lock_guard l(mu_);
  return std::exchange(queue_, {});
}

void ControlAsks::Close() {
  std::vector<std::shared_ptr<ControlAsk>> left;
  {
    std::lock_guard l(mu_);
    closed_ = true;
    left = std::exchange(queue_, {});
  }
  for (auto& a : left) a->Answer(std::nullopt);
}

ControlClient::ControlClient(ControlClients& owner, std::string session,
                             std::function<void()> startEnded)
    : owner_(owner),
      session_(std::move(session)),
      startEnded_(std::move(startEnded)),
      task_([this](std::stop_token st) { run(st); }) {}

ControlClient::~ControlClient() {
  Stop();
  if (task_.joinable()) task_.join();
}

void ControlClient::Stop() {
  stopping_ = true;
  task_.request_stop();
}

bool ControlClient::Attached() const {
  if (!running_ || stopping_ || done_) return false;
  std::lock_guard l(idMu_);
  return !sessionID_.empty();
}

bool ControlClient::Ending(const std::set<std::string>& ids) const {
  if (!running_) return false;
  if (stopping_) return true;
  std::lock_guard l(idMu_);
  return sessionID_.empty() || !ids.count(sessionID_);
}

void ControlClient::run(std::stop_token st) {
  // Told once, when the client is attached, or at its end.
  std::once_flag ended;
  auto startOver = [&] {
    if (startEnded_) std::call_once(ended, startEnded_);
  };
  const auto t0 = std::chrono::steady_clock::now();
  mux::ControlGate::Pass pass;
  for (;;) {
    pass = mux::ControlGate::Shared().Start(st);
    const uint64_t seen = owner_.changes();
    if (!pass || owner_.othersSettled(this) || std::chrono::steady_clock::now() - t0 >= kEndingWait)
      break;
    pass.Release();
    // Until another client ends or is attached; tmux's sessions are asked
    // again at least every 50 ms.
    owner_.waitChange(st, seen, 50ms);
  }
  if (pass) {
    running_ = true;
    ControlStart start{std::move(pass), [this, &startOver](const std::string& id) {
                         {
                           std::lock_guard l(idMu_);
                           sessionID_ = id;
                         }
                         owner_.noteChange();
                         startOver();
                       }};
    if (owner_.config_.tags) start.hooked = [this](bool on) { hooked_ = on; };
    start.asks = asks_;
    const auto& c = owner_.config_;
    if (!RunControl(st, c.bin, c.server, session_, c.sink, std::move(start)))
      owner_.noControlMode();
    running_ = false;
    asks_->Close();
    // What the clients hear no longer covers the server (it may have ended,
    // and another started in its place): no listing is kept until the loop
    // finds every session followed again.
    mux::ReadCache::Shared().Follow(c.server, false);
    owner_.noteChange();
  }
  startOver();
  // A client that ended at once is not started again at the next listing.
  if (std::chrono::steady_clock::now() - t0 < 2s) sleepFor(st, 2s);
  done_ = true;
}

ControlClients::ControlClients(Config config)
    : config_(std::move(config)), controlOn_(!config_.bin.empty()) {
  desk_->owner = this;
}

mux::ControlReads::Asker ControlClients::Asker() {
  return [desk = desk_](const std::string& line,
                        const mux::Context& ctx) -> std::optional<mux::Output> {
    auto a = std::make_shared<ControlAsk>(line);
    {
      // Only while it is queued: a client that ends answers what it holds.
      std::lock_guard l(desk->mu);
      if (!desk->owner || !desk->owner->queue(a)) return std::nullopt;
    }
    return a->Wait(ctx);
  };
}

bool ControlClients::queue(const std::shared_ptr<ControlAsk>& ask) {
  std::lock_guard l(mu_);
  return controlOn_ && std::any_of(clients_.begin(), clients_.end(),
                                   [&](const auto& c) { return c.second->Queue(ask); });
}

ControlClients::~ControlClients() {
  Stop();
}

void ControlClients::firstDone() {
  if (--firstLeft_ == 0 && config_.firstStarted) config_.firstStarted();
}

void ControlClients::FirstLaunched() {
  firstDone();
}

void ControlClients::noControlMode() {
  std::call_once(warned_, [] {
    std::fputs(
        "  agent watch: this tmux has no control-mode -f ignore-size (tmux 3.2+); "
        "reading screens only\n",
        stderr);
  });
  std::lock_guard l(mu_);
  controlOn_ = false;
}

uint64_t ControlClients::changes() {
  std::lock_guard l(mu_);
  return changes_;
}

void ControlClients::noteChange() {
  {
    std::lock_guard l(mu_);
    ++changes_;
  }
  changed_.notify_all();
}

void ControlClients::waitChange(std::stop_token st, uint64_t seen,
                                std::chrono::milliseconds limit) {
  std::unique_lock l(mu_);
  changed_.wait_for(l, st, limit, [&] { return changes_ != seen; });
}

bool ControlClients::othersSettled(const ControlClient* self) {
  mux::Context ctx = mux::Context::WithTimeout(3s);
  ctx.cancelled = config_.cancelled;
  std::set<std::string> ids;
  if (auto listing = config_.tmux->Run(ctx, {"list-sessions", "-F", "#{session_id}"}))
    for (const auto& l : mux::lines(*listing)) ids.insert(mux::trim(l));
  auto ending = [&](const ControlClient& c) { return &c != self && c.Ending(ids); };
  std::lock_guard l(mu_);
  for (const auto& [s, c] : clients_)
    if (ending(*c)) return false;
  for (const auto& c : stopping_)
    if (ending(*c)) return false;
  return true;
}

void ControlClients::Keep(const std::vector<std::string>& targets) {
  auto now = std::chrono::steady_clock::now();
  std::map<std::string, std::chrono::steady_clock::time_point> since;
  for (const auto& s : targets) {
    auto it = listedSince_.find(s);
    since[s] = it != listedSince_.end() ? it->second : firstListing_ ? now - kSettle : now;
  }
  listedSince_ = std::move(since);
  const bool first = firstListing_;
  firstListing_ = false;

  std::vector<std::unique_ptr<ControlClient>> finished;
  {
    std::lock_guard l(mu_);
    if (!controlOn_) return;
    std::set<std::string> wanted(targets.begin(), targets.end());
    for (const auto& s : targets) {
      auto it = clients_.find(s);
      if (it != clients_.end() && !it->second->Done()) continue;
      if (now - listedSince_[s] < kSettle) continue;
      if (it != clients_.end()) {
        stopping_.push_back(std::move(it->second));
        clients_.erase(it);
      }
      std::function<void()> startEnded;
      if (first) {
        ++firstLeft_;
        startEnded = [this] { firstDone(); };
      }
      clients_.emplace(s, std::make_unique<ControlClient>(*this, s, std::move(startEnded)));
    }
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (wanted.count(it->first)) {
        ++it;
        continue;
      }
      it->second->Stop();
      stopping_.push_back(std::move(it->second));
      it = clients_.erase(it);
    }
    for (auto it = stopping_.begin(); it != stopping_.end();) {
      if ((*it)->Done()) {
        finished.push_back(std::move(*it));
        it = stopping_.erase(it);
      } else {
        ++it;
      }
    }
  }
  finished.clear();  // joins the finished, outside the lock
}

bool ControlClients::every(bool (ControlClient::*is)() const) {
  std::lock_guard l(mu_);
  if (!controlOn_ || listedSince_.empty()) return false;
  for (const auto& s : listedSince_) {
    auto it = clients_.find(s.first);
    if (it == clients_.end() || !(*it->second.*is)()) return false;
  }
  return true;
}

bool ControlClients::Followed() {
  return every(&ControlClient::Attached);
}

bool ControlClients::Hooked() {
  return config_.tags && every(&ControlClient::Hooked);
}

void ControlClients::Stop() {
  {
    std::lock_guard l(desk_->mu);
    desk_->owner = nullptr;
  }
  std::map<std::string, std::unique_ptr<ControlClient>> all;
  std::vector<std::unique_ptr<ControlClient>> rest;
  {
    std::lock_guard l(mu_);
    for (auto& [s, c] : clients_) c->Stop();
    for (auto& c : stopping_) c->Stop();
    all = std::move(clients_);
    rest = std::move(stopping_);
  }
  all.clear();  // joins, outside the lock that a client may take
  rest.clear();
}

}  // namespace qv::watch
