// A window row's agent dropped on another window row's agent becomes its
// worker: the preview while it is dragged, the drop's checks, the adopt
// request on the coordinator's share (asking a share of another machine
// first whether it takes workers from elsewhere), and the outcome's note,
// role field and fresh agent lists.
#include "desktop/sidebar/adoption.h"

#include <fmt/format.h>

#include "desktop/core/share/orch_calls.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/sidebar_flows.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

using sidebar::AdoptionVerdict;
using sidebar::MachineTarget;
using sidebar::PaneAddress;

// The agent of the row a drag is over, as the coordinator's key.
std::optional<PaneAddress> row_agent(const sidebar::AgentWorld& world,
                                     const sidebar::WindowKey& row) {
  const auto* a = sidebar::find_window_agent(world, row.machine, row.session, row.window);
  if (!a) return std::nullopt;
  // The row names a window, but the key is made from the agent's own id, so it can be compared
  // with the address of a dragged worker.
  return PaneAddress{row.machine, a->id};
}

}  // namespace

// Connects, checks the version if needed, then posts. The first failure ends the task and comes
// back as its error. The parameters are taken by value because a coroutine can outlive the call
// that started it.
boost::asio::awaitable<base::Result<records::Adopted>> adopt_pane_task(
    terminal::Connector connector, bool cross_machine, std::string machine_name, std::string parent,
    std::string child) {
  auto open = connector(false);
  auto client = co_await std::move(open);
  if (!client) co_return std::unexpected(client.error());
  if (cross_machine) {
    // A share that cannot say its version counts as one too old.
    auto ask = core::get_version(*client);
    auto v = co_await std::move(ask);
    // A version answer without the field reads as 0: `{"version":"0.3.10"}` is refused here, and
    // one with `"remoteWorkers":1` goes on. The refusal comes before the adopt request, so an old
    // share never sees a worker reference it cannot follow.
    if (!v || v->remoteWorkers == 0)
      co_return std::unexpected(base::Error(fmt::format(
          "{}'s qv cannot take a worker on another machine yet (qv 0.3.85 or later: qv upgrade "
          "there)",
          machine_name)));
  }
  auto op = core::post_orch_adopt(*client, std::move(parent), std::move(child));
  co_return co_await std::move(op);
}

// Works out the preview for the row and redraws only if it changed. When the drag leaves, or
// carries no agent, `target` and `tip` stay empty, and storing them clears the preview.
void SidebarFlows::adopt_drag_over(SidebarWindow& win, const sidebar::SessionDrag& drag,
                                   const sidebar::WindowKey& row, bool left, WorkspaceCx& cx) {
  std::optional<PaneAddress> target;
  std::optional<std::pair<std::string, bool>> tip;
  if (!left && drag.agent_pane) {
    const auto& world = win.agent_world();
    target = row_agent(world, row);
    if (target && sidebar::find_agent(world, target->machine, target->pane)) {
      PaneAddress worker{drag.machine, *drag.agent_pane};
      auto verdict = sidebar::adoption_check(world, worker, *target);
      std::string coordinator =
          sidebar::session_agent_details(world, target->machine, target->pane);
      // A refused adoption gets a tip too, with the reason; the flag beside the text tells whether
      // the drop would be taken.
      tip = std::pair{sidebar::adoption_tip_text(verdict, drag.name, coordinator),
                      verdict == AdoptionVerdict::Allowed};
    }
  }
  const auto& shown = adopt_target();
  // Going from row A to row B, the entry to B can come before the leave of A. That late leave must
  // not clear B's preview, so a leave counts only when it is for the agent now shown.
  if (left && shown && row_agent(win.agent_world(), row) != shown) return;
  if (set_adopt(std::move(target), std::move(tip))) cx.notify();
}

