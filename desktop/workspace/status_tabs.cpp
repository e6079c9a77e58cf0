// The window's status bar: its data (the focused pane's machine, the
// pop-up's machines) and the roads of its clicks, which open a machine's
// Metrics and Ghosts tabs through the view tabs' part.
#include <chrono>

#include "desktop/settings/apply.h"
#include "desktop/settings/usage_guard.h"
#include "desktop/sidebar/machine_os.h"
#include "desktop/status/status_bar.h"
#include "desktop/theme/palette.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/status_drawing.h"
#include "desktop/workspace/tab_host.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/window_share.h"
#include "desktop/workspace/window_status.h"
#include "desktop/workspace/window_tabs.h"

namespace desktop::workspace {

namespace {

// Whether the account machine is up and reachable.
bool reachable(const records::Machine& m) {
  // The online flag counts only when the state is empty: an empty state with online true is up,
  // but a state of "offline" with online true is not.
  bool up = m.status.state == "online" || (m.status.state.empty() && m.online);
  // Only the exact word "down" rules a machine out; an empty tunnel status passes.
  return up && m.status.tunnel != "down";
}

}  // namespace

// Builds the bar's data afresh from the window's parts on each call. The clicks run after this
// returns, so they hold the weak handle and copied targets, never `w` or the locals.
status::StatusBarInput Workspace::StatusDrawing::input(const Workspace& w, Cx& cx) {
  ui::App& app = cx.app();
  theme::Palette pal = theme::app_palette(app);
  auto weak = cx.weak_entity();
  // A click of the bar: the pop-up closes, then `f` runs in the window.
  auto road = [weak](std::function<void(Workspace&, Cx&)> f) -> status::Click {
    return [weak, f](ui::EventContext& ecx) {
      weak.update(ecx.app, [&](Workspace& x, Cx& c) {
        x.status_part.close_popup();
        f(x, c);
        c.notify();
      });
    };
  };
  auto open_kind = [road](TabKind k) {
    return road([k](Workspace& x, Cx& c) {
      WorkspaceTabHost host(x, c);
      x.view_tabs.open_view_tab(host, k);
    });
  };
  status::StatusBarInput in;
  in.now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  in.popup_open = w.status_part.popup_open();
  // Null unless the share was found. The slug is then empty, and the checks below treat empty as
  // unknown, not as a name to match.
  const auto* found = std::get_if<ShareFound>(&w.share_part.state());
  std::string slug = found ? found->share.version.slug : std::string();

  auto ptys_of = [&](const SavedTarget& t) -> std::optional<records::Ptys> {
    return w.machine_answers.ptys(t);
  };
  // Captures by reference, so it is for use within this call only; it may run twice, for the
  // source and for the pop-up.
  auto local_card = [&]() {
    status::MachineCard c;
    c.name = w.machines().this_machine_name();
    // Three sources in order: what the share reports, then the account's entry with the same slug,
    // then the system this program runs on. The first that gives a value wins.
    std::optional<sidebar::MachineOs> os;
    if (found && found->share.version.os) os = sidebar::read_machine_os(&*found->share.version.os);
    for (const auto& am : w.account.machines())
      if (!os && !slug.empty() && am.slug == slug && am.os) os = sidebar::read_machine_os(&*am.os);
    if (!os) os = sidebar::this_system_os();
    c.os_icon = std::string(sidebar::os_icon_id(os));
    // Slots wrap round the six colours: slot 7 gets colour 1.
    c.color = pal.machine_colors[w.machines().machine_slot(LocalTarget{}, app) % 6];
    c.figures = w.window_poll.memory_figures();
    c.usage = w.window_poll.usage_report();
    c.ptys = ptys_of(LocalTarget{});
    c.open_metrics = open_kind(kinds::Metrics{LocalTarget{}});
    c.open_ghosts = open_kind(kinds::Ghosts{LocalTarget{}});
    return c;
  };
  // Memory and usage come from the account's record here, where the local card takes them from the
  // window's poll.
  auto remote_card = [&](const records::Machine& m) {
    status::MachineCard c;
    RemoteTarget rt{m.slug, m.name};
    c.name = m.name;
    // A machine without a reported system passes an empty value on; this computer's own system is
    // not used in its place.
    c.os_icon = std::string(sidebar::os_icon_id(m.os ? sidebar::read_machine_os(&*m.os)
                                                     : std::optional<sidebar::MachineOs>{}));
    c.color = pal.machine_colors[w.machines().machine_slot(rt, app) % 6];
    if (m.metrics) {
      // Figures with neither a memory nor a swap percentage are dropped, leaving the card's
      // figures unset.
      auto f = status::machine_memory_figures(*m.metrics, m.level);
      if (f.mem_pct || f.swap_pct) c.figures = std::move(f);
    }
    c.usage = m.usage;
    c.ptys = ptys_of(rt);
    c.open_metrics = open_kind(kinds::Metrics{rt});
    c.open_ghosts = open_kind(kinds::Ghosts{rt});
    return c;
  };

  // The focused pane's machine when the account lists it, else this one.
  in.source_local = true;
  // A focused remote pane whose slug is not in the account's list falls through, and the bar shows
  // this machine.
  if (auto focused = w.tab_list().focused_target())
    if (const auto* r = std::get_if<RemoteTarget>(&focused->first))
      for (const auto& m : w.account.machines())
        if (m.slug == r->slug) {
          // The card is filled from the account's entry, then its name and both clicks are set
          // from the pane's own target, whose name may differ from the account's.
          in.source = remote_card(m);
          in.source.name = r->name;
          in.source.open_metrics = open_kind(kinds::Metrics{*r});
          in.source.open_ghosts = open_kind(kinds::Ghosts{*r});
          in.source_local = false;
          break;
        }
  if (in.source_local) in.source = local_card();
  // The guard is this machine's, so it stays unset while a remote machine is shown.
  if (in.source_local) in.guard = settings::local_guard(app).guard;
  // Cards for the pop-up are built only while it is open, this machine first. Its own account
  // entry is skipped by slug: with slug "a" and reachable machines a and b, only b is added.
  if (w.status_part.popup_open()) {
    in.popup.push_back(local_card());
    for (const auto& m : w.account.machines())
      if ((slug.empty() || m.slug != slug) && reachable(m)) in.popup.push_back(remote_card(m));
  }
  // Does not go through `road`, which closes the pop-up first: the toggle would then find it
  // closed and open it again.
  in.toggle_popup = [weak](ui::EventContext& ecx) {
    weak.update(ecx.app, [](Workspace& x, Cx& c) {
      x.status_part.toggle_popup();
      c.notify();
    });
  };
  // Redraws only when close_popup returns true.
  in.close_popup = [weak](ui::EventContext& ecx) {
    weak.update(ecx.app, [](Workspace& x, Cx& c) {
      if (x.status_part.close_popup()) c.notify();
    });
  };
  in.open_settings = road([](Workspace& x, Cx& c) {
    WorkspaceTabHost host(x, c);
    x.view_tabs.open_settings(host);
  });
  in.usage_bounds = w.status_part.usage_bounds();
  return in;
}

}  // namespace desktop::workspace
