// The keyboard-shortcuts page: the default key bindings as a fixed table in
// Windows notation, grouped under headings. It never reads the live keymap.
#pragma once

#include <string_view>
#include <vector>

#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/focus.h"

namespace desktop::changes {

// One binding of the default keymap; the other bindings of a group (left /
// right / up / down, Window 1 … 9) follow their first with an empty label
// and keys.
struct ShortcutRow {
  std::string_view section;
  std::string_view label;
  std::string_view keys;
};

const std::vector<ShortcutRow>& shortcut_rows();

// What the page shows, in order: a heading wherever the section changes
// between two shown rows, then the row.
struct ShortcutLine {
  bool heading = false;
  std::string text;  // the section upper-cased, or the label
  std::string_view keys;
};
std::vector<ShortcutLine> shortcut_lines();

class ShortcutsView {
 public:
  using Cx = ui::Context<ShortcutsView>;
  static ui::Entity<ShortcutsView> make(ui::App& app);
  ui::AnyElement render(ui::Window& window, Cx& cx);
  const ui::FocusHandle& focus_handle() const { return focus_handle_; }

 private:
  ui::FocusHandle focus_handle_;
};

}  // namespace desktop::changes
