// Tab kinds, the tab index rules, client names and tab titles.
#include "desktop/workspace/tab_rules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/workspace/doc_scope.h"
#include "desktop/workspace/tab_title.h"

namespace desktop::workspace {
namespace {

// Shortens the tables below: tabs are told apart by this number alone, so term(1) built twice is
// the same key.
TabKind term(uint64_t n) {
  return kinds::Term{n};
}

// Pins which fields make two tabs the same one, since history, closing and activation all compare
// keys through view_target_eq. It also fixes the exact debug text, which later tests use to read
// keys back.
TEST(TabKinds, EqualityAndDebugText) {
  // Same slug, different name: the pair shows that the display name takes part in the comparison.
  RemoteTarget b{"b", "Box"}, b2{"b", "Box renamed"};
  struct Case {
    const char* name;
    TabKind a, b;
    bool equal;
  } cases[] = {
      {"terms by number", term(1), term(1), true},
      {"other numbers", term(1), term(2), false},
      {"kinds differ", kinds::Docs{LocalTarget{}}, kinds::Metrics{LocalTarget{}}, false},
      {"same remote", kinds::Docs{b}, kinds::Docs{b}, true},
      {"a renamed machine is another", kinds::Docs{b}, kinds::Docs{b2}, false},
      {"graph sessions", kinds::Graph{LocalTarget{}, "a"}, kinds::Graph{LocalTarget{}, "b"}, false},
      {"changes windows", kinds::Changes{LocalTarget{}, "s", 1},
       kinds::Changes{LocalTarget{}, "s", 2}, false},
      {"settings always", kinds::Settings{}, kinds::Settings{}, true},
      {"vault folders by component", kinds::Vault{"/home/u//notes/"},
       kinds::Vault{"\\home\\u\\notes"}, true},
      {"vault folders differ", kinds::Vault{"/home/u/notes"}, kinds::Vault{"/home/u/other"}, false},
      {"doc scopes", kinds::Doc{LocalTarget{}, "a"}, kinds::Doc{LocalTarget{}, "a"}, true},
  };
  // The vault rows show that doubled separators, a trailing separator and backslashes do not make
  // a different folder.
  for (const auto& c : cases) EXPECT_EQ(view_target_eq(c.a, c.b), c.equal) << c.name;

  // Covers a bare number, a target with fields, kinds without fields, and quoting.
  EXPECT_EQ(tab_kind_debug(term(3)), "Term(3)");
  EXPECT_EQ(tab_kind_debug(kinds::Changes{LocalTarget{}, "main", 2}),
            "Changes(Local, \"main\", 2)");
  EXPECT_EQ(tab_kind_debug(kinds::Settings{}), "Settings");
  EXPECT_EQ(tab_kind_debug(kinds::WhatsNew{}), "WhatsNew");
  EXPECT_EQ(tab_kind_debug(kinds::Docs{b}), "Docs(Remote { slug: \"b\", name: \"Box\" })");
  // Quotes inside the path come out escaped, so the printed text stays unambiguous.
  EXPECT_EQ(tab_kind_debug(kinds::Vault{"/a \"b\""}), "Vault(\"/a \\\"b\\\"\")");
  // An empty session is still printed as a quoted empty string, not dropped.
  EXPECT_EQ(tab_kind_debug(kinds::Graph{LocalTarget{}, ""}), "Graph(Local, \"\")");
}

// Covers the moved tab itself, a shift in each direction, an index outside the moved range and no
// active tab.
TEST(TabRules, ActiveAfterMove) {
  struct Case {
    std::optional<size_t> active;
    size_t from, to;
    std::optional<size_t> want;
  } cases[] = {
      {0, 0, 2, 2},                        // A B C, A moves to the end
      {0, 2, 0, 1},                        // C moves before the active A
      {1, 0, 2, 0},                        // B shifts left
      {2, 0, 1, 2},                        // beyond both: unchanged
      {std::nullopt, 0, 2, std::nullopt},  // none stays none
  };
  // The failure text names the move, as these rows carry no name of their own.
  for (const auto& c : cases)
    EXPECT_EQ(active_after_move(c.active, c.from, c.to), c.want) << c.from << "->" << c.to;
}

// Each row gives the state after removal: index is the closed tab's old place, while open and the
// wanted indexes refer to the shortened list. Closing B at 1 leaves A at 0 and C at 1, so a wanted
// 1 means C.
TEST(TabRules, ActiveAfterClose) {
  // Tabs A(1) B(2) C(3).
  struct Case {
    const char* name;
    std::optional<size_t> active;
    size_t index;
    // Oldest first, so in {term(3), term(1)} the newest is term(1), which is why that row wants
    // index 0.
    std::vector<TabKind> history;  // without the closed key
    std::vector<TabKind> open;
    // Written as {active, activate}; the second is empty when the active tab survives the close.
    CloseOutcome want;
  } cases[] = {
      {"closing the active B goes to the newest history key still open",
       1,
       1,
       {term(3), term(1)},
       {term(1), term(3)},
       {0, 0}},
      {"no history: the tab now at B's place", 1, 1, {}, {term(1), term(3)}, {1, 1}},
      {"closing the last active: the new last", 2, 2, {}, {term(1), term(2)}, {1, 1}},
      {"history keys of closed tabs are passed over",
       1,
       1,
       {term(9), term(3)},
       {term(1), term(3)},
       {1, 1}},
      {"left of the active: shifted, no activation",
       2,
       0,
       {},
       {term(2), term(3)},
       {1, std::nullopt}},
      {"right of the active: unchanged", 0, 2, {}, {term(1), term(2)}, {0, std::nullopt}},
      {"the last tab", 0, 0, {}, {}, {std::nullopt, std::nullopt}},
  };
  // The two fields are compared one by one because CloseOutcome defines no equality, and a failure
  // then says which of them differs.
  for (const auto& c : cases) {
    auto got = active_after_close(c.active, c.index, c.history, c.open);
    EXPECT_EQ(got.active, c.want.active) << c.name;
    EXPECT_EQ(got.activate, c.want.activate) << c.name;
  }
}

// Checks that activating a tab again moves its key instead of adding a second one, and that the
// closed list keeps the newest entries at its limit.
TEST(TabRules, HistoryAndClosedTabs) {
  std::vector<TabKind> h;
  note_activation(h, term(1));
  note_activation(h, term(2));
  // The history goes from [1, 2] to [2, 1], still two entries.
  note_activation(h, term(1));
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(tab_kind_debug(h[0]), "Term(2)");
  EXPECT_EQ(tab_kind_debug(h[1]), "Term(1)");
  forget_key(h, term(2));
  ASSERT_EQ(h.size(), 1u);

  std::vector<SavedTab> closed;
  // One more than the limit of 20, with the loop number as session name, so the survivors can be
  // told by name: "0" is dropped and "1" to "20" stay.
  for (int i = 0; i < 21; ++i)
    remember_closed(closed, SavedGraphTab{LocalTarget{}, std::to_string(i), std::nullopt});
  ASSERT_EQ(closed.size(), 20u);
  EXPECT_EQ(std::get<SavedGraphTab>(closed.front()).session, "1") << "the oldest went";
  EXPECT_EQ(std::get<SavedGraphTab>(closed.back()).session, "20");
}

// Walks the naming ladder: the bare prefix, one digit, two digits, and the bare prefix again once
// nothing is free.
TEST(TabRules, ClientNames) {
  // 17 characters, of which the first 13 make the prefix below.
  const std::string id = "dabcdefghijklmnop";  // longer than the prefix
  const std::string prefix = "dabcdefghijkl";
  struct Case {
    const char* name;
    std::vector<std::string> taken;
    std::string want;
  } cases[] = {
      {"free prefix", {}, prefix},
      {"second pane", {prefix}, prefix + "0"},
      {"third pane", {prefix, prefix + "0"}, prefix + "1"},
      {"a gap is reused", {prefix, prefix + "1"}, prefix + "0"},
      {"past z: two digits", {}, ""},
  };
  // Not const, because the two-digit row fills in its own taken list and wanted name here.
  for (auto& c : cases) {
    if (std::string(c.name) == "past z: two digits") {
      c.taken.push_back(prefix);
      // With the bare prefix this makes 37 taken names, exhausting the one-digit step, so the
      // first free name ends in "10".
      for (char ch : std::string("0123456789abcdefghijklmnopqrstuvwxyz"))
        c.taken.push_back(prefix + ch);
      c.want = prefix + "10";
    }
    EXPECT_EQ(pick_client_name(id, c.taken), c.want) << c.name;
  }
  // An id shorter than 13 characters is used whole; the cut stops at its end.
  EXPECT_EQ(pick_client_name("dshort", {}), "dshort");
  // Every name taken: the prefix.
  std::vector<std::string> all = {prefix};
  const std::string d = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (char ch : d) all.push_back(prefix + ch);
  // Uses the same index split as pick_client_name, bringing the list to 1 + 36 + 1260 = 1297
  // names, which is every candidate it can try.
  for (int i = 36; i < 1296; ++i) all.push_back(prefix + d[i / 36] + d[i % 36]);
  EXPECT_EQ(pick_client_name(id, all), prefix);
}

// Fixes the exact title text, separators included. Pane counts show only the further panes, so
// three panes read "+2" and one pane adds nothing.
TEST(TabTitles, TermAndViewTabs) {
  const std::string me = "devbox";
  RemoteTarget b{"b", "Box B"};
  EXPECT_EQ(share_pane_title(me, "main", 1), "devbox \u203a main");
  EXPECT_EQ(share_pane_title(me, "main", 3), "devbox \u203a main +2");
  EXPECT_EQ(local_shell_title("PowerShell", 1), ">_ PowerShell");
  EXPECT_EQ(local_shell_title("bash", 2), ">_ bash +1");
  EXPECT_EQ(target_label(b, me), "Box B");
  EXPECT_EQ(target_label(LocalTarget{}, me), me);

  // The window number matters only to the graph rows and the label only to the diff rows. With an
  // empty label the diff title falls back to its pane text, "%3".
  struct Case {
    TabKind kind;
    std::optional<int64_t> window;
    std::string diff_label;
    std::string want;
  } cases[] = {
      {kinds::Docs{LocalTarget{}}, {}, "", "Documents \u00b7 devbox"},
      {kinds::Metrics{b}, {}, "", "Metrics \u00b7 Box B"},
      {kinds::Ghosts{LocalTarget{}}, {}, "", "Ghost shells \u00b7 devbox"},
      {kinds::Graph{LocalTarget{}, ""}, {}, "", "Agents \u00b7 devbox"},
      {kinds::Graph{LocalTarget{}, "main"}, 3, "", "Agents \u00b7 devbox \u203a main \u203a 3"},
      {kinds::Graph{LocalTarget{}, "main"}, {}, "", "Agents \u00b7 devbox \u203a main"},
      {kinds::Diff{LocalTarget{}, "%3"}, {}, "", "Changes \u00b7 devbox \u203a %3"},
      {kinds::Diff{LocalTarget{}, "%3"}, {}, "worker-1", "Changes \u00b7 devbox \u203a worker-1"},
      {kinds::Changes{b, "main", 2}, {}, "", "Changes \u00b7 Box B \u203a main"},
      {kinds::Settings{}, {}, "", "Settings"},
      {kinds::Shortcuts{}, {}, "", "Shortcuts"},
      {kinds::WhatsNew{}, {}, "", "What's New"},
      {kinds::Vault{"/home/u/notes/"}, {}, "", "Vault \u00b7 notes"},
      {kinds::Vault{"/"}, {}, "", "Vault \u00b7 /"},
      {kinds::Doc{LocalTarget{}, ""}, {}, "", "Doc \u00b7 devbox \u203a "},
      {kinds::Doc{LocalTarget{}, "a/b"}, {}, "", "Doc \u00b7 devbox \u203a a \u203a b"},
  };
  // The Doc rows show that an empty scope keeps the arrow with nothing after it, and that "a/b" is
  // split into two arrow-separated parts.
  for (const auto& c : cases) EXPECT_EQ(view_tab_title(c.kind, me, c.window, c.diff_label), c.want);
}

// A scope is a relative path below the vault folder. Accepted ones come back as a full path
// without a trailing slash, even when the folder does not exist yet; the others give none.
TEST(DocScope, TheScopeStaysInsideTheMachineVault) {
  base::testing::TempDir home;
  std::string vault = home / "vault/machine";
  ASSERT_TRUE(base::make_dirs(vault + "/notes/deep", 0700));
  // The link's target must exist, so that refusing "link" is shown to be about the link and not
  // about a missing folder.
  ASSERT_TRUE(base::make_dirs(home / "outside", 0700));
  ASSERT_EQ(::symlink((home / "outside").c_str(), (vault + "/link").c_str()), 0);
  struct Case {
    const char* scope;
    std::optional<std::string> want;
  } cases[] = {
      {"", vault},
      {"notes", vault + "/notes"},
      {"notes/deep/", vault + "/notes/deep"},
      {"not-yet", vault + "/not-yet"},
      {"..", std::nullopt},
      {"../outside", std::nullopt},
      {"notes/../../outside", std::nullopt},
      {"/etc", std::nullopt},
      {"notes//deep", std::nullopt},
      {"./notes", std::nullopt},
      {"link", std::nullopt},
      {"link/x", std::nullopt},
  };
  // Refused rows cover parent steps, absolute paths, empty and "." components, and a symlink both
  // as the last part and on the way to it.
  for (const auto& c : cases) EXPECT_EQ(doc_scope_folder(vault, c.scope), c.want) << c.scope;
  // The length is given explicitly, as a view built from the literal alone would end at the NUL
  // and test plain "a".
  EXPECT_EQ(doc_scope_folder(vault, std::string_view("a\0b", 3)), std::nullopt);
}

}  // namespace
}  // namespace desktop::workspace
