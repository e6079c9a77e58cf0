// The CI board's decisions over the share's records, pure functions with no
// state: the order of a board's workflows, a run's job chips, the summary
// line that fits a width, why a group shows no runs, its title and owners,
// how soon to poll again, which group a target names, UTC times, ages and
// durations. The one CI state is core's `ci_state`.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/core/views/ci_state.h"
#include "desktop/records/ci_board.h"

namespace desktop::ci {

using core::CiState;

// One chip of a run's job line: a job (with its id), or a count of jobs in
// one settled state (no id).
struct CiJobChip {
  std::optional<uint64_t> job_id;
  std::string label;
  std::optional<std::string> step;  // "3/7"
  CiState state = CiState::Unknown;
  friend bool operator==(const CiJobChip&, const CiJobChip&) = default;
};

struct CiRunSummary {
  std::string label;  // "CI #12"
  std::vector<CiJobChip> chips;
  size_t workflow = 0;
  friend bool operator==(const CiRunSummary&, const CiRunSummary&) = default;
};

struct CiSummaryLine {
  std::vector<CiRunSummary> summaries;
  size_t left_out = 0;
};

// Indices of the workflows with a run: under way first, then failed, then
// the rest; newest first within each.
std::vector<size_t> ci_job_order(const records::CiBoard& board);
std::optional<std::pair<const records::CiWorkflow*, const records::CiRun*>> first_ci_workflow(
    const records::CiGroup& group);
// 10 s while a GitHub board has a run under way, else 60 s.
std::chrono::seconds ci_poll_interval(const records::CiBoard* board);
std::string ci_group_text(std::string_view state, std::string_view provider,
                          std::string_view detail);
std::string ci_group_title(const records::CiGroup& group);
std::string ci_owner_names(const records::CiGroup& group);
std::string ci_owner_lines(const records::CiGroup& group);
std::optional<size_t> find_ci_group(const std::vector<records::CiGroup>& groups,
                                    std::string_view pane, std::string_view root,
                                    const std::optional<std::string>& remote);
bool board_has_foreign_groups(const records::CiBoards& boards, std::string_view pane,
                              std::string_view root);
std::vector<CiJobChip> ci_job_chips(const records::CiWorkflow& workflow);
size_t ci_summary_width(const CiRunSummary& summary);
CiSummaryLine ci_run_summaries(const records::CiBoard& board, size_t width);
// The address a job opens in the browser; none for a self-hosted job of
// this machine's own board (its log window opens instead).
std::optional<std::string> ci_job_link(const records::CiWorkflow& workflow,
                                       const records::CiJob& job, bool upstream_board);
// Only http and https addresses go to the browser.
bool is_web_address(std::string_view url);

// "2024-02-29T00:00:00.123Z" as seconds since 1970; none for anything else,
// a number that does not fit included.
std::optional<int64_t> parse_utc_seconds(std::string_view text);
std::string ci_age_text(int64_t seconds);
std::string ci_duration_text(int64_t seconds);

}  // namespace desktop::ci
