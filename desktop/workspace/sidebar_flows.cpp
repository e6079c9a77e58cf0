// The sidebar flows' part (sidebar_flows.h): its note (6 s, a failure 12 s), the role
// field of a worker (Enter sends the trimmed text cut to 120 characters,
// none when unchanged; Esc and a blur after 400 ms close it, an earlier
// blur takes the focus back) and letting a worker go. What they need of
// the window comes through `SidebarWindow`; their answers come back through
// the window's weak handle and the part's reach.
#include "desktop/workspace/sidebar_flows.h"

#include <fmt/format.h>

#include "desktop/core/share/orch_calls.h"
#include "desktop/sidebar/list_helpers.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

using sidebar::MachineTarget;

// Compared with `<` against the steady clock since the field was built: a blur at 399 ms gives the
// focus back, one at 400 ms closes the field.
constexpr auto kRefocusWithin = std::chrono::milliseconds(400);

// A failure note prints the error with its causes: "text: cause: cause".
std::string error_text(const base::Error& e) {
  return e.text();
}

// `call(client)` on the machine's share, once it opens.
template <class T, class Call>
boost::asio::awaitable<base::Result<T>> on_share(terminal::Connector connector, Call call) {
  // A share that does not open ends the coroutine before `call` runs, and its error comes back in
  // the same result type as a failed call, so callers handle both in one branch.
  auto open = connector(false);
  auto c = co_await std::move(open);
  if (!c) co_return std::unexpected(c.error());
  auto op = call(std::move(*c));
  co_return co_await std::move(op);
}

}  // namespace

void SidebarFlows::show_note(SidebarWindow& win, std::string text, bool success, WorkspaceCx& cx) {
  // The timer is made first because its lambda copies `text`, which is moved into the note below.
  // It redraws only when `clear_note` really removed something.
  auto timer =
      part_timer(cx, reach_, win.note_period(success), [text](SidebarWindow& back, WorkspaceCx& c) {
        if (back.sidebar_flows().clear_note(text)) c.notify();
      });
  set_note(std::move(text), success, std::move(timer));
  cx.notify();
}

void SidebarFlows::release_worker(SidebarWindow& win, const MachineTarget& machine,
                                  const std::string& pane, const std::string& name,
                                  const MachineTarget& second, WorkspaceCx& cx) {
  show_note(win, fmt::format("Letting {} go\u2026", name), true, cx);
  auto connector = win.machines().connector_of(saved_target_of(machine));
  // The one handler serves the request's answer and the immediate failure below, so both end in a
  // note and fresh agent lists. An empty `v` changes nothing, and the "Letting … go" note then
  // stays until its own timer.
  auto done = [machine, second, name](SidebarWindow& back,
                                      std::optional<base::Result<records::Adopted>> v,
                                      WorkspaceCx& c) {
    if (!v) return;
    SidebarFlows& side = back.sidebar_flows();
    if (*v)
      side.show_note(back, fmt::format("{} is no one's worker now.", name), true, c);
    else
      side.show_note(back, fmt::format("{} was not let go: {}", name, error_text(v->error())),
                     false, c);
    back.refresh_machine_agents(machine, c);
    // When both are the same machine, its agents are read once, not twice.
    if (!(second == machine)) back.refresh_machine_agents(second, c);
  };
  if (!connector) {
    done(win, base::Result<records::Adopted>(base::fail("qv is not running")), cx);
    return;
  }
  run_part_task(
      cx, reach_,
      [connector = *connector, pane] {
        return on_share<records::Adopted>(
            connector, [pane](core::ShareClient c) { return core::post_orch_release(c, pane); });
      },
      std::move(done));
}

// Ends silently when the window has no agent or the share does not keep roles. The roles check and
// the field use the resolved address's machine, which need not be the one the row belongs to. A
// worker without orch data opens with an empty text.
void SidebarFlows::begin_role_edit(SidebarWindow& win, const MachineTarget& machine,
                                   const std::string& session, int64_t window, WorkspaceCx& cx) {
  const auto& world = win.agent_world();
  const records::AgentPane* a = sidebar::find_window_agent(world, machine, session, window);
  if (!a) return;
  sidebar::PaneAddress addr = sidebar::orch_pane_address(world, machine, *a);
  if (!win.machine_states().keeps_roles(win.found_share(), saved_target_of(addr.machine))) return;
  open_role_field(win, addr.machine, addr.pane,
                  sidebar::session_agent_details(world, machine, a->id),
                  a->orch ? a->orch->about : std::string(), cx);
}

