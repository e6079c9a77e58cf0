#include "qv/mux/forge.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/fs.h"
#include "base/utf8_text.h"
#include "qv/mux/exec.h"

namespace qv::mux {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.emplace_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

struct Patterns {
  RE2 web{R"(^https?://(?:[^@/]+@)?([A-Za-z0-9.-]+(?::\d{1,5})?)/(.+)$)"};
  RE2 ssh{R"(^ssh://(?:[^@/]+@)?([A-Za-z0-9.-]+)(?::\d{1,5})?/(.+)$)"};
  RE2 scp{R"(^(?:[^@/:]+@)?([A-Za-z0-9.-]+):([^/].*)$)"};
  RE2 part{R"(^[A-Za-z0-9_][A-Za-z0-9._-]*$)"};
  RE2 owner{R"(^[A-Za-z0-9][A-Za-z0-9-]*$)"};
  RE2 ghWeb{
      R"(^https?://(?:[^@/]+@)?(?i:github\.com)/([A-Za-z0-9-]+)/([A-Za-z0-9._-]+?)(?:\.git)?/?$)"};
  RE2 ghSsh{
      R"(^ssh://(?:[^@/]+@)?(?i:github\.com)(?::\d+)?/([A-Za-z0-9-]+)/([A-Za-z0-9._-]+?)(?:\.git)?/?$)"};
  RE2 ghScp{R"(^(?:[^@/:]+@)?(?i:github\.com):([A-Za-z0-9-]+)/([A-Za-z0-9._-]+?)(?:\.git)?/?$)"};
};
const Patterns& pat() {
  static const Patterns p;
  return p;
}

std::string githubRepo(const std::string& url) {
  std::string owner, name;
  const auto& p = pat();
  if (RE2::FullMatch(url, p.ghWeb, &owner, &name) || RE2::FullMatch(url, p.ghSsh, &owner, &name) ||
      RE2::FullMatch(url, p.ghScp, &owner, &name))
    return owner + "/" + name;
  return "";
}

// Built on first use, not at every start of qv.
std::mutex cache_mu;
std::unordered_map<std::string, Origin>& originCache() {
  static std::unordered_map<std::string, Origin> cache;
  return cache;
}
std::mutex seen_mu;
std::unordered_map<std::string, Clock::time_point>& seenForges() {
  static std::unordered_map<std::string, Clock::time_point> seen;
  return seen;
}

constexpr auto kFresh = std::chrono::seconds(30);
constexpr auto kSeen = std::chrono::hours(24);

}  // namespace

std::string Forge::Namespace() const {
  auto slash = Path.rfind('/');
  return slash == std::string::npos ? "" : Path.substr(0, slash);
}

std::string Forge::Key() const {
  return base::ascii_lower(Kind + ":" + Host + "/" + Namespace());
}

std::optional<Forge> ParseForge(std::string_view remote) {
  const auto& p = pat();
  std::string host, path;
  std::string r(remote);
  if (!RE2::FullMatch(r, p.web, &host, &path) && !RE2::FullMatch(r, p.ssh, &host, &path) &&
      !RE2::FullMatch(r, p.scp, &host, &path))
    return std::nullopt;
  host = base::ascii_lower(host);
  if (path.ends_with("/")) path.pop_back();
  if (path.ends_with(".git")) path.resize(path.size() - 4);
  auto parts = split(path, '/');
  for (const auto& part : parts) {
    if (!RE2::FullMatch(part, p.part) || part.find("..") != std::string::npos) return std::nullopt;
  }
  std::string hostname = host.substr(0, host.find(':'));
  if (hostname.empty() || hostname.front() == '.' || hostname.back() == '.' ||
      hostname.find("..") != std::string::npos)
    return std::nullopt;
  if (hostname == kGitHubHost) {
    if (parts.size() != 2 || !RE2::FullMatch(parts[0], p.owner) || parts[0].size() >= 40)
      return std::nullopt;
    return Forge{"github", std::string(kGitHubHost), path};
  }
  if (hostname.find("gitlab") != std::string::npos && parts.size() >= 2 && parts.size() <= 20)
    return Forge{"gitlab", host, path};
  return std::nullopt;
}

std::string linkedConfig(const std::string& checkout, const std::string& dotgit) {
  auto text = base::read_file(dotgit);
  if (!text) return "";
  std::string t = trim(*text);
  if (!t.starts_with("gitdir:")) return "";
  std::string gitdir = trim(t.substr(7));
  if (gitdir.empty()) return "";
  if (gitdir[0] != '/') gitdir = base::join(checkout, gitdir);
  if (auto common = base::read_file(base::join(gitdir, "commondir"))) {
    std::string c = trim(*common);
    if (!c.empty()) gitdir = c[0] == '/' ? c : base::join(gitdir, c);
  }
  return base::join(gitdir, "config");
}

std::string gitConfig(const std::string& folder) {
  std::string dir = folder;
  for (;;) {
    std::string dotgit = base::join(dir, ".git");
    struct stat st;
    if (::stat(dotgit.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return base::join(dotgit, "config");
      return linkedConfig(dir, dotgit);
    }
    if (dir == "/" || dir.empty()) return "";
    std::string parent = base::dirname(dir);
    if (parent == dir) return "";
    dir = parent;
  }
}

std::string originURL(const std::string& config) {
  std::ifstream in(config);
  if (!in) return "";
  std::string line;
  bool inOrigin = false;
  while (std::getline(in, line)) {
    if (line.size() > 64 * 1024) break;
    std::string t = trim(line);
    if (t.starts_with("[")) {
      std::string compact;
      for (char c : t)
        if (c != ' ') compact += c;
      inOrigin = compact == R"([remote"origin"])";
      continue;
    }
    if (!inOrigin) continue;
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (trim(t.substr(0, eq)) == "url") return trim(t.substr(eq + 1));
  }
  return "";
}

Origin originOf(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return {};
  auto& cache = originCache();
  auto now = Clock::now();
  {
    std::lock_guard lock(cache_mu);
    auto it = cache.find(folder);
    if (it != cache.end() && now - it->second.at < kFresh) return it->second;
  }
  Origin o;
  o.at = now;
  std::string config = gitConfig(folder);
  if (!config.empty()) {
    std::string url = originURL(config);
    if (!url.empty()) {
      o.repo = githubRepo(url);
      o.forge = ParseForge(url);
    }
  }
  std::lock_guard lock(cache_mu);
  if (cache.size() > 512) cache.clear();
  cache[folder] = o;
  return o;
}

std::optional<Forge> ForgeOf(const std::string& folder) {
  Origin o = originOf(folder);
  if (!o.forge) return std::nullopt;
  noteForge(*o.forge);
  return o.forge;
}

void noteForge(const Forge& f) {
  std::string key = f.Key();
  auto now = Clock::now();
  auto& seen = seenForges();
  std::lock_guard lock(seen_mu);
  if (seen.size() > 1024) {
    std::erase_if(seen, [&](const auto& kv) { return now - kv.second > kSeen; });
    if (seen.size() > 1024) seen.clear();
  }
  seen[key] = now;
}

bool ForgeSeen(std::string_view key) {
  std::string k = base::ascii_lower(key);
  auto& seen = seenForges();
  std::lock_guard lock(seen_mu);
  auto it = seen.find(k);
  return it != seen.end() && Clock::now() - it->second < kSeen;
}

}  // namespace qv::mux
