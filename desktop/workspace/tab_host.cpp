#include "desktop/workspace/tab_host.h"

#include <algorithm>

// The families' events and options are named here only by what workspace.h
// declares: this file includes no family's tab header.
#include "desktop/ui/window.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/main_window.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_files.h"
#include "desktop/workspace/window_share.h"
#include "desktop/workspace/window_tabs.h"

namespace desktop::workspace {

void Workspace::in_view_tabs(const std::function<void(ViewTabs&, ViewTabsHost&)>& f, Cx& cx) {
  WorkspaceTabHost host(*this, cx);
  f(view_tabs, host);
}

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
  return w_.machines().connector_of(target);
}

std::string WorkspaceTabHost::machine_label(const SavedTarget& target) const {
  return w_.machines().machine_display_name(target);
}

std::string WorkspaceTabHost::machine_slug(const SavedTarget& target) const {
  if (const auto* r = std::get_if<RemoteTarget>(&target)) return r->slug;
  return w_.machines().this_slug().value_or("");
}

std::vector<core::MachineAgents> WorkspaceTabHost::machine_agents(const SavedTarget& target) const {
  return sidebar::collect_machine_agents(w_.agent_world(), machine_target_of(target),
                                         std::holds_alternative<ShareFound>(w_.share_part.state()));
}

std::optional<records::VersionReply> WorkspaceTabHost::last_version(
    const SavedTarget& target) const {
  const auto* known = w_.machine_answers.last_version(target);
  return known ? std::optional(*known) : std::nullopt;
}

const records::AgentRecord* WorkspaceTabHost::local_share_record() const {
  const auto* found = std::get_if<ShareFound>(&w_.share_part.state());
  return found ? &found->share.record : nullptr;
}

std::optional<records::VersionReply> WorkspaceTabHost::local_share_version() const {
  const auto* found = std::get_if<ShareFound>(&w_.share_part.state());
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
  w_.view_tabs.on_graph_view_event(*this, key.target, view, event);
}

void WorkspaceTabHost::on(const vault::DocKey& key, ui::EntityId view,
                          const vault::VaultWebEvent& event) {
  w_.view_tabs.on_vault_web_event(*this, key, view, event);
}

void WorkspaceTabHost::adjust_to(graph::GraphViewOptions& options) {
  if (w_.options.graph_view) w_.options.graph_view(options);
}

void WorkspaceTabHost::adjust_to(vault::VaultWebTiming& options) {
  options = w_.options.vault_web_timing;
}

void WorkspaceTabHost::review_ghosts(const SavedTarget& target) {
  w_.view_tabs.open_view_tab(*this, kinds::Ghosts{target});
}

void WorkspaceTabHost::store_ptys(const SavedTarget& target, std::optional<records::Ptys> ptys) {
  w_.machine_answers.put_ptys(target, std::move(ptys));
  cx_.notify();
}

void WorkspaceTabHost::goto_session_window(const SavedTarget& target, const std::string& session,
                                           int64_t window) {
  w_.tab_part.goto_session_window(w_, target, session, window, cx_);
}

void WorkspaceTabHost::compose_notes(const SavedTarget& target, const std::string& session,
                                     int64_t window, const std::string& text) {
  w_.view_tabs.compose_notes(*this, target, session, window, text);
}

std::span<Tab> WorkspaceTabHost::tabs() {
  return w_.tab_list().all();
}

std::span<const Tab> WorkspaceTabHost::tabs() const {
  return w_.tab_list().all();
}

std::optional<size_t> WorkspaceTabHost::active_tab() const {
  return w_.tab_list().active();
}

void WorkspaceTabHost::activate_tab(size_t index) {
  w_.tab_part.activate(w_, index, cx_);
}

void WorkspaceTabHost::add_tab(Tab tab) {
  w_.tab_part.activate(w_, w_.tab_part.add_view_tab(std::move(tab)), cx_);
}

bool WorkspaceTabHost::show_in_other_window(const TabKind& kind) {
  ui::App& app = cx_.app();
  for (const auto& [handle, entity] : open_workspaces(app)) {
    // A window being closed may keep its workspace a moment longer.
    if (handle == w_.files_part.window() || !app.window(handle)) continue;
    const auto& other = entity.read(app).tab_list().all();
    if (std::none_of(other.begin(), other.end(),
                     [&](const Tab& t) { return view_target_eq(t.key, kind); }))
      continue;
    // The other window is changed in an update of its own, after this one.
    app.defer([entity, kind](ui::App& a) {
      entity.update(a, [&](Workspace& t, Workspace::Cx& c) {
        if (ui::Window* w = t.live_window(a)) w->activate();
        const auto& tabs = t.tab_list().all();
        for (size_t i = 0; i < tabs.size(); ++i)
          if (view_target_eq(tabs[i].key, kind)) return t.tab_part.activate(t, i, c);
      });
    });
    return true;
  }
  return false;
}

const std::string& WorkspaceTabHost::update_site() const {
  return w_.options.update_source.site;
}

void WorkspaceTabHost::save_tabs() {
  w_.save_tabs();
}

void WorkspaceTabHost::notify() {
  cx_.notify();
}

const Tab* WorkspaceTabHost::active_term_tab() const {
  return w_.tab_list().active_term_tab();
}

TermPane* WorkspaceTabHost::focused_pane() {
  return w_.focused_pane();
}

const std::string& WorkspaceTabHost::client_name() const {
  return w_.client_id;
}

std::optional<std::string> WorkspaceTabHost::this_slug() const {
  return w_.machines().this_slug();
}

const sidebar::AgentWorld& WorkspaceTabHost::agent_world() const {
  return w_.agent_world();
}

bool WorkspaceTabHost::serves_vault_page(const SavedTarget& target) const {
  return w_.machine_answers.serves_vault_page(w_, target);
}

void WorkspaceTabHost::show_session_window(const SavedTarget& target, const std::string& session,
                                           int64_t window, std::optional<std::string> mux_pane,
                                           bool beside) {
  // A pane made here selects its window once its terminal connects.
  if (beside && w_.tab_list().active_term_tab())
    w_.tab_part.split_session_right(w_, target, session, window, cx_, std::move(mux_pane));
  else
    w_.tab_part.goto_session_window(w_, target, session, window, cx_, std::move(mux_pane));
}

void WorkspaceTabHost::release_worker(const sidebar::MachineTarget& machine,
                                      const std::string& pane, const std::string& name,
                                      const sidebar::MachineTarget& second) {
  w_.side_flows.release_worker(w_, machine, pane, name, second, cx_);
}

void WorkspaceTabHost::open_compose(int64_t window, uint32_t pane) {
  w_.cards.compose().open(w_, cx_, window, pane);
}

void WorkspaceTabHost::close_compose() {
  w_.cards.compose().close(cx_);
}

ViewTabsHost::Road WorkspaceTabHost::road() {
  auto weak = cx_.weak_entity();
  ui::App* app = &cx_.app();
  std::weak_ptr<bool> app_alive = app->alive_token();
  return [weak, app, app_alive](const Step& step) {
    if (app_alive.expired()) return;
    app->update([&](ui::App& a) {
      weak.update(a, [&](Workspace& w, Workspace::Cx& c) {
        WorkspaceTabHost host(w, c);
        step(w.view_tabs, host);
      });
    });
  };
}

void WorkspaceTabHost::after(std::chrono::milliseconds delay, Step step) {
  w_.tasks.push_back(cx_.timer(delay, [step](Workspace& w, Workspace::Cx& c) {
    WorkspaceTabHost host(w, c);
    step(w.view_tabs, host);
  }));
}

}  // namespace desktop::workspace
