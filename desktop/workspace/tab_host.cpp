#include "desktop/workspace/tab_host.h"

// The families' events and options are named here only by what workspace.h
// declares: this file includes no family's tab header.
#include "desktop/ui/window.h"
#include "desktop/workspace/tab_kind.h"

namespace desktop::workspace {

ui::App& WorkspaceTabHost::app() {
  return cx_.app();
}

ui::Window* WorkspaceTabHost::window() {
  return w_.live_window(cx_.app());
}

std::optional<core::ClientSource> WorkspaceTabHost::connector_for(const SavedTarget& target) {
  if (!w_.options.connector_for) return std::nullopt;
  return w_.options.connector_for(target);
}

std::optional<core::ClientSource> WorkspaceTabHost::share_connector(const SavedTarget& target) {
  return w_.connector_of(target);
}

std::string WorkspaceTabHost::machine_label(const SavedTarget& target) const {
  return w_.machine_display_name(target);
}

std::string WorkspaceTabHost::machine_slug(const SavedTarget& target) const {
  return w_.graph_machine_slug(target);
}

std::vector<core::MachineAgents> WorkspaceTabHost::machine_agents(const SavedTarget& target) const {
  return w_.graph_rows_of(target);
}

std::optional<records::VersionReply> WorkspaceTabHost::last_version(
    const SavedTarget& target) const {
  const auto* known = w_.machine_states.last_version(target);
  return known ? std::optional(*known) : std::nullopt;
}

const records::AgentRecord* WorkspaceTabHost::local_share_record() const {
  const auto* found = std::get_if<ShareFound>(&w_.local_share);
  return found ? &found->share.record : nullptr;
}

std::optional<records::VersionReply> WorkspaceTabHost::local_share_version() const {
  const auto* found = std::get_if<ShareFound>(&w_.local_share);
  if (!found) return std::nullopt;
  return found->share.version;
}

ui::Subscription WorkspaceTabHost::listen(ui::EntityId view, std::type_index type, EventRoad f) {
  auto weak = cx_.weak_entity();
  ui::App* app = &cx_.app();
  return app->subscribe(view, type, [weak, app, f](const void* event) {
    weak.update(*app, [&](Workspace& w, Workspace::Cx& c) {
      WorkspaceTabHost host(w, c);
      f(host, event);
    });
  });
}

void WorkspaceTabHost::keep(ui::Subscription subscription) {
  w_.subscriptions.push_back(std::move(subscription));
}

// The kind's listed type that the call names, back to its own type.
void WorkspaceTabHost::adjust_options(const std::type_info& kind,
                                      const std::type_info& options_type, void* options) {
  for_each_kind(TabKinds{}, [&]<class K>(K) {
    if (kind != typeid(K*)) return;
    core::for_each_type(core::Adjusts<K>{}, [&]<class O>(std::type_identity<O>) {
      if (options_type == typeid(O*)) adjust_to(*static_cast<O*>(options));
    });
  });
}

void WorkspaceTabHost::hand_on_event(const std::type_info& kind, const void* key, ui::EntityId view,
                                     const std::type_info& event_type, const void* event) {
  for_each_kind(TabKinds{}, [&]<class K>(K) {
    if (kind != typeid(K*)) return;
    core::for_each_type(core::HandsOn<K>{}, [&]<class E>(std::type_identity<E>) {
      if (event_type == typeid(E*))
        on(*static_cast<const typename K::Key*>(key), view, *static_cast<const E*>(event));
    });
  });
}

void WorkspaceTabHost::on(const graph::GraphKey& key, ui::EntityId view,
                          const graph::GraphViewEvent& event) {
  w_.on_graph_view_event(key.target, view, event, cx_);
}

void WorkspaceTabHost::on(const vault::DocKey& key, ui::EntityId view,
                          const vault::VaultWebEvent& event) {
  w_.on_vault_web_event(key, view, event, cx_);
}

void WorkspaceTabHost::adjust_to(graph::GraphViewOptions& options) {
  if (w_.options.graph_view) w_.options.graph_view(options);
}

void WorkspaceTabHost::adjust_to(vault::VaultWebTiming& options) {
  options = w_.options.vault_web_timing;
}

void WorkspaceTabHost::review_ghosts(const SavedTarget& target) {
  w_.open_view_tab(kinds::Ghosts{target}, cx_);
}

void WorkspaceTabHost::store_ptys(const SavedTarget& target, std::optional<records::Ptys> ptys) {
  w_.machine_states.put_ptys(target, std::move(ptys));
  cx_.notify();
}

void WorkspaceTabHost::goto_session_window(const SavedTarget& target, const std::string& session,
                                           int64_t window) {
  w_.goto_session_window(target, session, window, cx_);
}

void WorkspaceTabHost::compose_notes(const SavedTarget& target, const std::string& session,
                                     int64_t window, const std::string& text) {
  w_.on_changes_view_event(target, session, window, text, cx_);
}

}  // namespace desktop::workspace
