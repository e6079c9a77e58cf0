// The keep-awake tick: every 15 s a window asks this machine's share for its
// agents, and while one is working (and the user's `keepAwake` allows it)
// the window holds the computer awake; every failure lets it sleep. Each
// change of the window's hold is one log line; the system's hold follows
// the last window that changed its own.
#include <algorithm>

#include "base/log.h"
#include "desktop/core/local/keep_awake.h"
#include "desktop/core/local/local.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/core/update/feature_switches.h"
#include "desktop/settings/apply.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/window_awake.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {
constexpr const char* kLog = "quorvel_terminal::awake";
}

bool any_agent_working(const std::vector<records::AgentPane>& panes) {
  return std::any_of(panes.begin(), panes.end(),
                     [](const records::AgentPane& p) { return p.state == "working"; });
}

void WindowAwake::set_hold(bool on) {
  if (on_ == on) return;
  on_ = on;
  core::system_awake().request(on);
  base::log::info(kLog, "keep awake {}", on ? "on: an agent is working" : "off");
}

void WindowAwake::tick(const AwakeWindow& win, WorkspaceCx& cx) {
  const core::LocalShare* found = win.found_share();
  if (!found || !settings::settings(cx.app()).keep_awake || core::is_switched_off("keepAwake")) {
    set_hold(false);
    return;
  }
  core::ShareClient client = core::loopback_client(found->record);
  run_part_task(
      cx, reach_, [client] { return core::get_agents(client); },
      [](AwakeWindow& back, std::optional<base::Result<std::vector<records::AgentPane>>> v,
         WorkspaceCx& c) {
        WindowAwake& part = back.awake();
        if (!v || !*v || !any_agent_working(**v)) {
          part.set_hold(false);
          return;
        }
        // Read again: the setting may have changed while the share answered.
        part.set_hold(settings::settings(c.app()).keep_awake);
      });
}

}  // namespace desktop::workspace
