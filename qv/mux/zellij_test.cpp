// The zellij driver against a stand-in zellij (tests/fakes/zellij) that logs
// every argument vector and answers as zellij does.
#include "qv/mux/zellij.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/mux/windows.h"

namespace qv::mux {
namespace {

using Argv = std::vector<std::string>;

class ZellijTest : public ::testing::Test {
 protected:
  base::testing::TempDir dir;
  std::string state = dir / "state";
  std::string log = dir / "log";
  std::string bin = base::testing::source_dir() + "/tests/fakes/zellij";
  base::testing::ScopedEnv logEnv{"QV_FAKE_ZELLIJ_LOG", log};
  base::testing::ScopedEnv stateEnv{"QV_FAKE_ZELLIJ_STATE", state};
  Zellij z{bin, ""};
  const Context& ctx = Background();

  // A running session with its tabs ("<id>\t<name>"), current tab and clients.
  void session(const std::string& name, const std::vector<std::string>& tabs,
               const std::string& current, const std::vector<std::string>& clients = {}) {
    std::string d = state + "/sessions/" + name;
    ASSERT_TRUE(base::make_dirs(d, 0755));
    std::string t, c;
    for (const auto& tab : tabs) t += tab + "\n";
    for (const auto& cl : clients) c += cl + "\n";
    // All three files are replaced as a whole, so seeding a name again undoes whatever earlier
    // actions did to its tabs, current tab and clients.
    ASSERT_TRUE(base::write_file(d + "/tabs", t, 0644));
    ASSERT_TRUE(base::write_file(d + "/current", current + "\n", 0644));
    ASSERT_TRUE(base::write_file(d + "/clients", c, 0644));
  }
  void refuse(const std::vector<std::string>& actions) {
    std::string t;
    for (const auto& a : actions) t += a + "\n";
    ASSERT_TRUE(base::write_file(state + "/refuse", t, 0644));
  }
  // Every argument vector the stand-in was given, in order (without the program).
  std::vector<Argv> calls() {
    std::vector<Argv> out;
    auto text = base::read_file(log);
    // No log yet means that nothing was run, so a test may expect an empty list before its first
    // command.
    if (!text) return out;
    for (const auto& line : lines(*text)) {
      Argv a;
      size_t start = 0;
      // Each argument ends with the byte 0x1f, the last one too, and text after the final
      // separator is dropped: "-s", 0x1f, "work", 0x1f gives two arguments. An empty argument
      // survives as an empty string.
      for (size_t at; (at = line.find('\x1f', start)) != std::string::npos; start = at + 1)
        a.push_back(line.substr(start, at - start));
      out.push_back(std::move(a));
    }
    return out;
  }
  // Empties the log but leaves the sessions and the refusals in place, so that the next comparison
  // covers later calls alone.
  void clear() { (void)base::write_file(log, "", 0644); }
  // Asks through the driver, which adds a call to the log; compare calls() before using this.
  std::vector<std::string> tabNames(const std::string& s) {
    std::vector<std::string> out;
    for (const auto& w : z.ListWindows(ctx, s, "")) out.push_back(w.name);
    return out;
  }
};

// The expected vector of an action sent to the session "work", the name the action tests use.
Argv act(std::initializer_list<std::string> words) {
  Argv a = {"-s", "work", "action"};
  a.insert(a.end(), words);
  return a;
}

TEST_F(ZellijTest, FixedAnswers) {
  EXPECT_EQ(z.ID(), "zellij");
  EXPECT_EQ(z.Label(), "zellij");
  EXPECT_EQ(z.Command(), bin);
  EXPECT_TRUE(z.Available());
  EXPECT_FALSE(Zellij(dir / "missing", "").Available());
  EXPECT_TRUE(z.Persistent());
  EXPECT_FALSE(z.IndependentClientSize());
  EXPECT_EQ(z.Actions(),
            (std::vector<Action>{"next-window", "prev-window", "new-window", "close-window",
                                 "goto-window", "rename-window", "next-pane", "zoom", "split-right",
                                 "split-down", "close-pane", "scroll-up", "scroll-down",
                                 "scroll-end", "detach"}));
  // The client id leaves no trace in the arguments, and an empty configuration drops the --config
  // pair altogether.
  EXPECT_EQ(z.AttachArgs("work", "a1b2"), (Argv{"attach", "-c", "work"}));
  EXPECT_EQ(Zellij(bin, "/c/zellij.kdl").AttachArgs("work", ""),
            (Argv{"--config", "/c/zellij.kdl", "attach", "-c", "work"}));
  EXPECT_EQ(Version(ctx, z), "0.41.2");
  // Closer is the one optional interface of these five that the driver offers; callers find that
  // out by the cast.
  EXPECT_TRUE(As<Closer>(z));
  EXPECT_FALSE(As<PaneLister>(z));
  EXPECT_FALSE(As<PaneTargeter>(z));
  EXPECT_FALSE(As<Viewer>(z));
  EXPECT_FALSE(As<WindowMaker>(z));
  // Compared last, this shows that Version was the one thing above that ran the program; the
  // availability check did not start it.
  EXPECT_EQ(calls(), (std::vector<Argv>{{"--version"}}));
}

TEST_F(ZellijTest, SessionsListedByOneTaskEach) {
  session("alpha", {"0\tmain", "4\tlogs"}, "4", {"1 terminal_1 zsh", "2 terminal_3 vim"});
  session("beta", {"2\tonly"}, "2");
  session("gamma", {}, "");
  // Every session's first question waits for the others: the rows are only
  // filled when the three tasks run side by side.
  ASSERT_TRUE(base::write_file(state + "/barrier", "", 0644));
  auto rows = z.ListSessions(ctx);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "alpha");
  EXPECT_EQ(rows[0].windows, 2);
  EXPECT_EQ(rows[0].attached, 2);
  EXPECT_EQ(rows[0].currentWindow, "logs");
  EXPECT_EQ(rows[1].name, "beta");
  EXPECT_EQ(rows[1].windows, 1);
  EXPECT_EQ(rows[1].attached, 0) << "a listing of only the header line is no client";
  EXPECT_EQ(rows[1].currentWindow, "only");
  EXPECT_EQ(rows[2].windows, 0);
  EXPECT_EQ(rows[2].currentWindow, "");
  for (const auto& r : rows) EXPECT_EQ(r.created, 0);

