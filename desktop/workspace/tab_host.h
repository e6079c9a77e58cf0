// The window as its tabs' host (desktop/core/views/tab_host.h) and as the
// host of its view tabs' part (view_tabs_host.h): what a family's tab and
// the part ask of the workspace, answered within one update of it.
#pragma once

#include "desktop/workspace/view_tabs_host.h"
#include "desktop/workspace/workspace.h"

namespace desktop::graph {
struct GraphKey;
}
namespace desktop::vault {
struct DocKey;
struct VaultWebTiming;
}  // namespace desktop::vault

namespace desktop::workspace {

class WorkspaceTabHost final : public ViewTabsHost {
 public:
  WorkspaceTabHost(Workspace& w, Workspace::Cx& cx) : w_(w), cx_(cx) {}

  ui::App& app() override;
  ui::Window* window() override;
  std::optional<core::ClientSource> connector_for(const SavedTarget& target) override;
  std::optional<core::ClientSource> share_connector(const SavedTarget& target) override;
  std::string machine_label(const SavedTarget& target) const override;
  std::string machine_slug(const SavedTarget& target) const override;
  std::vector<core::MachineAgents> machine_agents(const SavedTarget& target) const override;
  std::optional<records::VersionReply> last_version(const SavedTarget& target) const override;
  const records::AgentRecord* local_share_record() const override;
  std::optional<records::VersionReply> local_share_version() const override;
  ui::Subscription listen(ui::EntityId view, std::type_index type, EventRoad f) override;
  void keep(ui::Subscription subscription) override;
  void review_ghosts(const SavedTarget& target) override;
  void store_ptys(const SavedTarget& target, std::optional<records::Ptys> ptys) override;
  void goto_session_window(const SavedTarget& target, const std::string& session,
                           int64_t window) override;
  void compose_notes(const SavedTarget& target, const std::string& session, int64_t window,
                     const std::string& text) override;

  std::span<Tab> tabs() override;
  std::span<const Tab> tabs() const override;
  std::optional<size_t> active_tab() const override;
  void activate_tab(size_t index) override;
  void add_tab(Tab tab) override;
  bool show_in_other_window(const TabKind& kind) override;
  const std::string& update_site() const override;
  void save_tabs() override;
  void notify() override;
  const Tab* active_term_tab() const override;
  TermPane* focused_pane() override;
  const std::string& client_name() const override;
  std::optional<std::string> this_slug() const override;
  const sidebar::AgentWorld& agent_world() const override;
  bool serves_vault_page(const SavedTarget& target) const override;
  void show_session_window(const SavedTarget& target, const std::string& session, int64_t window,
                           std::optional<std::string> mux_pane, bool beside) override;
  void release_worker(const sidebar::MachineTarget& machine, const std::string& pane,
                      const std::string& name, const sidebar::MachineTarget& second) override;
  void open_compose(int64_t window, uint32_t pane) override;
  void close_compose() override;
  Road road() override;
  void after(std::chrono::milliseconds delay, Step step) override;

 private:
  void adjust_options(const std::type_info& kind, const std::type_info& options_type,
                      void* options) override;
  void hand_on_event(const std::type_info& kind, const void* key, ui::EntityId view,
                     const std::type_info& event_type, const void* event) override;
  // What the window answers, one overload for each type a kind lists in
  // its HandsOn or Adjusts (kind_types.h): a listed type without one here
  // does not build.
  void on(const graph::GraphKey& key, ui::EntityId view, const graph::GraphViewEvent& event);
  void on(const vault::DocKey& key, ui::EntityId view, const vault::VaultWebEvent& event);
  void adjust_to(graph::GraphViewOptions& options);
  void adjust_to(vault::VaultWebTiming& options);

  Workspace& w_;
  Workspace::Cx& cx_;
};

}  // namespace desktop::workspace
