#include "qv/mux/control_reads.h"

#include <algorithm>

#include "qv/mux/read_cache.h"

namespace qv::mux {

namespace {

using namespace std::chrono_literals;

// A client answers a listing within milliseconds; one that has not within
// this long (tmux busy, a client on its way out) leaves what is left of the
// caller's time to a tmux process of its own.
constexpr auto kInBand = 1s;

}  // namespace

ControlReads& ControlReads::Shared() {
  // Never destroyed, as the read cache: a listing may end while the process
  // exits.
  static ControlReads* reads = new ControlReads;
  return *reads;
}

std::optional<std::string> ControlReads::LineFor(const std::vector<std::string>& asked) {
  if (!ReadCache::Keepable(asked)) return std::nullopt;
  const std::vector<std::string> args = WithoutViews(asked);
  // Without a scope a command takes the client's session as its target,
  // where a command of its own takes the last one used.
  const bool global = args[0] == "list-sessions" || args[0] == "list-clients";
  bool scoped = global;
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i > 0 && (a == "-a" || a == "-t")) scoped = true;
    // tmux ends a command at a word that ends in ";" unless it is quoted:
    // such a word means otherwise on a command line of its own.
    if (a.find_first_of("'\n\r") != std::string::npos || a.ends_with(';')) return std::nullopt;
    if (a.find("client_") != std::string::npos && args[0] != "list-clients") return std::nullopt;
    if (i > 0) line += ' ';
    line += i == 0 ? a : "'" + a + "'";
  }
  if (!scoped) return std::nullopt;
  return line + "\n";
}

void ControlReads::Offer(const std::vector<std::string>& server, Asker asker) {
  std::lock_guard l(mu_);
  std::erase_if(askers_, [&](const auto& a) { return a.first == server; });
  if (asker) askers_.emplace_back(server, std::make_shared<const Asker>(std::move(asker)));
}

std::optional<Output> ControlReads::Ask(const std::vector<std::string>& server,
                                        const std::vector<std::string>& args, const Context& ctx) {
  std::shared_ptr<const Asker> asker;
  {
    std::lock_guard l(mu_);
    auto it = std::find_if(askers_.begin(), askers_.end(),
                           [&](const auto& a) { return a.first == server; });
    if (it == askers_.end()) return std::nullopt;
    asker = it->second;
  }
  auto line = LineFor(args);
  if (!line) return std::nullopt;
  return (*asker)(*line, ctx.within(kInBand));
}

}  // namespace qv::mux