  auto c = calls();
  ASSERT_EQ(c.size(), 10u) << "one listing and three questions per session";
  EXPECT_EQ(c[0], (Argv{"list-sessions", "-s"}));
  for (std::string s : {"alpha", "beta", "gamma"}) {
    std::vector<Argv> mine;
    for (const auto& a : c)
      if (a.size() > 1 && a[1] == s) mine.push_back(a);
    // Calls of different sessions may interleave in the log, so they are picked out by name, and
    // the order is checked within one session. The listing itself has "-s" in second place and
    // matches no name.
    EXPECT_EQ(mine, (std::vector<Argv>{{"-s", s, "action", "query-tab-names"},
                                       {"-s", s, "action", "list-clients"},
                                       {"-s", s, "action", "current-tab-info"}}))
        << s;
  }

  EXPECT_TRUE(z.HasSession(ctx, "beta"));
  // The whole name has to match; a prefix of "beta" is not enough.
  EXPECT_FALSE(z.HasSession(ctx, "bet"));
  ASSERT_TRUE(base::remove_all(state + "/sessions"));
  EXPECT_TRUE(z.ListSessions(ctx).empty()) << "a failed listing lists nothing";
}

TEST_F(ZellijTest, CreateAndKill) {
  // Creating only checks the name. The real work is left to "attach -c", which makes the session
  // if it is missing.
  ASSERT_TRUE(z.CreateSession(ctx, "work"));
  EXPECT_EQ(z.CreateSession(ctx, "my work").error().text(), "invalid session name: my work");
  EXPECT_TRUE(calls().empty()) << "zellij makes a session when a client attaches";
  session("work", {"0\tTab #1"}, "0");
  ASSERT_TRUE(z.KillSession(ctx, "work"));
  // zellij keeps a killed session so that it can be resurrected; the delete that follows removes
  // it for good, hence the order.
  EXPECT_EQ(calls(), (std::vector<Argv>{{"kill-session", "work"}, {"delete-session", "work"}}));
  EXPECT_FALSE(base::exists(state + "/sessions/work"));
  clear();
  EXPECT_EQ(z.KillSession(ctx, "a:b").error().text(), "invalid session name: a:b");
  EXPECT_TRUE(calls().empty());
}

TEST(ZellijParse, Tabs) {
  auto w =
      parseTabs("TAB_ID  POSITION  NAME\n3  0  main\n  7   2   build  logs  \nnot a row\n9 x y\n");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].id, "3");
  EXPECT_EQ(w[0].index, 1);
  EXPECT_EQ(w[0].name, "main");
  EXPECT_EQ(w[1].id, "7");
  EXPECT_EQ(w[1].index, 3) << "position 2 is window 3";
  EXPECT_EQ(w[1].name, "build  logs");
  EXPECT_EQ(w[1].width, 0);
  // The first line is dropped without a look at its content, even when it would parse as a row.
  EXPECT_TRUE(parseTabs("1 0 first line is the header\n").empty());
  EXPECT_TRUE(parseTabs("").empty());
  // The position does not fit an int, so the row is skipped rather than given a wrapped index.
  EXPECT_TRUE(parseTabs("H\n1 99999999999 big\n").empty());

  EXPECT_EQ(parseCurrentTab("id: 3\nposition: 0\nname: my tab \n"), "my tab");
  // The label is matched in either case and needs no space after the colon; with no such line, the
  // first line of the answer stands in, trimmed.
  EXPECT_EQ(parseCurrentTab("NAME:x\n"), "x");
  EXPECT_EQ(parseCurrentTab("  something else  \nsecond\n"), "something else");
  EXPECT_EQ(parseCurrentTab(""), "");
}

