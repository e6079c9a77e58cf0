// The list and text helpers the sidebar shares with its neighbours.
#include "desktop/sidebar/list_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/testing/testing.h"

namespace desktop::sidebar {
namespace {

// The expected order b, link, a is the input's and not alphabetical, so sorting the result would
// fail here, as would losing a flag.
TEST(ListHelpers, ExistingFoldersFollowLinksAndKeepOrder) {
  base::testing::TempDir dir;
  std::filesystem::create_directory(dir / "a");
  std::filesystem::create_directory(dir / "b");
  std::ofstream(dir / "file") << "x";
  std::filesystem::create_directory_symlink(dir / "b", dir / "link");
  // A link can be made without its target; stat follows it to nothing and fails, which leaves the
  // entry out just as for the missing path.
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  std::vector<FolderEntry> in{{dir / "b", true},        {dir / "file", false},
                              {dir / "missing", true},  {dir / "link", false},
                              {dir / "dangling", true}, {dir / "a", false}};
  EXPECT_EQ(
      existing_folders(in),
      (std::vector<FolderEntry>{{dir / "b", true}, {dir / "link", false}, {dir / "a", false}}));
}

// Builds a machine with the fields that decide whether it is up. The name is "N" and the slug, so
// one joined string later checks that both were carried over into the target. slug is copied, not
// moved, because the name still needs it.
records::Machine machine(std::string slug, std::string state, bool online, std::string tunnel) {
  records::Machine m;
  m.slug = slug;
  m.name = "N" + slug;
  m.online = online;
  m.status.state = std::move(state);
  m.status.tunnel = std::move(tunnel);
  return m;
}

TEST(ListHelpers, ReachableAccountMachines) {
  // b passes on its online flag with an empty state, and d passes with the flag unset but state
  // "online" and tunnel "up". The others but "me" fail: a has its tunnel down, c has neither flag
  // nor state, and e is "busy" although its flag is set.
  std::vector<records::Machine> ms{
      machine("a", "online", false, "down"), machine("b", "", true, ""),
      machine("me", "online", true, ""),     machine("c", "", false, ""),
      machine("d", "online", false, "up"),   machine("e", "busy", true, "")};
  auto slugs = [](const std::vector<MachineTarget>& v) {
    std::vector<std::string> out;
    for (const auto& t : v) {
      // EXPECT works in a lambda that returns a value; ASSERT would not compile here, as it
      // returns without one.
      EXPECT_FALSE(t.local);
      out.push_back(t.slug + "/" + t.name);
    }
    return out;
  };
  EXPECT_EQ(slugs(reachable_account_machines(ms, std::string("me"))),
            (std::vector<std::string>{"b/Nb", "d/Nd"}));
  // An empty slug and an absent one must behave alike: "me" stays in the list, in its place
  // between b and d.
  EXPECT_EQ(slugs(reachable_account_machines(ms, std::string())),
            (std::vector<std::string>{"b/Nb", "me/Nme", "d/Nd"}));
  EXPECT_EQ(slugs(reachable_account_machines(ms, std::nullopt)),
            (std::vector<std::string>{"b/Nb", "me/Nme", "d/Nd"}));
}

TEST(ListHelpers, PanesInWindowRunAnAgent) {
  // Each pane left out fails one condition alone: panes[1] has no agent, panes[2] is in window 2,
  // and panes[3] is in session "S", which differs only in case.
  std::vector<records::AgentPane> panes(5);
  panes[0] = {.id = "%1", .session = "s", .window = 1, .agent = "claude"};
  panes[1] = {.id = "%2", .session = "s", .window = 1, .agent = ""};
  panes[2] = {.id = "%3", .session = "s", .window = 2, .agent = "codex"};
  panes[3] = {.id = "%4", .session = "S", .window = 1, .agent = "codex"};
  panes[4] = {.id = "%5", .session = "s", .window = 1, .agent = "codex"};
  auto got = panes_in_window(panes, "s", 1);
  ASSERT_EQ(got.size(), 2u);
  // Addresses are compared, not contents, to show that the result points into panes itself.
  EXPECT_EQ(got[0], &panes[0]);
  EXPECT_EQ(got[1], &panes[4]);
}

TEST(ListHelpers, OrchChildren) {
  // An edge is written from, to, kind. "c" is left out for its kind and "d" for its start.
  std::vector<records::GraphEdge> edges{
      {"a", "b", "orch"}, {"a", "c", "team"}, {"x", "d", "orch"}, {"a", "e", "orch"}};
  EXPECT_EQ(orch_children(edges, "a"), (std::vector<std::string>{"b", "e"}));
  // "b" is only the end of an edge, so edges are not followed backwards.
  EXPECT_TRUE(orch_children(edges, "b").empty());
}

TEST(ListHelpers, RunningInPane) {
  records::ClosePreview p;
  // "%1" stands under both windows, so the search may not stop at the first match; the results
  // come in window order, with the agent in brackets only where there is one.
  p.windows = {{"@1", "w1", {{"%1", "vim", "", ""}, {"%2", "make", "", ""}}},
               {"@2", "w2", {{"%1", "node", "claude", "working"}}}};
  EXPECT_EQ(running_in_pane(p, "%1"), (std::vector<std::string>{"vim", "node (claude)"}));
  EXPECT_TRUE(running_in_pane(p, "%9").empty());
}

TEST(ListHelpers, SameEntriesIgnoreIconIndexAndWidth) {
  records::WindowInfo w{.index = 1,
                        .id = "@1",
                        .name = "n",
                        .active = true,
                        .width = 80,
                        .icon = "vim",
                        .command = "vim",
                        .repo = "o/r"};
  // Only the three fields left out of the comparison change here, all at once.
  auto other = w;
  other.width = 120;
  other.icon = "generic";
  other.index = 7;
  EXPECT_TRUE(same_entries({w}, {other}));
  EXPECT_FALSE(same_entries({w}, {w, w}));
  EXPECT_TRUE(same_entries({}, {}));
  // Each function changes one compared field on a fresh copy, so a field dropped from same_entries
  // fails its own case. A new compared field needs an entry here too.
  for (auto change : std::vector<std::function<void(records::WindowInfo&)>>{
           [](auto& x) { x.id = "@2"; }, [](auto& x) { x.name = "m"; },
           [](auto& x) { x.command = "ls"; }, [](auto& x) { x.repo = ""; },
           [](auto& x) { x.active = false; }}) {
    auto changed = w;
    change(changed);
    EXPECT_FALSE(same_entries({w}, {changed}));
  }
}

TEST(ListHelpers, AgentDisplayNames) {
  // Letter case counts: "OTHER" comes back as it is, while "other" becomes "Other". A kind such as
  // "kimi" also comes back unchanged.
  std::pair<const char*, const char*> cases[] = {
      {"claude", "Claude"},     {"codex", "Codex"},   {"gemini", "Gemini"},
      {"opencode", "opencode"}, {"", "Other"},        {"other", "Other"},
      {"kimi", "kimi"},         {"Claude", "Claude"}, {"OTHER", "OTHER"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(agent_display_name(in), want) << in;
}

TEST(ListHelpers, PathLabels) {
  // The cases cover trailing slashes and "." steps, paths without a usable last component, and a
  // ".." in the middle, which does not matter. The byte ff is not valid UTF-8 and is drawn as
  // U+FFFD, the bytes ef bf bd.
  std::pair<std::string, std::string> cases[] = {
      {"/home/me/notes", "notes"},
      {"/home/me/notes/", "notes"},
      {"/home/me/notes/.", "notes"},
      {"notes", "notes"},
      {"/", "/"},
      {"", ""},
      {"/home/..", "/home/.."},
      {"a/../b", "b"},
      {"/home/caf\xc3\xa9", "caf\xc3\xa9"},
      {"/home/bad\xff", "bad\xef\xbf\xbd"},
      {"..", ".."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(path_label(in), want) << in;
}

TEST(ListHelpers, ShortenTo120) {
  EXPECT_EQ(shorten_to_120("  abc  ", "abc"), std::nullopt);
  EXPECT_EQ(shorten_to_120("abc", "  abc\n"), std::nullopt);
  EXPECT_EQ(shorten_to_120("  abd  ", "abc"), "abd");
  // Clearing a text is a change to store, so the result is an empty string and not none; blank
  // input over an empty text, as in the next check, is no change.
  EXPECT_EQ(shorten_to_120("", "abc"), "");
  EXPECT_EQ(shorten_to_120("   ", ""), std::nullopt);
  // Unicode white space trimmed too (no-break space, ideographic space).
  EXPECT_EQ(shorten_to_120("\xc2\xa0role\xe3\x80\x80", ""), "role");
  // One byte per character here, so characters and bytes agree at 120; the accents and emoji below
  // tell the two counts apart.
  std::string ascii(200, 'x');
  EXPECT_EQ(shorten_to_120(ascii, ""), std::string(120, 'x'));
  // 200 characters of two bytes each: the first 120 characters, 240 bytes,
  // never a cut character.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xc3\xa9";
  auto cut = shorten_to_120(accents, "");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 240u);
  EXPECT_EQ(*cut, accents.substr(0, 240));
  // Four-byte characters (emoji) likewise.
  std::string emoji;
  // 130 characters are just over the limit; 120 of them at four bytes each make the 480 bytes
  // expected.
  for (int i = 0; i < 130; ++i) emoji += "\xf0\x9f\x99\x82";
  cut = shorten_to_120(emoji, "");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 480u);
  // The cut equal to the current text: nothing to store.
  EXPECT_EQ(shorten_to_120(accents, accents.substr(0, 240)), std::nullopt);
}

}  // namespace
}  // namespace desktop::sidebar
