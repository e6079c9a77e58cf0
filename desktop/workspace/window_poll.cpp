// What the poll keeps of the shares' answers on its own: this machine's
// usage and metrics, the machines' graph lists and the locale check. Tasks
// get copies of what they need; their answers come back to the part.
#include "desktop/workspace/window_poll.h"

#include <algorithm>

#include "base/log.h"
#include "desktop/core/local/local.h"
#include "desktop/records/replies.h"
#include "desktop/settings/usage_guard.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/share_reads.h"
#include "desktop/workspace/tab_rules.h"

namespace desktop::workspace {

// Looks the pair of target and session up one by one, so there is one entry for each pair. A
// session seen for the first time counts as a change even when its list is empty; an equal list is
// dropped and reported as no change.
bool WindowPoll::keep_session_windows(const SavedTarget& target, const std::string& session,
                                      std::vector<records::WindowInfo> windows) {
  for (auto& s : session_windows_)
    if (s.target == target && s.session == session) {
      if (s.windows == windows) return false;
      s.windows = std::move(windows);
      return true;
    }
  session_windows_.push_back({target, session, std::move(windows)});
  return true;
}

// First drops the lists of sessions that are gone, then starts one read for each session in the
// work list. The answers arrive later and separately, so a slow machine does not hold back the
// others.
void WindowPoll::refresh_session_windows(const PollWindow& window, const SessionWorkInput& in,
                                         const std::vector<records::SessionInfo>& local,
                                         WorkspaceCx& cx) {
  std::vector<SessionItem> work = session_work_list(in);
  size_t before = session_windows_.size();
  // Testing a kept list dereferences in.machines, so the caller must have set it.
  std::erase_if(session_windows_, [&](const SessionWindows& s) {
    return !session_still_listed({s.target, s.session}, local, *in.machines);
  });
  // The removal is drawn now, because the reads below may fail or bring nothing new and then ask
  // for no redraw.
  if (session_windows_.size() != before) cx.notify();

  for (auto& item : work) {
    // Another machine is asked only for what the sidebar shows of it.
    if (const auto* r = std::get_if<RemoteTarget>(&item.target))
      if (!window.sidebar_shows_session(r->slug, item.session, cx.app())) continue;
    auto connector = window.machines().connector_of(item.target);
    // A target without a connector is passed over in this round, and its last list stays.
    if (!connector) continue;
    run_part_task(
        cx, reach_,
        [connector = *connector, session = item.session]()
            -> boost::asio::awaitable<base::Result<std::vector<records::WindowInfo>>> {
          auto open = connector(false);
          auto c = co_await std::move(open);
          if (!c) co_return std::unexpected(c.error());
          // The session's own windows: no view of this window's.
          auto op = core::get_windows(std::move(*c), session, std::nullopt);
          co_return co_await std::move(op);
        },
        [item](PollWindow& win, std::optional<base::Result<std::vector<records::WindowInfo>>> v,
               WorkspaceCx& c) {
          // An empty outer value means the task gave no answer, an empty inner one that the read
          // failed. Either way the list already kept stays.
          if (!v || !*v) return;
          // An unchanged answer ends here, before the avatars are looked at and before a redraw is
          // asked for.
          for (const auto& s : win.poll().session_windows_)
            if (s.target == item.target && s.session == item.session && s.windows == **v) return;
          // This reads the windows, so it has to run before the next line moves them away.
          win.fetch_missing_avatars(**v, c);
          win.poll().keep_session_windows(item.target, item.session, std::move(**v));
          c.notify();
        });
  }
}

void WindowPoll::refresh_usage(std::optional<core::ShareClient> share, bool signed_in,
                               WorkspaceCx& cx) {
  if (!share) {
    settings::set_local_guard(cx.app(), std::nullopt, std::nullopt);
    return;
  }
  // The value of signed_in is captured when the read starts, and the answer is judged by it even
  // if the account has changed since.
  run_part_task(
      cx, reach_,
      [connector = ready_connector(*share)] {
        return fetch_on<records::UsageReport>(connector, "/api/usage", &records::parse_usage_reply);
      },
      [client = *share, signed_in](
          PollWindow& win, std::optional<base::Result<records::UsageReport>> v, WorkspaceCx& c) {
        WindowPoll& self = win.poll();
        bool got = v && *v;
        // Stays empty when the read failed, the report has no guard or no account was signed in.
        // It is still passed on below, so an earlier guard is replaced by none. It is copied out
        // before the report is moved into its field.
        std::optional<records::Guard> guard;
        if (got && (*v)->guard && signed_in) guard = (*v)->guard;
        settings::set_local_guard(c.app(), std::move(guard), client);
        if (got)
          self.usage_report_ = std::move(**v);
        else
          self.usage_report_.reset();
        c.notify();
      });
}

void WindowPoll::refresh_metrics(const PollWindow& window, WorkspaceCx& cx) {
  auto connector = window.machines().connector_of(LocalTarget{});
  if (!connector) return;
  run_part_task(
      cx, reach_,
      [connector = *connector] {
        return fetch_on<records::Metrics>(connector, "/api/metrics", &records::parse_metrics_reply);
      },
      [](PollWindow& win, std::optional<base::Result<records::Metrics>> v, WorkspaceCx& c) {
        // Both the metrics and the figures are left alone on failure, so they go on describing the
        // same reading.
        if (!v || !*v) return;
        WindowPoll& self = win.poll();
        // The figures are worked out before the move on the next line empties the answer.
        self.memory_figures_ = status::memory_figures_of_metrics(**v);
        self.metrics_ = std::move(**v);
        c.notify();
      });
}

// The pointer leads into the vector itself, so it holds only until the lists next change; callers
// should not keep it. Null means no list is kept for that machine.
const records::GraphSessionsReply* WindowPoll::machine_graph_of(const SavedTarget& target) const {
  for (const auto& g : machine_graphs_)
    if (g.first == target) return &g.second;
  return nullptr;
}

void WindowPoll::refresh_machine_graphs(const PollWindow& window,
                                        const std::vector<SavedTarget>& machines, WorkspaceCx& cx) {
  size_t before = machine_graphs_.size();
  // With lists kept for A and B and only B asked for, A's list goes here and B's stays until its
  // new answer comes.
  std::erase_if(machine_graphs_, [&](const auto& g) {
    return std::find(machines.begin(), machines.end(), g.first) == machines.end();
  });
  if (machine_graphs_.size() != before) cx.notify();
  for (const auto& target : machines) {
    auto connector = window.machines().connector_of(target);
    if (!connector) continue;
    // Without a session the share answers the list of sessions that have
    // a graph.
    run_part_task(
        cx, reach_,
        [connector = *connector] {
          return fetch_on<records::GraphSessionsReply>(connector, "/api/graph",
                                                       &records::parse_graph_sessions_reply);
        },
        [target](PollWindow& win, std::optional<base::Result<records::GraphSessionsReply>> v,
                 WorkspaceCx& c) {
          // A task that ended without an answer says nothing about the share, so the list stays.
          if (!v) return;
          auto& graphs = win.poll().machine_graphs_;
          // The same answer as the last draws nothing again.
          if (!*v) {
            // A share that refuses the graph keeps none; one that did not
            // answer keeps its last counts.
            if (core::http_status_of(v->error()) &&
                std::erase_if(graphs, [&](const auto& g) { return g.first == target; }))
              c.notify();
            return;
          }
          // A machine already in the list is updated in place, which keeps the order and one entry
          // for each machine. Only a first answer reaches the append below.
          for (auto& g : graphs)
            if (g.first == target) {
              if (g.second == **v) return;
              g.second = std::move(**v);
              c.notify();
              return;
            }
          graphs.emplace_back(target, std::move(**v));
          c.notify();
        });
  }
}

// Several calls are expected. Those made before the mux is known return without using up the one
// check.
void WindowPoll::start_locale_check(const PollWindow& window, WorkspaceCx& cx) {
  if (locale_check_started_) return;
  auto mux = share_mux(window.found_share());
  if (!mux) return;
  // Set before the task runs, so a call made while the command is still out starts no second one.
  // Nothing here clears it, so a command that fails is not tried again.
  locale_check_started_ = true;
  run_part_task(
      cx, reach_,
      [mux = *mux]() -> boost::asio::awaitable<base::Result<std::string>> {
        auto op = core::run_mux_command(mux, {"show-environment", "-g"});
        co_return co_await std::move(op);
      },
      [](PollWindow& win, std::optional<base::Result<std::string>> v, WorkspaceCx& c) {
        if (!v || !*v) {
          // tmux did not answer: no warning on a guess.
          base::log::debug("quorvel_terminal::workspace", "locale check: {}",
                           v ? v->error().text() : std::string("stopped"));
          return;
        }
        auto locale = effective_locale(**v);
        // An environment that names no locale at all warns just as one whose locale is not UTF-8
        // does.
        bool warn = !locale || !core::is_utf8_locale(*locale);
        base::log::debug("quorvel_terminal::workspace", "locale check: {}",
                         locale.value_or("no locale"));
        WindowPoll& self = win.poll();
        // The warning starts as false, so a good locale changes nothing and asks for no redraw.
        if (warn == self.utf8_warning_) return;
        self.utf8_warning_ = warn;
        c.notify();
      });
}

}  // namespace desktop::workspace
