/*
 * Small rules that turn job states, errors, command output, paths and picture bytes into what a
 * view shows or decides by. They keep no state, and some feed others: last_path_segment supplies
 * the labels that ghost_group_order compares, ci_state fills the rows of ci_job_row, and
 * is_code_host_login guards each function that takes a login out of a key or makes a file name of
 * one. Where a result is optional, none means that the input did not fit the rule.
 */
#include "desktop/core/views/view_utils.h"

#include <algorithm>

#include "base/runes.h"
#include "base/utf8_text.h"
#include "desktop/core/local/home.h"

namespace desktop::core {

CiState ci_state(std::string_view status, std::string_view conclusion) {
  if (status == "in_progress") return CiState::Running;
  // An empty status passes on to the conclusion; other unfinished states are Queued whatever the
  // conclusion says.
  if (!status.empty() && status != "completed") return CiState::Queued;
  if (conclusion == "success") return CiState::Passed;
  for (std::string_view failed : {"failure", "timed_out", "startup_failure", "action_required"})
    if (conclusion == failed) return CiState::Failed;
  for (std::string_view neutral : {"cancelled", "skipped", "stale"})
    if (conclusion == neutral) return CiState::Neutral;
  return CiState::Unknown;
}

std::string lower_hex(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Follows the causes from the outermost error inward, so context wrapped around an error does not
// hide its kind.
bool failed_before_answer(const base::Error& error) {
  // The client's kinds (http_client.h): a time-out after connecting may
  // still have been answered, so it is not among them.
  for (const base::Error* e = &error; e; e = e->cause())
    if (e->is(base::ErrorKind::Invalid) || e->is(base::ErrorKind::Unreachable) ||
        e->is(base::ErrorKind::Broken))
      return true;
  return false;
}

namespace {

std::string group_label(const GhostGroup& g) {
  if (g.no_folder) return "No folder (/)";
  return last_path_segment(g.folder);
}

}  // namespace

bool ghost_group_order(const GhostGroup& a, const GhostGroup& b) {
  if (a.shells.size() != b.shells.size()) return a.shells.size() > b.shells.size();
  // Equal labels fall through to the full folder, so /home/app and /work/app/ still have a fixed
  // order.
  if (int c = group_label(a).compare(group_label(b)); c != 0) return c < 0;
  return std::string_view(a.folder) < std::string_view(b.folder);
}

CiJobRow ci_job_row(const records::CiJob& job) {
  CiJobRow row{job.id, job.name, std::nullopt, ci_state(job.status, job.conclusion)};
  if (job.step && job.step->of != 0 && job.status == "in_progress")
    row.progress = std::to_string(job.step->number) + "/" + std::to_string(job.step->of);
  return row;
}

std::optional<std::string> first_output_line(std::string_view output) {
  // The views below point into this string, so the line is copied out before returning.
  std::string text = base::runes::sanitize(output);
  std::string_view rest = text;
  for (;;) {
    size_t nl = rest.find('\n');
    std::string_view line = base::runes::trim(rest.substr(0, nl));
    if (!line.empty()) return std::string(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

std::string last_path_segment(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool is_code_host_login(std::string_view login) {
  if (login.empty() || login.size() > 39 || login.front() == '-') return false;
  return std::all_of(login.begin(), login.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The slash's position is returned too, so a caller can find the rest of the key without searching
// again.
std::optional<std::pair<std::string, size_t>> split_machine_key(std::string_view key) {
  size_t slash = key.find('/');
  if (slash == std::string_view::npos || !is_code_host_login(key.substr(0, slash)))
    return std::nullopt;
  return std::pair{std::string(key.substr(0, slash)), slash};
}

// The result is a view into the argument and is valid only as long as that text.
std::optional<std::string_view> repo_owner_login(std::string_view repo) {
  size_t slash = repo.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view owner = repo.substr(0, slash);
  if (!is_code_host_login(owner)) return std::nullopt;
  return owner;
}

std::optional<std::string> avatar_cache_path(std::string_view login) {
  if (!is_code_host_login(login)) return std::nullopt;
  return desktop_dir() + "/avatars/" + base::ascii_lower(login) + ".img";
}

std::optional<std::string_view> image_type_of(std::string_view b) {
  if (b.size() >= 4) {
    if (b.starts_with("\x89PNG")) return "png";
    if (b.starts_with("\xFF\xD8")) return "jpeg";
    if (b.starts_with("GIF8")) return "gif";
    // The tag sits at bytes 8 to 11, after "RIFF" and four bytes not looked at here.
    if (b.starts_with("RIFF") && b.size() > 12 && b.substr(8, 4) == "WEBP") return "webp";
    return std::nullopt;
  }
  // Two bytes are enough for the JPEG mark, so inputs of two or three bytes are tested here.
  if (b.size() >= 2 && b.starts_with("\xFF\xD8")) return "jpeg";
  return std::nullopt;
}

std::string run_log_headline(const std::string& key,
                             const std::map<std::string, std::string>& logs) {
  auto it = logs.find(key);
  if (it == logs.end()) return key;
  std::string_view text = it->second;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Moves past the line before it is judged, so that the continue below cannot loop on the same
    // one.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view trimmed = base::runes::trim(line);
    if (trimmed.empty()) continue;
    if (base::runes::count(trimmed) <= 80) return std::string(trimmed);
    // 79 characters and the ellipsis make at most 80; trimming again keeps a space at the cut from
    // standing before the ellipsis.
    return std::string(base::runes::trim_right(base::runes::prefix(trimmed, 79))) + "\u2026";
  }
  return key;
}

}  // namespace desktop::core
