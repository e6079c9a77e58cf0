// The machines' version and terminal-slot health (the checks of the
// MachineStates part): a machine's version, this machine and the focused
// pane's other machine on the poll's schedule, and a pane's machine when
// its terminal finds no free terminal. Health is asked only of a share
// whose version counts terminal slots; every failure is silent. What the
// versions offer (a vault page), and the check of the qv inside the app.
#include <algorithm>

#include "base/log.h"
#include "desktop/core/local/local.h"
#include "desktop/core/share/machine_calls.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/vault/tab.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/qv_updates.h"
#include "desktop/workspace/share_reads.h"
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

void MachineStates::ask_version(MachineWindow& win, const SavedTarget& target, WorkspaceCx& cx) {
  if (known_version(target)) return;
  auto connector = win.machines().connector_of(target);
  if (!connector) return;
  run_part_task(
      cx, reach_,
      [connector = *connector] {
        return fetch_on<records::VersionReply>(connector, "/api/version",
                                               &records::parse_version_reply);
      },
      [target](MachineWindow& back, std::optional<base::Result<records::VersionReply>> v,
               WorkspaceCx& c) {
        if (!v) return;
        if (*v) {
          // The badges redraw with the window's notice of this answer.
          back.qv_updates().note_version(upgrade_key(target), **v);
          back.machine_states().note_version(target, std::move(**v));
        } else {
          back.machine_states().note_unanswered(target);
        }
        c.notify();
      });
}

void MachineStates::check_looked_at(MachineWindow& win, WorkspaceCx& cx) {
  std::vector<SavedTarget> targets = win.machines().looked_at();
  // Only the machines looked at keep their counts.
  if (keep_health_of(targets)) cx.notify();
  for (const auto& target : targets) {
    auto connector = win.machines().connector_of(target);
    if (!connector) continue;
    run_part_task(
        cx, reach_,
        [connector = *connector, known = known_version(target)] {
          return machine_check_task(connector, known);
        },
        [target, n = ask_check(target)](MachineWindow& back, std::optional<MachineCheck> check,
                                        WorkspaceCx& c) {
          if (!check || !check->version) return;
          MachineStates& self = back.machine_states();
          // The checks run side by side: one asked earlier may answer later.
          if (!self.take_check(target, n)) return;
          // The badges redraw with the window's notice of this answer.
          if (back.qv_updates().note_version(upgrade_key(target), *check->version)) c.notify();
          self.note_version(target, std::move(*check->version));
          if (self.set_ptys(target, std::move(check->ptys))) c.notify();
        });
  }
}

void MachineStates::check_terminal_slots(MachineWindow& win, const TermPane& pane,
                                         WorkspaceCx& cx) {
  if (pane.local_shell) return;
  SavedTarget target = pane.target;
  std::string label =
      is_local(target) ? std::string("This computer") : win.machines().machine_display_name(target);
  auto connector = win.machines().connector_of(target);
  if (!connector) return;
  // The view is held until the answer is in, and told even when its pane
  // moved to another tab meanwhile.
  ui::Entity<terminal::TerminalView> view = pane.terminal;
  run_part_task(
      cx, reach_,
      // Always asks the version: the counts belong to the share as it is now.
      [connector = *connector] { return machine_check_task(connector, std::nullopt); },
      [view, target, label, n = ask_check(target)](
          MachineWindow& back, std::optional<MachineCheck> check, WorkspaceCx& c) {
        if (!check || !check->version) return;
        view.update(c.app(), [&](terminal::TerminalView& tv, auto& tcx) {
          tv.set_no_pty_context(terminal::NoPtyContext{label, check->ptys}, tcx);
        });
        // A share without counts leaves the machine's record as it was.
        MachineStates& self = back.machine_states();
        if (check->ptys && self.take_check(target, n) && self.set_ptys(target, check->ptys))
          c.notify();
      });
}

std::optional<records::VersionReply> MachineStates::version_of(const MachineWindow& win,
                                                               const SavedTarget& target) const {
  return version_of(win.found_share(), target);
}

std::optional<records::VersionReply> MachineStates::version_of(const core::LocalShare* here,
                                                               const SavedTarget& target) const {
  if (is_local(target) && here) return here->version;
  const auto* version = last_version(target);
  return version ? std::optional(*version) : std::nullopt;
}

bool MachineStates::keeps_roles(const core::LocalShare* here, const SavedTarget& target) const {
  if (is_local(target)) return here && here->version.adoptBrief != 0;
  const auto* version = last_version(target);
  return version && version->adoptBrief != 0;
}

bool MachineStates::serves_vault_page(const MachineWindow& win, const SavedTarget& target) const {
  // A share whose documents are not in its vault yet keeps them flat: the
  // documents view shows them, the vault page would not.
  // Another machine's version is read again each minute; a read that is
  // due, slow or failed changes nothing shown until one answers.
  if (!is_local(target)) {
    const auto* known = last_version(target);
    return known && known->vault != 0 && known->vaultReady;
  }
  if (const core::LocalShare* found = win.found_share())
    return found->version.vault != 0 && found->version.vaultReady;
  return vault::machine_vault_index_held();
}

void MachineStates::apply_app_qv_check(std::optional<std::string> warning, WorkspaceCx& cx) {
  if (warning) base::log::warn("quorvel_terminal::workspace", "{}", *warning);
  if (warning == app_qv_warning_) return;
  app_qv_warning_ = std::move(warning);
  cx.notify();
}

}  // namespace desktop::workspace
