#include "desktop/docs/tab.h"

#include "desktop/core/views/tab_host.h"
#include "desktop/docs/docs_view.h"
#include "desktop/docs/tab_kind.h"
#include "desktop/ui/window.h"

namespace desktop::docs {

std::shared_ptr<DocsTab> DocsTab::make(ui::Window& window, ui::App& app, std::string machine_label,
                                       ClientProvider client_provider) {
  auto tab = std::make_shared<DocsTab>();
  tab->view = DocsView::make(window, app, std::move(machine_label), std::move(client_provider));
  return tab;
}

void DocsTab::open_local_doc(ui::App& app, const std::string& path, std::string text) {
  view.update(app,
              [&](DocsView& v, DocsView::Cx& c) { v.open_local_doc(path, std::move(text), c); });
}

void DocsTab::open_doc_target(ui::App& app, const std::string& id, KeptCopy copy,
                              const std::string& sha256) {
  view.update(app, [&](DocsView& v, DocsView::Cx& c) {
    v.open_doc_target(id, std::move(copy), sha256, c);
  });
}

ui::AnyElement DocsTab::render(ui::Window& window) {
  return ui::AnyElement(window.render_view(view));
}

ui::EntityId DocsTab::view_id() const {
  return view.id();
}

std::optional<ui::MadeTab> DocsKind::make(const Key& k, const records::TabFacts&,
                                          core::TabHost& host) {
  ui::Window* win = host.window();
  auto connector = host.connector_for(k.target);
  if (!win || !connector) return std::nullopt;
  return ui::MadeTab{
      DocsTab::make(*win, host.app(), host.machine_label(k.target), std::move(*connector)), {}};
}

}  // namespace desktop::docs
