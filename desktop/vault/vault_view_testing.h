// For tests: a vault's window as a person opens it, at 1200x800 with the
// kit and the keys installed, drawn through a harness.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop/theme/key_bindings.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/vault/vault_view.h"

namespace desktop::vault::testing {

// Opens the window over the vault at `root`, and the note `note` in a tab
// when one is named; drawn once.
inline void open_vault_window(ui::App& app, const std::string& root, ui::Window*& w,
                              ui::Entity<VaultView>& view,
                              std::unique_ptr<ui::testing::Harness>& harness,
                              const std::string& note = "") {
  ui::kit::init(app);
  theme::install_keymap(app);
  w = ui::testing::open_window(app, {1200, 800});
  ASSERT_NE(w, nullptr);
  view = VaultView::make(*w, app, root);
  w->set_root(view);
  harness = std::make_unique<ui::testing::Harness>(*w);
  if (!note.empty())
    view.update(app, [&](VaultView& v, VaultView::Cx& cx) { v.open_note(note, true, cx); });
  harness->draw();
}

}  // namespace desktop::vault::testing
