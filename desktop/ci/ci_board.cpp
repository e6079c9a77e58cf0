#include "desktop/ci/ci_board.h"

#include <fmt/format.h>

#include "desktop/ui/clipboard.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/vector_icon.h"

namespace desktop::ci {

namespace {

using ui::div;
using ui::px;
using ui::text;

ui::Div board_row() {
  ui::Div d = div();
  d.w_full().min_h(px(22)).px_(px(10)).flex_row().items_center().whitespace_nowrap();
  return d;
}

ui::AnyElement glyph_cell(std::string glyph, ui::Hsla color) {
  return div()
      .w(px(12))
      .flex_shrink_0()
      .flex_row()
      .justify_center()
      .text_size(px(11))
      .text_color(color)
      .child(text(std::move(glyph)));
}

std::string run_age(const records::CiRun& run, int64_t now) {
  auto t = parse_utc_seconds(run.updatedAt.empty() ? run.createdAt : run.updatedAt);
  return t ? ci_age_text(now - *t) : "";
}

// Opens an address from GitHub's answers: http and https only.
void open_web(const std::string& url) {
  if (is_web_address(url)) ui::open_url(url);
}

}  // namespace

bool ci_refresh_due(CiBoardState& state, const std::string& target, Clock::time_point now) {
  if (state.refreshing) return false;
  if (state.target == target) {
    if (state.refreshed_at &&
        now - *state.refreshed_at < ci_poll_interval(state.board ? &*state.board : nullptr))
      return false;
  } else {
    state.open_runs.clear();
  }
  state.target = target;
  return true;
}

bool apply_ci_board_refresh(CiBoardState& state, const std::string& target,
                            base::Result<core::CiBoardRefresh> answer, Clock::time_point now) {
  state.refreshing = false;
  state.refreshed_at = now;
  if (state.target != target) return false;
  core::CiBoardRefresh got = answer ? std::move(*answer) : core::CiBoardRefresh{};
  std::optional<records::CiBoard> board;
  std::string pane;
  if (got.board) {
    pane = got.board->pane;
    if (got.board->board.state == "ok" && got.board->board.provider == "github")
      board = std::move(got.board->board);
  }
  if (board) {
    std::erase_if(state.open_runs, [&](const auto& kv) {
      for (const auto& wf : board->workflows)
        if (wf.run && wf.run->id == kv.first && !wf.run->jobs) return false;
      return true;
    });
    for (auto& [id, jobs] : got.board->runs) state.open_runs[id] = std::move(jobs);
  }
  state.pane = pane;
  state.overview_allowed = got.boards_level;
  // A board is taken whole (at most every 10 s); none stays none.
  bool changed = board.has_value() || state.board.has_value();
  state.board = std::move(board);
  return changed;
}

bool toggle_ci_run(CiBoardState& state, uint64_t run) {
  if (state.open_runs.erase(run)) return false;
  state.open_runs[run] = std::nullopt;
  return true;
}

void apply_ci_run(CiBoardState& state, uint64_t run, base::Result<records::CiRun> answer,
                  Clock::time_point now) {
  auto it = state.open_runs.find(run);
  if (!answer) {
    if (it != state.open_runs.end()) state.open_runs.erase(it);
    set_ci_note(state, "The run's jobs did not come: " + answer.error().text(), now);
    return;
  }
  if (it == state.open_runs.end()) return;  // closed meanwhile
  it->second = answer->jobs ? std::move(*answer->jobs) : std::vector<records::CiJob>{};
}

void set_ci_note(CiBoardState& state, std::string note, Clock::time_point now) {
  state.note = std::move(note);
  state.note_at = now;
}

std::string ci_runner_label(const records::CiRunner& runner) {
  if (runner.kind == "hosted") return "GitHub";
  return runner.labels.empty() ? "" : runner.labels.front();
}

ui::AnyElement ci_state_icon(CiState state, std::string id, const theme::Palette& p) {
  ui::Hsla running = theme::readable_on(p.accent, p.text, p.panel);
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
      if (state == CiState::Queued) cell.opacity(0.45f);
      return cell;
    }
    case CiState::Passed:
      return div().id(std::move(id)).child(glyph_cell("\u2713", p.success));
    case CiState::Failed:
      return div().id(std::move(id)).child(glyph_cell("\u2717", p.error));
    case CiState::Neutral:
      return div().id(std::move(id)).child(glyph_cell("\u2044", p.muted_text));
    case CiState::Unknown:
      break;
  }
  return div().id(std::move(id)).child(glyph_cell("\u00b7", p.muted_text));
}

