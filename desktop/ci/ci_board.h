// The CI board under a window's terminals: the state the window keeps of
// the focused checkout's board (filled by the poll's board task and the run
// loads) and its drawing, closed (one summary line) or open (each
// workflow's latest run, and the jobs of the runs opened). The view fetches
// nothing; its clicks go to the actions the window hands it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/ci/ci_model.h"
#include "desktop/core/views/board_tasks.h"
#include "desktop/records/ci.h"
#include "desktop/records/ci_board.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"

namespace desktop::ci {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kNoteShown{12};

struct CiBoardState {
  // The focused terminal's checkout as the last refresh was asked for it.
  std::optional<std::string> target;
  bool refreshing = false;
  std::optional<Clock::time_point> refreshed_at;
  std::string pane;
  std::optional<records::CiBoard> board;
  // Runs whose rows are open; no list while their jobs load.
  std::map<uint64_t, std::optional<std::vector<records::CiJob>>> open_runs;
  uint32_t overview_allowed = 0;
  std::optional<std::string> note;
  std::optional<Clock::time_point> note_at;
};

// Whether the poll asks again now for `target`: never while one is out;
// for the same target only once its interval passed; another target
// empties the open runs.
bool ci_refresh_due(CiBoardState& state, const std::string& target, Clock::time_point now);
// Stores a refresh's answer for `target` (dropped when the target moved
// on; a failure is an answer without a board); whether to redraw.
bool apply_ci_board_refresh(CiBoardState& state, const std::string& target,
                            base::Result<core::CiBoardRefresh> answer, Clock::time_point now);
// A run row clicked: an open one closes (false), a closed one opens and its
// jobs are to be loaded (true).
bool toggle_ci_run(CiBoardState& state, uint64_t run);
void apply_ci_run(CiBoardState& state, uint64_t run, base::Result<records::CiRun> answer,
                  Clock::time_point now);
void set_ci_note(CiBoardState& state, std::string note, Clock::time_point now);

struct CiBoardActions {
  std::function<void(ui::EventContext&)> toggle;  // "ci-toggle"
  std::function<void(ui::EventContext&)> open;    // the closed strip
  std::function<void(uint64_t, ui::EventContext&)> toggle_run;
  // A job whose link is none: its log window.
  std::function<void(uint64_t run, uint64_t job, std::string fallback, ui::EventContext&)> open_log;
};

// Nothing when the board is off, or the focused checkout has no ok GitHub
// board. `width` is the board's width; `now_s` the time in Unix seconds.
std::optional<ui::AnyElement> render_ci_board(const CiBoardState& state, bool enabled, bool open,
                                              float width, int64_t now_s, ui::App& app,
                                              const CiBoardActions& actions);
ui::AnyElement ci_state_icon(CiState state, std::string id, const theme::Palette& p);
// The runner chip's text: "GitHub" for a hosted runner, else its first label.
std::string ci_runner_label(const records::CiRunner& runner);

}  // namespace desktop::ci
