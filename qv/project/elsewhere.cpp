// The members' panes open on the other tmux servers of this user here (a
// project opened into a second home while the first still runs it): found
// through the sockets the system lists (/proc/net/unix) in tmux's folders
// ("tmux-<uid>"), owned by this user, each asked for its panes' keys.
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "base/fs.h"
#include "base/run.h"
#include "qv/mux/exec.h"
#include "qv/project/project.h"

namespace qv::project {

namespace {

using namespace std::chrono_literals;

// At most this many servers are asked, each for at most this long.
constexpr size_t kMostServers = 32;
constexpr auto kAskLimit = 1500ms;

// The sockets in a tmux folder of this user's, from /proc/net/unix.
std::vector<std::string> tmuxSockets() {
  const std::string folder = "/tmux-" + std::to_string(::getuid()) + "/";
  std::set<std::string> out;
  auto text = base::read_file("/proc/net/unix");
  if (!text) return {};
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line) && out.size() < kMostServers;) {
    const size_t slash = line.find(" /");
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash + 1);
    if (path.find(folder) == std::string::npos || path.find('\n') != std::string::npos) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid())
      continue;
    out.insert(std::move(path));
  }
  return {out.begin(), out.end()};
}

}  // namespace

std::map<std::string, std::string> PanesElsewhere(const std::map<std::string, std::string>& here) {
  std::map<std::string, std::string> out;
  const char* env = std::getenv("QUORVEL_TMUX_BIN");
  const std::string bin = env && *env ? env : "tmux";
  for (const auto& socket : tmuxSockets()) {
    auto r = base::run({.argv = mux::TmuxArgv(bin, {"-S", socket},
                                              {"list-panes", "-a", "-F", "#{pane_id}\t#{@qv-key}"}),
                        .timeout = kAskLimit,
                        .output_cap = 1 << 20,
                        .env_unset = {"TMUX", "TMUX_PANE"}});
    if (!r || !r->ok()) continue;
    std::istringstream lines(r->out);
    for (std::string line; std::getline(lines, line);) {
      const size_t tab = line.find('\t');
      if (tab == std::string::npos || tab + 1 >= line.size()) continue;
      std::string key = line.substr(tab + 1), pane = line.substr(0, tab);
      // Our own server lists them too: a key open here is open, not elsewhere.
      if (here.contains(key)) continue;
      out.try_emplace(std::move(key), pane + " of " + socket);
    }
  }
  return out;
}

}  // namespace qv::project
