// What the view tabs' part (view_tabs.h) needs of the window, beyond what
// a family's tab needs of it (core::TabHost): the window's tabs (their
// contents, not their list), the operations that find, add and bring
// forward a tab, the focused pane, a few facts of this machine and the
// agents, the window's steps that the tabs' events ask for, and the roads
// back into an update for the part's later work. The window implements it
// for one update (tab_host.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "desktop/core/net/spawn.h"
#include "desktop/core/views/tab_host.h"
#include "desktop/sidebar/sidebar_model.h"
#include "desktop/workspace/view_tabs.h"

namespace desktop::workspace {

struct Tab;

class ViewTabsHost : public core::TabHost {
 public:
  // The window's tabs: their contents may change, the list does not.
  virtual std::span<Tab> tabs() = 0;
  virtual std::span<const Tab> tabs() const = 0;
  virtual std::optional<size_t> active_tab() const = 0;
  virtual void activate_tab(size_t index) = 0;
  // A tab at the end of the strip, active.
  virtual void add_tab(Tab tab) = 0;
  // Another open window's tab of the kind comes forward: false when none
  // shows one.
  virtual bool show_in_other_window(const TabKind& kind) = 0;
  // Where the desktop program's releases and their notes come from.
  virtual const std::string& update_site() const = 0;
  virtual void save_tabs() = 0;
  virtual void notify() = 0;

  // The active terminal tab and its focused pane (none on a view tab).
  virtual const Tab* active_term_tab() const = 0;
  virtual TermPane* focused_pane() = 0;
  // The window's client name, as a CI board's refresh names it.
  virtual const std::string& client_name() const = 0;
  // This machine's slug once known, the agents' lookups, and whether a
  // machine serves its vault page.
  virtual std::optional<std::string> this_slug() const = 0;
  virtual const sidebar::AgentWorld& agent_world() const = 0;
  virtual bool serves_vault_page(const SavedTarget& target) const = 0;

  // The window's steps: a session's window shown (on this machine
  // `mux_pane` becomes its active tmux pane) in the pane that shows it or
  // beside the focused one; a worker let go; the compose box of a pane of
  // the active tab, and an open one closed with its draft kept.
  virtual void show_session_window(const SavedTarget& target, const std::string& session,
                                   int64_t window, std::optional<std::string> mux_pane,
                                   bool beside) = 0;
  virtual void release_worker(const sidebar::MachineTarget& machine, const std::string& pane,
                              const std::string& name, const sidebar::MachineTarget& second) = 0;
  virtual void open_compose(int64_t window, uint32_t pane) = 0;
  virtual void close_compose() = 0;

  // A step of the part run later in an update of the window, while the
  // window lives: `road` hands one over; `after` runs it once after a
  // delay, the timer held by the window.
  using Step = std::function<void(ViewTabs&, ViewTabsHost&)>;
  using Road = std::function<void(Step)>;
  virtual Road road() = 0;
  virtual void after(std::chrono::milliseconds delay, Step step) = 0;
};

// Network work of the part: `body` runs on the network runtime and
// `done(part, value, host)` in an update of the window (none: the task
// ended without a value); a value for a gone window is dropped.
template <class Body, class Done>
void run_view_task(ViewTabsHost& host, Body body, Done done) {
  using T = typename core::detail::awaitable_value<std::invoke_result_t<Body&>>::type;
  auto receiver = core::spawn_on_net_runtime(std::move(body));
  std::move(receiver).deliver(
      host.app().foreground(), [road = host.road(), done](std::optional<T> v) mutable {
        road([&](ViewTabs& part, ViewTabsHost& h) { done(part, std::move(v), h); });
      });
}

}  // namespace desktop::workspace
