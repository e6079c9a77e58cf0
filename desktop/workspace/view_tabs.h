// The window's part that owns its view tabs' own work: finding the open
// tab of a family's key or having the family make one, the routing of the
// tabs' events back to the window, and the state only they use: the agent
// graphs of the active tab's sessions and the agents charts' fold, the
// vault pages of closed tabs until they saved, the folder chooser of File ›
// Open Vault…, and the focused checkout's CI board with its clock. What
// the part needs of the window (its tabs, its focused pane, its roads to
// the machines and the operations the tabs' events ask for) it reaches
// through `ViewTabsHost` (view_tabs_host.h), which the window hands it for
// one update; it never sees the window itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/graph/graph_events.h"
#include "desktop/records/graph.h"
#include "desktop/records/releases.h"
#include "desktop/records/saved_target.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/task.h"

namespace desktop::ci {
struct CiBoardState;
enum class CiMode;
}  // namespace desktop::ci
namespace desktop::records {
struct CiGroup;
}
namespace desktop::vault {
struct VaultWebEvent;
struct VaultWebTab;
}  // namespace desktop::vault

namespace desktop::workspace {

struct Tab;
struct TabKind;
struct TermPane;
class ViewTabsHost;
using records::SavedTarget;

// The agent graph of a session the active tab shows, as its share last
// answered.
struct SessionGraph {
  SavedTarget target;
  std::string session;
  records::Graph graph;
};

class ViewTabs {
 public:
  using Clock = std::chrono::steady_clock;
  // `ci_clock`: the CI board's clock (none: the steady clock; tests move
  // theirs on to reach the board's intervals).
  explicit ViewTabs(std::function<Clock::time_point()> ci_clock = {});
  ~ViewTabs();
  ViewTabs(ViewTabs&&) noexcept;
  ViewTabs& operator=(ViewTabs&&) noexcept;

  // A view tab of the key, made by its kind's family (`facts`: what a saved
  // record adds, a graph tab's window); none for a kind no family makes,
  // or when this window cannot show it. `add_view_tab` puts it at the end
  // of the strip, active: false when none is made.
  std::optional<Tab> make_view_tab(ViewTabsHost& host, const TabKind& key,
                                   const records::TabFacts& facts);
  bool add_view_tab(ViewTabsHost& host, const TabKind& key, const records::TabFacts& facts = {});
  // The tab that shows the key comes forward, else its family makes a new
  // one (a Metrics or Ghosts tab of a machine, an every-session graph).
  void open_view_tab(ViewTabsHost& host, const TabKind& kind);

  // Graph tabs (graph_tabs.cpp). The tab that shows the machine's session
  // comes forward, pointed at `window` (none: the whole session), else a
  // new one opens; every graph tab's view gets the rows of the machines
  // other than its own, again after each change of the agent map.
  void open_graph_tab(ViewTabsHost& host, const SavedTarget& target, const std::string& session,
                      std::optional<int64_t> window);
  void push_graph_data(ViewTabsHost& host);
  // What a graph tab's view asks of the window, on the tab's machine.
  void on_graph_view_event(ViewTabsHost& host, const SavedTarget& target, ui::EntityId view,
                           const graph::GraphViewEvent& event);

  // The documents tab of a machine (docs_tabs.cpp): activated when open,
  // else made by its family; its index.
  std::optional<size_t> open_docs(ViewTabsHost& host, const SavedTarget& target);
  // A vault tab on the folder (vault_tabs.cpp; the one showing it, when
  // one does); the folder chooser first without one.
  void open_vault(ViewTabsHost& host, const std::string& folder);
  void choose_vault_folder(ViewTabsHost& host);

  // Doc tabs (vault_web_tabs.cpp): a machine's vault page within a scope,
  // or this machine's vault natively when its share shows no vault page;
  // the machine's page when it serves one, else its documents view.
  void open_doc_tab(ViewTabsHost& host, const SavedTarget& target, const std::string& scope);
  void show_docs(ViewTabsHost& host, const SavedTarget& target);
  // A vault page that failed: this machine's Doc tab turns native.
  void on_vault_web_event(ViewTabsHost& host, const TabKind& kept, ui::EntityId view,
                          const vault::VaultWebEvent& event);
  // A closed tab's vault page saves first; its view is kept until then.
  void release_vault_web(ViewTabsHost& host, std::shared_ptr<vault::VaultWebTab> page);
  size_t releasing_vault_pages() const { return releasing_vault_webs_.size(); }
  // Shows the active tab's content and hides the others'.
  void show_active_content(ViewTabsHost& host);

