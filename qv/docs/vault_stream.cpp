// The live side of the vault: read tokens for the page's pictures, and the
// change stream, one scan loop for every listener while anyone listens,
// each change named with the client that made it through the API.
#include <chrono>

#include "base/fs.h"
#include "base/random.h"
#include "base/record.h"
#include "base/wire/vault.h"
#include "qv/docs/catalog.h"
#include "qv/docs/service.h"
#include "qv/docs/vault_net.h"
#include "qv/stream/stream.h"

namespace qv::docs {

namespace {

using ojson = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// One comparison of the catalog's look with the last (both in path order),
// and its delivery.
void compareAndDeliver(VaultNet& vn, std::shared_ptr<const CatalogView> now) {
  std::vector<Change> batch, deletes;
  std::vector<std::shared_ptr<VaultSub>> subs;
  {
    std::lock_guard lock(vn.mu);
    if (vn.seen == now) return;
    auto client = [&](const std::string& path) {
      auto it = vn.marks.find(path);
      return it == vn.marks.end() ? std::string() : it->second;
    };
    static const Files kNone;
    const auto& was = vn.seen ? vn.seen->files : kNone;
    auto gone = [&](const Entry& e) {
      Entry g;
      g.path = e.path;
      g.folder = e.folder;
      deletes.push_back({"delete", g, client(e.path)});
    };
    // (a file both looks hold is the same entry: passed over, with the
    // chunks both share)
    Files::sideBySide(
        was, now->files, [](auto& f) -> std::string_view { return f->entry.path; },
        [&](auto* a, auto* b) {
          if (!b) {
            gone((*a)->entry);
          } else if (!a) {
            batch.push_back({"create", (*b)->entry, client((*b)->entry.path)});
          } else {
            const Entry& e = (*b)->entry;
            const Entry& old = (*a)->entry;
            if (!e.folder && (e.mtime != old.mtime || e.size != old.size))
              batch.push_back({"modify", e, client(e.path)});
          }
          return true;
        });
    vn.seen = std::move(now);
    vn.marks.clear();
    subs.assign(vn.subs.begin(), vn.subs.end());
  }
  batch.insert(batch.end(), deletes.begin(), deletes.end());
  if (batch.empty()) return;
  for (auto& sub : subs) {
    auto scoped = scopeChanges(batch, sub->rel);
    if (scoped.empty()) continue;
    ojson data = ojson::array();
    for (auto& c : scoped) data.push_back(toJSON(c));
    if (!sub->ch->push({"changes", ++vn.seq, std::move(data)})) {
      // Fallen too far behind: its queue is closed, which ends its stream.
      sub->ch->close();
      std::lock_guard lock(vn.mu);
      vn.subs.erase(sub);
    }
  }
}

// Looks at the vault every period or when woken: a look walks the vault
// only when the folder watch told of a change, so at rest it costs nothing
// but reading the watch's notices.
void scanLoop(std::stop_token stop, std::shared_ptr<VaultNet> vn, std::shared_ptr<Store> store) {
  auto next = Clock::now() + std::chrono::milliseconds(kScanEvery);
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(vn->mu);
      vn->wake.wait_until(lock, stop, next, [&] { return vn->kick; });
      if (stop.stop_requested()) return;
      vn->kick = false;
    }
    if (Clock::now() >= next) next = Clock::now() + std::chrono::milliseconds(kScanEvery);
    compareAndDeliver(*vn, store->catalog()->now());
  }
}

void joinAll(std::vector<std::unique_ptr<std::jthread>>& threads) {
  for (auto& t : threads)
    if (t && t->joinable()) t->join();
  threads.clear();
}

