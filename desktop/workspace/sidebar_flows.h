// The window's part that runs the sidebar's flows on the agents: the note
// over the list, the role field of a worker and the role it sends, letting
// a worker go, and adopting one by dragging its row onto a coordinator's
// (the preview while it is over a row, the drop's refusals, the request
// and its outcome). It owns what those flows keep: the note and its timers,
// the role field, and the coordinator a dragged agent is over with the
// preview's text. It asks the window through `SidebarWindow`
// (sidebar_flows.cpp, adoption.cpp); the window's actions start its flows,
// the sidebar's model reads it and changes nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "desktop/records/orch.h"
#include "desktop/records/sessions.h"
#include "desktop/sidebar/orders.h"
#include "desktop/sidebar/sidebar_model.h"
#include "desktop/terminal/session/share_session.h"
#include "desktop/ui/element.h"
#include "desktop/ui/task.h"
#include "desktop/ui/text_input.h"
#include "desktop/workspace/known_machines.h"
#include "desktop/workspace/part_reach.h"
#include "desktop/workspace/saved_panes.h"
#include "desktop/workspace/window_faces.h"

namespace desktop::core {
struct LocalShare;
}  // namespace desktop::core
namespace desktop::sidebar {
struct AgentWorld;
}  // namespace desktop::sidebar
namespace desktop::ui {
class App;
class Window;
}  // namespace desktop::ui

namespace desktop::workspace {

class MachineStates;
class SidebarFlows;
class WindowAccount;

// The role field of a worker: where the call goes, its name, the field,
// the text it opened with and when.
struct RoleEdit {
  sidebar::MachineTarget machine;
  std::string pane;
  std::string name;
  ui::Entity<ui::TextInput> field;
  ui::Subscription events;
  std::string initial;
  std::chrono::steady_clock::time_point opened;
};

class SidebarFlows {
 public:
  explicit SidebarFlows(PartReach<SidebarWindow> reach) : reach_(reach) {}

  // The note (text, success) and its timers: only a timer of the same
  // text clears it, and none while the role field is open.
  const std::optional<std::pair<std::string, bool>>& note() const { return note_; }
  void set_note(std::string text, bool success, ui::Task timer);
  bool clear_note(const std::string& text);
  // The note shown for its time (only a timer of the same text clears it,
  // and none while the role field is open).
  void show_note(SidebarWindow& win, std::string text, bool success, WorkspaceCx& cx);

  // The role field while it is open, and the refocus after the press that
  // opened it took the keyboard.
  const std::optional<RoleEdit>& role_edit() const { return role_edit_; }
  void open_role_edit(RoleEdit edit) { role_edit_ = std::move(edit); }
  std::optional<RoleEdit> take_role_edit();
  void hold_role_refocus(ui::Task timer) { role_refocus_ = std::move(timer); }
  // The field for a worker (`pane` on `machine`), opened with `initial`
  // and taking the keyboard.
  void open_role_field(SidebarWindow& win, const sidebar::MachineTarget& machine,
                       const std::string& pane, const std::string& name, const std::string& initial,
                       WorkspaceCx& cx);
  // The field for the worker of a session's window, when roles reach its
  // share.
  void begin_role_edit(SidebarWindow& win, const sidebar::MachineTarget& machine,
                       const std::string& session, int64_t window, WorkspaceCx& cx);
  // Enter (a text) or Esc and a late blur (none): the field closes and the
  // text, when there is one, goes to the worker's share.
  void set_role(SidebarWindow& win, std::optional<std::string> text, WorkspaceCx& cx);

  // Lets a worker go; the agents of both machines are read again.
  void release_worker(SidebarWindow& win, const sidebar::MachineTarget& machine,
                      const std::string& pane, const std::string& name,
                      const sidebar::MachineTarget& second, WorkspaceCx& cx);

  // The coordinator a dragged agent's row is over and the preview's text
  // (text, allowed), while it is over one.
  const std::optional<sidebar::PaneAddress>& adopt_target() const { return adopt_target_; }
  const std::optional<std::pair<std::string, bool>>& adopt_tip() const { return adopt_tip_; }
  // Whether that changed.
  bool set_adopt(std::optional<sidebar::PaneAddress> target,
                 std::optional<std::pair<std::string, bool>> tip);
  // The drop: the target, and the preview goes.
  std::optional<sidebar::PaneAddress> take_adopt();

  // Adoption (adoption.cpp). A window row's agent dragged over a window row
  // (left: off it, or the drag ended): the coordinator it would go to and
  // the preview's text.
  void adopt_drag_over(SidebarWindow& win, const sidebar::SessionDrag& drag,
                       const sidebar::WindowKey& row, bool left, WorkspaceCx& cx);
  // Dropped there: refused with a note, or the adopt request on the
  // coordinator's share with "Making {} a worker of {}…" meanwhile.
  void adopt_drop(SidebarWindow& win, const sidebar::SessionDrag& drag,
                  const sidebar::WindowKey& row, WorkspaceCx& cx);

 private:
  struct AdoptionOutcome {
    base::Result<records::Adopted> answer;
    std::string pane_name;
    std::string coordinator_name;
    std::string pane_key;
    sidebar::MachineTarget pane_machine;
    std::string pane_session;
    sidebar::MachineTarget coordinator_machine;
  };
  // The note, the new worker's role field, and both machines' agents read
  // again.
  void apply_adoption_result(SidebarWindow& win, AdoptionOutcome outcome, WorkspaceCx& cx);

  PartReach<SidebarWindow> reach_;
  std::optional<std::pair<std::string, bool>> note_;
  std::vector<ui::Task> note_timers_;
  std::optional<RoleEdit> role_edit_;
  ui::Task role_refocus_;
  std::optional<sidebar::PaneAddress> adopt_target_;
  std::optional<std::pair<std::string, bool>> adopt_tip_;
};

}  // namespace desktop::workspace
