#include "qv/tunnel/keeper.h"

#include <fmt/format.h>

#include <thread>

#include "base/clock.h"
#include "base/record.h"
#include "base/wire/tunnel.h"
#include "qv/tunnel/url.h"

template <>
struct base::records::Decl<qv::tunnel::TunnelStatus> {
  using R = qv::tunnel::TunnelStatus;
  static constexpr auto fields =
      base::wire::tunnel_status_fields<base::wire::TunnelStatusNamesOf<R>>();
};

namespace qv::tunnel {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

nlohmann::ordered_json to_json(const TunnelStatus& s) {
  return base::records::write(s);
}

std::string goDuration(std::chrono::milliseconds d) {
  int64_t ms = d.count();
  if (ms == 0) return "0s";
  std::string sign = ms < 0 ? "-" : "";
  if (ms < 0) ms = -ms;
  if (ms < 1000) return sign + std::to_string(ms) + "ms";
  int64_t h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, frac = ms % 1000;
  std::string secs = std::to_string(s);
  if (frac) {
    std::string f = fmt::format("{:03}", frac);
    while (f.back() == '0') f.pop_back();
    secs += "." + f;
  }
  if (h) return fmt::format("{}{}h{}m{}s", sign, h, m, secs);
  if (m) return fmt::format("{}{}m{}s", sign, m, secs);
  return sign + secs + "s";
}

void TunnelKeeper::set(std::shared_ptr<TunnelProc> child) {
  std::lock_guard lock(mu_);
  cur_ = std::move(child);
}

std::shared_ptr<TunnelProc> TunnelKeeper::current() const {
  std::lock_guard lock(mu_);
  return cur_;
}

TunnelStatus TunnelKeeper::status() const {
  std::lock_guard lock(mu_);
  TunnelStatus s;
  if (cur_ && cur_->alive()) {
    std::string url = cur_->URL();
    s.pid = cur_->pid;
    if (!url.empty()) {
      s.url = url;
      s.state = url == unreachable_ ? "unreachable" : "up";
    } else {
      s.state = "connecting";
    }
    return s;
  }
  s.state = "down";
  s.downSince = downSince_;
  return s;
}

void TunnelKeeper::cycle() {
  std::shared_ptr<TunnelProc> c = current();
  if (c && c->alive()) c->stop();
}

std::shared_ptr<TunnelProc> TunnelKeeper::end() {
  std::lock_guard lock(mu_);
  if (!ended_) {
    ended_ = true;
    quit_.close();
  }
  return cur_;
}

bool TunnelKeeper::ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

void TunnelKeeper::setUnreachable(const std::string& address) {
  std::lock_guard lock(mu_);
  unreachable_ = address;
}

void TunnelKeeper::run(std::shared_ptr<ExitQueue> first) {
  std::thread reach;
  if (look) reach = std::thread([this] { watchReach(); });
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } join{reach};

  auto startedAt = Clock::now();
  size_t attempt = 0;
  std::shared_ptr<ExitQueue> endq = std::move(first);
  for (;;) {
    if (endq) {
      std::optional<ExitQueue::Value> v;
      while (!(v = endq->take_for(50ms))) {
        if (quit_.closed()) return;
      }
      std::shared_ptr<TunnelProc> old;
      {
        std::lock_guard lock(mu_);
        if (ended_) return;
        old = cur_;
        downSince_ = base::now_ms();
      }
      auto up = std::chrono::round<std::chrono::seconds>(Clock::now() - startedAt);
      line(fmt::format("  cloudflared (pid {}) {} -- tunnel down after {}, restarting",
                       old ? old->pid : 0, *v ? "exited: " + **v : std::string("exited"),
                       goDuration(std::chrono::duration_cast<std::chrono::milliseconds>(up))));
      if (Clock::now() - startedAt >= healthy) attempt = 0;
      if (old) old->released();
      if (lost) lost();
    } else {
      std::lock_guard lock(mu_);
      downSince_ = base::now_ms();
    }
    for (;;) {
      auto delay = attempt < delays.size() ? delays[attempt] : steady;
      ++attempt;
      line(fmt::format("  starting cloudflared in {} (attempt {})", goDuration(delay), attempt));
      if (!sleep(delay)) {
        line("  not restarting cloudflared: the agent is stopping");
        return;
      }
      std::string program = binary ? binary() : std::string();
      if (program.empty()) {
        line("  could not restart cloudflared: none to run");
        continue;
      }
      std::unique_lock lock(mu_);
      if (ended_) {
        lock.unlock();
        line("  not restarting cloudflared: the agent is stopping");
        return;
      }
      // Under the lock: `end` cannot come between the check and the new
      // child becoming current.
      auto s = start ? start(program) : base::Result<Started>(base::fail("no way to start it"));
      if (!s) {
        lock.unlock();
        line("  could not restart cloudflared: " + s.error().text());
        continue;
      }
      cur_ = s->proc;
      downSince_ = 0;
      lock.unlock();
      line(fmt::format("  cloudflared restarted (pid {})", s->proc->pid));
      startedAt = Clock::now();
      endq = s->end;
      break;
    }
  }
}

void TunnelKeeper::watchReach() {
  constexpr int kReplaceAtMost = 3;
  int replaced = 0;
  bool gaveUp = false;
  std::string observed;
  int fails = 0;
  bool marked = false;
  const Signal never;
  for (;;) {
    if (quit_.wait_for(reachEvery)) return;
    auto c = current();
    if (!c || !c->alive()) continue;
    std::string address = c->URL();
    if (!quickTunnel(address)) continue;
    if (address != observed) {
      observed = address;
      fails = 0;
      marked = false;
    }
    Verdict v = look(never, address);
    if (current() != c || v.verdict == Reach::cannotTell) continue;
    if (v.verdict == Reach::answers) {
      setUnreachable("");
      if (marked) {
        line(fmt::format("  tunnel {} answers again -- advertising it", address));
        if (found) found(address);
      }
      replaced = 0;
      gaveUp = false;
      fails = 0;
      marked = false;
      continue;
    }
    if (++fails < 3 || marked) continue;
    setUnreachable(address);
    if (lost) lost();
    if (replaced >= kReplaceAtMost) {
      if (!gaveUp) {
        line(fmt::format(
            "  tunnel {} does not answer from outside ({}), nor did the {} before it -- not "
            "advertising it and not starting another; qv restart to try again",
            address, v.reason, replaced));
        gaveUp = true;
      }
      marked = true;
      continue;
    }
    ++replaced;
    line(fmt::format(
        "  tunnel {} does not answer from outside ({}) -- starting a new one ({} of {})", address,
        v.reason, replaced, kReplaceAtMost));
    c->stop();
    auto deadline = Clock::now() + stopWait;
    while (!c->done->wait_for(50ms)) {
      if (quit_.closed()) return;
      if (Clock::now() >= deadline) {
        line(fmt::format("  cloudflared (pid {}) did not stop -- killing it", c->pid));
        c->stop();
        break;
      }
    }
    marked = true;
  }
}

}  // namespace qv::tunnel
