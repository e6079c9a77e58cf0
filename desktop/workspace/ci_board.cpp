// The CI board of a window: every 3 s tick asks, when due, for the
// overview of the checkouts of the focused pane's orchestration run (at
// most every 30 s), for the board of the group the user expanded, and for
// the focused share pane's board (10 s while a run goes, else 60 s); a run
// row's click loads its jobs, a self-hosted job's click has the share open
// a log window, which the window then selects.
#include "desktop/ci/ci_board.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/wire/ci.h"
#include "desktop/core/share/api.h"
#include "desktop/core/share/orch_calls.h"
#include "desktop/records/ci.h"
#include "desktop/records/replies.h"
#include "desktop/settings/apply.h"
#include "desktop/settings/ci_board_seen.h"
#include "desktop/ui/clipboard.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/view_tabs_host.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

using boost::asio::awaitable;

constexpr std::string_view kLog = ci::kCiLog;

// The focused share pane's session on its machine, as the board's target.
std::string board_target(const TermPane& pane) {
  // A pane whose target is not a RemoteTarget keeps the name "local"; a remote one is named by its
  // slug.
  std::string machine = "local";
  if (const auto* r = std::get_if<RemoteTarget>(&pane.target)) machine = r->slug;
  // Machine and session joined by a newline, so session "main" on this machine gives "local", a
  // newline, "main". The refreshes and click handlers compare this string with the target of the
  // held board, so the same session name on two machines counts as two boards.
  return fmt::format("{}\n{}", machine, pane.session);
}

// Nothing connects here: the loader that gets this callable makes the connection when it calls and
// awaits it. The connector is held by the closure, not by the coroutine's frame, so the closure
// has to outlive the awaitable it returns.
core::ClientRequest client_request(terminal::Connector connector) {
  return [connector]() -> awaitable<base::Result<core::ShareClient>> {
    auto op = connector(false);
    co_return co_await std::move(op);
  };
}

// POST /api/actions/open {pane, run, job[, root]}; 30 s.
awaitable<base::Result<records::CiOpened>> open_log_window(terminal::Connector connector,
                                                           std::string pane, uint64_t run,
                                                           uint64_t job,
                                                           std::optional<std::string> root) {
  // The parameters are taken by value, so the coroutine's frame owns them across the suspensions
  // below.
  auto c = connector(false);
  base::Result<core::ShareClient> client = co_await std::move(c);
  // Without a client no request is sent; the connection's error becomes the result, and the caller
  // treats it like a refused open.
  if (!client) co_return std::unexpected(client.error());
  // The board's ids are unsigned and the wire record's signed, hence the casts. The root is set
  // only for a job of the selected group.
  records::Json body =
      base::records::write<records::Json>(base::wire::CiAsk{.pane = std::move(pane),
                                                            .run = static_cast<int64_t>(run),
                                                            .job = static_cast<int64_t>(job),
                                                            .root = std::move(root)});
  core::HttpRequest request = core::json_request(*client, "POST", "/api/actions/open", body);
  request.timeout = std::chrono::seconds(30);
  auto op = core::fetch_reply_or_error(std::move(request), &records::parse_ci_opened_reply);
  co_return co_await std::move(op);
}

}  // namespace

// The clock may be an empty function; ci_now() then reads ci::Clock. A given one drives the due
// checks and the times stamped on answers.
ViewTabs::ViewTabs(std::function<Clock::time_point()> ci_clock)
    : ci_board_(std::make_unique<ci::CiBoardState>()), ci_clock_(std::move(ci_clock)) {}
// Defined here, where CiBoardState is a complete type, because destroying the unique_ptr to it
// needs the full definition.
ViewTabs::~ViewTabs() = default;
ViewTabs::ViewTabs(ViewTabs&&) noexcept = default;
ViewTabs& ViewTabs::operator=(ViewTabs&&) noexcept = default;

ViewTabs::Clock::time_point ViewTabs::ci_now() const {
  return ci_clock_ ? ci_clock_() : ci::Clock::now();
}

