// The documents tab of a machine (one per machine): its kept documents,
// and the documents other tabs open in it.
#pragma once

#include <memory>
#include <string>

#include "desktop/docs/docs_model.h"
#include "desktop/docs/docs_requests.h"
#include "desktop/ui/app.h"
#include "desktop/ui/tab_content.h"

namespace desktop::docs {

class DocsView;

struct DocsTab final : ui::TabContent {
  ui::Entity<DocsView> view;

  static std::shared_ptr<DocsTab> make(ui::Window& window, ui::App& app, std::string machine_label,
                                       ClientProvider client_provider);
  // A file of this machine, read only, with "Add to Documents".
  void open_local_doc(ui::App& app, const std::string& path, std::string text);
  // A document of the machine by its id, where its copy is kept.
  void open_doc_target(ui::App& app, const std::string& id, KeptCopy copy,
                       const std::string& sha256);
  ui::AnyElement render(ui::Window& window) override;
  ui::EntityId view_id() const override;
};

}  // namespace desktop::docs
