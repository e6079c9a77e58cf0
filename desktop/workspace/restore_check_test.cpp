// What the restore checks do: one machine's start check by what its share
// answers, and for saved tabs the machines and sessions they
// ask about, pruning the sessions that ended, and new session names.
#include "desktop/workspace/restore_check.h"

#include <gtest/gtest.h>

#include <cmath>

#include "desktop/core/net/testing.h"
#include "desktop/workspace/mux_rows.h"
#include "desktop/workspace/tab_rules.h"

namespace desktop::workspace {
namespace {

// PruningLayouts leaves this machine out of `live`, so there it plays the one that did not answer.
const RemoteTarget kB{"b", "Box"};

SavedNode leaf(SavedTarget t, std::string s, bool focused = false) {
  return SavedNode{SavedLeaf{std::move(t), std::move(s), focused}};
}
// Fixes the split's direction flag at true, so the cases differ only in sizes and kids.
SavedNode split(std::vector<float> sizes, std::vector<SavedNode> kids) {
  return SavedNode{SavedSplit{true, std::move(sizes), std::move(kids)}};
}
SavedTab term(SavedNode root) {
  return SavedTermTab{std::move(root)};
}

// "main" appears in two tabs but is expected once, and the docs tab adds nothing although it names
// a machine. The comparison is between vectors, so it also pins the order: machines come as the
// tabs first mention them.
TEST(RestoreCheck, MachinesAndSessionsOfSavedTabs) {
  SavedTabs saved;
  saved.tabs = {term(split({0.5f, 0.5f}, {leaf(LocalTarget{}, "main"), leaf(kB, "work")})),
                SavedSettingsTab{},
                term(split({0.3f, 0.7f}, {leaf(LocalTarget{}, "main"), leaf(LocalTarget{}, "x")})),
                SavedDocsTab{kB}};
  SessionsByMachine want = {{LocalTarget{}, {"main", "x"}}, {kB, {"work"}}};
  EXPECT_EQ(sessions_of_saved(saved), want);
  EXPECT_TRUE(sessions_of_saved({}).empty());
}

TEST(RestoreCheck, PruningLayouts) {
  // Machine "c" answered with no sessions, which differs from not being listed: its leaves are all
  // pruned, while those of the unlisted kB stay.
  SessionsByMachine live = {{LocalTarget{}, {"main"}}, {RemoteTarget{"c", "C"}, {}}};
  const RemoteTarget kC{"c", "C"};
  struct Case {
    const char* name;
    SavedNode in;
    std::optional<SavedNode> out;
  } cases[] = {
      {"a live leaf stays", leaf(LocalTarget{}, "main"), leaf(LocalTarget{}, "main")},
      {"an ended session goes", leaf(LocalTarget{}, "gone"), std::nullopt},
      {"a machine without an answer keeps its leaves", leaf(kB, "anything"), leaf(kB, "anything")},
      {"a machine with no sessions loses all", leaf(kC, "main"), std::nullopt},
      {"a split left with one child becomes it",
       split({0.3f, 0.7f}, {leaf(LocalTarget{}, "main", true), leaf(LocalTarget{}, "gone")}),
       leaf(LocalTarget{}, "main", true)},
      {"the rest is scaled back to a sum of one",
       split({0.2f, 0.3f, 0.5f},
             {leaf(LocalTarget{}, "main"), leaf(kB, "w"), leaf(LocalTarget{}, "gone")}),
       split({0.4f, 0.6f}, {leaf(LocalTarget{}, "main"), leaf(kB, "w")})},
      {"a rest that sums to zero gets equal shares",
       split({0.0f, 0.0f, 1.0f},
             {leaf(LocalTarget{}, "main"), leaf(kB, "w"), leaf(LocalTarget{}, "gone")}),
       split({0.5f, 0.5f}, {leaf(LocalTarget{}, "main"), leaf(kB, "w")})},
      {"a split that loses nothing keeps its sizes",
       split({0.25f, 0.75f}, {leaf(LocalTarget{}, "main"), leaf(kB, "w")}),
       split({0.25f, 0.75f}, {leaf(LocalTarget{}, "main"), leaf(kB, "w")})},
      {"nested: an emptied split goes",
       split({0.5f, 0.5f},
             {leaf(kB, "w"), split({0.5f, 0.5f}, {leaf(LocalTarget{}, "gone"), leaf(kC, "x")})}),
       leaf(kB, "w")},
      {"all gone", split({0.5f, 0.5f}, {leaf(LocalTarget{}, "a"), leaf(kC, "b")}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = prune_saved_layout(c.in, live);
    // Stops the test on a mismatch, because the lines below read both optionals without a further
    // check.
    ASSERT_EQ(got.has_value(), c.out.has_value()) << c.name;
    if (!got) continue;
    if (const auto* s = std::get_if<SavedSplit>(&got->v)) {
      const auto& want = std::get<SavedSplit>(c.out->v);
      ASSERT_EQ(s->sizes.size(), want.sizes.size()) << c.name;
      // Compared with a tolerance since rescaling divides floats: 0.2f / (0.2f + 0.3f) need not be
      // exactly 0.4f.
      for (size_t i = 0; i < s->sizes.size(); ++i)
        EXPECT_NEAR(s->sizes[i], want.sizes[i], 1e-6) << c.name;
      // Exact comparison works here because the expected kids are all leaves and carry no sizes.
      EXPECT_EQ(s->kids, want.kids) << c.name;
    } else {
      EXPECT_EQ(*got, *c.out) << c.name;
    }
  }
}

// Covers both ways the index is settled. A surviving active tab takes its new place, so 1 becomes
// 0 when the tab before it goes. Otherwise the old index is limited to the last tab: 2 becomes 1
// with two tabs left, and an unset index is read as 0.
TEST(RestoreCheck, PruningTabsMovesTheActiveIndex) {
  SessionsByMachine live = {{LocalTarget{}, {"main"}}};
  auto alive = term(leaf(LocalTarget{}, "main"));
  auto ended = term(leaf(LocalTarget{}, "gone"));
  struct Case {
    const char* name;
    std::vector<SavedTab> tabs;
    // An index into `tabs` as saved, whereas `want` is an index into what is left after pruning.
    std::optional<uint64_t> active;
    size_t left;
    std::optional<uint64_t> want;
  } cases[] = {
      {"the active tab follows its place", {ended, alive, SavedSettingsTab{}}, 1, 2, 0},
      {"an active tab that went: the old index, limited",
       {alive, SavedSettingsTab{}, ended},
       2,
       2,
       1},
      {"no active index: the first", {ended, alive}, std::nullopt, 1, 0},
      {"view tabs stay", {SavedSettingsTab{}, ended}, 0, 1, 0},
      {"nothing left: no active tab", {ended, ended}, 1, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = prune_saved_tabs(SavedTabs{c.tabs, c.active}, live);
    EXPECT_EQ(got.tabs.size(), c.left) << c.name;
    EXPECT_EQ(got.active, c.want) << c.name;
  }
}

// The expected names show the rule: plain "desk" if free, else the lowest free number starting at
// 2. With desk, desk2 and desk4 taken the gap gives desk3, and a taken desk1 does not shift the
// count. Case matters, so "Desk" does not block "desk".
TEST(RestoreCheck, NewSessionNames) {
  struct Case {
    std::vector<std::string> known;
    const char* want;
  } cases[] = {
      {{}, "desk"},        {{"main"}, "desk"},
      {{"desk"}, "desk2"}, {{"desk", "desk2", "desk4"}, "desk3"},
      {{"Desk"}, "desk"},  {{"desk1", "desk"}, "desk2"},
  };
  for (const auto& c : cases) EXPECT_EQ(new_session_name(c.known), c.want);
  // Pins the default limit, so a change to the constant has to be made here as well.
  EXPECT_EQ(kRestoreCheckLimit, std::chrono::seconds(8));
}

// LC_ALL wins over LC_CTYPE, which wins over LANG, whatever order the lines come in. An empty
// value falls through to the next variable, and so does a line with a leading "-", tmux's mark for
// a removed variable. LANGUAGE must not be mistaken for LANG, and the last line may lack its
// newline.
TEST(LocaleCheck, TheLocaleTmuxGivesItsPrograms) {
  struct Case {
    const char* env;
    std::optional<std::string> want;
  } cases[] = {
      {"", std::nullopt},
      {"LANG=C.UTF-8\n", "C.UTF-8"},
      {"LANG=C.UTF-8\nLC_CTYPE=POSIX\n", "POSIX"},
      {"LC_ALL=en_GB.utf8\nLC_CTYPE=POSIX\nLANG=C\n", "en_GB.utf8"},
      {"-LC_ALL\nLANG=de_DE.UTF-8", "de_DE.UTF-8"},
      {"LC_ALL=\nLANG=C", "C"},
      {"PATH=/bin\nLANGUAGE=fr\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(effective_locale(c.env), c.want) << c.env;
}

// A line has seven fields: the pane id, four numbers for place and size, then the active and the
// zoomed flag. A line that breaks the format is dropped on its own: in the case with "yes" the
// first line goes and the second still counts.
TEST(MuxRows, ListPanesLines) {
  auto r = parse_pane_rows("%1 0 0 80 24 1 0\n%7 81 0 40 24 0 0\n");
  // Asserted rather than expected, since the next lines index into rows.
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[1], (terminal::PaneRow{"%7", 81, 0, 40, 24, false}));
  EXPECT_TRUE(r.rows[0].active);
  EXPECT_FALSE(r.zoomed);
  struct Case {
    const char* text;
    size_t rows;
    bool zoomed;
  } cases[] = {
      {"", 0, false},
      {"%1 0 0 80 24 1 1", 1, true},
      {"%1 0 0 80 24 1", 0, false},     // a field short
      {"1 0 0 80 24 1 0", 0, false},    // not a pane id
      {"%1 -1 0 80 24 1 0", 0, false},  // no negative places
      {"%1 0 0 80 24 yes 0\n%2 0 0 1 1 0 0", 1, false},
      {"%1 0 0 99999 24 1 0", 0, false},  // beyond 16 bits
  };
  for (const auto& c : cases) {
    auto got = parse_pane_rows(c.text);
    EXPECT_EQ(got.rows.size(), c.rows) << c.text;
    EXPECT_EQ(got.zoomed, c.zoomed) << c.text;
  }
}

}  // namespace
}  // namespace desktop::workspace

namespace desktop::workspace {
namespace {

// One machine's start check against a loopback server answering each path
// as the case says.
struct CheckCase {
  const char* name;
  // Complete HTTP replies as built by LoopbackServer::reply, one for each path the check may
  // request.
  std::string sessions, version, restore;
  std::string want;  // the names found and the snapshot, or "!" and the failure
};

// Runs the real fetch against the server and flattens the outcome into one string, so a case can
// state it in a single literal. Requested paths are appended to `asked`, which the caller
// therefore passes in empty.
std::string run_check(const CheckCase& c, std::vector<std::string>& asked) {
  using core::testing::LoopbackServer;
  LoopbackServer server([&](const core::testing::SeenRequest& r) {
    if (r.target == "/api/sessions") return c.sessions;
    if (r.target == "/api/version") return c.version;
    // Any other path gets the restore reply; a wrong path would still show up in the comparison of
    // the asked paths.
    return c.restore;
  });
  // Captures the server by reference, which holds because the server is declared first and lives
  // until run_check returns.
  terminal::Connector source =
      [&](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    co_return core::ShareClient{{core::ShareAuth::Kind::Token, "t"},
                                *core::parse_url(server.url(""))};
  };
  core::testing::QueueThread ui;
  auto got = core::testing::run_task(
      ui, [source] { return fetch_pending_restore(source, LocalTarget{}); });
  for (const auto& r : server.requests()) asked.push_back(r.target);
  if (!got) return "!" + got.error().text();
  std::string out;
  // The names come from a std::set and so in sorted order: "gone main", although the snapshot
  // lists main first.
  for (const auto& n : got->session_names) out += n + " ";
  // Looks at the snapshot alone, so a share that is still restoring also prints as "nothing".
  out += got->pending.pending ? "waits " + got->pending.pending->id : "nothing";
  return out;
}

TEST(RestoreCheck, OneMachinesStartCheck) {
  using core::testing::LoopbackServer;
  const std::string sessions = LoopbackServer::reply(200, R"([{"name":"main"}])");
  const std::string offers = LoopbackServer::reply(200, R"({"version":"1.0","restore":1})");
  // Shares "main" with the session list on purpose: the name has to come out once, next to "gone",
  // which only the snapshot knows.
  const std::string snapshot =
      LoopbackServer::reply(200, R"({"pending":{"id":"17","sessions":["main","gone"]}})");
  // Several cases end in the same "main nothing"; the list of requests is what tells a share that
  // was never asked for its snapshot from one whose answer brought none.
  const std::vector<std::string> all = {"/api/sessions", "/api/version", "/api/restore"};
  const std::vector<std::string> two = {"/api/sessions", "/api/version"};
  struct {
    CheckCase c;
    std::vector<std::string> asked;
  } cases[] = {
      {{"a snapshot's sessions count as the machine's", sessions, offers, snapshot,
        "gone main waits 17"},
       all},
      {{"the sessions refused fail the check", LoopbackServer::reply(401, ""), offers, snapshot,
        "!HTTP 401"},
       {"/api/sessions"}},
      {{"no restore offered: not asked", sessions,
        LoopbackServer::reply(200, R"({"version":"1.0"})"), snapshot, "main nothing"},
       two},
      {{"the version failing: nothing waits", sessions, LoopbackServer::reply(500, ""), snapshot,
        "main nothing"},
       two},
      {{"the restore route failing: nothing waits", sessions, offers,
        LoopbackServer::reply(500, R"({"error":"busy"})"), "main nothing"},
       all},
      {{"the restore route missing: nothing waits", sessions, offers,
        LoopbackServer::reply(404, ""), "main nothing"},
       all},
      {{"restoring: answered at once", sessions, offers,
        LoopbackServer::reply(200, R"({"restoring":true})"), "main nothing"},
       all},
  };
  for (const auto& row : cases) {
    // Fresh for each case, because run_check only appends.
    std::vector<std::string> asked;
    EXPECT_EQ(run_check(row.c, asked), row.c.want) << row.c.name;
    EXPECT_EQ(asked, row.asked) << row.c.name;
  }
}

}  // namespace
}  // namespace desktop::workspace
