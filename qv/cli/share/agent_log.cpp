#include "qv/cli/share/agent_log.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/dir_watch.h"
#include "base/fs.h"
#include "qv/cli/neighbours.h"
#include "qv/cli/out.h"
#include "qv/tunnel/url.h"

namespace qv::cli {

using namespace std::chrono_literals;

std::string tail(const std::string& path, int n) {
  auto text = base::read_file(path);
  if (!text) return {};
  std::string t = *text;
  while (!t.empty() &&
         (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
    t.pop_back();
  std::vector<std::string> lines;
  size_t from = 0;
  for (;;) {
    size_t nl = t.find('\n', from);
    lines.push_back(t.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  size_t first = lines.size() > static_cast<size_t>(std::max(n, 0))
                     ? lines.size() - static_cast<size_t>(n)
                     : 0;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  size_t b = out.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return {};
  return out.substr(b, out.find_last_not_of(" \t\r\n\v\f") - b + 1);
}

std::string waitForURL(std::chrono::milliseconds limit, const ExitSignal* exited) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool fetching = false;
  // The log is read again as soon as its folder changes.
  base::DirWatch watch;
  watch.Watch({std::filesystem::path(logFile()).parent_path().string()});
  while (std::chrono::steady_clock::now() < deadline) {
    std::string log = base::read_file(logFile()).value_or("");
    if (auto url = tunnel::FindTunnelURL(log); !url.empty()) return url;
    if (!fetching && log.find("fetching cloudflared") != std::string::npos) {
      fetching = true;
      deadline = std::chrono::steady_clock::now() + 240s;
      const Palette& c = colours(stdout);
      // Overwritten on a terminal; a line of its own in a pipe or a file.
      const bool tty = onTerminal(stdout);
      std::printf("%s%s  fetching cloudflared (once)\u2026%s%s", tty ? "\033[2K" : "", c.dim,
                  c.reset, tty ? "\r" : "\n");
      std::fflush(stdout);
    }
    // A share that has ended prints no address any more; its end is seen
    // within a quarter of a second.
    if (exited && exited->fired()) return {};
    watch.Wait(250ms);
  }
  return {};
}

void lateTunnel(state::Agent& share) {
  if (!share.url.empty()) return;
  std::string log = base::read_file(logFile()).value_or("");
  std::string url = tunnel::FindTunnelURL(log);
  if (url.empty()) return;
  share.url = url;
  share.link = announce(url);
  // Only onto this share's own record: a successor may have written its own.
  (void)state::Update(share.pid, [&](state::Agent& a) {
    a.url = share.url;
    a.link = share.link;
  });
}

}  // namespace qv::cli
