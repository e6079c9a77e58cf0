// The kinds of the family's tabs: a worker's Diff (its machine and pane), a
// session window's Changes, What's new and Shortcuts (one each per window),
// with their titles; of these only Shortcuts is saved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/records/saved_target.h"

namespace desktop::core {
class TabHost;
}
namespace desktop::ui {
struct MadeTab;
}

namespace desktop::changes {

struct DiffKey {
  records::SavedTarget target;
  std::string pane;
};
struct DiffKind {
  using Key = DiffKey;
  static bool same(const Key& a, const Key& b) { return a.target == b.target && a.pane == b.pane; }
  // "Diff(Local, \"%3\")".
  static std::string debug(const Key& k);
  // "Changes · <machine> › <the view's name, else the pane>".
  static std::string title(const Key& k, const records::TabFacts& facts);
  // Its tab, made through the window that holds it; none when it cannot be
  // shown there.
  static std::optional<ui::MadeTab> make(const Key& k, const records::TabFacts& facts,
                                         core::TabHost& host);
};

struct ChangesKey {
  records::SavedTarget target;
  std::string session;
  uint64_t window = 0;
};
struct ChangesKind {
  using Key = ChangesKey;
  static bool same(const Key& a, const Key& b) {
    return a.window == b.window && a.target == b.target && a.session == b.session;
  }
  // "Changes(Local, \"main\", 2)".
  static std::string debug(const Key& k);
  // "Changes · <machine> › <session>".
  static std::string title(const Key& k, const records::TabFacts& facts);
  // Its tab, made through the window that holds it; none when it cannot be
  // shown there.
  static std::optional<ui::MadeTab> make(const Key& k, const records::TabFacts& facts,
                                         core::TabHost& host);
};

struct ShortcutsKey {};
struct SavedShortcutsTab {
  friend bool operator==(const SavedShortcutsTab&, const SavedShortcutsTab&) = default;
};
struct ShortcutsKind : records::SavedAlone<ShortcutsKind, ShortcutsKey, SavedShortcutsTab> {
  static constexpr std::string_view saved_name = "shortcuts";
  static std::string debug(const Key&) { return "Shortcuts"; }
  static std::string title(const Key&, const records::TabFacts&) { return "Shortcuts"; }
  // Its tab, made through the window that holds it; none when it cannot be
  // shown there.
  static std::optional<ui::MadeTab> make(const Key& k, const records::TabFacts& facts,
                                         core::TabHost& host);
};

struct WhatsNewKey {};
struct WhatsNewKind {
  using Key = WhatsNewKey;
  static bool same(const Key&, const Key&) { return true; }
  static std::string debug(const Key&) { return "WhatsNew"; }
  static std::string title(const Key&, const records::TabFacts&) { return "What's New"; }
};

}  // namespace desktop::changes