void SidebarFlows::open_role_field(SidebarWindow& win, const MachineTarget& machine,
                                   const std::string& pane, const std::string& name,
                                   const std::string& initial, WorkspaceCx& cx) {
  ui::Window* window = win.live_window(cx.app());
  if (!window) return;
  // A field still open for another worker is dropped here with its subscription, and its text is
  // not sent. Without a live window the return above leaves that field as it was.
  take_role_edit();
  RoleEdit edit{
      machine,
      pane,
      name,
      ui::TextInput::make(*window, cx.app(),
                          fmt::format("Role for {} \u2014 Enter to save, Esc to skip", name)),
      {},
      initial,
      std::chrono::steady_clock::now()};
  edit.field.update(cx.app(), [&](ui::TextInput& in, auto& icx) { in.set_text(initial, icx); });
  edit.events = cx.subscribe<ui::InputEvent>(
      edit.field, [reach = reach_](Workspace& w, const ui::InputEvent& e, WorkspaceCx& c) {
        SidebarWindow& back = reach(w);
        SidebarFlows& side = back.sidebar_flows();
        const auto& open = side.role_edit();
        // `set_role` takes the field out first, so a blur that follows Enter finds none here and
        // sends nothing more.
        if (!open) return;
        if (e.kind == ui::InputEvent::Kind::Enter) {
          // `open` refers to the part's own member, which `set_role` empties, so the text is read
          // out before that call.
          auto text = sidebar::shorten_to_120(open->field.read(c.app()).text(), open->initial);
          side.set_role(back, std::move(text), c);
        } else if (e.kind == ui::InputEvent::Kind::Blur) {
          if (std::chrono::steady_clock::now() - open->opened < kRefocusWithin) {
            // The press that opened it took the focus: it goes back.
            side.hold_role_refocus(part_timer(
                c, reach, std::chrono::milliseconds(0), [](SidebarWindow& x, WorkspaceCx& xc) {
                  ui::Window* field_window = x.live_window(xc.app());
                  const auto& field = x.sidebar_flows().role_edit();
                  if (field && field_window)
                    field->field.read(xc.app()).focus_handle().focus(*field_window);
                }));
            return;
          }
          side.set_role(back, std::nullopt, c);
        }
      });
  edit.field.read(cx.app()).focus_handle().focus(*window);
  // Until the field is stored here, the handler above sees no open field and ignores its events.
  open_role_edit(std::move(edit));
  cx.notify();
}

// Taking the field out first makes this run once per field: a second call finds nothing and
// returns.
void SidebarFlows::set_role(SidebarWindow& win, std::optional<std::string> text, WorkspaceCx& cx) {
  std::optional<RoleEdit> taken = take_role_edit();
  if (!taken) return;
  RoleEdit edit = std::move(*taken);
  cx.notify();
  // While the field was open `clear_note` refused, so the note's timer may already have fired in
  // vain and nothing else would remove it. `kept` is a copy, since showing it overwrites the
  // stored note.
  if (!text) {
    // The note that waited for the field gets its full time again.
    if (auto kept = note()) show_note(win, kept->first, kept->second, cx);
    return;
  }
  show_note(win, fmt::format("Setting {}'s role\u2026", edit.name), true, cx);
  auto connector = win.machines().connector_of(saved_target_of(edit.machine));
  auto done = [machine = edit.machine, name = edit.name](
                  SidebarWindow& back, std::optional<base::Result<std::string>> v, WorkspaceCx& c) {
    if (!v) return;
    SidebarFlows& side = back.sidebar_flows();
    // The note shows the text the share answered with, not the one sent: for worker "w1" the
    // answer "runs tests" gives "w1: runs tests", and an empty answer gives "w1 has no role now".
    if (!*v)
      side.show_note(back, fmt::format("{}'s role was not set: {}", name, error_text(v->error())),
                     false, c);
    else if (!(*v)->empty())
      side.show_note(back, fmt::format("{}: {}", name, **v), true, c);
    else
      side.show_note(back, fmt::format("{} has no role now", name), true, c);
    back.refresh_all_machine_agents(true, c);
    back.refresh_machine_agents(machine, c);
  };
  if (!connector) {
    done(win, base::Result<std::string>(base::fail("qv is not running")), cx);
    return;
  }
  run_part_task(
      cx, reach_,
      [connector = *connector, pane = edit.pane, about = *text] {
        return on_share<std::string>(connector, [pane, about](core::ShareClient c) {
          return core::post_orch_about(c, pane, about);
        });
      },
      std::move(done));
}

void SidebarFlows::set_note(std::string text, bool success, ui::Task timer) {
  note_ = std::pair{std::move(text), success};
  // Only finished timers are dropped, so the list does not grow with each note. Pending ones of
  // earlier notes stay and are harmless to a note with another text.
  std::erase_if(note_timers_, [](const ui::Task& t) { return !t.pending(); });
  note_timers_.push_back(std::move(timer));
}

bool SidebarFlows::clear_note(const std::string& text) {
  // If "Letting w1 go…" was replaced by "w1 is no one's worker now.", the first note's timer finds
  // a different text and leaves the second one up.
  if (!note_ || note_->first != text || role_edit_) return false;
  note_.reset();
  return true;
}

std::optional<RoleEdit> SidebarFlows::take_role_edit() {
  // `std::exchange` is needed here: a plain move out of an optional leaves it engaged, and the
  // field would still count as open.
  return std::exchange(role_edit_, std::nullopt);
}

bool SidebarFlows::set_adopt(std::optional<sidebar::PaneAddress> target,
                             std::optional<std::pair<std::string, bool>> tip) {
  // False means neither the target nor the preview changed, so a caller can skip redrawing.
  if (target == adopt_target_ && tip == adopt_tip_) return false;
  adopt_target_ = std::move(target);
  adopt_tip_ = std::move(tip);
  return true;
}

std::optional<sidebar::PaneAddress> SidebarFlows::take_adopt() {
  adopt_tip_.reset();
  // The target is handed over once; a second call returns none until `set_adopt` stores another.
  return std::exchange(adopt_target_, std::nullopt);
}

}  // namespace desktop::workspace