void ViewTabs::ci_tick(ViewTabsHost& host) {
  if (!settings::settings(host.app()).ci_board) return;
  // In this order: the overview and the selected group's board go by what
  // the last refresh of the focused board left.
  refresh_ci_overview(host);
  refresh_ci_board(host);
  refresh_ci_focused_board(host);
}

// Besides the tick, a finished focused refresh and the board's open switch call this, so it checks
// the setting and the due time itself rather than rely on the caller.
void ViewTabs::refresh_ci_overview(ViewTabsHost& host) {
  if (!settings::settings(host.app()).ci_board) return;
  TermPane* pane = host.focused_pane();
  // Asked of the machine the held board came from, never of another.
  if (!pane || pane->local_shell || ci_board_->target != board_target(*pane)) return;
  if (!ci::ci_overview_due(*ci_board_, settings::settings(host.app()).ci_board_open, ci_now()))
    return;
  auto connector = host.connector_for(pane->target);
  if (!connector) return;
  auto request = client_request(*connector);
  // A copy, since the board may move to another pane while the request runs; the answer is applied
  // together with the pane it was asked for.
  std::string board_pane = ci_board_->pane;
  run_view_task(
      host, [request, board_pane] { return core::load_ci_boards(request, board_pane); },
      [board_pane](ViewTabs& v, std::optional<base::Result<records::CiBoards>> r, ViewTabsHost& h) {
        // A task that ended without a result arrives as nullopt and is turned into an error, so
        // the board state hears of that outcome too.
        ci::apply_ci_overview(*v.ci_board_, board_pane, r ? std::move(*r) : base::fail("stopped"));
        h.notify();
      });
}

void ViewTabs::refresh_ci_board(ViewTabsHost& host) {
  if (!settings::settings(host.app()).ci_board) return;
  TermPane* pane = host.focused_pane();
  if (!pane || pane->local_shell || ci_board_->target != board_target(*pane)) return;
  auto target =
      ci::ci_selected_due(*ci_board_, settings::settings(host.app()).ci_board_open, ci_now());
  if (!target) return;
  std::vector<uint64_t> runs;
  // Only the ids of the selected group's open runs go with the request; the jobs held for them
  // stay behind. The focused board keeps its own set, open_runs.
  for (const auto& [id, jobs] : ci_board_->selected_open_runs) runs.push_back(id);
  auto connector = host.connector_for(pane->target);
  if (!connector) return;
  auto request = client_request(*connector);
  run_view_task(
      host,
      [request, t = *target, runs] {
        return core::load_ci_board(request, t.pane, t.root, t.remote, runs);
      },
      [t = *target](ViewTabs& v, std::optional<base::Result<core::CiBoardLoad>> r,
                    ViewTabsHost& h) {
        // The target asked for travels with the answer, because the user may have picked another
        // group during the load.
        ci::apply_ci_selected_board(*v.ci_board_, t, r ? std::move(*r) : base::fail("stopped"),
                                    v.ci_now());
        h.notify();
      });
}

// Unlike the other two refreshes this one does not look at the ci_board setting; the early return
// in ci_tick keeps it from running while the board is off. It also does not turn away a target
// that differs from the held one, as a newly focused session has no board yet.
void ViewTabs::refresh_ci_focused_board(ViewTabsHost& host) {
  TermPane* pane = host.focused_pane();
  if (!pane || pane->local_shell) return;
  std::string target = board_target(*pane);
  if (!ci::ci_refresh_due(*ci_board_, target, ci_now())) return;
  ci_board_->refreshing = true;
  std::optional<records::VersionReply> version = host.last_version(pane->target);
  std::vector<uint64_t> runs;
  for (const auto& [id, jobs] : ci_board_->open_runs) runs.push_back(id);
  auto connector = host.connector_for(pane->target);
  if (!connector) return;
  auto request = client_request(*connector);
  // Copied out of the pane, because the task must not hold the pane pointer: the pane can close
  // before the answer comes.
  std::string session = pane->session, id = host.client_name();
  run_view_task(
      host,
      [request, version, session, id, runs] {
        return core::ci_board_refresh(request, version, session, id, runs);
      },
      [target](ViewTabs& v, std::optional<base::Result<core::CiBoardRefresh>> r, ViewTabsHost& h) {
        base::Result<core::CiBoardRefresh> answer =
            r ? std::move(*r) : base::Result<core::CiBoardRefresh>(base::fail("stopped"));
        // This and the supported check read the answer before it is moved into the board state
        // below; they must stay ahead of that move.
        if (!answer) base::log::debug(kLog, "ci board: {}", answer.error().text());
        if (answer && answer->supported) settings::mark_ci_board_seen(h.app());
        if (ci::apply_ci_board_refresh(*v.ci_board_, target, std::move(answer), v.ci_now()))
          h.notify();
        // The overview follows a board that has just become ok.
        v.refresh_ci_overview(h);
      });
}

