// The graph tab: a machine's agents as cards joined by their handoffs, for
// a window of a session, a session, or every session; the other machines'
// workers and coordinators merged in; the drag that adopts a worker, the
// release, the role field; the details of a card and the run history.
//
// Only the UI thread changes the view. Its two loops (the graph's re-read,
// the history tick) are tasks it owns: they end with the view. Every
// request's answer comes back through a weak handle and is dropped once the
// view is gone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/chat/chat_view.h"
#include "desktop/core/local/orch_history.h"
#include "desktop/core/views/agent_rows.h"
#include "desktop/graph/agent_graph.h"
#include "desktop/graph/graph_events.h"
#include "desktop/graph/graph_json.h"
#include "desktop/graph/graph_layout.h"
#include "desktop/graph/graph_tasks.h"
#include "desktop/graph/history_model.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/task.h"
#include "desktop/ui/text_input.h"

namespace desktop::ui {
class Window;
}

namespace desktop::graph {

// The age of a start time in whole units: "12 s", "3 min", "2 h"; empty
// for no start time; a start in the future is "0 s".
std::string age_text(int64_t start_ms);
// The same, at a given time (Unix milliseconds).
std::string age_text(int64_t start_ms, int64_t now_ms);

struct Note {
  std::string text;
  bool ok = true;
};

// What the workspace gives a graph view it makes (GraphView::Options).
struct GraphViewOptions {
  std::string machine;  // the sidebar's name; this machine's own for a local tab
  std::string session;  // empty: every session
  std::optional<int64_t> window;
  ClientSource client;
  bool local_share = false;
  core::QvFinder qv = core::app_qv_finder();
  std::string graph_json = graph_json_path();
  // The loops' periods: the graph every 2 s (4 s for every session), the
  // history every 3 s.
  std::chrono::milliseconds refresh_session{2000}, refresh_all{4000}, history_tick{3000};
};

class GraphView {
 public:
  using Cx = ui::Context<GraphView>;

  using Options = GraphViewOptions;

  static ui::Entity<GraphView> make(ui::Window& window, ui::App& app, Options options);
  ui::AnyElement render(ui::Window& window, Cx& cx);

  void set_graph_data(std::string machine, std::vector<core::MachineAgents> rows, Cx& cx);
  void apply_graph_answer(base::Result<GraphAnswer> answer, Cx& cx);

  // Pointer and keys (the page's listeners call these; tests may too).
  void zoom_by(float step, Cx& cx);
  void fit(Cx& cx);
  void wheel(const ui::ScrollWheelEvent& e, Cx& cx);
  void press_card(const std::string& id, ui::Point pointer, Cx& cx);
  void press_background(ui::Point pointer);
  void drag_card(ui::Point pointer, Cx& cx);
  void drop_card(Cx& cx);
  void click_card(const std::string& id, bool alt, Cx& cx);
  void release_node(const std::string& id, Cx& cx);
  void edit_node_role(std::string id, std::string label, std::string initial, ui::Window& window,
                      Cx& cx);
  void commit_role(std::optional<std::string> text, Cx& cx);
  void toggle_history(Cx& cx);
  void fetch_graph_history(Cx& cx);
  void select_node(const std::string& id, Cx& cx);
  void reset_layout(Cx& cx);
  void this_session(Cx& cx);
  // The workspace points the tab at another window of its session (none:
  // the whole session): the cards are fitted again and the tab told.
  void point_at_window(std::optional<int64_t> window, Cx& cx);

  // The share's capabilities as its version answer gives them (tests).
  void set_version_for_tests(records::VersionReply v, Cx& cx) {
    share_version_ = std::move(v);
    cx.notify();
  }

