// Kept pane sizes: on each tick of the active window the tmux window
// behind every pane of this machine in the active tab is read; its layout
// is remembered in layouts.json, or a remembered one goes back onto it
// (pane_sizes.h decides). A window in the background forgets what it saw.
#include <algorithm>

#include "base/log.h"
#include "desktop/core/local/mux.h"
#include "desktop/core/update/feature_switches.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/pane_sizes.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

constexpr const char* kLog = "quorvel_terminal::workspace";

}  // namespace

void WindowPoll::keep_pane_sizes(PollWindow& window, WorkspaceCx& cx,
                                 const std::set<uint32_t>& quiet) {
  if (!window.found_share()) return;
  if (core::is_switched_off("keepPaneSizes")) return;
  std::optional<std::vector<SizedPane>> panes;
  if (const Tab* t = window.tab_list().active_term_tab()) {
    panes.emplace();
    for (const auto& p : t->panes) {
      if (p.local_shell || !is_local(p.target)) continue;
      const auto& session = p.terminal.read(cx.app()).session();
      if (!session) continue;
      SizedPane sized{p.id, p.session, p.session + "__" + p.client_name, 0, 0};
      {
        auto term = session.term()->lock();
        sized.columns = static_cast<uint16_t>(term->columns());
        sized.rows = static_cast<uint16_t>(term->screen_lines());
      }
      panes->push_back(std::move(sized));
    }
  }
  if (!panes) {
    layout_seen_.clear();
    return;
  }
  std::erase_if(layout_seen_, [&](const auto& e) {
    return std::none_of(panes->begin(), panes->end(),
                        [&](const SizedPane& p) { return p.id == e.first; });
  });
  auto mux = share_mux(window.found_share());
  if (!mux) return;
  for (auto& p : *panes) {
    // What was seen of a quiet pane's window still holds.
    if (quiet.contains(p.id)) continue;
    run_part_task(
        cx, reach_,
        [mux = *mux, view = p.view]() -> boost::asio::awaitable<base::Result<core::WindowLayout>> {
          auto op = core::read_window_layout(mux, view);
          co_return co_await std::move(op);
        },
        [p](PollWindow& win, std::optional<base::Result<core::WindowLayout>> v, WorkspaceCx& c) {
          if (!v) return;
          PaneSizeRead read{p.session, p.columns, p.rows, std::nullopt};
          if (*v) read.layout = std::move(**v);
          win.poll().on_window_layout_read(win, p.id, std::move(read), c);
        });
  }
}

void WindowPoll::on_window_layout_read(PollWindow& window, uint32_t pane, PaneSizeRead read,
                                       WorkspaceCx& cx) {
  // A read that was under way when the switch went off keeps nothing.
  if (core::is_switched_off("keepPaneSizes")) return;
  // A pane closed (or a window behind another) meanwhile: nothing to keep.
  const Tab* t = window.tab_list().active_term_tab();
  if (!t || std::none_of(t->panes.begin(), t->panes.end(),
                         [&](const TermPane& p) { return p.id == pane; }))
    return;
  std::optional<LayoutSeen> seen;
  if (auto it = layout_seen_.find(pane); it != layout_seen_.end()) seen = it->second;
  PaneSizeStep step = pane_size_step(read, seen, layouts_);
  if (step.seen)
    layout_seen_[pane] = std::move(*step.seen);
  else
    layout_seen_.erase(pane);
  switch (step.kind) {
    case PaneSizeStep::Kind::Forget:
    case PaneSizeStep::Kind::Nothing:
      return;
    case PaneSizeStep::Kind::Store:
      write_layouts_json(layouts_, step.key, std::move(step.layout));
      return;
    case PaneSizeStep::Kind::PutBack:
      break;
  }
  auto mux = share_mux(window.found_share());
  if (!mux) return;
  base::log::info(kLog, "pane sizes put back on {}", step.key);
  // The window the layout was read from, by its id: the view may have
  // moved to another window since.
  run_part_task(
      cx, reach_,
      [mux = *mux, window_id = read.layout->id,
       text = step.layout.layout]() -> boost::asio::awaitable<base::Result<std::string>> {
        auto op = core::run_mux_command(mux, {"select-layout", "-t", window_id, text});
        co_return co_await std::move(op);
      },
      [](PollWindow& win, std::optional<base::Result<std::string>> v, WorkspaceCx& c) {
        if (!v) return;
        if (!*v) {
          base::log::info(kLog, "pane sizes: {}", v->error().text());
          return;
        }
        // Its panes are read again.
        win.poll().refresh_pane_layout(win, c);
      });
}

}  // namespace desktop::workspace
