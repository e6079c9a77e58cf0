/*
 * Wraps each view of the family in a tab object and builds those tabs for a window. A kind's
 * make() asks the TabHost for what the view needs, calls the tab's own make(), and returns a
 * MadeTab with the content and, for Diff and Changes, a listener on the view's events. The tabs
 * hold only their view and forward render() and view_id() to it. The view headers are included
 * here because tab.h merely declares those classes.
 */
#include "desktop/changes/tab.h"

#include "desktop/changes/changes_view.h"
#include "desktop/changes/diff_view.h"
#include "desktop/changes/shortcuts.h"
#include "desktop/changes/tab_kind.h"
#include "desktop/changes/whats_new.h"
#include "desktop/core/views/tab_host.h"
#include "desktop/ui/window.h"

namespace desktop::changes {

// Sets view before handing the tab out, as the tab's other methods all go through it. The tabs
// below are made the same way.
std::shared_ptr<ChangesTab> ChangesTab::make(ui::App& app, std::string machine_label,
                                             ClientSource source, std::string session,
                                             uint64_t window) {
  auto tab = std::make_shared<ChangesTab>();
  tab->view = ChangesView::make(app, std::move(machine_label), std::move(source),
                                std::move(session), window);
  return tab;
}

// Goes through update() so that the view gets the context its refresh_changes() takes.
void ChangesTab::refresh(ui::App& app) {
  view.update(app, [](ChangesView& v, ChangesView::Cx& c) { v.refresh_changes(c); });
}

ui::AnyElement ChangesTab::render(ui::Window& window) {
  return ui::AnyElement(window.render_view(view));
}

// Names the view, not the tab: the kinds below pass this id to listen() to hear the events that
// view raises.
ui::EntityId ChangesTab::view_id() const {
  return view.id();
}

// Unlike the other tabs, this one needs a window to create its view, which is why DiffKind::make()
// gives up without one.
std::shared_ptr<DiffTab> DiffTab::make(ui::Window& window, ui::App& app, std::string label,
                                       ClientSource client, std::string pane) {
  auto tab = std::make_shared<DiffTab>();
  tab->view = DiffView::make(window, app, std::move(label), std::move(client), std::move(pane));
  return tab;
}

std::string DiffTab::subject(const ui::App& app) const {
  return view.read(app).diff_view_subject();
}

ui::AnyElement DiffTab::render(ui::Window& window) {
  return ui::AnyElement(window.render_view(view));
}

ui::EntityId DiffTab::view_id() const {
  return view.id();
}

std::shared_ptr<WhatsNewTab> WhatsNewTab::make(
    ui::App& app, std::optional<std::vector<records::Release>> releases,
    std::optional<std::string> since, std::string running, std::string site) {
  auto tab = std::make_shared<WhatsNewTab>();
  tab->view = WhatsNewView::make(app, std::move(releases), std::move(since), std::move(running),
                                 std::move(site));
  return tab;
}

ui::AnyElement WhatsNewTab::render(ui::Window& window) {
  return ui::AnyElement(window.render_view(view));
}

ui::EntityId WhatsNewTab::view_id() const {
  return view.id();
}

std::shared_ptr<ShortcutsTab> ShortcutsTab::make(ui::App& app) {
  auto tab = std::make_shared<ShortcutsTab>();
  tab->view = ShortcutsView::make(app);
  return tab;
}

ui::AnyElement ShortcutsTab::render(ui::Window& window) {
  return ui::AnyElement(window.render_view(view));
}

ui::EntityId ShortcutsTab::view_id() const {
  return view.id();
}

// Needs no connector or window from the host, so it always yields a tab, with no events to listen
// for.
std::optional<ui::MadeTab> ShortcutsKind::make(const Key&, const records::TabFacts&,
                                               core::TabHost& host) {
  return ui::MadeTab{ShortcutsTab::make(host.app()), {}};
}

std::optional<ui::MadeTab> DiffKind::make(const Key& k, const records::TabFacts&,
                                          core::TabHost& host) {
  ui::Window* win = host.window();
  auto connector = host.connector_for(k.target);
  // Both are checked before anything is built, because they are dereferenced just below.
  if (!win || !connector) return std::nullopt;
  auto diff =
      DiffTab::make(*win, host.app(), host.machine_label(k.target), std::move(*connector), k.pane);
  ui::MadeTab made;
  // A question typed into a reader's window selects that window.
  made.events = host.listen<ShowReaderWindow>(
      diff->view_id(), [t = k.target](core::TabHost& h, const ShowReaderWindow& e) {
        // The target was copied into the handler, since k is only a reference and the handler runs
        // after make() has returned. The session and window come from the event.
        h.goto_session_window(t, e.session, e.window);
      });
  // Moved only now, because the listener above still needed diff for its view id.
  made.content = std::move(diff);
  return made;
}

std::optional<ui::MadeTab> ChangesKind::make(const Key& k, const records::TabFacts&,
                                             core::TabHost& host) {
  auto connector = host.connector_for(k.target);
  // No window check here: ChangesView is made from the app alone.
  if (!connector) return std::nullopt;
  auto changes = ChangesTab::make(host.app(), host.machine_label(k.target), std::move(*connector),
                                  k.session, k.window);
  ui::MadeTab made;
  // The handler keeps a copy of the whole key, so the notes go to the target, session and window
  // this tab was opened for; the event brings just the text.
  made.events = host.listen<NotesToCompose>(
      changes->view_id(), [k](core::TabHost& h, const NotesToCompose& e) {
        // The key's window is unsigned and is cast to the signed type used for this call.
        h.compose_notes(k.target, k.session, static_cast<int64_t>(k.window), e.text);
      });
  made.content = std::move(changes);
  return made;
}

}  // namespace desktop::changes