  // What the page shows, for tests.
  const std::optional<records::Graph>& graph() const { return graph_; }
  // The page's keys (zoom, fit) reach it while this holds the keyboard.
  const ui::FocusHandle& focus_handle() const { return focus_; }
  const std::string& session() const { return opt_.session; }
  std::optional<int64_t> window_scope() const { return opt_.window; }
  const std::optional<std::string>& selected() const { return selected_; }
  // The node whose conversation the details panel shows, when one does.
  std::optional<std::string> chat_node() const {
    return node_chat_ ? std::optional<std::string>(node_chat_->id) : std::nullopt;
  }
  const std::optional<Note>& note() const { return note_; }
  const std::optional<DropTip>& tip() const { return drop_tip_; }
  const std::optional<std::string>& drop_target() const { return drop_target_; }
  const Positions& positions() const { return positions_; }
  const std::map<std::string, ui::Point>& placed_points() const { return placed_points_; }
  float zoom() const { return zoom_; }
  ui::Point pan() const { return pan_; }
  bool dragging() const { return dragging_; }
  bool role_field_open() const { return role_editor_.has_value(); }
  const std::optional<records::VersionReply>& share_version() const { return share_version_; }
  const core::HistoryState& history() const { return history_; }
  const std::optional<HistoryShare>& history_share() const { return history_share_; }
  const std::optional<std::string>& load_error() const { return load_error_; }
  size_t rebuilds() const { return rebuilds_; }
  ui::Bounds canvas_bounds() const { return canvas_bounds_->bounds; }

 private:
  struct Pressed {
    std::string id;
    ui::Point pointer;
    ui::Point card;
    bool stored = false;
  };
  struct PanDrag {
    ui::Point pointer, pan;
  };
  struct NodeChat {
    std::string id;
    ui::Entity<chat::ChatView> view;
  };
  struct RoleEditor {
    std::string id, label, initial;
    std::chrono::steady_clock::time_point opened;
    ui::Entity<ui::TextInput> input;
    ui::Subscription subscription;
  };

  void rebuild_graph(Cx& cx);
  // A click on a card that opens no terminal: its details, and a
  // subagent's conversation when the share reads it.
  void select_graph_node(const GraphNode& node, Cx& cx);
  void close_details();
  void refresh_pass(bool first, Cx& cx);
  void schedule_refresh(Cx& cx);
  void emit(GraphViewEvent e, Cx& cx);
  Caps caps() const;
  std::string label(std::string_view id) const {
    return node_label(graph_ ? &*graph_ : nullptr, id);
  }
  std::string session_of(std::string_view id) const;
  template <class Body, class Done>
  void run(Body body, Done done, Cx& cx);

  // Where the cards go this frame; a fit still due is taken here.
  Frame lay_out_frame(const theme::Palette& p);
  // The page draws from the state below (graph_page.h).
  friend class GraphPage;

  Options opt_;
  uint64_t window_handle_ = 0;
  std::string tab_key_;
  std::string rows_machine_;
  std::vector<core::MachineAgents> agent_rows_;
  std::optional<records::Graph> share_graph_;
  std::map<std::string, std::string> node_sessions_;
  std::optional<records::Graph> graph_;
  std::optional<std::string> load_error_;
  std::optional<records::VersionReply> share_version_;

  Positions positions_;
  std::map<std::string, ui::Point> placed_points_;
  std::map<std::string, float> card_heights_;
  ui::BoundsHandle canvas_bounds_ = std::make_shared<ui::BoundsRecord>();
  ui::Point pan_;
  float zoom_ = 1;
  std::optional<PanDrag> pan_drag_;
  bool fit_pending_ = true;

  std::optional<Pressed> pressed_;
  bool dragging_ = false;
  std::optional<std::string> drop_target_;
  std::optional<DropTip> drop_tip_;
  std::optional<std::string> clicked_, selected_;
  std::optional<NodeChat> node_chat_;

  std::optional<Note> note_;
  std::optional<RoleEditor> role_editor_;

  bool show_history_ = false, history_loading_ = false;
  std::vector<std::string> history_runs_;
  std::optional<std::string> history_focus_, history_expanded_;
  core::HistoryState history_;
  std::optional<HistoryShare> history_share_;
  ui::ScrollHandle history_scroll_ = ui::make_scroll_handle();

  ui::FocusHandle focus_;
  ui::Task refresh_task_, history_task_;
  std::vector<ui::Task> requests_;  // answers awaited; dropped with the view
  bool first_pass_ = true;
  size_t rebuilds_ = 0;
};

}  // namespace desktop::graph
