// What a tab shows: a terminal tab (numbered by the window) or one of the
// views. Each kind is a family's (desktop/<family>/tab_kind.h): its key,
// its title, its debug text and, when the tab is saved, its record in
// tabs.json. The window knows its kinds through the one table below.
// Equal kinds show the same thing, so a window opens one tab per kind; the
// debug text keys the tab strip's measured widths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "desktop/changes/tab_kind.h"
#include "desktop/docs/tab_kind.h"
#include "desktop/graph/tab_kind.h"
#include "desktop/settings/tab_kind.h"
#include "desktop/status/tab_kind.h"
#include "desktop/vault/tab_kind.h"
#include "desktop/workspace/saved_panes.h"

namespace desktop::core {
class TabHost;
}

namespace desktop::workspace {

using records::TabFacts;

// The window's own kind: a tab of terminal panes, saved with its pane tree
// (the workspace saves and reopens its panes itself).
struct TermKey {
  uint64_t number = 0;
};
struct TermKind {
  using Key = TermKey;
  using Saved = SavedTermTab;
  static constexpr std::string_view saved_name = "term";
  static bool same(const Key& a, const Key& b) { return a.number == b.number; }
  // "Term(3)".
  static std::string debug(const Key& k);
  static std::string title(const Key&, const TabFacts&) { return ""; }
  static void write(records::JsonOut& o, const Saved& s);
  static base::Result<Saved> read(const records::Content& rest);
};

template <class... K>
struct KindList {};

// The kinds, one line a kind. A kind with a saved form is written under
// its saved name; their order is that of the SavedTab variant.
// clang-format off
using TabKinds = KindList<TermKind,
                          docs::DocsKind,
                          status::MetricsKind,
                          status::GhostsKind,
                          graph::GraphKind,
                          changes::DiffKind,
                          changes::ChangesKind,
                          settings::SettingsKind,
                          changes::ShortcutsKind,
                          changes::WhatsNewKind,
                          vault::VaultKind,
                          vault::DocKind>;
// clang-format on

template <class K>
concept SavedKind = requires {
  typename K::Saved;
};
// A kind whose tab its family makes (desktop/<family>/tab.cpp).
template <class K>
concept MadeKind = requires(const typename K::Key& k, const TabFacts& f, core::TabHost& h) {
  K::make(k, f, h);
};

namespace kind_table {
template <class L>
struct Keys;
template <class... K>
struct Keys<KindList<K...>> {
  using type = std::variant<typename K::Key...>;
};
template <class K>
struct SavedPart {
  using type = std::variant<>;
};
template <SavedKind K>
struct SavedPart<K> {
  using type = std::variant<typename K::Saved>;
};
template <class... V>
struct Join;
template <class... A>
struct Join<std::variant<A...>> {
  using type = std::variant<A...>;
};
template <class... A, class... B, class... R>
struct Join<std::variant<A...>, std::variant<B...>, R...> {
  using type = typename Join<std::variant<A..., B...>, R...>::type;
};
template <class L>
struct Saved;
template <class... K>
struct Saved<KindList<K...>> {
  using type = typename Join<typename SavedPart<K>::type...>::type;
};
// The kind whose key (or saved record) is T.
template <class T, class L>
struct OfKey;
template <class T, class K, class... R>
struct OfKey<T, KindList<K, R...>>
    : std::conditional_t<std::is_same_v<typename K::Key, T>, std::type_identity<K>,
                         OfKey<T, KindList<R...>>> {};
template <class K, class T>
struct SavedIs : std::false_type {};
template <SavedKind K, class T>
struct SavedIs<K, T> : std::is_same<typename K::Saved, T> {};
template <class T, class L>
struct OfSaved;
template <class T, class K, class... R>
struct OfSaved<T, KindList<K, R...>>
    : std::conditional_t<SavedIs<K, T>::value, std::type_identity<K>, OfSaved<T, KindList<R...>>> {
};
}  // namespace kind_table

// Types of their own (not aliases), so that a header that only holds them
// (workspace.h) declares them without this table.
struct TabKind : kind_table::Keys<TabKinds>::type {
  using variant::variant;
};
// The saved tabs, in the order of the file's kind names: "term", "docs",
// "metrics", "graph", "settings", "shortcuts", "vault", "doc".
struct SavedTab : kind_table::Saved<TabKinds>::type {
  using variant::variant;
};

template <class Key>
using KindOfKey = typename kind_table::OfKey<Key, TabKinds>::type;
template <class Saved>
using KindOfSaved = typename kind_table::OfSaved<Saved, TabKinds>::type;

// Calls f(K{}) for each kind of the table, in its order.
template <class F, class... K>
void for_each_kind(KindList<K...>, F&& f) {
  (f(K{}), ...);
}

// The names the window's code and its tests use for the kinds' keys and
// saved records.
namespace kinds {
using Term = TermKey;
using Docs = docs::DocsKey;
using Metrics = status::MetricsKey;
using Ghosts = status::GhostsKey;
using Graph = graph::GraphKey;
using Diff = changes::DiffKey;
using Changes = changes::ChangesKey;
using Settings = settings::SettingsKey;
using Shortcuts = changes::ShortcutsKey;
using WhatsNew = changes::WhatsNewKey;
using Vault = vault::VaultKey;
using Doc = vault::DocKey;
}  // namespace kinds
using changes::SavedShortcutsTab;
using docs::SavedDocsTab;
using graph::SavedGraphTab;
using settings::SavedSettingsTab;
using status::SavedMetricsTab;
using vault::SavedDocTab;
using vault::SavedVaultTab;

bool view_target_eq(const TabKind& a, const TabKind& b);
// "Term(3)", "Changes(Local, \"main\", 2)", "Settings".
std::string tab_kind_debug(const TabKind& k);
// Two folder paths compared component by component ("/a//b/" is "/a/b").
using vault::folder_parts_equal;

}  // namespace desktop::workspace
