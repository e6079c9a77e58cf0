/*
 * Builds short display strings from plain values and records, and picks a session from a member
 * list. Nothing is kept between calls, so they may come in any order. The one-argument
 * home_relative_path finds the home folder and hands it to the two-argument form, which compares
 * text alone and does not touch the disk.
 */
#include "desktop/core/views/small_texts.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

namespace desktop::core {

std::string format_kb_mb(uint64_t bytes) {
  // Adding 1023 before dividing rounds up: 1025 bytes give 2 KB, and only 0 bytes give 0 KB.
  if (bytes < 1048576) return std::to_string((bytes + 1023) / 1024) + " KB";
  double mb = std::ldexp(static_cast<double>(bytes), -20);
  // Tests the exact value, not the printed one, so 2097151 bytes print as 2.0 MB.
  if (mb == std::floor(mb)) return fmt::format("{:.0f} MB", mb);
  return fmt::format("{:.1f} MB", mb);
}

namespace {

std::string profile_folder() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset and falls through to the user database.
  if (home && *home) return home;
  if (passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
  return {};
}

// The components of a path, "/"-separated, empty ones left out.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < p.size()) {
    size_t end = p.find('/', at);
    if (end == std::string_view::npos) end = p.size();
    if (end > at) out.push_back(p.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string home_relative_path(std::string_view path) {
  return home_relative_path(path, profile_folder());
}

std::string home_relative_path(std::string_view path, std::string_view profile) {
  // components() drops the leading slash, so without this test home/u/a would match the profile
  // /home/u.
  if (profile.empty() || (profile.front() == '/') != (!path.empty() && path.front() == '/'))
    return std::string(path);
  size_t at = 0;
  for (std::string_view want : components(profile)) {
    while (at < path.size() && path[at] == '/') ++at;
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    // Whole components are compared, so /home/user/a is not inside /home/u.
    if (path.substr(at, end - at) != want) return std::string(path);
    at = end;
  }
  while (at < path.size() && path[at] == '/') ++at;
  if (at >= path.size()) return std::string(path);
  return "~/" + std::string(path.substr(at));
}

std::optional<std::string> pick_project_session(const std::vector<records::OpenedMember>& members) {
  auto live = [](const records::OpenedMember& m) {
    return !m.session.empty() &&
           (m.conversation == "new" || m.conversation == "open" || m.conversation == "resumed");
  };
  // Two passes let a live coordinator win even when a live worker is listed before it.
  for (auto& m : members)
    if (live(m) && m.role == "coordinator") return m.session;
  for (auto& m : members)
    if (live(m)) return m.session;
  return std::nullopt;
}

std::string pty_badge_label(const records::Ptys& ptys) {
  std::string used = std::to_string(ptys.used);
  if (ptys.approx) used = "~" + used;
  return "PTY " + used + "/" + std::to_string(ptys.max);
}

std::string pty_badge_tooltip(const records::Ptys& ptys) {
  std::string used = ptys.approx ? "About " + std::to_string(ptys.used) : std::to_string(ptys.used);
  std::string out = used + " of " + std::to_string(ptys.max) + " terminals in use";
  if (ptys.ghosts && *ptys.ghosts != 0)
    out += ", " + std::to_string(*ptys.ghosts) + " by ghost shells";
  out +=
      " (" + std::string(ptys.level == "critical" ? "critical" : "warning") + "). Click to review.";
  return out;
}

}  // namespace desktop::core
