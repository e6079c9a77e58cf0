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
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

using boost::asio::awaitable;

constexpr std::string_view kLog = ci::kCiLog;

// The focused share pane's session on its machine, as the board's target.
std::string board_target(const TermPane& pane) {
  std::string machine = "local";
  if (const auto* r = std::get_if<RemoteTarget>(&pane.target)) machine = r->slug;
  return fmt::format("{}\n{}", machine, pane.session);
}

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
  auto c = connector(false);
  base::Result<core::ShareClient> client = co_await std::move(c);
  if (!client) co_return std::unexpected(client.error());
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

std::chrono::steady_clock::time_point Workspace::ci_now() const {
  return options.ci_clock ? options.ci_clock() : ci::Clock::now();
}

void Workspace::ci_board_tick(Cx& cx) {
  if (!settings::settings(cx.app()).ci_board) return;
  // In this order: the overview and the selected group's board go by what
  // the last refresh of the focused board left.
  refresh_ci_overview(cx);
  refresh_ci_board(cx);
  refresh_ci_focused_board(cx);
}

void Workspace::refresh_ci_overview(Cx& cx) {
  if (!settings::settings(cx.app()).ci_board) return;
  TermPane* pane = focused_pane();
  // Asked of the machine the held board came from, never of another.
  if (!pane || pane->local_shell || ci_board->target != board_target(*pane)) return;
  if (!ci::ci_overview_due(*ci_board, settings::settings(cx.app()).ci_board_open, ci_now())) return;
  auto request = client_request(options.connector_for(pane->target));
  std::string board_pane = ci_board->pane;
  run_net_task(
      cx, [request, board_pane] { return core::load_ci_boards(request, board_pane); },
      [board_pane](Workspace& w, std::optional<base::Result<records::CiBoards>> r, Cx& c) {
        ci::apply_ci_overview(*w.ci_board, board_pane, r ? std::move(*r) : base::fail("stopped"));
        c.notify();
      });
}

void Workspace::refresh_ci_board(Cx& cx) {
  if (!settings::settings(cx.app()).ci_board) return;
  TermPane* pane = focused_pane();
  if (!pane || pane->local_shell || ci_board->target != board_target(*pane)) return;
  auto target =
      ci::ci_selected_due(*ci_board, settings::settings(cx.app()).ci_board_open, ci_now());
  if (!target) return;
  std::vector<uint64_t> runs;
  for (const auto& [id, jobs] : ci_board->selected_open_runs) runs.push_back(id);
  auto request = client_request(options.connector_for(pane->target));
  run_net_task(
      cx,
      [request, t = *target, runs] {
        return core::load_ci_board(request, t.pane, t.root, t.remote, runs);
      },
      [t = *target](Workspace& w, std::optional<base::Result<core::CiBoardLoad>> r, Cx& c) {
        ci::apply_ci_selected_board(*w.ci_board, t, r ? std::move(*r) : base::fail("stopped"),
                                    w.ci_now());
        c.notify();
      });
}

void Workspace::refresh_ci_focused_board(Cx& cx) {
  TermPane* pane = focused_pane();
  if (!pane || pane->local_shell) return;
  std::string target = board_target(*pane);
  if (!ci::ci_refresh_due(*ci_board, target, ci_now())) return;
  ci_board->refreshing = true;
  const records::VersionReply* known = machine_states.last_version(pane->target);
  std::optional<records::VersionReply> version = known ? std::optional(*known) : std::nullopt;
  std::vector<uint64_t> runs;
  for (const auto& [id, jobs] : ci_board->open_runs) runs.push_back(id);
  auto request = client_request(options.connector_for(pane->target));
  std::string session = pane->session, id = client_id;
  run_net_task(
      cx,
      [request, version, session, id, runs] {
        return core::ci_board_refresh(request, version, session, id, runs);
      },
      [target](Workspace& w, std::optional<base::Result<core::CiBoardRefresh>> r, Cx& c) {
        base::Result<core::CiBoardRefresh> answer =
            r ? std::move(*r) : base::Result<core::CiBoardRefresh>(base::fail("stopped"));
        if (!answer) base::log::debug(kLog, "ci board: {}", answer.error().text());
        if (answer && answer->supported) settings::mark_ci_board_seen(c.app());
        if (ci::apply_ci_board_refresh(*w.ci_board, target, std::move(answer), w.ci_now()))
          c.notify();
        // The overview follows a board that has just become ok.
        w.refresh_ci_overview(c);
      });
}

