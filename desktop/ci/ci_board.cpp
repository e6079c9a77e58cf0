/*
 * Keeps the state behind the CI board and draws it: the focused pane's board, the overview of its
 * run's checkouts, and the board of one selected checkout. Loading goes in pairs: a "due" function
 * decides whether a request should go out, and the matching "apply" function takes the answer,
 * ends the loading state and drops what belongs to a former target, pane or selection. Rendering
 * reads that state as const and reports clicks through `CiBoardActions`, so changes come from the
 * functions above it. An open run is an entry in one of two maps, where an entry without a value
 * means its jobs are still on the way.
 */
#include "desktop/ci/ci_board.h"

#include <fmt/format.h>

#include "base/log.h"
#include "desktop/sidebar/sidebar_model.h"
#include "desktop/ui/clipboard.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/vector_icon.h"

namespace desktop::ci {

namespace {

using ui::div;
using ui::px;
using ui::text;

ui::Div ci_board_row() {
  ui::Div d = div();
  d.w_full().min_h(px(22)).px_(px(10)).flex_row().items_center().whitespace_nowrap();
  return d;
}

// The fixed 12 px width matches the spinner's cell in `ci_state_icon`, so names stay aligned when
// a row's state changes from running to passed.
ui::AnyElement ci_glyph_cell(std::string glyph, ui::Hsla color) {
  return div()
      .w(px(12))
      .flex_shrink_0()
      .flex_row()
      .justify_center()
      .text_size(px(11))
      .text_color(color)
      .child(text(std::move(glyph)));
}

// A colour moved toward the text colour until it reads at `ratio` on the
// board's panel.
ui::Hsla readable(ui::Hsla fg, const theme::Palette& p, float ratio) {
  return theme::hsla_of(theme::push_toward_contrast(theme::rgb_of(fg), theme::rgb_of(p.text),
                                                    theme::rgb_of(p.panel), ratio));
}

// White over a dark panel, black over a light one. `render_ci_run_rows` repeats both alphas to
// work out the chip's real background, so a change here must be made there too.
ui::Hsla faint_overlay(const theme::Palette& p) {
  return p.dark ? ui::white().alpha(0.075f) : ui::black().alpha(0.055f);
}

// The chip does not shrink; in a narrow row the truncating texts beside it give way instead.
ui::Div small_chip(std::string label, ui::Hsla bg, ui::Hsla color) {
  ui::Div d = div();
  d.flex_shrink_0().text_size(px(11)).px_(px(5)).rounded(3).bg(bg).text_color(color).child(
      text(std::move(label)));
  return d;
}

// `now` is in UTC seconds. The creation time stands in only when the update time is empty; a time
// that does not parse gives an empty age, which callers show as nothing.
std::string run_age(const records::CiRun& run, int64_t now) {
  auto t = parse_utc_seconds(run.updatedAt.empty() ? run.createdAt : run.updatedAt);
  return t ? ci_age_text(now - *t) : "";
}

// Opens an address from GitHub's answers: http and https only.
void open_web(const std::string& url) {
  if (is_web_address(url)) ui::open_url(url);
}

}  // namespace

namespace {

// The two boards keep separate maps, so that resetting the selection leaves the runs opened on the
// pane's own board alone.
CiOpenRuns& runs_of(CiBoardState& state, CiMode mode) {
  return mode == CiMode::Focused ? state.open_runs : state.selected_open_runs;
}

// Keeps the open runs that are still a workflow's current run and came
// without their jobs, then takes the jobs loaded.
void keep_open_runs(CiOpenRuns& open, const records::CiBoard& board, core::RunJobs runs) {
  // A run that now carries its own jobs needs no entry, since rendering prefers those. With
  // entries for runs 5 and 7 and a board whose current runs are 7 and 8, neither with jobs, 5 is
  // erased and 7 stays, even if it is still loading; jobs that came for 7 then replace its value.
  std::erase_if(open, [&](const auto& kv) {
    for (const auto& wf : board.workflows)
      if (wf.run && wf.run->id == kv.first && !wf.run->jobs) return false;
    return true;
  });
  for (auto& [id, jobs] : runs) open[id] = std::move(jobs);
}

// An upstream may come without a remote's name. It is then titled, indented and selected like an
// ordinary checkout; only the named ones get the special treatment.
bool is_upstream(const records::CiGroup& g) {
  return !g.upstreamOf.empty();
}
bool is_remote_upstream(const records::CiGroup& g) {
  return is_upstream(g) && !g.remote.empty();
}

}  // namespace

// The handle still holds the bounds recorded when the block was last drawn, which the caller
// compares with the list before drawing it again. Asking for a key also marks it as used in this
// frame; a key not asked for is forgotten at `end_frame`.
ui::BoundsHandle CiSeenBoxes::block(const std::string& key) {
  auto& h = blocks[key];
  if (!h) h = std::make_shared<ui::BoundsRecord>();
  kept[key] = h;
  return h;
}

// To be called once all blocks of a frame have been asked for. The explicit clear is needed
// because a moved-from map is not guaranteed to be empty.
void CiSeenBoxes::end_frame() {
  blocks = std::move(kept);
  kept.clear();
}

// A new target is due at once, the same one only after the poll interval, which depends on the
// board held. While a refresh runs the target is not even recorded, so a change made meanwhile is
// noticed on the first call after the answer. `refreshing` is read here but not raised; that is
// left to the caller.
bool ci_refresh_due(CiBoardState& state, const std::string& target, Clock::time_point now) {
  if (state.refreshing) return false;
  if (state.target == target) {
    if (state.refreshed_at &&
        now - *state.refreshed_at < ci_poll_interval(state.board ? &*state.board : nullptr))
      return false;
  } else {
    // These runs were opened on the former target's board. The board itself stays until the answer
    // comes, and `ci_board_current` is false for that time.
    state.open_runs.clear();
  }
  state.target = target;
  return true;
}

// Returns whether the board shown may have changed. A failed answer counts as one without a board:
// the pane becomes empty and the old board goes away.
bool apply_ci_board_refresh(CiBoardState& state, const std::string& target,
                            base::Result<core::CiBoardRefresh> answer, Clock::time_point now) {
  // Both are set before the target is compared, so a dropped answer also ends the loading state,
  // and a failure waits out the poll interval instead of being retried at once.
  state.refreshing = false;
  state.refreshed_at = now;
  if (state.target != target) return false;
  core::CiBoardRefresh got = answer ? std::move(*answer) : core::CiBoardRefresh{};
  std::optional<records::CiBoard> board;
  std::string pane;
  if (got.board) {
    // The pane is taken even when its board is not an "ok" GitHub one; the overview and the
    // selection then still belong to the right pane.
    pane = got.board->pane;
    if (got.board->board.state == "ok" && got.board->board.provider == "github")
      board = std::move(got.board->board);
  }
  // This must come before the board is moved into the state below. `board` is set only when
  // `got.board` is, so the dereference holds; without a board the open runs are left as they were.
  if (board) keep_open_runs(state.open_runs, *board, std::move(got.board->runs));
  if (pane != state.pane) {
    // Another pane: its run's checkouts are not this one's.
    state.overview.reset();
    state.own_collapsed = false;
    state.skipped_open = false;
    reset_ci_board(state);
  }
  state.pane = pane;
  state.answered_target = target;
  state.overview_allowed = got.boards_level;
  // A board is taken whole (at most every 10 s); none stays none.
  bool changed = board.has_value() || state.board.has_value();
  state.board = std::move(board);
  return changed;
}

// True means the run was just opened and its jobs are still to be loaded, with the empty entry
// showing "Loading…" until `apply_ci_run` fills it. False means it was closed.
bool toggle_ci_run(CiBoardState& state, uint64_t run, CiMode mode) {
  CiOpenRuns& open = runs_of(state, mode);
  if (open.erase(run)) return false;
  open[run] = std::nullopt;
  return true;
}

// `target` is the selection the jobs were asked for; it matters only in `Selected` mode, where the
// user may have moved to another checkout since.
void apply_ci_run(CiBoardState& state, uint64_t run, base::Result<records::CiRun> answer,
                  Clock::time_point now, CiMode mode, const std::optional<CiTarget>& target) {
  if (mode == CiMode::Selected && state.selected != target) return;  // another group now
  CiOpenRuns& open = runs_of(state, mode);
  auto it = open.find(run);
  if (!answer) {
    // Removing the entry closes the run again, so the row does not stay at "Loading…" and the next
    // click asks anew.
    if (it != open.end()) open.erase(it);
    set_ci_note(state, "The run's jobs did not come: " + answer.error().text(), now);
    return;
  }
  if (it == open.end()) return;  // closed meanwhile
  // An answer without jobs becomes an empty list, not an empty optional, because the latter would
  // read as still loading.
  it->second = answer->jobs ? std::move(*answer->jobs) : std::vector<records::CiJob>{};
}

// False before the first request, and between a change of target and its answer. In that gap
// `state.pane` and the board still describe the former target, so neither the overview nor a
// selected board is asked for.
bool ci_board_current(const CiBoardState& state) {
  return state.target && state.answered_target == state.target;
}

// Returning true raises `overview_loading`, so the caller must send the request and hand its
// outcome to `apply_ci_overview`, or no further overview is asked for. The interval runs from the
// request, not from the answer, and applies to the same pane only: another pane is due at once.
bool ci_overview_due(CiBoardState& state, bool open, Clock::time_point now) {
  if (state.overview_allowed == 0 || state.overview_loading || state.pane.empty() || !open ||
      !ci_board_current(state))
    return false;
  if (!state.board || state.board->state != "ok" || state.board->provider != "github") return false;
  if (state.overview_pane == state.pane && state.overview_at &&
      now - *state.overview_at < kOverviewEvery)
    return false;
  state.overview_loading = true;
  state.overview_pane = state.pane;
  state.overview_at = now;
  return true;
}

// A failed answer keeps the last overview on show. An answer for a former pane is dropped, but
// only after the loading flag is lowered, since otherwise the new pane could not ask.
void apply_ci_overview(CiBoardState& state, const std::string& pane,
                       base::Result<records::CiBoards> answer) {
  state.overview_loading = false;
  if (pane != state.pane) return;
  if (!answer) {
    base::log::debug(kCiLog, "ci overview: {}", answer.error().text());
  } else {
    // A share that does not mark upstreams as such lists them as checkouts.
    if (state.overview_allowed < 2) std::erase_if(answer->groups, is_upstream);
    size_t had_groups = state.overview ? state.overview->groups.size() : 0;
    size_t had_skipped = state.overview ? state.overview->skipped.size() : 0;
    // Logged only for the first overview or when a count changed, so that regular polling does not
    // repeat the same line.
    if (!state.overview || had_groups != answer->groups.size() ||
        had_skipped != answer->skipped.size())
      base::log::info(kCiLog, "ci overview: {} checkouts, {} left out", answer->groups.size(),
                      answer->skipped.size());
    state.overview = std::move(*answer);
  }
  // A selected checkout that the overview no longer lists is given up, and the view falls back to
  // the pane's own board. This also runs after a failed answer, against the overview still held.
  if (state.selected) {
    // A const object that outlives the call lets the conditional below yield a reference to either
    // list, without copying the groups.
    static const std::vector<records::CiGroup> none;
    const auto& groups = state.overview ? state.overview->groups : none;
    if (!find_ci_group(groups, state.selected->pane, state.selected->root, state.selected->remote))
      reset_ci_board(state);
  }
}

// Gives the checkout whose board should be loaded now and raises `selected_loading`;
// `apply_ci_selected_board` has to follow with the same target. Unlike the overview, the interval
// here counts from the last answer.
std::optional<CiTarget> ci_selected_due(CiBoardState& state, bool open, Clock::time_point now) {
  if (!state.selected || state.selected_loading || !open || !ci_board_current(state))
    return std::nullopt;
  if (state.selected_at &&
      now - *state.selected_at <
          ci_poll_interval(state.selected_board ? &*state.selected_board : nullptr))
    return std::nullopt;
  state.selected_loading = true;
  return state.selected;
}

// An answer for an earlier selection only lowers the flag. `selected_at` stays empty then, so the
// present selection is due on the next call.
void apply_ci_selected_board(CiBoardState& state, const CiTarget& target,
                             base::Result<core::CiBoardLoad> answer, Clock::time_point now) {
  state.selected_loading = false;
  if (state.selected != target) return;
  state.selected_at = now;
  core::CiBoardLoad got;
  if (answer) {
    got = std::move(*answer);
  } else {
    base::log::debug(kCiLog, "ci board of {}: {}", target.root, answer.error().text());
    // A failure is stored as a board of its own, so the details show a reason instead of
    // "Loading…". It has no workflows, which makes `keep_open_runs` drop the runs opened on this
    // board.
    got.board.state = "error";
    got.board.pushed = false;
  }
  keep_open_runs(state.selected_open_runs, got.board, std::move(got.runs));
  state.selected_board = std::move(got.board);
}

// `selected_loading` is left as it is: a request already under way still ends in
// `apply_ci_selected_board`, and a new selection waits for that before its own request goes out.
void reset_ci_board(CiBoardState& state) {
  state.selected.reset();
  state.selected_board.reset();
  state.selected_open_runs.clear();
  // A new selection is asked for at once, not after the last one's interval.
  state.selected_at.reset();
}

// Returns true when a new checkout was selected and its board is to be loaded. The pane's own
// checkout is never stored as a selection; it is what shows when there is none.
bool ci_group_clicked(CiBoardState& state, const records::CiGroup& group, bool own, bool expanded) {
  if (own) {
    // Read before the reset clears the selection. With another checkout selected, a click on the
    // own row brings its runs back open; without one it folds or unfolds them.
    state.own_collapsed = state.selected ? false : !state.own_collapsed;
    reset_ci_board(state);
    return false;
  }
  reset_ci_board(state);
  // The click folded the selected checkout. The reset has already removed it, and `own_collapsed`
  // keeps its earlier value, so the own runs reappear unless the user had folded them.
  if (expanded) return false;
  state.selected = CiTarget{group.pane, group.board.root,
                            is_remote_upstream(group) ? std::optional(group.remote) : std::nullopt};
  return true;
}

// The pane must be an owner by working directory ("cwd"), not in some other way. When the pane's
// board names a root, the group must have that root too: with a board at /a, a group at /b is not
// the own one even if the pane is listed there.
bool ci_group_is_own(const CiBoardState& state, const records::CiGroup& group) {
  if (state.pane.empty() || is_upstream(group)) return false;
  bool works_here = false;
  for (const auto& o : group.owners)
    if (o.pane == state.pane && o.how == "cwd") works_here = true;
  if (!works_here) return false;
  return !state.board || state.board->root.empty() || group.board.root == state.board->root;
}

// At most the selection or, without one, the own checkout is open.
bool ci_group_expanded(const CiBoardState& state, const records::CiGroup& group, bool own) {
  if (!state.selected) return own && !state.own_collapsed;
  if (group.pane != state.selected->pane || group.board.root != state.selected->root) return false;
  if (is_remote_upstream(group)) return state.selected->remote == group.remote;
  // A remote's row can have the same pane and root as the checkout's row, so the plain row matches
  // only a selection without a remote. Otherwise both would open together.
  return !state.selected->remote;
}

// `group_rows` dereferences the overview without a check of its own, so this has to be true before
// it is called.
bool ci_board_shows_groups(const CiBoardState& state) {
  return state.overview_allowed != 0 && state.overview &&
         board_has_foreign_groups(*state.overview, state.pane,
                                  state.board ? std::string_view(state.board->root) : "");
}

// Nothing removes the note later; `render_ci_board` stops showing it once it is `kNoteShown` old.
void set_ci_note(CiBoardState& state, std::string note, Clock::time_point now) {
  state.note = std::move(note);
  state.note_at = now;
}

// For a runner that is not hosted, the first label is used. An empty result means that no chip is
// drawn.
std::string ci_runner_label(const records::CiRunner& runner) {
  if (runner.kind == "hosted") return "GitHub";
  return runner.labels.empty() ? "" : runner.labels.front();
}

// Accent, success and error colours are pushed to a contrast of 3 against the panel first.
// `Unknown` leaves the switch for the dot at the end, as would a state added without a case.
ui::AnyElement ci_state_icon(CiState state, std::string id, const theme::Palette& p) {
  ui::Hsla running = readable(p.accent, p, 3.0f);
  switch (state) {
    case CiState::Running:
    case CiState::Queued: {
      ui::Div cell = div();
      cell.id(std::move(id))
          .w(px(12))
          .flex_shrink_0()
          .flex_row()
          .justify_center()
          .child(ui::svg_icon("ci/spin.svg")
                     .size(px(9))
                     .color(running)
                     .spin(std::chrono::milliseconds(900)));
      // Queued is the running spinner, dimmed, so the two differ only in strength.
      if (state == CiState::Queued) cell.opacity(0.45f);
      return cell;
    }
    case CiState::Passed:
      return div().id(std::move(id)).child(ci_glyph_cell("\u2713", readable(p.success, p, 3.0f)));
    case CiState::Failed:
      return div().id(std::move(id)).child(ci_glyph_cell("\u2717", readable(p.error, p, 3.0f)));
    case CiState::Neutral:
      return div().id(std::move(id)).child(ci_glyph_cell("\u2044", p.muted_text));
    case CiState::Unknown:
      break;
  }
  return div().id(std::move(id)).child(ci_glyph_cell("\u00b7", p.muted_text));
}

namespace {

// The runs of a board, each workflow's latest, and the jobs of those open.
// The selected board's ids take the infix "o", so both can show at once.
std::vector<ui::AnyElement> render_ci_run_rows(const CiBoardState& state,
                                               const records::CiBoard& board, CiMode mode,
                                               int64_t now, const theme::Palette& p,
                                               const CiBoardActions& actions) {
  std::vector<ui::AnyElement> out;
  const char* infix = mode == CiMode::Focused ? "" : "o";
  const CiOpenRuns& open_runs =
      mode == CiMode::Focused ? state.open_runs : state.selected_open_runs;
  // A remote's board: its self-hosted jobs are not this machine's to open.
  bool upstream = mode == CiMode::Selected && state.selected && state.selected->remote;
  if (!board.pushed)
    out.push_back(ci_board_row().text_color(p.muted_text).child(text("Not pushed yet")));
  for (size_t w = 0; w < board.workflows.size(); ++w) {
    const auto& wf = board.workflows[w];
    ui::Div block = div();
    block.flex_col();
    if (w > 0) block.mt(px(4));
    if (state.seen) {
      // The run's id is part of the key, so a workflow's new run does not inherit the height of
      // the old one: run 42 of the first workflow is "0-42" on the pane's board and "o0-42" on the
      // selected one.
      ui::BoundsHandle seen =
          state.seen->block(fmt::format("{}{}-{}", infix, w, wf.run ? wf.run->id : uint64_t{0}));
      block.track_bounds(seen);
      // The placeholder takes the height measured before and may not shrink. If it did, the length
      // of the list would change and the rows in view would jump while scrolling.
      if (sidebar::far_out_of_view(seen->bounds, state.seen->list->bounds)) {
        // Far from the view: its room alone, until it comes near.
        block.h(px(seen->bounds.size.height)).flex_shrink_0();
        out.push_back(std::move(block));
        continue;
      }
    }
    if (!wf.run) {
      block.child(ci_board_row()
                      .gap(px(8))
                      .child(div().text_color(p.text).child(text(wf.name)))
                      .child(div().text_color(p.muted_text).child(text("No run"))));
      out.push_back(std::move(block));
      continue;
    }
    const auto& run = *wf.run;
    ui::Div head = ci_board_row();
    head.id(fmt::format("ci-head-{}{}", infix, w))
        .gap(px(8))
        .child(ci_state_icon(core::ci_state(run.status, run.conclusion),
                             fmt::format("ci-h-{}{}", infix, w), p))
        .child(div().text_color(p.text).child(text(wf.name)))
        .child(div().text_color(p.muted_text).child(text(fmt::format("#{}", run.number))))
        .child(div().text_color(p.muted_text).child(text(run_age(run, now))));
    // There are four cases: jobs that came with the run are shown at once and the head is not
    // clickable; an entry with a value shows the loaded jobs; an entry without one shows
    // "Loading…"; no entry means the run is closed.
    const std::vector<records::CiJob>* jobs = nullptr;
    bool loading = false;
    if (run.jobs) {
      jobs = &*run.jobs;
    } else {
      auto it = open_runs.find(run.id);
      if (it != open_runs.end()) {
        if (it->second)
          jobs = &*it->second;
        else
          loading = true;
      }
      // The handler outlives this call, and a refresh may replace the board before the click, so
      // it captures copies and no reference to the run.
      uint64_t id = run.id;
      auto toggle = actions.toggle_run;
      head.cursor(ui::Cursor::Pointer)
          .hover(ui::StyleRefinement{.background = p.hover})
          .on_click([id, mode, toggle](const ui::ClickEvent&, ui::EventContext& e) {
            if (toggle) toggle(id, mode, e);
          });
    }
    block.child(std::move(head));
    if (loading)
      block.child(ci_board_row().pl(px(26)).text_color(p.muted_text).child(text("Loading\u2026")));
    if (jobs)
      for (size_t j = 0; j < jobs->size(); ++j) {
        const auto& job = (*jobs)[j];
        ui::Div row = ci_board_row();
        row.id(fmt::format("ci-job-{}{}-{}", infix, w, j))
            .pl(px(26))
            .gap(px(8))
            .cursor(ui::Cursor::Pointer)
            .hover(ui::StyleRefinement{.background = p.hover})
            .child(ci_state_icon(core::ci_state(job.status, job.conclusion),
                                 fmt::format("ci-j-{}{}-{}", infix, w, j), p))
            .child(div().text_color(p.text).child(text(job.name)));
        // Step 3 of 9 named "Run tests" reads "3/9 Run tests". A total of 0 would make the
        // fraction meaningless, so nothing is shown then.
        if (job.status == "in_progress" && job.step && job.step->of != 0) {
          std::string step = fmt::format("{}/{}", job.step->number, job.step->of);
          if (!job.step->name.empty()) step += " " + job.step->name;
          row.child(div().min_w(px(0)).truncate().text_color(p.muted_text).child(text(step)));
        }
        // A job without a readable end time is measured up to `now`: started at second 100, it
        // shows 75 seconds at second 175. Without a readable start there is no duration.
        if (auto start = parse_utc_seconds(job.startedAt)) {
          auto end = parse_utc_seconds(job.completedAt);
          row.child(div()
                        .text_color(p.muted_text)
                        .child(text(ci_duration_text((end ? *end : now) - *start))));
        }
        // The empty stretch takes the remaining width and pushes the runner's chip to the right
        // edge.
        row.child(div().flex_1());
        std::string runner = ci_runner_label(job.runner);
        if (!runner.empty()) {
          // The chip's overlay laid on the panel, for its text's contrast.
          theme::Rgb bg = theme::rgb_of(p.panel);
          // The alphas must equal those of `faint_overlay`. A dark panel channel of 0.1 becomes
          // 0.1 × 0.925 + 0.075 = 0.1675, and a light one of 1 becomes 0.945; the text's contrast
          // of 3.5 is worked out against that mix.
          double a = p.dark ? 0.075 : 0.055, v = p.dark ? 1 : 0;
          bg = {bg.r * (1 - a) + v * a, bg.g * (1 - a) + v * a, bg.b * (1 - a) + v * a};
          ui::Hsla color = theme::hsla_of(
              theme::mix_for_contrast(theme::rgb_of(p.muted_text), theme::rgb_of(p.text), bg, 3.5));
          row.child(small_chip(runner, faint_overlay(p), color));
        }
        // With a link the row opens the web page, without one it asks for the log window. Passing
        // `upstream` lets the link be chosen differently for a remote's board.
        auto link = ci_job_link(wf, job, upstream);
        std::string tip = link ? "Open on GitHub" : "Open the log window";
        row.tooltip([tip](ui::Window&, ui::App& a) { return ui::kit::tooltip_text(a, tip); });
        if (link) {
          std::string url = *link;
          row.on_click([url](const ui::ClickEvent&, ui::EventContext&) { open_web(url); });
        } else {
          uint64_t run_id = run.id, job_id = job.id;
          // The log handler also gets an address to fall back on: the job's own or, when that is
          // empty, its run's.
          std::string fallback = !job.url.empty() ? job.url : run.url;
          auto open_log = actions.open_log;
          row.on_click([run_id, job_id, fallback, mode, open_log](const ui::ClickEvent&,
                                                                  ui::EventContext& e) {
            if (open_log) open_log(run_id, job_id, fallback, mode, e);
          });
        }
        block.child(std::move(row));
      }
    out.push_back(std::move(block));
  }
  return out;
}

// "CI #3 5m ago": the group's lead run, or why it shows none.
std::string group_status(const records::CiGroup& g, const std::string& why, int64_t now) {
  // The order matters: a group with a reason may have no usable board, so the reason is given
  // before the push state and the runs are looked at.
  if (!why.empty()) return why;
  if (!g.board.pushed) return "Not pushed yet";
  auto lead = first_ci_workflow(g);
  if (!lead) return "No run";
  std::string out = lead->first->name;
  // A number of 0 is left out, so such a run reads "CI 5m ago".
  if (lead->second->number != 0) out += fmt::format(" #{}", lead->second->number);
  std::string age = run_age(*lead->second, now);
  if (!age.empty()) out += " " + age;
  return out;
}

// The run's checkouts: a row per group, the expanded one's runs below it,
// and the panes left out.
std::vector<ui::AnyElement> group_rows(const CiBoardState& state, int64_t now,
                                       const theme::Palette& p, const CiBoardActions& actions) {
  // Needs both `state.overview` and `state.board`; `render_ci_board` checks them before it calls
  // this.
  std::vector<ui::AnyElement> out;
  const records::CiBoards& ov = *state.overview;
  bool any_own = false;
  for (const auto& g : ov.groups) any_own = any_own || ci_group_is_own(state, g);
  // With no own row in the overview, the focused board has nothing to unfold under, so its runs go
  // above the heading. They give way while another checkout is selected.
  if (!any_own && !state.selected)
    for (auto& e : render_ci_run_rows(state, *state.board, CiMode::Focused, now, p, actions))
      out.push_back(std::move(e));
  out.push_back(ci_board_row()
                    .text_size(px(11))
                    .font_weight(600)
                    .text_color(p.muted_text)
                    .child(text("This run's checkouts")));
  for (size_t i = 0; i < ov.groups.size(); ++i) {
    const records::CiGroup& g = ov.groups[i];
    bool own = ci_group_is_own(state, g);
    bool expanded = ci_group_expanded(state, g, own);
    bool remote_up = is_remote_upstream(g);
    // An empty text means the board can be shown. Otherwise the text takes the place of the run's
    // status, and the icon stays the dot.
    std::string why = ci_group_text(g.board.state, g.board.provider, g.detail);
    CiState icon = CiState::Unknown;
    if (why.empty())
      if (auto lead = first_ci_workflow(g))
        icon = core::ci_state(lead->second->status, lead->second->conclusion);
    ui::Div row = ci_board_row();
    row.id(fmt::format("ci-group-{}", i)).gap(px(8)).text_color(p.text);
    if (remote_up) row.pl(px(26));
    if (own) row.bg(faint_overlay(p));
    if (g.stale) row.opacity(0.55f);
    row.child(ci_state_icon(icon, fmt::format("ci-g-{}", i), p));
    if (remote_up)
      row.child(small_chip(g.remote, faint_overlay(p), p.text));
    else
      row.child(div().flex_shrink_0().child(text(ci_group_title(g))));
    if (!g.board.branch.empty())
      row.child(div().flex_shrink_0().text_color(p.muted_text).child(text(g.board.branch)));
    if (own) row.child(small_chip("here", p.hover, p.text));
    row.child(div()
                  .min_w(px(0))
                  .truncate()
                  .text_color(p.muted_text)
                  .child(text(group_status(g, why, now))));
    std::string owners = ci_owner_names(g);
    if (!owners.empty())
      row.child(div()
                    .min_w(px(0))
                    .max_w(px(220))
                    .truncate()
                    .text_color(p.muted_text)
                    .child(text(owners)));
    std::string tip = remote_up ? g.board.repo : ci_owner_lines(g);
    if (!tip.empty())
      row.tooltip([tip](ui::Window&, ui::App& a) { return ui::kit::tooltip_text(a, tip); });
    // The own row can be clicked in any state, since it merely folds a board already held. Another
    // needs a pane and a root, which make up the target to load, and a GitHub board.
    bool clickable = own || (g.board.state == "ok" && g.board.provider == "github" &&
                             !g.pane.empty() && !g.board.root.empty());
    if (clickable) {
      // The handler keeps a copy of the group, because the next overview replaces the list that
      // `g` refers to.
      auto clicked = actions.group_clicked;
      row.cursor(ui::Cursor::Pointer)
          .hover(ui::StyleRefinement{.background = p.hover})
          .on_click([g, own, expanded, clicked](const ui::ClickEvent&, ui::EventContext& e) {
            if (clicked) clicked(g, own, expanded, e);
          });
    }
    out.push_back(std::move(row));
    if (!expanded) continue;
    ui::Div details = div();
    details.flex_col().pl(px(remote_up ? 32 : 16));
    // Without a selection the expanded row is the own one and shows the board already held. In the
    // other branches the row is the selected one, whose board may be missing, ready, or come with
    // a reason instead of runs.
    if (own && !state.selected) {
      details.children_from(
          render_ci_run_rows(state, *state.board, CiMode::Focused, now, p, actions));
    } else if (!state.selected_board) {
      details.child(ci_board_row().text_color(p.muted_text).child(text("Loading\u2026")));
    } else if (state.selected_board->state == "ok" && state.selected_board->provider == "github") {
      details.children_from(
          render_ci_run_rows(state, *state.selected_board, CiMode::Selected, now, p, actions));
    } else {
      details.child(ci_board_row()
                        .text_color(p.muted_text)
                        .child(text(ci_group_text(state.selected_board->state,
                                                  state.selected_board->provider, ""))));
    }
    out.push_back(std::move(details));
  }
  if (!ov.skipped.empty()) {
    auto clicked = actions.skipped_clicked;
    out.push_back(ci_board_row()
                      .id("ci-skipped")
                      .text_color(p.muted_text)
                      .cursor(ui::Cursor::Pointer)
                      .hover(ui::StyleRefinement{.background = p.hover})
                      .on_click([clicked](const ui::ClickEvent&, ui::EventContext& e) {
                        if (clicked) clicked(e);
                      })
                      .child(text(fmt::format("{} left out", ov.skipped.size()))));
    // The panes left out are listed only after a click on the count; a pane without a name goes by
    // its id.
    if (state.skipped_open)
      for (const auto& k : ov.skipped)
        out.push_back(
            ci_board_row()
                .pl(px(26))
                .gap(px(8))
                .text_color(p.muted_text)
                .child(div().text_color(p.text).child(text(k.name.empty() ? k.pane : k.name)))
                .child(text(k.why)));
  }
  return out;
}
}  // namespace

// Takes two clocks: `now_s`, in UTC seconds, is compared with the runs' timestamps, while `now`
// serves only to tell how old the note is. Gives nothing when the feature is off or the pane has
// no "ok" GitHub board, and the code below relies on that check when it dereferences the board.
std::optional<ui::AnyElement> render_ci_board(const CiBoardState& state, bool enabled, bool open,
                                              float width, int64_t now_s, ui::App& app,
                                              const CiBoardActions& actions,
                                              Clock::time_point now) {
  if (!enabled || !state.board || state.board->state != "ok" || state.board->provider != "github")
    return std::nullopt;
  const records::CiBoard& board = *state.board;
  theme::Palette p = theme::app_palette(app);
  bool note = state.note && state.note_at && now - *state.note_at < kNoteShown;
  ui::Div header = div();
  header.id("ci-row")
      .h(px(25))
      .pl(px(10))
      .pr(px(4))
      .gap(px(10))
      .flex_row()
      .items_center()
      .whitespace_nowrap()
      .overflow_hidden()
      .child(div().text_size(px(11)).font_weight(600).text_color(p.text).child(text("CI")));
  if (open) {
    std::string where = board.repo;
    // The dot separates only when both parts are there; a missing repository leaves the branch
    // alone, without a leading separator.
    if (!board.branch.empty()) where += (where.empty() ? "" : " \u00b7 ") + board.branch;
    header.child(div().flex_1().min_w(px(0)).truncate().text_color(p.text).child(text(where)));
    if (!board.url.empty()) {
      std::string url = board.url;
      header.child(div()
                       .id("ci-gh")
                       .text_color(p.accent)
                       .cursor(ui::Cursor::Pointer)
                       .on_click([url](const ui::ClickEvent&, ui::EventContext&) { open_web(url); })
                       .child(text("Open on GitHub")));
    }
  } else {
    ui::Div strip = div();
    auto open_action = actions.open;
    strip.id("ci-strip")
        .flex_1()
        .min_w(px(0))
        .overflow_hidden()
        .flex_row()
        .items_center()
        .gap(px(14))
        .cursor(ui::Cursor::Pointer);
    // Closed, the whole header row opens the board.
    header.cursor(ui::Cursor::Pointer)
        .on_click([open_action](const ui::ClickEvent&, ui::EventContext& e) {
          if (open_action) open_action(e);
        });
    if (!board.pushed) strip.child(div().text_color(p.muted_text).child(text("Not pushed yet")));
    // A width of 720 gives (720 - 70) / 6.5 = 100. The clamp matters below 70, because converting
    // a negative float to `size_t` is undefined.
    float budget = std::max(0.0f, width - 70) / 6.5f;
    CiSummaryLine line = ci_run_summaries(board, static_cast<size_t>(budget));
    for (const auto& s : line.summaries) {
      // `s.workflow` is an index into the board's workflows. The run is dereferenced below without
      // a check, which relies on the summaries naming only workflows that have one.
      const auto& wf = board.workflows[s.workflow];
      ui::Div one = div();
      one.flex_row().items_center().gap(px(8)).flex_shrink_0().child(
          ci_state_icon(core::ci_state(wf.run->status, wf.run->conclusion),
                        fmt::format("ci-f-{}", s.workflow), p));
      one.child(div().text_color(p.text).child(text(s.label)));
      for (size_t c = 0; c < s.chips.size(); ++c) {
        const auto& chip = s.chips[c];
        ui::Div ch = div();
        ch.flex_row().items_center().gap(px(5)).child(
            ci_state_icon(chip.state, fmt::format("ci-f-{}-{}", s.workflow, c), p));
        ch.child(text(chip.label));
        if (chip.step) ch.child(div().text_color(p.muted_text).child(text(*chip.step)));
        one.child(std::move(ch));
      }
      strip.child(std::move(one));
    }
    if (line.left_out != 0)
      strip.child(div()
                      .id("ci-left-out")
                      .text_color(p.muted_text)
                      .child(text(fmt::format("+{}", line.left_out))));
    header.child(std::move(strip));
    if (note) header.child(div().text_color(p.error_text).child(text(*state.note)));
  }
  auto toggle = actions.toggle;
  std::string tip = open ? "Hide the CI board" : "Show the CI board";
  header.child(
      div()
          .id("ci-toggle")
          .w(px(22))
          .h(px(20))
          .flex_shrink_0()
          .rounded(4)
          .flex_row()
          .items_center()
          .justify_center()
          .cursor(ui::Cursor::Pointer)
          .text_size(px(10))
          .text_color(p.muted_text)
          .hover(ui::StyleRefinement{.background = p.hover, .text_color = p.text})
          .tooltip([tip](ui::Window&, ui::App& a) { return ui::kit::tooltip_text(a, tip); })
          .on_click([toggle](const ui::ClickEvent&, ui::EventContext& e) {
            // The toggle alone, not the row's own click.
            e.stop_propagation();
            if (toggle) toggle(e);
          })
          .child(text(open ? "\u25bc" : "\u25b2")));
  ui::Div container = div();
  container.id("ci-board")
      .flex_col()
      .w_full()
      .flex_shrink_0()
      .max_h(px(220))
      .bg(p.panel)
      .border_t(1)
      .border_color(p.border)
      .text_size(px(12))
      .text_color(p.muted_text)
      .child(std::move(header));
  if (open) {
    ui::Div list = div();
    // The minimum height of 0 lets the list shrink inside the container's 220 px and scroll there,
    // while the header stays in place.
    list.id("ci-list").flex_col().min_h(px(0)).overflow_y_scroll().pt(px(2)).pb(px(6));
    if (state.seen) list.track_bounds(state.seen->list);
    if (ci_board_shows_groups(state))
      list.children_from(group_rows(state, now_s, p, actions));
    else
      list.children_from(render_ci_run_rows(state, board, CiMode::Focused, now_s, p, actions));
    // Open, the note stands below the rows; closed, it is put in the header instead, so a failure
    // is seen either way.
    if (note)
      list.child(div().px_(px(10)).py(px(4)).text_color(p.error_text).child(text(*state.note)));
    container.child(std::move(list));
    // This must follow the rows, which ask for their blocks while they are built. It is skipped
    // while the board is closed, since no block is asked for then and all recorded heights would
    // be lost.
    if (state.seen) state.seen->end_frame();
  }
  return ui::AnyElement(std::move(container));
}

}  // namespace desktop::ci
