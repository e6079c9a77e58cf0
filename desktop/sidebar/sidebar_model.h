// What the sidebar draws, as plain data the window fills every frame, the
// calls its rows make back into the window, and the rules that turn a
// click or a drag into one of those calls. No element code here: the view
// (sidebar_view.h) builds its rows from a `SidebarModel`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/sidebar/agent_map.h"
#include "desktop/sidebar/agent_texts.h"
#include "desktop/sidebar/machine_os.h"
#include "desktop/sidebar/orders.h"
#include "desktop/ui/color.h"
#include "desktop/ui/element.h"
#include "desktop/ui/geometry.h"
#include "desktop/ui/image.h"

namespace desktop::ui {
class EventContext;
}

namespace desktop::sidebar {

// A session of a machine, and a window of one.
struct SessionKey {
  MachineTarget machine;
  std::string session;
  friend bool operator==(const SessionKey&, const SessionKey&) = default;
};
struct WindowKey {
  MachineTarget machine;
  std::string session;
  int64_t window = 0;
  friend bool operator==(const WindowKey&, const WindowKey&) = default;
};

struct WindowRowData {
  int64_t index = 0;
  std::string name;
  std::string icon;
  std::string command;
  bool active = false;
  // The picture of the owner of the window's repository, once it came.
  std::shared_ptr<const ui::Image> avatar;
};

struct SessionRowData {
  std::string name;
  std::string command;
  uint32_t attached = 0;
  uint32_t agents = 0;
  bool folded = false;
  // The focused pane shows this session.
  bool current = false;
  std::vector<WindowRowData> windows;
};

// The mode selected on a machine's lower-section switch: its agents (the
// sessions below), its Metrics tab, or its documents ("Doc" or
// "Documents"). A click on a mode's button selects it and opens its tab.
enum class SidebarMode { Agents, Metrics, Documents };

struct MachineData {
  MachineTarget target;
  // The fold key and colour key: "local" for this machine, else the slug.
  std::string key;
  std::string name;
  std::optional<MachineOs> os;
  ui::Hsla color;
  bool folded = false;
  // Drawn as up: its name in the text colour and its body shown.
  bool online = false;
  // The state word of a machine not shown as up ("offline", "online" with
  // the tunnel down); empty when none is shown.
  std::string state_label;
  bool can_rename = false;
  // It serves its vault's web page: its documents button is "Doc".
  bool vault_page = false;
  SidebarMode mode = SidebarMode::Agents;
  std::vector<SessionRowData> sessions;
  // Sessions its list held past the bound, not shown.
  size_t sessions_beyond = 0;
  // The machine's qv: the badge on its row ("upg-<key>"), whether a click
  // on it starts an update (an offer) or takes it away (a failure), and the
  // machine menu's line about its version, clickable when it offers one.
  struct QvBadge {
    std::string label, tooltip;
    ui::Hsla color;
    enum class Click { None, Start, Dismiss } click = Click::None;
  };
  std::optional<QvBadge> qv_badge;
  std::optional<std::pair<std::string, bool>> qv_menu_line;
};

// The agents the sidebar draws and what it needs to draw them: the lookups,
// the cached worker trees, the folds of the tree's groups, the state
// colours, this machine's questions and tallies, and the orphaned workers.
struct AgentsData {
  const AgentWorld* world = nullptr;
  std::function<const std::vector<AgentNode>&(const MachineTarget&, const records::AgentPane&)>
      children;
  const std::unordered_map<std::string, bool>* folds = nullptr;
  std::function<ui::Hsla(std::string_view)> state_color;
  const QuestionMap* questions = nullptr;
  const std::unordered_map<std::string, std::vector<AgentTally>>* tallies = nullptr;
  // Whether role edits reach the machine's share.
  std::function<bool(const MachineTarget&)> roles_allowed;
  std::vector<OrphanEntry> orphans;
  // The wall clock, read once a frame for the subagents' times.
  int64_t now_ms = 0;
};

// This machine's share: looked for, stopped (with why) or running.
enum class ShareState { Looking, Stopped, Running };

// The skills card: the offer to install the orchestration skills, the
// install it started, or how that went.
struct SkillsCardData {
  enum class Kind { Offer, Installing, Result };
  Kind kind = Kind::Offer;
  std::string text;  // the result's
  bool ok = false;
  friend bool operator==(const SkillsCardData&, const SkillsCardData&) = default;
};

struct SidebarModel {
  float width = 440;
  float font_size = 16;
  MachineData local;
  ShareState share = ShareState::Looking;
  // Looking or Stopped: its text. Running: "qv {} · {} · {}".
  std::string share_line;
  bool locale_warning = false;
  std::optional<std::string> share_notice;
  // Signed in: the account's email (else its subject), and its picture
  // once it came (the initial until then).
  std::optional<std::string> account;
  std::shared_ptr<const ui::Image> account_picture;
  // A sign-in under way: the code to approve and where.
  std::optional<std::string> device_code;
  std::string device_address;
  // Signed out: what went wrong with the last account step.
  std::optional<std::string> account_note;
  bool offline = false;
  std::optional<std::string> machines_error;
  std::vector<MachineData> others;
  // Machines the account's list held past the bound, not shown.
  size_t machines_beyond = 0;
  bool account_menu_open = false;
  std::optional<MachineTarget> machine_menu;
  std::optional<SessionKey> hovered_session;
  std::optional<WindowKey> hovered_window;
  std::optional<WindowKey> window_menu;
  // The row of the open menu the keyboard points at.
  std::optional<size_t> menu_highlight;
  // Where the list and each session block were in the last frame: a block
  // more than a list's height out of sight is drawn as a space of its last
  // height, so that a long list builds only what is near the view. Without
  // them every block is built.
  ui::BoundsHandle list_bounds;
  // The list's scroll, kept by the window from frame to frame.
  ui::ScrollHandle scroll;
  std::function<ui::BoundsHandle(const std::string& block_id)> block_bounds;
  AgentsData agents;
  // The note at the top of the sidebar (text, success) and the role field.
  std::optional<std::pair<std::string, bool>> note;
  std::function<ui::AnyElement()> role_field;
  std::optional<SkillsCardData> skills_card;
  // A short window: the sign-in and skills cards fold to one line each, so
  // that the list keeps its room.
  bool short_cards = false;
  // This machine's vault: its root and the index's folders of sessions and
  // windows (none until the index was read), for the rows' Documents.
  std::string vault_root;
  const VaultDirs* vault_dirs = nullptr;
};

// Whether a block last seen at `block` lies more than the list's height
// above or below the list's box `list` (a block never laid out is in view).
bool far_out_of_view(const ui::Bounds& block, const ui::Bounds& list);

// What a click on a session row does.
enum class SessionClick { SplitRight, Fold, Open };
// Alt opens it in a pane to the right; a single click (or the keyboard) on
// the current row folds it; anything else opens or focuses it.
SessionClick session_click_effect(bool alt, int click_count, bool keyboard, bool current);

// What a click on a window row does.
enum class WindowClick { Goto, Rename, SplitRight };
// The keyboard goes to the window; a double click renames it; Alt splits
// when the active tab holds panes, else goes there.
WindowClick window_click_effect(bool alt, int click_count, bool keyboard, bool terminal_tab);

// The side of a pane a dragged row would open on.
enum class DropSide : uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };
// The edge nearest to the pointer at (u, v), the fractions of the pane's
// width and height (clamped to 0..1).
DropSide drop_side(float u, float v);
inline DropSide drop_side_in(ui::Point at, ui::Size size) {
  return drop_side(at.x / std::max(size.width, 1.f), at.y / std::max(size.height, 1.f));
}