// Repeats the checks of the preview, since the agents may have changed during the drag, and then
// sends the request. The result reaches the window through `apply_adoption_result`, also when no
// request could be made.
void SidebarFlows::adopt_drop(SidebarWindow& win, const sidebar::SessionDrag& drag,
                              const sidebar::WindowKey& row, WorkspaceCx& cx) {
  if (!drag.agent_pane) return;
  const auto& world = win.agent_world();
  // The target the preview showed comes first; the row under the drop is used only when there was
  // none. The redraw is asked for at once, so the early returns below need not do it.
  std::optional<PaneAddress> coordinator = take_adopt();
  cx.notify();
  if (!coordinator) coordinator = row_agent(world, row);
  if (!coordinator) return;
  // The stored target may name an agent that has gone from the lists since the preview was made.
  if (!sidebar::find_agent(world, coordinator->machine, coordinator->pane)) return;
  std::string c_name =
      sidebar::session_agent_details(world, coordinator->machine, coordinator->pane);
  const std::string& w_name = drag.name;
  PaneAddress worker{drag.machine, *drag.agent_pane};
  auto verdict = sidebar::adoption_check(world, worker, *coordinator);
  // This verdict ends the drop without a word, as there is nothing to change; the other refusals
  // get a note.
  if (verdict == AdoptionVerdict::OwnWorker) return;
  if (verdict != AdoptionVerdict::Allowed) {
    show_note(win, sidebar::adoption_refusal_message(verdict, w_name, c_name), false, cx);
    return;
  }
  // This machine names itself to another only while it is on the account.
  std::optional<std::string> slug =
      drag.machine.local ? (win.account_state().label() ? win.machines().this_slug() : std::nullopt)
                         : std::nullopt;
  auto ref = sidebar::worker_reference(drag.machine, worker.pane, *coordinator, slug);
  // `worker_reference` can give a refusal to show, a reference to send, or neither, and with
  // neither the drop ends quietly.
  if (ref.refusal) {
    show_note(win, fmt::format("{} was not adopted: {}", w_name, *ref.refusal), false, cx);
    return;
  }
  if (!ref.reference) return;
  // A pane of this machine dropped on an agent of `box` is a cross-machine adoption and sets off
  // the version check; two panes of `box` are not, even when seen from here.
  bool cross = !(drag.machine == coordinator->machine);
  std::string machine_name =
      coordinator->machine.local ? win.machines().this_machine_name() : coordinator->machine.name;
  show_note(win, fmt::format("Making {} a worker of {}\u2026", w_name, c_name), true, cx);
  // Holds copies of all the result needs, as the drag and the row are gone by the time the answer
  // comes. The answer itself is filled in later.
  AdoptionOutcome outcome{
      {}, w_name, c_name, worker.pane, drag.machine, drag.session, coordinator->machine};
  // The request goes to the coordinator's machine, not the worker's; the worker is only named in
  // it.
  auto connector = win.machines().connector_of(saved_target_of(coordinator->machine));
  if (!connector) {
    outcome.answer = std::unexpected(base::Error("qv is not running"));
    apply_adoption_result(win, std::move(outcome), cx);
    return;
  }
  // The lambdas capture values and not `win` or `drag`, which may not live as long as the task.
  // The window is handed back to the callback as `back`.
  run_part_task(
      cx, reach_,
      [connector = *connector, cross, machine_name, parent = coordinator->pane,
       child = *ref.reference] {
        return adopt_pane_task(connector, cross, machine_name, parent, child);
      },
      [outcome = std::move(outcome)](SidebarWindow& back,
                                     std::optional<base::Result<records::Adopted>> v,
                                     WorkspaceCx& c) mutable {
        // A task that ended without an answer leaves the note to its timer.
        if (!v) return;
        outcome.answer = std::move(*v);
        back.sidebar_flows().apply_adoption_result(back, std::move(outcome), c);
      });
}

void SidebarFlows::apply_adoption_result(SidebarWindow& win, AdoptionOutcome outcome,
                                         WorkspaceCx& cx) {
  if (!outcome.answer) {
    show_note(
        win,
        fmt::format("{} was not adopted: {}", outcome.pane_name, outcome.answer.error().text()),
        false, cx);
  } else {
    show_note(win,
              sidebar::adoption_success_note(*outcome.answer, outcome.pane_name,
                                             outcome.coordinator_name, outcome.pane_key),
              true, cx);
    // The new worker's role, where its machine's share keeps roles.
    if (win.machine_states().keeps_roles(win.found_share(), saved_target_of(outcome.pane_machine)))
      open_role_field(win, outcome.pane_machine, outcome.pane_key, outcome.pane_name, "", cx);
  }
  // Both machines are asked again after a failure as well, since a refusal may mean that the lists
  // here are out of date.
  win.refresh_machine_agents(outcome.pane_machine, cx);
  win.refresh_machine_agents(outcome.coordinator_machine, cx);
  cx.notify();
}

}  // namespace desktop::workspace