// One action with its argument and the exact commands expected for it; an empty list means that
// nothing may be run.
struct ActionCase {
  std::string action, arg;
  std::vector<Argv> sent;
};

TEST_F(ZellijTest, Actions) {
  // Scroll counts are split into pages of 15, at most one half page of 7, then lines: 40 is 2 × 15
  // + 7 + 3, while 14 is one half page and 7 lines. Counts of 0 or below become 1. The window
  // number 2.9 is cut to 2. The "--" before a new tab name keeps one that starts with a dash from
  // being read as an option. Unknown actions succeed without running anything.
  const ActionCase cases[] = {
      {"zoom", "", {act({"toggle-fullscreen"})}},
      {"detach", "", {act({"detach"})}},
      {"next-pane", "", {act({"focus-next-pane"})}},
      {"close-pane", "", {act({"close-pane"})}},
      {"split-down", "", {act({"new-pane", "-d", "down"})}},
      {"split-right", "", {act({"new-pane", "-d", "right"})}},
      {"prev-window", "", {act({"go-to-previous-tab"})}},
      {"next-window", "", {act({"go-to-next-tab"})}},
      {"goto-window", "2.9", {act({"go-to-tab", "2"})}},
      {"close-window", "", {act({"close-tab"})}},
      {"new-window", "", {act({"new-tab"})}},
      {"rename-window", "-x #{y}", {act({"rename-tab", "--", "-x #{y}"})}},
      {"scroll-end", "", {act({"scroll-to-bottom"})}},
      {"scroll-up", "0", {act({"scroll-up"})}},
      {"scroll-down", "-3", {act({"scroll-down"})}},
      {"scroll-up",
       "40",
       {act({"page-scroll-up"}), act({"page-scroll-up"}), act({"half-page-scroll-up"}),
        act({"scroll-up"}), act({"scroll-up"}), act({"scroll-up"})}},
      {"scroll-down",
       "14",
       {act({"half-page-scroll-down"}), act({"scroll-down"}), act({"scroll-down"}),
        act({"scroll-down"}), act({"scroll-down"}), act({"scroll-down"}), act({"scroll-down"}),
        act({"scroll-down"})}},
      {"select-pane", "1", {}},
      {"no-such-action", "", {}},
  };
  for (const auto& c : cases) {
    session("work", {"0\tmain", "1\tsecond"}, "0");
    clear();
    EXPECT_TRUE(z.Run(ctx, "work", c.action, c.arg, "a1b2")) << c.action;
    EXPECT_EQ(calls(), c.sent) << c.action << " " << c.arg;
  }
}

TEST_F(ZellijTest, ActionsTakeEffect) {
  session("work", {"0\tmain"}, "0");
  ASSERT_TRUE(z.Run(ctx, "work", "new-window", "", ""));
  // Renaming works on the current tab, so the new name landing second shows that new-window also
  // moved to the tab it made.
  ASSERT_TRUE(z.Run(ctx, "work", "rename-window", "-n #1", ""));
  EXPECT_EQ(tabNames("work"), (std::vector<std::string>{"main", "-n #1"}));
  ASSERT_TRUE(z.Run(ctx, "work", "goto-window", "1", ""));
  ASSERT_TRUE(z.Run(ctx, "work", "rename-window", "first", ""));
  EXPECT_EQ(tabNames("work"), (std::vector<std::string>{"first", "-n #1"}));
  EXPECT_EQ(z.ListSessions(ctx)[0].currentWindow, "first");
  auto w = z.ListWindows(ctx, "work", "");
  ASSERT_EQ(w.size(), 2u);
  // The two numbers differ on purpose: index counts from 1 by position, while id is zellij's own
  // and starts at 0 here.
  EXPECT_EQ(w[1].index, 2);
  EXPECT_EQ(w[1].id, "1");
}

