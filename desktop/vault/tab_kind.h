// The kinds of the vault's tabs: a folder of notes (one tab per folder,
// saved with it) and a machine's vault page within a scope (a Doc tab, one
// per machine and scope, saved), with their titles.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/core/views/kind_types.h"
#include "desktop/records/saved_target.h"

namespace desktop::core {
class TabHost;
}
namespace desktop::ui {
struct MadeTab;
}

namespace desktop::vault {

struct VaultWebEvent;
struct VaultWebTiming;

// Two folder paths compared component by component ("/a//b/" is "/a/b").
bool folder_parts_equal(std::string_view a, std::string_view b);
// The last part of a folder's path, or the whole text when it has none.
std::string vault_folder_label(std::string_view folder);

struct VaultKey {
  std::string folder;  // empty: this machine's own vault
};
struct SavedVaultTab {
  std::string root;
  friend bool operator==(const SavedVaultTab&, const SavedVaultTab&) = default;
};
struct VaultKind {
  using Key = VaultKey;
  using Saved = SavedVaultTab;
  static constexpr std::string_view saved_name = "vault";
  static bool same(const Key& a, const Key& b) { return folder_parts_equal(a.folder, b.folder); }
  // "Vault(\"/home/u/notes\")".
  static std::string debug(const Key& k);
  // "Vault · <the folder's last part>".
  static std::string title(const Key& k, const records::TabFacts& facts);
  // Its tab, made through the window that holds it; none when it cannot be
  // shown there.
  static std::optional<ui::MadeTab> make(const Key& k, const records::TabFacts& facts,
                                         core::TabHost& host);
  // This machine's own vault is not saved.
  static std::optional<Saved> save(const Key& k, const records::TabFacts&) {
    if (k.folder.empty()) return std::nullopt;
    return Saved{k.folder};
  }
  static Key key_of(const Saved& s) { return {s.root}; }
  static void write(records::JsonOut& o, const Saved& s);
  static base::Result<Saved> read(const records::Content& rest);
};

struct DocKey {
  records::SavedTarget target;
  std::string scope;
};
struct SavedDocTab {
  records::SavedTarget target;
  std::string scope;
  friend bool operator==(const SavedDocTab&, const SavedDocTab&) = default;
};
struct DocKind {
  using Key = DocKey;
  using Saved = SavedDocTab;
  static constexpr std::string_view saved_name = "doc";
  // A page that failed, which the window answers; the page's clocks as
  // the window's owner sets them.
  using HandsOn = core::Types<VaultWebEvent>;
  using Adjusts = core::Types<VaultWebTiming>;
  static bool same(const Key& a, const Key& b) {
    return a.target == b.target && a.scope == b.scope;
  }
  // "Doc(Local, \"a/b\")".
  static std::string debug(const Key& k);
  // "Doc · <machine>", then " › <piece>" for every piece of the scope.
  static std::string title(const Key& k, const records::TabFacts& facts);
  // Its tab, made through the window that holds it; none when it cannot be
  // shown there.
  static std::optional<ui::MadeTab> make(const Key& k, const records::TabFacts& facts,
                                         core::TabHost& host);
  static std::optional<Saved> save(const Key& k, const records::TabFacts&) {
    return Saved{k.target, k.scope};
  }
  static Key key_of(const Saved& s) { return {s.target, s.scope}; }
  static void write(records::JsonOut& o, const Saved& s);
  // The scope may be left out: the whole vault.
  static base::Result<Saved> read(const records::Content& rest);
};

}  // namespace desktop::vault
