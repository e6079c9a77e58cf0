// The machines' version and terminal-slot health: this machine and the
// focused pane's other machine on the poll's schedule, and a pane's machine
// when its terminal finds no free terminal. Health is asked only of a share
// whose version counts terminal slots; every failure is silent.
#include <algorithm>

#include "desktop/core/share/machine_calls.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

// What one check read: the version (or why not) and, when the share counts
// terminal slots and answered, its counts.
struct MachineCheck {
  base::Result<records::VersionReply> version;
  std::optional<records::Ptys> ptys;
};

boost::asio::awaitable<MachineCheck> machine_check_task(
    terminal::Connector connector, std::optional<records::VersionReply> known) {
  auto open = connector(false);
  base::Result<core::ShareClient> client = co_await std::move(open);
  if (!client) co_return MachineCheck{std::unexpected(client.error()), std::nullopt};
  records::VersionReply version;
  if (known) {
    version = std::move(*known);
  } else {
    auto op = core::get_version(*client);
    base::Result<records::VersionReply> read = co_await std::move(op);
    if (!read) co_return MachineCheck{std::unexpected(read.error()), std::nullopt};
    version = std::move(*read);
  }
  std::optional<records::Ptys> ptys;
  if (version.ptys != 0) {
    auto op = core::get_health(*client);
    base::Result<records::HealthReply> health = co_await std::move(op);
    if (health) ptys = std::move(health->ptys);
  }
  co_return MachineCheck{std::move(version), std::move(ptys)};
}

}  // namespace

void Workspace::check_pane_machine(Cx& cx) {
  std::vector<SavedTarget> targets;
  if (std::holds_alternative<ShareFound>(local_share)) targets.push_back(LocalTarget{});
  if (const TermPane* p = focused_pane(); p && !p->local_shell && !is_local(p->target))
    targets.push_back(p->target);
  // Only the machines looked at keep their counts.
  if (machine_states.keep_health_of(targets)) cx.notify();
  for (const auto& target : targets) {
    auto connector = connector_of(target);
    if (!connector) continue;
    run_net_task(
        cx,
        [connector = *connector, known = machine_states.known_version(target)] {
          return machine_check_task(connector, known);
        },
        [target](Workspace& w, std::optional<MachineCheck> check, Cx& c) {
          if (!check || !check->version) return;
          // The badges redraw with the window's notice of this answer.
          if (w.upgrades.note_version(upgrade_key(target), *check->version)) c.notify();
          w.machine_states.note_version(target, std::move(*check->version));
          if (w.machine_states.set_ptys(target, std::move(check->ptys))) c.notify();
        });
  }
}

void Workspace::check_terminal_health(uint32_t pane, Cx& cx) {
  const TermPane* found = nullptr;
  for (const auto& t : tabs)
    for (const auto& p : t.panes)
      if (p.id == pane) found = &p;
  if (!found || found->local_shell) return;
  SavedTarget target = found->target;
  std::string label =
      is_local(target) ? std::string("This computer") : machine_display_name(target);
  auto connector = connector_of(target);
  if (!connector) return;
  // The view is held until the answer is in, and told even when its pane
  // moved to another tab meanwhile.
  ui::Entity<terminal::TerminalView> view = found->terminal;
  run_net_task(
      cx,
      // Always asks the version: the counts belong to the share as it is now.
      [connector = *connector] { return machine_check_task(connector, std::nullopt); },
      [view, target, label](Workspace& w, std::optional<MachineCheck> check, Cx& c) {
        if (!check || !check->version) return;
        view.update(c.app(), [&](terminal::TerminalView& tv, auto& tcx) {
          tv.set_no_pty_context(terminal::NoPtyContext{label, check->ptys}, tcx);
        });
        // A share without counts leaves the machine's record as it was.
        if (check->ptys && w.machine_states.set_ptys(target, check->ptys)) c.notify();
      });
}

}  // namespace desktop::workspace
