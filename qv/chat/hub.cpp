// The chat stream hub: one per conversation being streamed, ticked every
// 50 ms by the service's one ticker while it has clients, and at once when
// its transcript's folder changes.
#include "qv/chat/hub.h"

#include <sys/stat.h>

#include <set>
#include <thread>

#include "base/fs.h"
#include "base/record.h"
#include "base/wire/chat.h"
#include "qv/chat/clip.h"
#include "qv/chat/tail.h"
#include "qv/chat/wire.h"
#include "qv/stream/stream.h"

namespace qv::chat {

namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxSent = 4096;
constexpr size_t kPerEvent = 40;
constexpr auto kReconcile = 1s;
constexpr auto kSettled = 40ms;
constexpr auto kBurst = 250ms;

std::optional<int64_t> sizeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace

bool Hub::queueLocked(Listener& l, const std::string& name, const json& data) {
  return l.ch->push({name, ++seq_, data});
}

void Hub::broadcastLocked(const std::string& name, const json& data) {
  std::erase_if(subs, [&](const std::shared_ptr<Listener>& l) {
    if (queueLocked(*l, name, data)) return false;
    l->ch->close();  // fell 256 events behind: its client comes back for a snapshot
    return true;
  });
}

bool Hub::noteSentLocked(const std::string& id) {
  if (sent_.contains(id)) return true;
  sent_.insert(id);
  sentOrder_.push_back(id);
  if (sentOrder_.size() > kMaxSent) {
    sent_.erase(sentOrder_.front());
    sentOrder_.pop_front();
  }
  return false;
}

void Hub::openLocked() {
  res_ = s_->resolveRef(pane_, sub_);
  fol_.reset();
  dec_.reset();
  pending_ = false;
  sent_.clear();
  sentOrder_.clear();
  lastReconcile_ = Clock::now();
  if (res_.path.empty()) return;
  auto t = readTail(res_.path, res_.agent, -1, 0, 1);
  if (t) {
    if (auto f = NewFollower(res_.path, t->endOffset)) {
      fol_ = std::move(*f);
      dec_ = std::move(t->dec);
      // The follower starts at the tail's end: whatever was written since
      // the tail was read shows as growth on the next tick.
      lastSize_ = t->endOffset;
      return;
    }
  }
  res_.unavailable = "no-transcript";
  res_.path.clear();
}

void Hub::snapshotLocked(Listener& l) {
  const int64_t end = fol_ ? fol_->Offset() : -1;
  Windowed w = s_->window(pane_, sub_, end, 0, l.tail, res_);
  if (w.err) w.snap.Unavailable = "no-transcript";
  for (const auto& m : w.snap.Messages) noteSentLocked(m.ID);
  if (!queueLocked(l, "snapshot", json(w.snap))) l.ch->close();
}

void Hub::resetLocked(const std::string& reason) {
  broadcastLocked("reset", base::records::write(base::wire::ChatReason{reason}));
  openLocked();
  for (auto& l : subs) snapshotLocked(*l);
  std::erase_if(subs, [](const std::shared_ptr<Listener>& l) { return l->ch->Closed(); });
}

void Hub::tickLocked(Clock::time_point now) {
  if (now - lastReconcile_ >= kReconcile) {
    lastReconcile_ = now;
    Resolved fresh = s_->resolveRef(pane_, sub_);
    if (fresh.key() != res_.key()) {
      if (!res_.path.empty()) {
        resetLocked(fresh.path.empty() ? fresh.unavailable : "switched");
      } else {
        openLocked();
        for (auto& l : subs) snapshotLocked(*l);
        std::erase_if(subs, [](const std::shared_ptr<Listener>& l) { return l->ch->Closed(); });
      }
      return;
    }
    if (fol_) {
      switch (fol_->Verify()) {
        case verifyReplaced:
          return resetLocked("rewritten");
        case verifyGone:
          return resetLocked("no-transcript");
        default:
          break;
      }
    }
  }
  if (!fol_) return;
  auto size = sizeOf(res_.path);
  if (!size) return;
  bool afterQuiet = false;
  if (*size != lastSize_) {
    if (*size < lastSize_ || *size < fol_->Offset()) return resetLocked("rewritten");
    if (!pending_) {
      pending_ = true;
      firstGrow_ = now;
      // The first growth after a quiet spell is read at once: a single line
      // needs no wait, and a line still being written stays for the burst.
      afterQuiet = now - lastGrw_ >= kSettled;
    }
    lastSize_ = *size;
    lastGrw_ = now;
  }
  if (pending_ && (afterQuiet || now - lastGrw_ >= kSettled || now - firstGrow_ >= kBurst))
    drainLocked();
}

const std::string& Hub::followedLocked() const {
  static const std::string none;
  return fol_ ? res_.path : none;
}

void Hub::sendBatchLocked(const std::string& name, std::vector<Message>& batch) {
  for (size_t i = 0; i < batch.size(); i += kPerEvent) {
    base::wire::ChatMsgsOf<Message> part;
    for (size_t k = i; k < std::min(batch.size(), i + kPerEvent); ++k)
      part.messages.push_back(batch[k]);
    broadcastLocked(name, base::records::write(part));
  }
  batch.clear();
}

void Hub::drainLocked() {
  std::vector<Line> lines;
  auto read = fol_->Read(lines);
  if (!read && read.error().is(base::ErrorKind::Replaced)) return resetLocked("rewritten");
  if (!read && lines.empty()) {
    // Nothing was read: the burst stays pending and is read again on the
    // next tick, so the end of a turn is never left unsent.
    return;
  }
  pending_ = false;
  std::vector<Message> appended, replaced;
  for (const auto& line : lines) {
    Decoded d = dec_->decode(line.Data, line.Off);
    for (const auto& m : d.messages) {
      Message c = Clip(m, kToolLimit, kTextLimit);
      if (noteSentLocked(c.ID)) {
        sendBatchLocked("append", appended);
        replaced.push_back(std::move(c));
      } else {
        sendBatchLocked("replace", replaced);
        appended.push_back(std::move(c));
      }
    }
    if (d.turn) {
      sendBatchLocked("append", appended);
      sendBatchLocked("replace", replaced);
      broadcastLocked("turn", json(*d.turn));
    }
  }
  sendBatchLocked("append", appended);
  sendBatchLocked("replace", replaced);
  // A read that stopped on an error part way keeps what is left pending.
  if (!read) pending_ = true;
}

std::pair<std::shared_ptr<stream::Queue>, std::function<void()>> Service::Listen(
    const std::string& pane, const std::string& sub, int tail) {
  auto l = std::make_shared<Listener>();
  l->ch = std::make_shared<stream::Queue>(256);
  l->tail = tail;
  const std::string key = pane + "/" + sub;
  std::shared_ptr<Hub> h;
  {
    std::lock_guard lock(mu_);
    auto it = hubs_.find(key);
    const bool made = it == hubs_.end();
    if (made) it = hubs_.emplace(key, std::make_shared<Hub>(this, pane, sub)).first;
    h = it->second;
    std::lock_guard hl(h->mu);
    if (made) h->openLocked();
    h->subs.push_back(l);
    h->snapshotLocked(*l);
  }
  tick_.notify_all();
  std::weak_ptr<Hub> weak = h;
  auto cancel = [this, weak, l, key] {
    auto hb = weak.lock();
    if (!hb) return;
    std::lock_guard lock(mu_);
    std::lock_guard hl(hb->mu);
    auto at = std::find(hb->subs.begin(), hb->subs.end(), l);
    if (at != hb->subs.end()) {
      hb->subs.erase(at);
      l->ch->close();
    }
    if (hb->subs.empty()) {
      auto it = hubs_.find(key);
      if (it != hubs_.end() && it->second == hb) hubs_.erase(it);
    }
  };
  return {l->ch, cancel};
}

size_t Service::Hubs() {
  std::lock_guard lock(mu_);
  return hubs_.size();
}

void Service::ticker(std::stop_token stop) {
  std::unique_lock lock(mu_);
  auto lastWoken = Hub::Clock::time_point{};
  while (!stop.stop_requested()) {
    // Idle while no conversation is streamed; then a tick every 50 ms, and
    // one as soon as a followed transcript's folder changes, at most every
    // 5 ms, so that a folder written without pause costs little.
    if (!tick_.wait(lock, stop, [this] { return !hubs_.empty(); })) return;
    lock.unlock();
    if (changes_.Wait(50ms)) {
      const auto now = Hub::Clock::now();
      if (now - lastWoken < 5ms) std::this_thread::sleep_for(lastWoken + 5ms - now);
      lastWoken = Hub::Clock::now();
    }
    lock.lock();
    if (stop.stop_requested()) return;
    std::vector<std::shared_ptr<Hub>> live;
    std::set<std::string> dirs;
    for (auto it = hubs_.begin(); it != hubs_.end();) {
      std::lock_guard hl(it->second->mu);
      if (it->second->subs.empty()) {
        it = hubs_.erase(it);
      } else {
        live.push_back(it->second);
        if (const auto& p = it->second->followedLocked(); !p.empty()) dirs.insert(base::dirname(p));
        ++it;
      }
    }
    lock.unlock();
    changes_.Watch(dirs);
    // Each tick holds only its hub's lock: file reads and decoding never
    // hold up other conversations' joins.
    for (auto& h : live) {
      std::lock_guard hl(h->mu);
      if (!h->subs.empty()) h->tickLocked(Hub::Clock::now());
    }
    lock.lock();
  }
}

void Service::streamRoute(api::ResponseWriter& w, api::Request& r, const std::string& pane,
                          const std::string& sub, int tail) {
  auto [queue, cancel] = Listen(pane, sub, tail);
  stream::Serve(w, r, {.first = {}, .queue = queue, .stop = cancel});
}

Service::Service(Options o) : o_(std::move(o)) {
  ticker_ = std::jthread([this](std::stop_token st) { ticker(st); });
}

Service::~Service() {
  ticker_.request_stop();
  changes_.Interrupt();
  tick_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  std::lock_guard lock(mu_);
  for (auto& [key, h] : hubs_) {
    std::lock_guard hl(h->mu);
    for (auto& l : h->subs) l->ch->close();
  }
}

}  // namespace qv::chat
