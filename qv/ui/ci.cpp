#include "qv/ui/ci.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>

#include "base/url.h"

namespace qv::ui {

std::string ciKey(const std::string& session, int64_t index) {
  return fmt::format("{}|{}", session, index);
}

const CiRun* latest(const CiCheckout& c) {
  for (const auto& r : c.runs)
    if (c.branch.empty() || r.branch == c.branch) return &r;
  return nullptr;
}

std::optional<std::string> ciState(const CiRun* run) {
  if (!run) return std::nullopt;
  if (run->status != "completed") return "running";
  if (run->conclusion == "success") return "passed";
  if (run->conclusion == "failure" || run->conclusion == "timed_out" ||
      run->conclusion == "startup_failure")
    return "failed";
  return run->conclusion;
}

Mark ciMark(const CiRun* run, int64_t now) {
  static const char* kSpinner[] = {"◐", "◓", "◑", "◒"};
  auto st = ciState(run);
  if (!st || st->empty()) return {};
  if (*st == "failed") return {"✗ " + run->workflow, 203};
  if (*st == "passed") return {"✓ " + run->workflow, 48};
  if (*st == "running") return {std::string(kSpinner[(now / 250) % 4]) + " " + run->workflow, 116};
  return {"· " + run->workflow + " " + run->conclusion, 245};
}

std::optional<int64_t> parseRFC3339(const std::string& s) {
  // 2024-05-01T12:00:00Z, 2024-05-01T12:00:00.123+02:00
  int Y, M, D, h, m, sec;
  char t;
  int used = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &Y, &M, &D, &t, &h, &m, &sec, &used) !=
          7 ||
      (t != 'T' && t != 't' && t != ' '))
    return std::nullopt;
  size_t i = static_cast<size_t>(used);
  int64_t frac = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      if (digits < 3) frac = frac * 10 + (s[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 3; ++digits) frac *= 10;
  }
  int64_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (std::sscanf(s.c_str() + i + 1, "%2d:%2d", &oh, &om) != 2) return std::nullopt;
    offset = (oh * 60 + om) * 60 * (s[i] == '+' ? 1 : -1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = Y - 1900;
  tm.tm_mon = M - 1;
  tm.tm_mday = D;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = sec;
  int64_t secs = static_cast<int64_t>(::timegm(&tm)) - offset;
  return secs * 1000 + frac;
}

std::string took(const CiRun& run, int64_t now) {
  const std::string& startText = !run.startedAt.empty() ? run.startedAt : run.createdAt;
  auto start = parseRFC3339(startText);
  if (!start) return {};
  int64_t end = now;
  if (run.status == "completed")
    if (auto u = parseRFC3339(run.updatedAt)) end = *u;
  int64_t secs = static_cast<int64_t>(std::llround(static_cast<double>(end - *start) / 1000));
  if (secs < 0) return {};
  if (secs >= 3600) return fmt::format("{}h{:02}m", secs / 3600, (secs / 60) % 60);
  return fmt::format("{}m{:02}s", secs / 60, secs % 60);
}

std::vector<CiRow> ciRows(const Snap& s) {
  std::vector<CiRow> out;
  std::set<int64_t> seen;
  for (const auto& [key, c] : s.ci) {  // a std::map walks its keys in byte order
    int n = 0;
    for (const auto& r : c.runs) {
      if (n >= 5) break;
      if (!c.branch.empty() && r.branch != c.branch) continue;
      if (!seen.insert(r.id).second) continue;
      std::string where = key;
      if (auto bar = where.find('|'); bar != std::string::npos) where[bar] = ':';
      out.push_back({r, c.repo, where});
      ++n;
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const CiRow& a, const CiRow& b) {
    bool ad = a.run.status == "completed", bd = b.run.status == "completed";
    if (ad != bd) return !ad;
    return a.run.createdAt > b.run.createdAt;
  });
  return out;
}

std::optional<std::vector<std::string>> openCommand(
    const std::string& os, const std::function<std::string(const char*)>& env,
    const std::string& address) {
  if (!env("SSH_CONNECTION").empty() || !env("SSH_TTY").empty()) return std::nullopt;
  // Only a parsed http or https address goes to the opener: never one that a
  // program could take for an option, never another scheme.
  auto u = base::parse_url(address);
  if (!u || (u->scheme != "http" && u->scheme != "https") || address.starts_with("-"))
    return std::nullopt;
  if (os == "windows")
    return std::vector<std::string>{"rundll32", "url.dll,FileProtocolHandler", address};
  if (os == "darwin") return std::vector<std::string>{"open", address};
  if (os == "linux" || os == "freebsd" || os == "openbsd" || os == "netbsd") {
    if (env("DISPLAY").empty() && env("WAYLAND_DISPLAY").empty()) return std::nullopt;
    return std::vector<std::string>{"xdg-open", address};
  }
  return std::nullopt;
}

}  // namespace qv::ui
