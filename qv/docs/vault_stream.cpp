// The live side of the vault: read tokens for the page's pictures, and the
// change stream, one scan loop for every listener while anyone listens,
// each change named with the client that made it through the API.
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>

#include "base/fs.h"
#include "base/random.h"
#include "base/record.h"
#include "base/wire/vault.h"
#include "qv/docs/service.h"
#include "qv/docs/vault_net.h"
#include "qv/stream/stream.h"

namespace qv::docs {

namespace {

using ojson = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

void scanInto(const std::string& dir, const std::string& prefix,
              std::map<std::string, Entry>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  for (auto& n : names) {
    std::string abs = base::join(dir, n);
    std::string rel = prefix.empty() ? shownName(n) : prefix + "/" + shownName(n);
    mode_t mode = 0;
    auto e = entryAt(abs, rel, &mode);
    if (!e || S_ISLNK(mode)) continue;
    if (e->folder && n == ".qv") continue;
    bool folder = e->folder;
    out.emplace(rel, std::move(*e));
    if (folder) scanInto(abs, rel, out);
  }
}

std::map<std::string, Entry> scanDir(const std::string& vault) {
  std::map<std::string, Entry> out;
  scanInto(vault, "", out);
  return out;
}

// One comparison of a scan with the last, and its delivery.
void compareAndDeliver(VaultNet& vn, std::map<std::string, Entry> now) {
  std::vector<Change> batch, deletes;
  std::vector<std::shared_ptr<VaultSub>> subs;
  {
    std::lock_guard lock(vn.mu);
    auto client = [&](const std::string& path) {
      auto it = vn.marks.find(path);
      return it == vn.marks.end() ? std::string() : it->second;
    };
    for (auto& [path, e] : now) {
      auto old = vn.seen.find(path);
      if (old == vn.seen.end())
        batch.push_back({"create", e, client(path)});
      else if (!e.folder && (e.mtime != old->second.mtime || e.size != old->second.size))
        batch.push_back({"modify", e, client(path)});
    }
    for (auto& [path, e] : vn.seen)
      if (!now.contains(path)) {
        Entry gone;
        gone.path = path;
        gone.folder = e.folder;
        deletes.push_back({"delete", gone, client(path)});
      }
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

void scanLoop(std::stop_token stop, std::shared_ptr<VaultNet> vn, std::string vault) {
  auto next = Clock::now() + std::chrono::milliseconds(kScanEvery);
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(vn->mu);
      vn->wake.wait_until(lock, stop, next, [&] { return vn->kick; });
      if (stop.stop_requested()) return;
      vn->kick = false;
    }
    if (Clock::now() >= next) next = Clock::now() + std::chrono::milliseconds(kScanEvery);
    compareAndDeliver(*vn, scanDir(vault));
  }
}

void joinAll(std::vector<std::unique_ptr<std::jthread>>& threads) {
  for (auto& t : threads)
    if (t && t->joinable()) t->join();
  threads.clear();
}

void subscribe(const std::shared_ptr<VaultNet>& vn, const std::string& vault,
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
  auto baseline = scanDir(vault);
  std::vector<std::unique_ptr<std::jthread>> retired;
  {
    std::lock_guard lock(vn->mu);
    retired.swap(vn->retired);
    if (!vn->loop && !vn->subs.empty()) {
      vn->seen = std::move(baseline);
      vn->kick = false;
      vn->loop = std::make_unique<std::jthread>(
          [vn, vault](std::stop_token stop) { scanLoop(stop, vn, vault); });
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
  vn->seen.clear();
}

}  // namespace

int64_t VaultLive::nowMs() const {
  if (o_.Now) return o_.Now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string VaultLive::readToken() {
  std::string token = base::random_hex(16);
  int64_t now = nowMs();
  std::lock_guard lock(vn_->mu);
  std::erase_if(vn_->tokens, [now](const auto& kv) { return kv.second < now; });
  vn_->tokens[token] = now + kTokenLife;
  return token;
}

bool VaultLive::ReadTokenOK(const std::string& token) {
  if (token.empty()) return false;
  int64_t now = nowMs();
  std::lock_guard lock(vn_->mu);
  auto it = vn_->tokens.find(token);
  return it != vn_->tokens.end() && now < it->second;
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
  return scanDir(o_.store->dir());
}

void VaultLive::vaultStream(api::ResponseWriter& w, api::Request& r, const VaultScope& s) {
  auto sub = std::make_shared<VaultSub>();
  sub->rel = s.rel;
  sub->ch = std::make_shared<stream::Queue>(kSubBacklog);
  subscribe(vn_, o_.store->dir(), sub);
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