// The level indent and the window column's margin from the sidebar width.
float level_indent(float width);
float window_column_margin(float width);
float window_column_padding(float width);

// What sits at a session row's right end, for its room test.
struct SessionRowRight {
  bool question = false;   // the "?" badge
  uint32_t agents = 0;     // the agents badge, when above 0
  size_t tally_kinds = 0;  // its entries (none: one)
  uint32_t largest = 0;    // its largest count (none: `agents`)
  uint32_t attached = 0;
  bool docs = false;  // the documents button
};
// What a hovered session row leaves its title beside its inline controls,
// from the sidebar width and font size (px estimates, nothing measured).
float session_title_room(float width, float font_size, const SessionRowRight& right);
// The controls sit inline when that is at least 48 px, else over the
// row's right end.
inline bool session_controls_inline(float width, float font_size, const SessionRowRight& right) {
  return session_title_room(width, font_size, right) >= 48;
}

// What a dragged session or window row carries onto a pane, and a window
// row's agent (its pane id) onto another window row.
struct SessionDrag {
  MachineTarget machine;
  std::string session;
  std::optional<int64_t> window;
  std::string name;
  std::optional<std::string> agent_pane;
};

// A machine as element ids write it: "local", or its slug.
std::string machine_id_part(const MachineTarget& m);