// Opens or closes a run's row. The click counts only while the board is current and still belongs
// to the focused pane; otherwise the run id could be sent to a different machine.
void ViewTabs::toggle_ci_board_run(ViewTabsHost& host, uint64_t run, ci::CiMode mode) {
  TermPane* pane = host.focused_pane();
  if (!pane || !ci::ci_board_current(*ci_board_) || ci_board_->target != board_target(*pane))
    return;
  std::optional<ci::CiTarget> target;
  if (mode == ci::CiMode::Focused) {
    if (ci_board_->pane.empty()) return;
    // The focused board is addressed by its pane alone, with an empty root and no remote; the
    // selected group brings its own target.
    target = ci::CiTarget{ci_board_->pane, "", std::nullopt};
  } else {
    if (!ci_board_->selected) return;
    target = ci_board_->selected;
  }
  // False means there are no jobs to fetch, so a redraw is enough. True goes on to load the run's
  // jobs.
  if (!ci::toggle_ci_run(*ci_board_, run, mode)) return host.notify();
  auto found = host.connector_for(pane->target);
  if (!found) return;
  terminal::Connector connector = *found;
  std::optional<std::string> root, remote = target->remote;
  // Left unset for the focused board, so that its empty root is not sent as if it were a real one.
  if (mode == ci::CiMode::Selected) root = target->root;
  std::string board_pane = target->pane;
  run_view_task(
      host,
      [connector, board_pane, run, root, remote]() -> awaitable<base::Result<records::CiRun>> {
        auto c = connector(false);
        base::Result<core::ShareClient> client = co_await std::move(c);
        if (!client) co_return std::unexpected(client.error());
        auto op = core::get_ci_run(*client, board_pane, run, root, remote);
        co_return co_await std::move(op);
      },
      [run, mode, target](ViewTabs& v, std::optional<base::Result<records::CiRun>> r,
                          ViewTabsHost& h) {
        ci::apply_ci_run(*v.ci_board_, run, r ? std::move(*r) : base::fail("stopped"), v.ci_now(),
                         mode, mode == ci::CiMode::Selected ? target : std::nullopt);
        h.notify();
      });
  // Draws the row's new state at once; the callback draws again when the jobs or an error arrive.
  host.notify();
}