namespace {

std::vector<ui::AnyElement> run_rows(const CiBoardState& state, const records::CiBoard& board,
                                     int64_t now, const theme::Palette& p,
                                     const CiBoardActions& actions) {
  std::vector<ui::AnyElement> out;
  if (!board.pushed)
    out.push_back(board_row().text_color(p.muted_text).child(text("Not pushed yet")));
  for (size_t w = 0; w < board.workflows.size(); ++w) {
    const auto& wf = board.workflows[w];
    ui::Div block = div();
    block.flex_col();
    if (w > 0) block.mt(px(4));
    if (!wf.run) {
      block.child(board_row()
                      .gap(px(8))
                      .child(div().text_color(p.text).child(text(wf.name)))
                      .child(div().text_color(p.muted_text).child(text("No run"))));
      out.push_back(std::move(block));
      continue;
    }
    const auto& run = *wf.run;
    ui::Div head = board_row();
    head.id(fmt::format("ci-head-{}", w))
        .gap(px(8))
        .child(
            ci_state_icon(core::ci_state(run.status, run.conclusion), fmt::format("ci-h-{}", w), p))
        .child(div().text_color(p.text).child(text(wf.name)))
        .child(div().text_color(p.muted_text).child(text(fmt::format("#{}", run.number))))
        .child(div().text_color(p.muted_text).child(text(run_age(run, now))));
    const std::vector<records::CiJob>* jobs = nullptr;
    bool loading = false;
    if (run.jobs) {
      jobs = &*run.jobs;
    } else {
      auto it = state.open_runs.find(run.id);
      if (it != state.open_runs.end()) {
        if (it->second)
          jobs = &*it->second;
        else
          loading = true;
      }
      uint64_t id = run.id;
      auto toggle = actions.toggle_run;
      head.cursor(ui::Cursor::Pointer)
          .hover(ui::StyleRefinement{.background = p.hover})
          .on_click([id, toggle](const ui::ClickEvent&, ui::EventContext& e) {
            if (toggle) toggle(id, e);
          });
    }
    block.child(std::move(head));
    if (loading)
      block.child(board_row().pl(px(26)).text_color(p.muted_text).child(text("Loading\u2026")));
    if (jobs)
      for (size_t j = 0; j < jobs->size(); ++j) {
        const auto& job = (*jobs)[j];
        ui::Div row = board_row();
        row.id(fmt::format("ci-job-{}-{}", w, j))
            .pl(px(26))
            .gap(px(8))
            .cursor(ui::Cursor::Pointer)
            .hover(ui::StyleRefinement{.background = p.hover})
            .child(ci_state_icon(core::ci_state(job.status, job.conclusion),
                                 fmt::format("ci-j-{}-{}", w, j), p))
            .child(div().text_color(p.text).child(text(job.name)));
        if (job.status == "in_progress" && job.step && job.step->of != 0) {
          std::string step = fmt::format("{}/{}", job.step->number, job.step->of);
          if (!job.step->name.empty()) step += " " + job.step->name;
          row.child(div().min_w(px(0)).truncate().text_color(p.muted_text).child(text(step)));
        }
        if (auto start = parse_utc_seconds(job.startedAt)) {
          auto end = parse_utc_seconds(job.completedAt);
          row.child(div()
                        .text_color(p.muted_text)
                        .child(text(ci_duration_text((end ? *end : now) - *start))));
        }
        row.child(div().flex_1());
        std::string runner = ci_runner_label(job.runner);
        if (!runner.empty())
          row.child(div()
                        .text_size(px(11))
                        .px_(px(5))
                        .rounded(3)
                        .bg(p.dark ? ui::white().alpha(0.075f) : ui::black().alpha(0.055f))
                        .text_color(p.muted_text)
                        .child(text(runner)));
        auto link = ci_job_link(wf, job, false);
        std::string tip = link ? "Open on GitHub" : "Open the log window";
        row.tooltip([tip](ui::Window&, ui::App& a) { return ui::kit::tooltip_text(a, tip); });
        if (link) {
          std::string url = *link;
          row.on_click([url](const ui::ClickEvent&, ui::EventContext&) { open_web(url); });
        } else {
          uint64_t run_id = run.id, job_id = job.id;
          std::string fallback = !job.url.empty() ? job.url : run.url;
          auto open_log = actions.open_log;
          row.on_click(
              [run_id, job_id, fallback, open_log](const ui::ClickEvent&, ui::EventContext& e) {
                if (open_log) open_log(run_id, job_id, fallback, e);
              });
        }
        block.child(std::move(row));
      }
    out.push_back(std::move(block));
  }
  return out;
}

}  // namespace

std::optional<ui::AnyElement> render_ci_board(const CiBoardState& state, bool enabled, bool open,
                                              float width, int64_t now_s, ui::App& app,
                                              const CiBoardActions& actions) {
  if (!enabled || !state.board || state.board->state != "ok" || state.board->provider != "github")
    return std::nullopt;
  const records::CiBoard& board = *state.board;
  theme::Palette p = theme::app_palette(app);
  bool note = state.note && state.note_at && Clock::now() - *state.note_at < kNoteShown;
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
        .cursor(ui::Cursor::Pointer)
        .on_click([open_action](const ui::ClickEvent&, ui::EventContext& e) {
          if (open_action) open_action(e);
        });
    if (!board.pushed) strip.child(div().text_color(p.muted_text).child(text("Not pushed yet")));
    float budget = std::max(0.0f, width - 70) / 6.5f;
    CiSummaryLine line = ci_run_summaries(board, static_cast<size_t>(budget));
    for (const auto& s : line.summaries) {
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
    list.id("ci-list").flex_col().min_h(px(0)).overflow_y_scroll().pt(px(2)).pb(px(6));
    list.children_from(run_rows(state, board, now_s, p, actions));
    if (note)
      list.child(div().px_(px(10)).py(px(4)).text_color(p.error_text).child(text(*state.note)));
    container.child(std::move(list));
  }
  return ui::AnyElement(std::move(container));
}

}  // namespace desktop::ci