TEST_F(ZellijTest, RefusedActions) {
  session("work", {"0\tmain"}, "0");
  refuse({"new-tab", "scroll-to-bottom", "page-scroll-up", "go-to-tab"});
  auto r = z.Run(ctx, "work", "new-window", "", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "zellij new-tab on work failed");
  EXPECT_EQ(z.Run(ctx, "work", "goto-window", "3", "").error().text(),
            "zellij go-to-tab on work failed");
  EXPECT_TRUE(z.Run(ctx, "work", "scroll-end", "", ""))
      << "scroll-end succeeds whatever zellij says";
  // 30 lines are exactly two pages, so every command sent here is refused, and the action still
  // reports success.
  EXPECT_TRUE(z.Run(ctx, "work", "scroll-up", "30", ""));
  EXPECT_FALSE(z.Run(ctx, "gone", "zoom", "", "")) << "a session zellij does not know";
  clear();
  // The name is checked before anything is started, so the log stays empty.
  EXPECT_EQ(z.Run(ctx, "bad name", "zoom", "", "").error().text(),
            "invalid session name: bad name");
  EXPECT_TRUE(calls().empty());
}

TEST_F(ZellijTest, ScrollCountIsBounded) {
  session("work", {"0\tmain"}, "0");
  ASSERT_TRUE(z.Run(ctx, "work", "scroll-up", "99999999999999", ""));
  // At most 1000 lines: 66 pages, one half page, three lines.
  EXPECT_EQ(calls().size(), 70u);
}

TEST_F(ZellijTest, TabsListedForClosing) {
  session("work", {"3\tmain", "8\tbuild"}, "3");
  auto p = z.Panes(ctx, "work");
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->Processes);
  // There is one row per tab, not per pane. The empty pane ID is why the preview below counts 0
  // panes for each window.
  ASSERT_EQ(p->Panes.size(), 2u);
  EXPECT_EQ(p->Panes[1].Window, "8");
  EXPECT_EQ(p->Panes[1].WindowIndex, 2);
  EXPECT_EQ(p->Panes[1].WindowName, "build");
  EXPECT_EQ(p->Panes[1].ID, "");
  EXPECT_EQ(calls(), (std::vector<Argv>{act({"list-tabs"})}));
  nlohmann::ordered_json j = Preview("work", p->Panes, p->Processes, nullptr);
  EXPECT_EQ(j.dump(), R"({"session":"work","processes":false,"clients":0,"windows":[)"
                      R"({"id":"3","index":1,"name":"main","panes":0,"running":[]},)"
                      R"({"id":"8","index":2,"name":"build","panes":0,"running":[]}]})");
  // A session that cannot be listed and a malformed name both give no value, which differs from a
  // session with no tabs.
  EXPECT_FALSE(z.Panes(ctx, "gone"));
  EXPECT_FALSE(z.Panes(ctx, "a b"));
}

TEST_F(ZellijTest, ClosingATab) {
  session("work", {"3\tmain", "8\tbuild"}, "3");
  // An id must be plain digits of limited length: the ten digits here are refused although the
  // number would fit an int.
  for (std::string bad : {"@8", "1234567890", "x", ""}) {
    auto r = z.KillWindow(ctx, "work", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is(kNoSuchWindow)) << bad;
  }
  EXPECT_TRUE(z.KillWindow(ctx, "bad name", "8").error().is(kNoSuchWindow));
  EXPECT_TRUE(calls().empty()) << "malformed ids run nothing";
  // A well-formed id is looked up in a fresh listing first; tab 5 is not there, so no close is
  // sent.
  EXPECT_TRUE(z.KillWindow(ctx, "work", "5").error().is(kNoSuchWindow));
  EXPECT_EQ(calls(), (std::vector<Argv>{act({"list-tabs"})}));
  clear();
  ASSERT_TRUE(z.KillWindow(ctx, "work", "8"));
  EXPECT_EQ(calls(), (std::vector<Argv>{act({"list-tabs"}), act({"close-tab-by-id", "8"})}));
  EXPECT_EQ(tabNames("work"), (std::vector<std::string>{"main"}));
  refuse({"close-tab-by-id"});
  // Tab 3 is still listed, so the refusal is reported as a missing ability of zellij and not as a
  // missing window.
  EXPECT_EQ(z.KillWindow(ctx, "work", "3").error().text(), "this zellij cannot close a tab by id");
}