void ViewTabs::open_ci_job_log(ViewTabsHost& host, uint64_t run, uint64_t job, std::string fallback,
                               ci::CiMode mode) {
  TermPane* pane = host.focused_pane();
  if (!pane || !ci::ci_board_current(*ci_board_) || ci_board_->target != board_target(*pane))
    return;
  std::string board_pane = ci_board_->pane;
  std::optional<std::string> root;
  if (mode == ci::CiMode::Selected) {
    if (!ci_board_->selected) return;
    board_pane = ci_board_->selected->pane;
    root = ci_board_->selected->root;
  }
  if (board_pane.empty()) return;
  auto found = host.connector_for(pane->target);
  if (!found) return;
  terminal::Connector connector = *found;
  // Copied at the click, so the log window is selected on the machine that opened it even if the
  // focus has moved since.
  SavedTarget target = pane->target;
  run_view_task(
      host,
      [connector, board_pane, run, job, root] {
        return open_log_window(connector, board_pane, run, job, root);
      },
      [target, fallback](ViewTabs& v, std::optional<base::Result<records::CiOpened>> r,
                         ViewTabsHost& h) {
        base::Result<records::CiOpened> opened =
            r ? std::move(*r) : base::Result<records::CiOpened>(base::fail("gone"));
        // On success the window is switched to and nothing below runs; the web address is used
        // only when the open failed.
        if (opened) return h.goto_session_window(target, opened->session, opened->window);
        base::log::warn(kLog, "ci: open the log window: {}", opened.error().text());
        if (ci::is_web_address(fallback)) ui::open_url(fallback);
        ci::set_ci_note(*v.ci_board_, "The log window did not open, so the job opened on GitHub.",
                        v.ci_now());
        h.notify();
      });
}

void ViewTabs::ci_group_clicked(ViewTabsHost& host, const records::CiGroup& group, bool own,
                                bool expanded) {
  // The qualified name matters: unqualified, it would find this method. True asks for the group's
  // board now instead of at the next tick, though refresh_ci_board still applies its own due
  // check.
  if (ci::ci_group_clicked(*ci_board_, group, own, expanded)) refresh_ci_board(host);
  host.notify();
}

std::optional<ui::AnyElement> ViewTabs::render_ci(ViewTabsHost& host, float width) {
  const core::Settings& s = settings::settings(host.app());
  // The actions run later, on clicks, so they keep a copy of road, which hands them the ViewTabs
  // and host, rather than this or the host reference.
  auto road = host.road();
  ci::CiBoardActions actions;
  // With flip an open board closes and a closed one opens; without it the board ends up open
  // either way. The setting is written first because both refreshes read it in their due checks.
  auto set_open = [road](bool flip, ui::EventContext& e) {
    settings::update_settings(
        e.app, [flip](core::Settings& x) { x.ci_board_open = flip ? !x.ci_board_open : true; });
    road([](ViewTabs& v, ViewTabsHost& h) {
      v.refresh_ci_overview(h);
      v.refresh_ci_board(h);
      h.notify();
    });
  };
  actions.toggle = [set_open](ui::EventContext& e) { set_open(true, e); };
  actions.open = [set_open](ui::EventContext& e) { set_open(false, e); };
  actions.toggle_run = [road](uint64_t run, ci::CiMode mode, ui::EventContext&) {
    // Run and mode are captured by reference here, so road has to call this before the handler
    // returns. The same holds for the log and group handlers.
    road([&](ViewTabs& v, ViewTabsHost& h) { v.toggle_ci_board_run(h, run, mode); });
  };
  actions.open_log = [road](uint64_t run, uint64_t job, std::string fallback, ci::CiMode mode,
                            ui::EventContext&) {
    road([&](ViewTabs& v, ViewTabsHost& h) { v.open_ci_job_log(h, run, job, fallback, mode); });
  };
  actions.group_clicked = [road](const records::CiGroup& g, bool own, bool expanded,
                                 ui::EventContext&) {
    road([&](ViewTabs& v, ViewTabsHost& h) { v.ci_group_clicked(h, g, own, expanded); });
  };
  actions.skipped_clicked = [road](ui::EventContext&) {
    road([](ViewTabs& v, ViewTabsHost& h) {
      v.ci_board_->skipped_open = !v.ci_board_->skipped_open;
      h.notify();
    });
  };
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // Whole seconds since the epoch, held at 0 or above: a system clock set 5 s before the epoch
  // gives 0, not -5.
  int64_t now_s =
      std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  // Two clocks go in: now_s is wall time, while ci_now() is the clock the board's own state was
  // stamped with, so the two must not be swapped or compared.
  return ci::render_ci_board(*ci_board_, s.ci_board, s.ci_board_open, width, now_s, host.app(),
                             actions, ci_now());
}

}  // namespace desktop::workspace
