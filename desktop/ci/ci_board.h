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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
// The board's log lines, wherever they are written.
inline constexpr std::string_view kCiLog = "quorvel_terminal::workspace::ci_board";
// At most one overview of a pane this often.
inline constexpr std::chrono::seconds kOverviewEvery{30};

// Which board a run row belongs to: the focused checkout's, or the group
// the user expanded on the overview.
enum class CiMode { Focused, Selected };

// A checkout on the overview as its board is asked for.
struct CiTarget {
  std::string pane;
  std::string root;
  std::optional<std::string> remote;  // an upstream's remote
  friend bool operator==(const CiTarget&, const CiTarget&) = default;
};

using CiOpenRuns = std::map<uint64_t, std::optional<std::vector<records::CiJob>>>;

// Where the open list and each run's block were in the last frame: a block
// far out of the list's sight is drawn as its room alone, so that a long
// board builds only the rows near the view.
struct CiSeenBoxes {
  ui::BoundsHandle list = std::make_shared<ui::BoundsRecord>();
  std::map<std::string, ui::BoundsHandle> blocks;
  // The blocks of this frame; the others go when it ends.
  std::map<std::string, ui::BoundsHandle> kept;
  ui::BoundsHandle block(const std::string& key);
  void end_frame();
};

struct CiBoardState {
  // The focused terminal's checkout as the last refresh was asked for it.
  std::optional<std::string> target;
  bool refreshing = false;
  std::optional<Clock::time_point> refreshed_at;
  std::string pane;
  // The target `pane` and `board` were answered for: until the answer for a
  // new target comes, nothing is asked about the old pane.
  std::optional<std::string> answered_target;
  std::optional<records::CiBoard> board;
  // Runs whose rows are open; no list while their jobs load.
  CiOpenRuns open_runs;
  uint32_t overview_allowed = 0;
  // The checkouts of the focused pane's orchestration run.
  std::optional<records::CiBoards> overview;
  bool overview_loading = false;
  std::optional<std::string> overview_pane;
  std::optional<Clock::time_point> overview_at;
  // The group expanded by the user, and its board.
  std::optional<CiTarget> selected;
  std::optional<records::CiBoard> selected_board;
  CiOpenRuns selected_open_runs;
  bool selected_loading = false;
  std::optional<Clock::time_point> selected_at;
  bool own_collapsed = false;
  bool skipped_open = false;
  std::optional<std::string> note;
  std::optional<Clock::time_point> note_at;
  std::shared_ptr<CiSeenBoxes> seen = std::make_shared<CiSeenBoxes>();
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
bool toggle_ci_run(CiBoardState& state, uint64_t run, CiMode mode = CiMode::Focused);
// A run's jobs; in selected mode only while `selected` is still `target`.
void apply_ci_run(CiBoardState& state, uint64_t run, base::Result<records::CiRun> answer,
                  Clock::time_point now, CiMode mode = CiMode::Focused,
                  const std::optional<CiTarget>& target = std::nullopt);
void set_ci_note(CiBoardState& state, std::string note, Clock::time_point now);

// Whether the overview is asked for now (an ok GitHub board shown open, the
// share serving it, none out, and not asked for this pane within 30 s);
// when so, it is marked as asked.
bool ci_overview_due(CiBoardState& state, bool open, Clock::time_point now);
// The overview's answer for `pane` (dropped when the focus moved on; a
// failure keeps the last one). A selection no longer listed is reset.
void apply_ci_overview(CiBoardState& state, const std::string& pane,
                       base::Result<records::CiBoards> answer);
// The selected group's board to ask for now, when one is due (none out and
// its interval passed); marks it asked.
std::optional<CiTarget> ci_selected_due(CiBoardState& state, bool open, Clock::time_point now);
// The selected board's answer for `target` (dropped when the selection
// moved on); a failure is a board in the "error" state.
void apply_ci_selected_board(CiBoardState& state, const CiTarget& target,
                             base::Result<core::CiBoardLoad> answer, Clock::time_point now);
// Nothing selected: its board and its open runs go.
void reset_ci_board(CiBoardState& state);
// A group row clicked, with its flags as drawn; whether the newly selected
// group's board is to be fetched.
bool ci_group_clicked(CiBoardState& state, const records::CiGroup& group, bool own, bool expanded);
// The focused pane's own checkout, not an upstream.
bool ci_group_is_own(const CiBoardState& state, const records::CiGroup& group);
bool ci_group_expanded(const CiBoardState& state, const records::CiGroup& group, bool own);
// The list shows the run's checkouts rather than the focused board alone.
bool ci_board_shows_groups(const CiBoardState& state);
// The held pane and board answer the current target.
bool ci_board_current(const CiBoardState& state);

struct CiBoardActions {
  std::function<void(ui::EventContext&)> toggle;  // "ci-toggle"
  std::function<void(ui::EventContext&)> open;    // the closed strip
  std::function<void(uint64_t, CiMode, ui::EventContext&)> toggle_run;
  // A job whose link is none: its log window.
  std::function<void(uint64_t run, uint64_t job, std::string fallback, CiMode, ui::EventContext&)>
      open_log;
  std::function<void(const records::CiGroup&, bool own, bool expanded, ui::EventContext&)>
      group_clicked;
  std::function<void(ui::EventContext&)> skipped_clicked;  // "ci-skipped"
};

// Nothing when the board is off, or the focused checkout has no ok GitHub
// board. `width` is the board's width; `now_s` the time in Unix seconds.
std::optional<ui::AnyElement> render_ci_board(const CiBoardState& state, bool enabled, bool open,
                                              float width, int64_t now_s, ui::App& app,
                                              const CiBoardActions& actions,
                                              Clock::time_point now = Clock::now());
ui::AnyElement ci_state_icon(CiState state, std::string id, const theme::Palette& p);
// The runner chip's text: "GitHub" for a hosted runner, else its first label.
std::string ci_runner_label(const records::CiRunner& runner);

}  // namespace desktop::ci
