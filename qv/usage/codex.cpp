#include "qv/usage/codex.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/fs.h"
#include "qv/usage/accounts.h"

// A Codex session line's limits: rate_limits {primary, secondary, plan_type}.
template <>
struct base::records::Decl<qv::usage::CodexLimits> {
  using R = qv::usage::CodexLimits;
  static constexpr auto fields =
      std::tuple{defaulted("primary", &R::primary), defaulted("secondary", &R::secondary),
                 defaulted("plan_type", &R::planType)};
};

namespace qv::usage {

namespace {

using json = nlohmann::json;

constexpr int64_t kDayMs = 86'400'000;
constexpr off_t kTail = 512 * 1024;
constexpr size_t kMaxFiles = 6;

struct Entry {
  std::string name;
  bool dir = false;
};

std::vector<Entry> list(const std::string& dir) {
  std::vector<Entry> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    if (::stat(base::join(dir, n).c_str(), &st) != 0) continue;
    out.push_back({n, S_ISDIR(st.st_mode)});
  }
  ::closedir(d);
  return out;
}

bool digits(const std::string& s, size_t n) {
  return s.size() == n &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Midnight UTC of a day folder's date, when its names read as one.
std::optional<int64_t> dayOf(const std::string& y, const std::string& m, const std::string& d) {
  if (!digits(y, 4) || !digits(m, 2) || !digits(d, 2)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = std::stoi(y) - 1900;
  tm.tm_mon = std::stoi(m) - 1;
  tm.tm_mday = std::stoi(d);
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31) return std::nullopt;
  return static_cast<int64_t>(::timegm(&tm)) * 1000;
}

bool usable(const std::optional<CodexWindow>& w) {
  return w && w->used_percent && std::isfinite(*w->used_percent);
}

std::optional<CodexLimits> parseLine(std::string_view line) {
  if (line.find("\"rate_limits\"") == std::string_view::npos ||
      line.find("\"token_count\"") == std::string_view::npos)
    return std::nullopt;
  json j = json::parse(line, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto payload = j.find("payload");
  if (payload == j.end() || !payload->is_object()) return std::nullopt;
  auto type = payload->find("type");
  if (type == payload->end() || *type != "token_count") return std::nullopt;
  auto rl = payload->find("rate_limits");
  if (rl == payload->end() || !rl->is_object()) return std::nullopt;
  CodexLimits out = *base::records::read<CodexLimits>(*rl);
  if (!usable(out.primary) && !usable(out.secondary)) return std::nullopt;
  if (auto ts = j.find("timestamp"); ts != j.end() && ts->is_string())
    out.timestamp = base::parse_rfc3339(ts->get<std::string>()).value_or(0);
  return out;
}

}  // namespace

std::vector<std::string> codexFiles(const std::string& codexDir, int64_t since) {
  struct Found {
    std::string path;
    int64_t mtime;
  };
  std::vector<Found> files;
  const int64_t cutoff = since / kDayMs * kDayMs - kDayMs;
  const std::string root = base::join(codexDir, "sessions");
  for (const auto& y : list(root)) {
    if (!y.dir) continue;
    for (const auto& m : list(base::join(root, y.name))) {
      if (!m.dir) continue;
      for (const auto& d : list(base::join(base::join(root, y.name), m.name))) {
        if (!d.dir) continue;
        if (auto day = dayOf(y.name, m.name, d.name); day && *day < cutoff) continue;
        const std::string dir = root + "/" + y.name + "/" + m.name + "/" + d.name;
        for (const auto& f : list(dir)) {
          if (f.dir || !f.name.starts_with("rollout-") || !f.name.ends_with(".jsonl")) continue;
          const std::string path = base::join(dir, f.name);
          struct stat st {};
          if (::stat(path.c_str(), &st) != 0) continue;
          int64_t mtime =
              static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
          if (mtime < since) continue;
          files.push_back({path, mtime});
        }
      }
    }
  }
  std::sort(files.begin(), files.end(),
            [](const Found& a, const Found& b) { return a.mtime > b.mtime; });
  std::vector<std::string> out;
  for (auto& f : files) out.push_back(std::move(f.path));
  return out;
}

std::optional<CodexLimits> lastCodexLimits(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  off_t from = 0;
  if (::fstat(fd, &st) == 0 && st.st_size > kTail) from = st.st_size - kTail;
  std::string bytes;
  bytes.resize(static_cast<size_t>(std::min<off_t>(st.st_size, kTail)));
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, from + static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  std::optional<CodexLimits> last;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (auto l = parseLine(line)) last = std::move(l);
  }
  return last;
}

std::optional<Agent> readCodex(const Env& env) {
  if (!base::is_dir(env.CodexDir)) return std::nullopt;
  Agent a;
  a.agent = "codex";
  a.state = "waiting";
  a.source = "session-file";
  a.account = CodexAccount(env.CodexDir);
  const int64_t t = now(env);
  auto files = codexFiles(env.CodexDir, t - 21 * kDayMs);
  for (size_t i = 0; i < files.size() && i < kMaxFiles; ++i) {
    auto l = lastCodexLimits(files[i]);
    if (!l) continue;
    int64_t observed = l->timestamp;
    if (observed == 0) {
      struct stat st {};
      if (::stat(files[i].c_str(), &st) == 0)
        observed = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    }
    a.state = "ok";
    a.observedAt = observed;
    a.plan = codexPlan(l->planType);
    if (a.plan.empty() && a.account) a.plan = a.account->plan;
    if (usable(l->primary)) a.windows.push_back(codexWindowOut("primary", *l->primary, observed));
    if (usable(l->secondary))
      a.windows.push_back(codexWindowOut("secondary", *l->secondary, observed));
    break;
  }
  if (auto poll = readPoll(pollFile("codex", "", env)); poll && poll->observedAt > a.observedAt) {
    a.state = "ok";
    a.source = "poll";
    a.observedAt = poll->observedAt;
    a.windows = poll->windows;
    if (!poll->plan.empty()) a.plan = poll->plan;
    if (poll->account) a.account = poll->account;
    if (a.plan.empty() && a.account) a.plan = a.account->plan;
  }
  return a;
}

}  // namespace qv::usage
