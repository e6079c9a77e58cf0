// The family's tabs: a session window's Changes, a worker's Diff, What's
// new and Shortcuts, and the events their views raise to the window.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/changes/changes_fetch.h"
#include "desktop/records/releases.h"
#include "desktop/ui/app.h"
#include "desktop/ui/tab_content.h"

namespace desktop::changes {

class ChangesView;
class DiffView;
class ShortcutsView;
class WhatsNewView;

// A Changes tab's notes, the non-blank ones as one "location — text" line
// each.
struct NotesToCompose {
  std::string text;
};

// A Diff tab's question was typed in this session window.
struct ShowReaderWindow {
  std::string session;
  std::string pane;
  int64_t window = 0;
};

// A session window's checkout; raises NotesToCompose.
struct ChangesTab final : ui::TabContent {
  ui::Entity<ChangesView> view;

  static std::shared_ptr<ChangesTab> make(ui::App& app, std::string machine_label,
                                          ClientSource source, std::string session,
                                          uint64_t window);
  // A new fetch; what is shown stays until its answer.
  void refresh(ui::App& app);
  ui::AnyElement render(ui::Window& window) override;
  ui::EntityId view_id() const override;
};

// A worker's diff with its question; raises ShowReaderWindow.
struct DiffTab final : ui::TabContent {
  ui::Entity<DiffView> view;

  static std::shared_ptr<DiffTab> make(ui::Window& window, ui::App& app, std::string label,
                                       ClientSource client, std::string pane);
  // What the tab's title names.
  std::string subject(const ui::App& app) const;
  ui::AnyElement render(ui::Window& window) override;
  ui::EntityId view_id() const override;
};

// The release notes: the running version's (no changelog), or those since
// the version last seen.
struct WhatsNewTab final : ui::TabContent {
  ui::Entity<WhatsNewView> view;

  static std::shared_ptr<WhatsNewTab> make(ui::App& app,
                                           std::optional<std::vector<records::Release>> releases,
                                           std::optional<std::string> since, std::string running,
                                           std::string site);
  ui::AnyElement render(ui::Window& window) override;
  ui::EntityId view_id() const override;
};

struct ShortcutsTab final : ui::TabContent {
  ui::Entity<ShortcutsView> view;

  static std::shared_ptr<ShortcutsTab> make(ui::App& app);
  ui::AnyElement render(ui::Window& window) override;
  ui::EntityId view_id() const override;
};

}  // namespace desktop::changes
