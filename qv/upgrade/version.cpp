/*
 * Parses version texts into three numbers and prerelease identifiers, and orders them much as
 * semantic versioning does. Newer and IsPrerelease go through parseFull and answer false for a
 * text that does not parse. Same never parses: it compares the trimmed texts, so build metadata
 * that Newer ignores still makes two versions differ.
 */
#include "qv/upgrade/version.h"

#include <charconv>

namespace qv::upgrade {

namespace {

std::string_view trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Empty pieces are kept, so "a..b" gives "a", "" and "b", and parseFull can refuse them. The loop
// runs one step past the end to push the last piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == sep) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A decimal number (leading zeros allowed); false when it is none or too large.
bool number(std::string_view s, long long& out) {
  if (!digits(s)) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// -1, 0 or 1; `comparable` false when neither orders after the other although
// they differ (01 and 1).
int compare(const Parsed& a, const Parsed& b, bool& comparable) {
  comparable = true;
  const std::pair<long long, long long> cores[] = {
      {a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}};
  for (auto [x, y] : cores)
    if (x != y) return x < y ? -1 : 1;
  // A release orders after its own prereleases: 0.5.0 is newer than 0.5.0-rc.2.
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() && b.pre.empty()) return 0;
    return a.pre.empty() ? 1 : -1;
  }
  for (size_t i = 0;; ++i) {
    if (i == a.pre.size() || i == b.pre.size()) {
      if (a.pre.size() == b.pre.size()) return 0;
      // With all shared identifiers equal, the longer list wins: rc.1.1 comes after rc.1.
      return a.pre.size() < b.pre.size() ? -1 : 1;
    }
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    if (x == y) continue;
    long long nx = 0, ny = 0;
    // Numbers compare by value, so rc.10 is after rc.9. Digits too large for long long fail here
    // and compare as text.
    bool ix = number(x, nx), iy = number(y, ny);
    if (ix && iy) {
      if (nx == ny) {
        comparable = false;
        return 0;
      }
      return nx < ny ? -1 : 1;
    }
    // A numeric identifier orders before a textual one: 0.5.0-9 is older than 0.5.0-rc.
    if (ix != iy) return ix ? -1 : 1;
    return x < y ? -1 : 1;
  }
}

}  // namespace

Parsed parseFull(std::string_view text) {
  Parsed p;
  std::string_view s = trim(text);
  if (s.starts_with('v')) s.remove_prefix(1);
  // Build metadata goes first, so a dash inside it, as in 1.2.3+a-b, does not start a prerelease.
  if (size_t plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  std::string_view core = s;
  // Only the first dash separates; "1.2.3-rc-1" has the single identifier "rc-1".
  if (size_t dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    std::string_view pre = s.substr(dash + 1);
    if (pre.empty()) return {};
    for (std::string_view id : split(pre, '.')) {
      if (id.empty()) return {};
      p.pre.emplace_back(id);
    }
  }
  auto parts = split(core, '.');
  if (parts.size() != 3 || !number(parts[0], p.major) || !number(parts[1], p.minor) ||
      !number(parts[2], p.patch))
    return {};
  p.valid = true;
  return p;
}

bool IsPrerelease(std::string_view text) {
  Parsed p = parseFull(text);
  return p.valid && !p.pre.empty();
}

bool Newer(std::string_view a, std::string_view b) {
  Parsed pa = parseFull(a), pb = parseFull(b);
  if (!pa.valid || !pb.valid) return false;
  bool comparable = true;
  return compare(pa, pb, comparable) > 0 && comparable;
}

std::string Bare(std::string_view text) {
  std::string_view s = trim(text);
  if (s.starts_with('v')) s.remove_prefix(1);
  return std::string(s);
}

bool Same(std::string_view a, std::string_view b) {
  return !a.empty() && Bare(a) == Bare(b);
}

}  // namespace qv::upgrade