void subscribe(const std::shared_ptr<VaultNet>& vn, const std::shared_ptr<Store>& store,
               const std::shared_ptr<VaultSub>& sub) {
  bool start;
  {
    std::lock_guard lock(vn->mu);
    vn->subs.insert(sub);
    start = vn->loop == nullptr;
  }
  if (!start) return;
  // The baseline is taken before the lock: token checks and marks need it
  // while a large vault is walked.
  auto baseline = store->catalog()->now();
  std::vector<std::unique_ptr<std::jthread>> retired;
  {
    std::lock_guard lock(vn->mu);
    retired.swap(vn->retired);
    if (!vn->loop && !vn->subs.empty()) {
      vn->seen = std::move(baseline);
      vn->kick = false;
      vn->loop = std::make_unique<std::jthread>(
          [vn, store](std::stop_token stop) { scanLoop(stop, vn, store); });
    }
  }
  joinAll(retired);
}

void unsubscribe(const std::shared_ptr<VaultNet>& vn, const std::shared_ptr<VaultSub>& sub) {
  std::lock_guard lock(vn->mu);
  vn->subs.erase(sub);
  if (!vn->subs.empty() || !vn->loop) return;
  vn->loop->request_stop();
  vn->retired.push_back(std::move(vn->loop));
  vn->seen.reset();
}

}  // namespace

int64_t VaultLive::nowMs() const {
  if (o_.Now) return o_.Now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string VaultLive::readToken(const std::string& folder) {
  std::string token = base::random_hex(16);
  int64_t now = nowMs();
  std::lock_guard lock(vn_->mu);
  std::erase_if(vn_->tokens, [now](const auto& kv) { return kv.second.until < now; });
  vn_->tokens[token] = {.until = now + kTokenLife, .folder = folder};
  return token;
}

std::optional<std::string> VaultLive::readTokenFolder(const std::string& token) {
  if (token.empty()) return std::nullopt;
  int64_t now = nowMs();
  std::lock_guard lock(vn_->mu);
  auto it = vn_->tokens.find(token);
  if (it == vn_->tokens.end() || now >= it->second.until) return std::nullopt;
  return it->second.folder;
}

bool VaultLive::ReadTokenOK(const std::string& token) {
  return readTokenFolder(token).has_value();
}

void VaultLive::mark(const std::string& rel, const std::string& client) {
  if (client.empty()) return;
  std::lock_guard lock(vn_->mu);
  // Keyed as the scan shows the path.
  vn_->marks[shownPath(rel)] = client;
}

void VaultLive::poke() {
  {
    std::lock_guard lock(vn_->mu);
    if (!vn_->loop) return;
    vn_->kick = true;
  }
  vn_->wake.notify_all();
}

std::map<std::string, Entry> VaultLive::scanVault() const {
  std::map<std::string, Entry> out;
  if (!o_.store->catalog()) return out;
  for (auto& f : o_.store->catalog()->now()->files) out.emplace(f->entry.path, f->entry);
  return out;
}

void VaultLive::vaultStream(api::ResponseWriter& w, api::Request& r, const VaultScope& s) {
  auto sub = std::make_shared<VaultSub>();
  sub->rel = s.rel;
  sub->ch = std::make_shared<stream::Queue>(kSubBacklog);
  subscribe(vn_, o_.store, sub);
  stream::Event hello{
      "hello", 0,
      base::records::write(base::wire::VaultHello{.scope = s.rel, .every = kScanEvery})};
  std::weak_ptr<VaultNet> weak = vn_;
  stream::Serve(w, r, {.first = {std::move(hello)}, .queue = sub->ch, .stop = [weak, sub] {
                         if (auto vn = weak.lock()) unsubscribe(vn, sub);
                       }});
}

VaultLive::VaultLive(const ServiceOptions& o) : o_(o), vn_(std::make_shared<VaultNet>()) {}

VaultLive::~VaultLive() {
  std::vector<std::unique_ptr<std::jthread>> threads;
  {
    std::lock_guard lock(vn_->mu);
    if (vn_->loop) {
      vn_->loop->request_stop();
      threads.push_back(std::move(vn_->loop));
    }
    for (auto& t : vn_->retired) threads.push_back(std::move(t));
    vn_->retired.clear();
    for (auto& sub : vn_->subs) sub->ch->close();
    vn_->subs.clear();
  }
  joinAll(threads);
}

}  // namespace qv::docs
