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
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

constexpr const char* kLog = "quorvel_terminal::workspace";

}  // namespace

void Workspace::background_tick() {
  window_layout_seen.clear();
}

void Workspace::keep_pane_sizes(Cx& cx, const std::set<uint32_t>& quiet) {
  if (!std::holds_alternative<ShareFound>(local_share)) return;
  if (core::is_switched_off("keepPaneSizes")) return;
  Tab* t = active_term_tab();
  if (!t) {
    window_layout_seen.clear();
    return;
  }
  struct Read {
    uint32_t id;
    std::string session, view;
    uint16_t columns, rows;
  };
  std::vector<Read> reads;
  for (const auto& p : t->panes) {
    if (p.local_shell || !is_local(p.target)) continue;
    const auto& session = p.terminal.read(cx.app()).session();
    if (!session) continue;
    uint16_t columns = 0, rows = 0;
    {
      auto term = session.term()->lock();
      columns = static_cast<uint16_t>(term->columns());
      rows = static_cast<uint16_t>(term->screen_lines());
    }
    reads.push_back({p.id, p.session, p.session + "__" + p.client_name, columns, rows});
  }
  std::erase_if(window_layout_seen, [&](const auto& e) {
    return std::none_of(reads.begin(), reads.end(), [&](const Read& r) { return r.id == e.first; });
  });
  auto mux = share_mux(local_share);
  if (!mux) return;
  for (auto& r : reads) {
    // What was seen of a quiet pane's window still holds.
    if (quiet.contains(r.id)) continue;
    run_net_task(
        cx,
        [mux = *mux, view = r.view]() -> boost::asio::awaitable<base::Result<core::WindowLayout>> {
          auto op = core::read_window_layout(mux, view);
          co_return co_await std::move(op);
        },
        [r](Workspace& w, std::optional<base::Result<core::WindowLayout>> v, Cx& c) {
          if (!v) return;
          PaneSizeRead read{r.session, r.columns, r.rows, std::nullopt};
          if (*v) read.layout = std::move(**v);
          w.on_window_layout_read(r.id, std::move(read), c);
        });
  }
}

void Workspace::on_window_layout_read(uint32_t pane, PaneSizeRead read, Cx& cx) {
  // A read that was under way when the switch went off keeps nothing.
  if (core::is_switched_off("keepPaneSizes")) return;
  // A pane closed (or a window behind another) meanwhile: nothing to keep.
  const Tab* t = active_term_tab();
  if (!t || std::none_of(t->panes.begin(), t->panes.end(),
                         [&](const TermPane& p) { return p.id == pane; }))
    return;
  std::optional<LayoutSeen> seen;
  if (auto it = window_layout_seen.find(pane); it != window_layout_seen.end()) seen = it->second;
  PaneSizeStep step = pane_size_step(read, seen, layouts);
  if (step.seen)
    window_layout_seen[pane] = std::move(*step.seen);
  else
    window_layout_seen.erase(pane);
  switch (step.kind) {
    case PaneSizeStep::Kind::Forget:
    case PaneSizeStep::Kind::Nothing:
      return;
    case PaneSizeStep::Kind::Store:
      write_layouts_json(layouts, step.key, std::move(step.layout));
      return;
    case PaneSizeStep::Kind::PutBack:
      break;
  }
  auto mux = share_mux(local_share);
  if (!mux) return;
  base::log::info(kLog, "pane sizes put back on {}", step.key);
  // The window the layout was read from, by its id: the view may have
  // moved to another window since.
  run_net_task(
      cx,
      [mux = *mux, window = read.layout->id,
       text = step.layout.layout]() -> boost::asio::awaitable<base::Result<std::string>> {
        auto op = core::run_mux_command(mux, {"select-layout", "-t", window, text});
        co_return co_await std::move(op);
      },
      [](Workspace& w, std::optional<base::Result<std::string>> v, Cx& c) {
        if (!v) return;
        if (!*v) {
          base::log::info(kLog, "pane sizes: {}", v->error().text());
          return;
        }
        w.refresh_pane_layout(c);
      });
}

}  // namespace desktop::workspace
