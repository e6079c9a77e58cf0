#include "desktop/core/views/view_utils.h"

#include "base/runes.h"
#include "desktop/core/net/http_client.h"

namespace desktop::core {

CiState ci_state(std::string_view status, std::string_view conclusion) {
  if (status == "in_progress") return CiState::Running;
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

bool failed_before_answer(const base::Error& error) {
  for (const base::Error* e = &error; e; e = e->cause()) {
    if (e->message() == kBuilderError) return true;
    if (e->message() != kSendFailed) continue;
    bool no_connection = false;
    bool timed_out = false;
    for (const base::Error* c = e->cause(); c; c = c->cause()) {
      no_connection |= c->message() == kNoConnection;
      timed_out |= c->message() == kTimedOut;
    }
    if (no_connection || !timed_out) return true;
  }
  return false;
}

namespace {

std::string_view group_label(const GhostGroup& g) {
  if (g.no_folder) return "No folder (/)";
  std::string_view f = g.folder;
  while (!f.empty() && f.back() == '/') f.remove_suffix(1);
  size_t slash = f.rfind('/');
  return slash == std::string_view::npos ? f : f.substr(slash + 1);
}

}  // namespace

bool ghost_group_order(const GhostGroup& a, const GhostGroup& b) {
  if (a.shells.size() != b.shells.size()) return a.shells.size() > b.shells.size();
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

}  // namespace desktop::core
