#include "qv/mux/read_cache.h"

#include <algorithm>
#include <string_view>

namespace qv::mux {

namespace {

// Listings whose every field tmux tells control clients of when it changes
// (or that change only with a pane's output); formats with a clock in them
// (activity times) change only with input, which a pane echoes.
constexpr std::string_view kKeepable[] = {"has-session", "list-clients", "list-panes",
                                          "list-sessions", "list-windows"};
// At most this many answers are kept (a few listings per session and view).
constexpr size_t kMaxKept = 256;

}  // namespace

ReadCache& ReadCache::Shared() {
  // Never destroyed, as the control gate: a command may end while the
  // process exits.
  static ReadCache* cache = new ReadCache;
  return *cache;
}

bool ReadCache::Keepable(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  return std::find(std::begin(kKeepable), std::end(kKeepable), args[0]) != std::end(kKeepable);
}

bool ReadCache::Reads(const std::vector<std::string>& args) {
  if (Keepable(args)) return true;
  if (args.empty()) return false;
  const std::string& c = args[0];
  if (c == "display-message") return std::find(args.begin() + 1, args.end(), "-p") != args.end();
  return c == "capture-pane" || c == "show-options" || c == "show-window-options" ||
         c == "show-environment" || c == "show-buffer" || c == "list-buffers";
}

void ReadCache::Stir() {
  std::lock_guard l(mu_);
  ++epoch_;
  kept_.clear();
}

bool ReadCache::followedLocked(const std::vector<std::string>& server) const {
  return std::find(followed_.begin(), followed_.end(), server) != followed_.end();
}

void ReadCache::Follow(const std::vector<std::string>& server, bool followed) {
  std::lock_guard l(mu_);
  if (followedLocked(server) == followed) return;
  ++epoch_;
  kept_.clear();
  if (followed)
    followed_.push_back(server);
  else
    std::erase(followed_, server);
}

std::optional<Output> ReadCache::Get(const std::vector<std::string>& server,
                                     const std::vector<std::string>& argv) {
  std::lock_guard l(mu_);
  if (!followedLocked(server)) return std::nullopt;
  auto it = kept_.find(argv);
  if (it == kept_.end()) return std::nullopt;
  if (Clock::now() - it->second.at >= kMaxAge) {
    kept_.erase(it);
    return std::nullopt;
  }
  ++hits_;
  return it->second.out;
}

uint64_t ReadCache::Epoch() {
  std::lock_guard l(mu_);
  return epoch_;
}

void ReadCache::Put(const std::vector<std::string>& server, const std::vector<std::string>& argv,
                    uint64_t epoch, const Output& out) {
  // A run that did not end with tmux's answer (timed out, not started) is
  // asked again; tmux's refusal (no such session) holds like an answer,
  // since a session made or a server gone is heard of.
  if (!out.ok && out.err.empty()) return;
  std::lock_guard l(mu_);
  if (epoch != epoch_ || !followedLocked(server)) return;
  if (kept_.size() >= kMaxKept && !kept_.contains(argv)) kept_.clear();
  kept_[argv] = {out, Clock::now()};
}

Output ReadCache::Through(const std::vector<std::string>& server,
                          const std::vector<std::string>& line,
                          const std::function<Output()>& run) {
  if (auto kept = Get(server, line)) return *kept;
  const uint64_t epoch = Epoch();
  Output o = run();
  Put(server, line, epoch, o);
  return o;
}

uint64_t ReadCache::Hits() {
  std::lock_guard l(mu_);
  return hits_;
}

uint64_t ReadCache::Stirs() {
  std::lock_guard l(mu_);
  return epoch_;
}

}  // namespace qv::mux