void Workspace::toggle_ci_board_run(uint64_t run, ci::CiMode mode, Cx& cx) {
  TermPane* pane = focused_pane();
  if (!pane || !ci::ci_board_current(*ci_board) || ci_board->target != board_target(*pane)) return;
  std::optional<ci::CiTarget> target;
  if (mode == ci::CiMode::Focused) {
    if (ci_board->pane.empty()) return;
    target = ci::CiTarget{ci_board->pane, "", std::nullopt};
  } else {
    if (!ci_board->selected) return;
    target = ci_board->selected;
  }
  if (!ci::toggle_ci_run(*ci_board, run, mode)) return cx.notify();
  auto connector = options.connector_for(pane->target);
  std::optional<std::string> root, remote = target->remote;
  if (mode == ci::CiMode::Selected) root = target->root;
  std::string board_pane = target->pane;
  run_net_task(
      cx,
      [connector, board_pane, run, root, remote]() -> awaitable<base::Result<records::CiRun>> {
        auto c = connector(false);
        base::Result<core::ShareClient> client = co_await std::move(c);
        if (!client) co_return std::unexpected(client.error());
        auto op = core::get_ci_run(*client, board_pane, run, root, remote);
        co_return co_await std::move(op);
      },
      [run, mode, target](Workspace& w, std::optional<base::Result<records::CiRun>> r, Cx& c) {
        ci::apply_ci_run(*w.ci_board, run, r ? std::move(*r) : base::fail("stopped"), w.ci_now(),
                         mode, mode == ci::CiMode::Selected ? target : std::nullopt);
        c.notify();
      });
  cx.notify();
}

void Workspace::open_ci_job_log(uint64_t run, uint64_t job, std::string fallback, ci::CiMode mode,
                                Cx& cx) {
  TermPane* pane = focused_pane();
  if (!pane || !ci::ci_board_current(*ci_board) || ci_board->target != board_target(*pane)) return;
  std::string board_pane = ci_board->pane;
  std::optional<std::string> root;
  if (mode == ci::CiMode::Selected) {
    if (!ci_board->selected) return;
    board_pane = ci_board->selected->pane;
    root = ci_board->selected->root;
  }
  if (board_pane.empty()) return;
  auto connector = options.connector_for(pane->target);
  SavedTarget target = pane->target;
  run_net_task(
      cx,
      [connector, board_pane, run, job, root] {
        return open_log_window(connector, board_pane, run, job, root);
      },
      [target, fallback](Workspace& w, std::optional<base::Result<records::CiOpened>> r, Cx& c) {
        base::Result<records::CiOpened> opened =
            r ? std::move(*r) : base::Result<records::CiOpened>(base::fail("gone"));
        if (opened) return w.goto_session_window(target, opened->session, opened->window, c);
        base::log::warn(kLog, "ci: open the log window: {}", opened.error().text());
        if (ci::is_web_address(fallback)) ui::open_url(fallback);
        ci::set_ci_note(*w.ci_board, "The log window did not open, so the job opened on GitHub.",
                        w.ci_now());
        c.notify();
      });
}

void Workspace::ci_group_clicked(const records::CiGroup& group, bool own, bool expanded, Cx& cx) {
  if (ci::ci_group_clicked(*ci_board, group, own, expanded)) refresh_ci_board(cx);
  cx.notify();
}

std::optional<ui::AnyElement> Workspace::render_ci(float width, Cx& cx) {
  const core::Settings& s = settings::settings(cx.app());
  auto weak = cx.weak_entity();
  ci::CiBoardActions actions;
  auto set_open = [weak](bool flip, ui::EventContext& e) {
    settings::update_settings(
        e.app, [flip](core::Settings& x) { x.ci_board_open = flip ? !x.ci_board_open : true; });
    weak.update(e.app, [](Workspace& w, Cx& c) {
      w.refresh_ci_overview(c);
      w.refresh_ci_board(c);
      c.notify();
    });
  };
  actions.toggle = [set_open](ui::EventContext& e) { set_open(true, e); };
  actions.open = [set_open](ui::EventContext& e) { set_open(false, e); };
  actions.toggle_run = [weak](uint64_t run, ci::CiMode mode, ui::EventContext& e) {
    weak.update(e.app, [&](Workspace& w, Cx& c) { w.toggle_ci_board_run(run, mode, c); });
  };
  actions.open_log = [weak](uint64_t run, uint64_t job, std::string fallback, ci::CiMode mode,
                            ui::EventContext& e) {
    weak.update(e.app,
                [&](Workspace& w, Cx& c) { w.open_ci_job_log(run, job, fallback, mode, c); });
  };
  actions.group_clicked = [weak](const records::CiGroup& g, bool own, bool expanded,
                                 ui::EventContext& e) {
    weak.update(e.app, [&](Workspace& w, Cx& c) { w.ci_group_clicked(g, own, expanded, c); });
  };
  actions.skipped_clicked = [weak](ui::EventContext& e) {
    weak.update(e.app, [](Workspace& w, Cx& c) {
      w.ci_board->skipped_open = !w.ci_board->skipped_open;
      c.notify();
    });
  };
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t now_s =
      std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  return ci::render_ci_board(*ci_board, s.ci_board, s.ci_board_open, width, now_s, cx.app(),
                             actions, ci_now());
}

}  // namespace desktop::workspace