  // The Shortcuts and Settings tabs (changes_tabs.cpp): this window's,
  // else another window's (brought forward), else a new one. Changes tabs: the focused share pane's
  // window (the tab showing it is refreshed). A Changes tab's notes go to
  // its session window's Compose draft, the window is shown and its
  // compose box opened once a pane of the active tab shows the session.
  void open_shortcuts(ViewTabsHost& host);
  void open_settings(ViewTabsHost& host);
  // The What's new tab (whats_new_check.cpp): by the user (the view reads
  // the running version's notes itself; this window's tab, else another
  // window's, else a new one), or by the check after an update, due when
  // the running version is newer than the one last seen or none was
  // recorded over an earlier install (a fresh install only records it):
  // the notes read from the host's update site, and the tab opened when
  // one is new.
  void open_whats_new(ViewTabsHost& host);
  void check_whats_new(ViewTabsHost& host, bool had_earlier_install);
  void show_changes(ViewTabsHost& host);
  void compose_notes(ViewTabsHost& host, const SavedTarget& target, const std::string& session,
                     int64_t window, const std::string& text);

  // The agent graphs of the active tab's sessions (session_graphs.cpp), read
  // again by the poll; a session's graph as last read merged with the
  // other machines' agents; the agents chart over a terminal pane, when
  // its window hands out work, and whether the charts are folded.
  void refresh_session_graphs(ViewTabsHost& host);
  std::optional<records::Graph> session_agents_summary(const ViewTabsHost& host,
                                                       const SavedTarget& target,
                                                       const std::string& session) const;
  std::optional<ui::Div> agents_chart_of(ViewTabsHost& host, const TermPane& pane);
  bool chart_folded() const { return chart_folded_; }

  // The CI board (ci_board.cpp): each tick the overview of the focused
  // pane's run, the selected group's board and the focused share pane's
  // board, each asked for when due; drawn under the terminals (nothing
  // when there is none).
  void ci_tick(ViewTabsHost& host);
  std::optional<ui::AnyElement> render_ci(ViewTabsHost& host, float width);
  Clock::time_point ci_now() const;
  const ci::CiBoardState& ci_board() const { return *ci_board_; }

 private:
  void open_changelog(ViewTabsHost& host, std::vector<records::Release> changelog,
                      std::string last_seen, const std::string& site);
  // The index of the tab that shows the key (and whose content `fits`,
  // when given), if one does.
  static std::optional<size_t> tab_of(const ViewTabsHost& host, const TabKind& kind,
                                      bool (*fits)(const Tab&) = nullptr);
  // A graph's terminal shown (beside the focused pane when asked; on this
  // machine the tmux pane `pane` becomes its window's active one), and a
  // worker whose coordinator is a pane of another machine let go there.
  void show_session_window(ViewTabsHost& host, const SavedTarget& target,
                           const std::string& session, int64_t window, const std::string& pane,
                           bool beside);
  void release_graph_worker(ViewTabsHost& host, const SavedTarget& target,
                            const std::string& parent, const std::string& id);
  // A worker's Diff tab on its machine, and a session window's Changes tab.
  void open_diff_tab(ViewTabsHost& host, const SavedTarget& target, const std::string& pane);
  void open_changes_tab(ViewTabsHost& host, const SavedTarget& target, const std::string& session,
                        uint64_t window);
  void on_compose_due(ViewTabsHost& host, const SavedTarget& target, const std::string& session,
                      int64_t window);

  void refresh_ci_overview(ViewTabsHost& host);
  void refresh_ci_board(ViewTabsHost& host);
  void refresh_ci_focused_board(ViewTabsHost& host);
  void toggle_ci_board_run(ViewTabsHost& host, uint64_t run, ci::CiMode mode);
  void open_ci_job_log(ViewTabsHost& host, uint64_t run, uint64_t job, std::string fallback,
                       ci::CiMode mode);
  void ci_group_clicked(ViewTabsHost& host, const records::CiGroup& group, bool own, bool expanded);

  std::vector<SessionGraph> session_graphs_;
  // The agents charts of the window's panes show only their header.
  bool chart_folded_ = false;
  // Vault pages of closed tabs, until they have saved.
  std::vector<std::pair<std::shared_ptr<vault::VaultWebTab>, ui::Subscription>>
      releasing_vault_webs_;
  // The folder chooser of File › Open Vault… while it is open.
  ui::Task vault_choice_;
  // The focused checkout's CI board (held apart, so that its header is
  // not every workspace file's).
  std::unique_ptr<ci::CiBoardState> ci_board_;
  std::function<Clock::time_point()> ci_clock_;
};

}  // namespace desktop::workspace
