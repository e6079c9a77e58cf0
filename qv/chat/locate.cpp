#include "qv/chat/locate.h"

#include <dirent.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/record.h"

namespace qv::chat {

namespace {

bool goodID(const std::string& id) {
  static const RE2 re(R"(^[A-Za-z0-9_-]{1,128}$)");
  return RE2::FullMatch(id, re);
}

std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  return a.back() == '/' ? a + b : a + "/" + b;
}

std::string userHome() {
  const char* h = std::getenv("HOME");
  return h && *h ? h : "";
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : "";
}

// The entries of a folder sorted by name; empty when it cannot be read.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (auto* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

bool regularAt(const std::string& path, struct timespec* mtime) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (mtime) *mtime = st.st_mtim;
  return true;
}

bool newer(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

TimePoint asTime(const timespec& t) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

}  // namespace

bool usable(const std::string& path) {
  return !path.empty() && path[0] == '/' && path.ends_with(".jsonl") && regularAt(path, nullptr);
}

std::vector<std::string> defaultClaudeDirs() {
  if (std::string d = env("CLAUDE_CONFIG_DIR"); !d.empty()) return {d};
  if (std::string h = userHome(); !h.empty()) return {join(h, ".claude")};
  return {};
}

std::string codexHome(const Source& s) {
  if (!s.CodexHome.empty()) return s.CodexHome;
  if (std::string d = env("CODEX_HOME"); !d.empty()) return d;
  if (std::string h = userHome(); !h.empty()) return join(h, ".codex");
  return {};
}

std::vector<std::string> codexRollouts(const std::string& home,
                                       const std::function<bool(const std::string&)>& accept) {
  std::vector<std::string> out;
  const std::string sessions = join(home, "sessions");
  auto years = entries(sessions);
  for (auto y = years.rbegin(); y != years.rend(); ++y) {
    auto months = entries(join(sessions, *y));
    for (auto m = months.rbegin(); m != months.rend(); ++m) {
      const std::string monthDir = join(join(sessions, *y), *m);
      auto days = entries(monthDir);
      for (auto d = days.rbegin(); d != days.rend(); ++d) {
        const std::string dayDir = join(monthDir, *d);
        for (const auto& name : entries(dayDir)) {
          if (name.starts_with("rollout-") && name.ends_with(".jsonl") && accept(name))
            out.push_back(join(dayDir, name));
        }
      }
    }
  }
  return out;
}

std::string codexCwd(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  constexpr size_t kPiece = 64 * 1024, kMax = 2 * 1024 * 1024;
  std::string line;
  bool ended = false;
  char buf[kPiece];
  while (!ended && line.size() <= kMax) {
    ssize_t n = ::read(fd, buf, kPiece);
    if (n <= 0) break;
    std::string_view piece(buf, static_cast<size_t>(n));
    if (auto nl = piece.find('\n'); nl != std::string_view::npos) {
      piece = piece.substr(0, nl);
      ended = true;
    }
    line.append(piece);
  }
  ::close(fd);
  if (line.size() > kMax) return {};
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (base::records::text_at(j, "type") != "session_meta") return {};
  return base::records::text_at(base::records::value_at(j, "payload"), "cwd");
}

std::string locateCodex(const Source& s) {
  const std::string home = codexHome(s);
  if (home.empty()) return {};
  if (goodID(s.SessionID)) {
    const std::string tail = "-" + s.SessionID + ".jsonl";
    auto found = codexRollouts(home, [&](const std::string& n) { return n.ends_with(tail); });
    if (!found.empty()) return found.front();
  }
  if (s.Cwd.empty() || s.Since == TimePoint()) return {};
  struct Candidate {
    std::string path;
    TimePoint at;
  };
  std::vector<Candidate> cands;
  const TimePoint floor = s.Since - std::chrono::seconds(60);
  for (const auto& p : codexRollouts(home, [](const std::string&) { return true; })) {
    if (cands.size() >= 50) break;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) continue;
    TimePoint at = asTime(st.st_mtim);
    if (at < floor) continue;
    cands.push_back({p, at});
  }
  std::sort(cands.begin(), cands.end(),
            [](const Candidate& a, const Candidate& b) { return a.at > b.at; });
  for (const auto& c : cands)
    if (codexCwd(c.path) == s.Cwd) return c.path;
  return {};
}

std::string Locate(const Source& s) {
  if (usable(s.Path)) return s.Path;
  if (s.Agent == "codex") return locateCodex(s);
  if (s.Agent != "claude" || !goodID(s.SessionID)) return {};
  auto dirs = s.ClaudeDirs.empty() ? defaultClaudeDirs() : s.ClaudeDirs;
  std::string best;
  timespec bestAt{};
  for (const auto& dir : dirs) {
    const std::string projects = join(dir, "projects");
    for (const auto& project : entries(projects)) {
      std::string path = join(join(projects, project), s.SessionID + ".jsonl");
      timespec at{};
      if (!regularAt(path, &at)) continue;
      if (best.empty() || newer(at, bestAt)) {
        best = path;
        bestAt = at;
      }
    }
  }
  return best;
}

std::string LocateSubagent(const std::string& transcript, const std::string& id) {
  if (!goodID(id) || !transcript.ends_with(".jsonl")) return {};
  std::string stem = transcript.substr(0, transcript.size() - 6);
  std::string path = stem + "/subagents/agent-" + id + ".jsonl";
  return usable(path) ? path : std::string();
}

}  // namespace qv::chat
