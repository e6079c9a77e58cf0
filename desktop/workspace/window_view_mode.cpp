// The window's mode told to the shares of its panes' sessions: another
// machine's through its share (POST /api/view), this machine's views on the
// share's tmux. Nothing waits for the requests: each ends by itself after
// its tries.
#include "desktop/workspace/window_view_mode.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "desktop/core/local/local.h"
#include "desktop/core/net/spawn.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

void WindowViewMode::tell(ViewModeWindow& win) {
  std::vector<std::string> told;
  for (const auto& t : win.tab_list().all())
    for (const auto& p : t.panes) {
      const auto* remote = std::get_if<RemoteTarget>(&p.target);
      if (p.local_shell || !remote) continue;
      std::string key = remote->slug + "\n" + remote->name + "\n" + p.session;
      if (std::find(told.begin(), told.end(), key) != told.end()) continue;
      told.push_back(key);
      auto& gen = generations_[key];
      if (!gen) gen = std::make_shared<std::atomic<uint64_t>>(0);
      auto& sending = sending_[key];
      if (!sending) sending = std::make_shared<core::AsyncMutex>();
      uint64_t mine = gen->fetch_add(1) + 1;
      ViewModeRequest request{p.session, p.client_name, win.in_ui_mode(), gen, mine};
      request.sending = sending;
      // Nothing waits for it: it ends by itself after at most ten tries.
      (void)core::spawn_on_net_runtime(
          [connector = win.options_connector(p.target), request = std::move(request)] {
            return view_mode_task(connector, request);
          });
    }
  tell_local(win);
}

void WindowViewMode::tell_local(ViewModeWindow& win) {
  const core::LocalShare* found = win.found_share();
  auto mux = share_mux(found);
  if (!found || !mux || found->version.mux != "tmux") return;
  LocalViewMode request;
  for (const auto& t : win.tab_list().all())
    for (const auto& p : t.panes)
      if (!p.local_shell && is_local(p.target))
        request.views.push_back(p.session + "__" + p.client_name);
  std::ranges::sort(request.views);
  request.views.erase(std::unique(request.views.begin(), request.views.end()), request.views.end());
  request.ui = win.in_ui_mode();
  request.generation = local_generation_;
  request.mine = local_generation_->fetch_add(1) + 1;
  if (request.views.empty()) return;
  // Nothing waits for it: it ends by itself after at most ten rounds.
  (void)core::spawn_on_net_runtime(
      [mux = *mux, request = std::move(request)] { return local_view_mode_task(mux, request); });
}

}  // namespace desktop::workspace