TEST_F(ZellijTest, WindowsOfEverySessionOneByOne) {
  session("a", {"0\tone"}, "0");
  session("b", {}, "");
  std::vector<SessionInfo> listed(3);
  listed[0].name = "a";
  listed[1].name = "b";
  // No files were seeded for "c", so its tabs cannot be listed; like the empty "b" it gets no
  // entry at all.
  listed[2].name = "c";
  auto all = AllWindows(ctx, z, listed, 16);
  ASSERT_EQ(all.size(), 1u) << "sessions without tabs are left out";
  EXPECT_EQ(all["a"][0].name, "one");
}

TEST(ZellijConfig, WrittenOnceIntoTheHome) {
  base::testing::TempDir home;
  std::string dir = home / "deep/er";
  std::string path = writeZellijConfig(dir);
  ASSERT_EQ(path, dir + "/zellij.kdl");
  EXPECT_EQ(base::read_file(path).value_or(""), zellijConfigText());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(zellijConfigText().ends_with("show_startup_tips false\nshow_release_notes false\n"));
  // The runtime pack carries the same file.
  EXPECT_EQ(base::read_file(base::testing::source_dir() + "/assets/zellij.kdl").value_or(""),
            zellijConfigText());
  // A plain file in the place of a parent folder makes creating the subfolder fail whatever the
  // user's rights are.
  ASSERT_TRUE(base::write_file(home / "file", "", 0644));
  EXPECT_EQ(writeZellijConfig(home / "file/sub"), "") << "a folder that cannot be made";
}

TEST(ZellijConfig, GivenConfigurationIsNotWritten) {
  base::testing::TempDir home;
  // The home points into the temporary folder so that an unwanted write would show up there.
  base::testing::ScopedEnv h("QUORVEL_HOME", home.path());
  base::testing::ScopedEnv c("QUORVEL_ZELLIJ_CONFIG", "/runtime/assets/zellij.kdl");
  base::testing::ScopedEnv b("QUORVEL_ZELLIJ_BIN", "/opt/zellij");
  auto z = NewZellij();
  EXPECT_EQ(z->Config(), "/runtime/assets/zellij.kdl");
  EXPECT_EQ(z->Command(), "/opt/zellij");
  EXPECT_FALSE(base::exists(home / "zellij.kdl"));
}

TEST(ZellijConfig, WrittenWhenNoneIsGiven) {
  // The first driver of this process writes the file; later ones reuse it.
  base::testing::TempDir home;
  base::testing::ScopedEnv h("QUORVEL_HOME", home / "home");
  // Unset, not empty, so the driver falls back to the written file. This must be the first such
  // fallback in the process: an earlier one would have fixed the path to another home.
  base::testing::ScopedEnv c("QUORVEL_ZELLIJ_CONFIG", std::nullopt);
  base::testing::ScopedEnv b("QUORVEL_ZELLIJ_BIN", std::nullopt);
  auto z = NewZellij();
  EXPECT_EQ(z->Command(), "zellij");
  EXPECT_EQ(z->Config(), home / "home/zellij.kdl");
  EXPECT_EQ(base::read_file(z->Config()).value_or(""), zellijConfigText());
  ASSERT_TRUE(base::remove_all(z->Config()));
  // The path is remembered, not looked up again, so it comes back although the file has just been
  // removed.
  EXPECT_EQ(NewZellij()->Config(), home / "home/zellij.kdl");
  EXPECT_FALSE(base::exists(home / "home/zellij.kdl")) << "written once per process";
  EXPECT_EQ(z->AttachArgs("w", "")[1], home / "home/zellij.kdl");
}

TEST_F(ZellijTest, ChosenByResolve) {
  base::testing::TempDir empty;
  base::testing::ScopedEnv b("QUORVEL_ZELLIJ_BIN", bin);
  base::testing::ScopedEnv c("QUORVEL_ZELLIJ_CONFIG", "/x/zellij.kdl");
  auto m = Resolve(ctx, "zellij", "sh");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ((*m)->ID(), "zellij");
  EXPECT_EQ((*m)->AttachArgs("work", "")[1], "/x/zellij.kdl");
  // "auto" falls to zellij when neither tmux nor psmux is here.
  base::testing::ScopedEnv t("QUORVEL_TMUX_BIN", empty / "no-tmux");
  // With an empty folder as PATH and a tmux path that does not exist, no other multiplexer can be
  // found; zellij still is, because its variable names the program by path.
  base::testing::ScopedEnv p("PATH", empty.path());
  auto a = Resolve(ctx, "auto", "sh");
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)->ID(), "zellij");
}

}  // namespace
}  // namespace qv::mux