// The window's side of the sidebar: every row's click lands here. The
// window implements it over a weak handle, so a call after the window went
// does nothing.
class SidebarActions {
 public:
  virtual ~SidebarActions() = default;
  virtual void toggle_machine_fold(const MachineData& machine, ui::EventContext& cx) = 0;
  virtual void open_machine_menu(const MachineTarget& machine, ui::EventContext& cx) = 0;
  virtual void close_menus(ui::EventContext& cx) = 0;
  virtual void show_qr(const MachineTarget& machine, ui::EventContext& cx) = 0;
  virtual void rename_machine(const MachineData& machine, ui::EventContext& cx) = 0;
  // The machine's qv badge or menu line: an update started, a failure's
  // badge taken away.
  virtual void start_qv_upgrade(const MachineTarget& machine, ui::EventContext& cx) = 0;
  virtual void dismiss_qv_upgrade(const MachineTarget& machine, ui::EventContext& cx) = 0;
  virtual void start_qv(ui::EventContext& cx) = 0;
  virtual void new_session(const MachineTarget& machine, ui::EventContext& cx) = 0;
  virtual void new_shell(ui::EventContext& cx) = 0;
  // The machine's agents of every session as a graph.
  virtual void open_agents(const MachineTarget& machine, ui::EventContext& cx) = 0;
  // The machine's Metrics tab, its documents, and its vault's web page.
  virtual void open_metrics(const MachineTarget& machine, ui::EventContext& cx) = 0;
  virtual void open_documents(const MachineTarget& machine, ui::EventContext& cx) = 0;
  virtual void open_doc(const MachineTarget& machine, ui::EventContext& cx) = 0;
  virtual void session_click(const SessionKey& row, SessionClick how, ui::EventContext& cx) = 0;
  virtual void toggle_session_fold(const SessionKey& row, ui::EventContext& cx) = 0;
  virtual void close_session(const SessionKey& row, ui::EventContext& cx) = 0;
  virtual void hover_session(const SessionKey& row, bool hovered, ui::EventContext& cx) = 0;
  virtual void window_click(const WindowKey& row, const std::string& name, WindowClick how,
                            ui::EventContext& cx) = 0;
  virtual void open_window_menu(const WindowKey& row, ui::EventContext& cx) = 0;
  virtual void hover_window(const WindowKey& row, bool hovered, ui::EventContext& cx) = 0;
  virtual void sign_in(ui::EventContext& cx) = 0;
  virtual void toggle_account_menu(ui::EventContext& cx) = 0;
  virtual void open_settings(ui::EventContext& cx) = 0;
  virtual void check_for_updates(ui::EventContext& cx) = 0;
  virtual void sign_out(ui::EventContext& cx) = 0;
  virtual void start_resize(ui::EventContext& cx) = 0;
  // The agents tree: a group head's fold, a window to go to, a worker let
  // go (its machine, the pane key, its name, the other machine whose list
  // changes with it), the role field for a window's agent.
  virtual void toggle_group(const std::string& key, bool fallback, ui::EventContext& cx) = 0;
  virtual void goto_window(const WindowKey& row, ui::EventContext& cx) = 0;
  virtual void release_worker(const MachineTarget& machine, const std::string& pane,
                              const std::string& name, const MachineTarget& second,
                              ui::EventContext& cx) = 0;
  virtual void begin_role_edit(const WindowKey& row, ui::EventContext& cx) = 0;
  // A subagent row: its window, then its conversation over the pane when
  // the machine's share reads subagents' conversations (the agent's pane id,
  // the subagent's id, its type text).
  virtual void open_subagent(const WindowKey& row, const std::string& agent_pane,
                             const std::string& subagent, const std::string& type,
                             ui::EventContext& cx) = 0;
  // A window row's agent dragged over another window row (`left` once it
  // is off it or the drag ended), and dropped on it; what the drag's
  // preview says meanwhile (text, allowed), none while over no agent.
  virtual void adopt_drag_over(const SessionDrag& drag, const WindowKey& row, bool left,
                               ui::EventContext& cx) = 0;
  virtual void adopt_drop(const SessionDrag& drag, const WindowKey& row, ui::EventContext& cx) = 0;
  virtual std::optional<std::pair<std::string, bool>> adopt_tip(ui::App& app) = 0;
  // The skills card's "✕" and "Not now", and its "Install".
  virtual void dismiss_skills_card(ui::EventContext& cx) = 0;
  virtual void install_skills(ui::EventContext& cx) = 0;
  // A session or window row's documents: this machine's vault within that
  // folder (relative to the vault's root).
  virtual void open_session_documents(const std::string& folder, ui::EventContext& cx) = 0;
};

}  // namespace desktop::sidebar
