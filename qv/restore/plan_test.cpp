// The plan's decisions, Apply's commands over a scripted runner, and the
// shell text of a new pane run by a real shell.
#include <gtest/gtest.h>
#include <time.h>

#include "base/clock.h"
#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"
#include "qv/mux/tmux.h"
#include "qv/restore/apply.h"
#include "qv/restore/testing_tmux.h"

namespace qv::restore {
namespace {

using Words = std::vector<std::string>;

// Turns whole seconds since the epoch into a TimePoint, so the tests can pass a fixed clock and
// ages follow from literals rather than from the time of the run.
TimePoint at(int64_t seconds) {
  return TimePoint(std::chrono::seconds(seconds));
}

// Builds a session with one window of two panes: claude with an empty conversation id, and a plain
// bash. With `groupOf` set it gets no windows, as a grouped session shares those of its leader.
// Tests below count on these numbers: one window, two panes, one agent.
Session oneWindow(const std::string& name, std::string groupOf = "") {
  Session s{name, 1, std::move(groupOf), {}};
  if (s.groupOf.empty())
    s.windows = {Window{0,
                        "w",
                        "",
                        true,
                        {Pane{.id = "%1", .command = "claude", .agent = Agent{"claude", ""}},
                         Pane{.id = "%2", .command = "bash"}},
                        ""}};
  return s;
}

TEST(RestorePlan, Placeholders) {
  const int64_t now = 100000;
  // The live server started at 90000, so a session created at now - 600 = 99400 is younger than
  // it, while one created at 80000 is not.
  const Server old{1, 1000}, current{2, 90000};
  struct Case {
    const char* name;
    std::optional<LiveSession> live;
    Server liveServer;
    std::string want;
  };
  // The second row is the one that gets filled: one window, a shell in it, ten minutes old, not
  // marked, on a server other than the snapshot's. The skip rows depart from it. Ten minutes
  // passes and twenty does not, so the age limit lies between the two.
  const Case cases[] = {
      {"not there: made", std::nullopt, current, "create"},
      {"a fresh shell session of another server: filled", LiveSession{1, now - 600, "bash", false},
       current, "fill"},
      {"created 20 minutes ago: left", LiveSession{1, now - 1200, "bash", false}, current, "skip"},
      {"marked restored: left", LiveSession{1, now - 600, "bash", true}, current, "skip"},
      {"two windows: left", LiveSession{2, now - 600, "", false}, current, "skip"},
      {"a program in its pane: left", LiveSession{1, now - 600, "vim", false}, current, "skip"},
      {"two panes (no only command): left", LiveSession{1, now - 600, "", false}, current, "skip"},
      {"older than the server: left", LiveSession{1, 80000, "bash", false}, current, "skip"},
      {"the snapshot's own server: left", LiveSession{1, now - 600, "bash", false}, old, "skip"},
  };
  for (const auto& c : cases) {
    Snapshot s;
    s.server = old;
    s.sessions = {oneWindow("work")};
    Live l;
    l.server = c.liveServer;
    // Without a live session the map stays empty, which is what makes the first case a "create".
    if (c.live) l.sessions["work"] = *c.live;
    auto steps = planOver(l, s, at(now));
    ASSERT_EQ(steps.size(), 1u) << c.name;
    EXPECT_EQ(steps[0].action, c.want) << c.name;
    // The counts describe what the snapshot holds, so they are the same for a skipped session as
    // for a created one.
    EXPECT_EQ(steps[0].windows, 1);
    EXPECT_EQ(steps[0].panes, 2);
    EXPECT_EQ(steps[0].agents, 1);
  }
}

TEST(RestorePlan, GroupsComeAfterTheirLeaders) {
  Snapshot s;
  // The grouped session is put first on purpose, ahead of its leader. The plan must move it to the
  // end, since its windows are those of a session that has to exist by then, while the two others
  // keep their order.
  s.sessions = {oneWindow("view", "lead"), oneWindow("lead"), oneWindow("other")};
  auto steps = planOver(Live{}, s, at(0));
  Words order, actions;
  for (const auto& st : steps) {
    order.push_back(st.session);
    actions.push_back(st.action);
  }
  EXPECT_EQ(order, (Words{"lead", "other", "view"}));
  EXPECT_EQ(actions, (Words{"create", "create", "group"}));
}

// A runner scripted for Apply: no server runs, windows and panes are made
// with ids in turn, and the Nth split may fail.
struct Scripted {
  testing::FakeTmux t;
  // The next ids to hand out. The first window made is @0 and the first pane %0, so made ids
  // differ from the snapshot's, which start at %1, and a command aimed at a saved id shows up.
  int windows = 0, panes = 0;
  // The default of -1 matches no split, since `splits` counts up from 0.
  int failSplit = -1;  // the split (from 0) that fails
  int splits = 0;

  Scripted() {
    t.fails({"list-sessions", "-F", "#{pid}|&|#{start_time}"},
            "list-sessions -F: no server running");
    // Answers in the "window|&|pane" form that Apply asks for with -P -F. A new window brings its
    // first pane with it, so both counters move.
    auto window = [this](const Words&) -> base::Result<std::string> {
      return "@" + std::to_string(windows++) + "|&|%" + std::to_string(panes++) + "\n";
    };
    t.on({"new-session"}, window);
    t.on({"new-window"}, window);
    t.on({"split-window"}, [this](const Words&) -> base::Result<std::string> {
      // Compares before counting, so failSplit = 1 fails the second split. The failed one takes no
      // pane id.
      if (splits++ == failSplit) return base::fail("split-window -d: no space for new pane");
      return "%" + std::to_string(panes++) + "\n";
    });
    for (const char* ok :
         {"set-option", "select-layout", "select-pane", "select-window", "send-keys"})
      t.on({ok}, "");
    t.on({"display-message"}, "\n");
  }
};

// One window that covers the cases Apply has to tell apart: "#" in both names, an active pane that
// is not the first, an agent with a conversation id (claude, c1) and one without (codex).
Snapshot threePanes() {
  Snapshot s;
  s.server = {1, 1};
  s.taken = 5000;
  Window w{3, "a#(x)", "c0de,80x24,0,0{26x24,0,0,1,26x24,27,0,2,26x24,54,0,3}", true, {}, ""};
  w.panes = {Pane{.index = 0,
                  .id = "%1",
                  .command = "claude",
                  .agent = Agent{"claude", "c1"},
                  .key = "k-1"},
             Pane{.index = 1, .id = "%2", .active = true, .command = "bash"},
             Pane{.index = 2, .id = "%3", .command = "codex", .agent = Agent{"codex", ""}}};
  s.sessions = {Session{"s#1", 1, "", {w}}};
  return s;
}

// With Resume set and a record found, claude's line is run because its id is known. Codex has no
// id, so its line is typed and left waiting. That gives two agents, one resumed and one typed.
TEST(RestoreApply, MakesWindowsPanesAndLinesThroughSeparateWords) {
  Scripted sc;
  ApplyOptions o;
  o.Resume = true;
  o.HasRecord = [](const Agent&) { return true; };
  o.Home = "/home/someone";
  o.Now = at(1700000000);
  auto [r, err] = Apply(Background(), sc.t, threePanes(), o);
  ASSERT_TRUE(err) << err.error().text();
  ASSERT_EQ(r.Steps.size(), 1u);
  EXPECT_EQ(r.Steps[0].action, "create");
  EXPECT_EQ(r.Restored(), Words{"s#1"});
  EXPECT_EQ(r.Windows, 1);
  EXPECT_EQ(r.Panes, 3);
  EXPECT_EQ(r.Agents, 2);
  EXPECT_EQ(r.Resumed, 1);
  EXPECT_EQ(r.Typed, 1);

  auto made = sc.t.calls("new-session");
  ASSERT_EQ(made.size(), 1u);
  const Words& n = made[0];
  // Names and folders have "#" doubled; the pane's text is its own word.
  Words head(n.begin(), n.begin() + 13);
  // tmux expands formats in these arguments, so a single "#(x)" could run a command; doubling
  // makes it plain text. The folder is Home because the pane saved none, and the width 80 comes
  // from the saved layout's 80x24.
  EXPECT_EQ(head, (Words{"new-session", "-d", "-s", "s##1", "-c", "/home/someone", "-P", "-F",
                         "#{window_id}|&|#{pane_id}", "-n", "a##(x)", "-x", "80"}));
  ASSERT_EQ(n.size(), 18u);
  EXPECT_EQ(n[13], "-y");
  EXPECT_EQ(n[15], "/bin/sh");
  EXPECT_EQ(n[16], "-c");
  EXPECT_NE(n[17].find("claude was running here; resuming it: claude --resume c1"),
            std::string::npos);

  // Three panes take two splits, as the first pane comes with the window.
  EXPECT_EQ(sc.t.calls("split-window").size(), 2u);
  auto layouts = sc.t.calls("select-layout");
  // One layout call follows each of the two splits, and the saved layout comes last, when the
  // window has the three panes it describes.
  ASSERT_EQ(layouts.size(), 3u);
  EXPECT_EQ(layouts.back(),
            (Words{"select-layout", "-t", "@0", threePanes().sessions[0].windows[0].layout}));
  auto sets = sc.t.calls("set-option");
  EXPECT_NE(
      std::find(sets.begin(), sets.end(), Words{"set-option", "-p", "-t", "%0", "@qv-key", "k-1"}),
      sets.end());
  EXPECT_NE(std::find(sets.begin(), sets.end(),
                      Words{"set-option", "-p", "-t", "%0", "@qv_resume_pane", "claude"}),
            sets.end());
  EXPECT_NE(std::find(sets.begin(), sets.end(),
                      Words{"set-option", "-w", "-t", "@0", "@qv_restored_agent", "claude"}),
            sets.end());
  // The mark is the time in o.Now, here in milliseconds: 1700000000 s becomes 1700000000000.
  EXPECT_NE(std::find(sets.begin(), sets.end(),
                      Words{"set-option", "-w", "-t", "@0", "@qv_restored",
                            base::rfc3339_local(1700000000000)}),
            sets.end());
  // The active pane was %2 in the snapshot and is %1 here, the second one made. The target must be
  // the new id.
  EXPECT_EQ(sc.t.calls("select-pane"), (std::vector<Words>{{"select-pane", "-t", "%1"}}));
  EXPECT_EQ(sc.t.calls("select-window"), (std::vector<Words>{{"select-window", "-t", "@0"}}));
  // The run line gets Enter, the typed one does not.
  auto keys = sc.t.calls("send-keys");
  // With -l the text is typed as it stands and not looked up as key names, and "--" ends the
  // options. Enter has to be a command of its own, since under -l the word itself would be typed.
  EXPECT_EQ(keys,
            (std::vector<Words>{{"send-keys", "-t", "%0", "-l", "--", "claude --resume c1"},
                                {"send-keys", "-t", "%0", "Enter"},
                                {"send-keys", "-t", "%2", "-l", "--", "codex resume --last"}}));
}

TEST(RestoreApply, APaneThatCannotBeSplitIsLostNotCounted) {
  Scripted sc;
  // The second split would have made the third pane, so it is codex that is lost. It is named by
  // its window and index, "a#(x).2", and Apply still reports success.
  sc.failSplit = 1;
  ApplyOptions o;
  o.Home = "/h";
  auto [r, err] = Apply(Background(), sc.t, threePanes(), o);
  EXPECT_TRUE(err);
  EXPECT_EQ(r.Panes, 2);
  EXPECT_EQ(r.Agents, 1);
  EXPECT_EQ(r.Typed, 1);  // only the made claude pane's line
  EXPECT_EQ(r.Steps[0].lost, Words{"a#(x).2"});
  EXPECT_EQ(r.Lost(), Words{"s#1:a#(x).2"});
  // The tiled layout stays: the saved one is not put back.
  for (const auto& c : sc.t.calls("select-layout")) EXPECT_EQ(c.back(), "tiled");
}

TEST(RestoreApply, FailuresDryRunsAndGroups) {
  Snapshot s = threePanes();
  s.sessions.push_back(oneWindow("zz", "s#1"));
  Session second = oneWindow("b");
  s.sessions.push_back(second);

  Scripted dry;
  ApplyOptions o;
  o.DryRun = true;
  o.Resume = true;
  o.HasRecord = [](const Agent&) { return false; };
  auto [plan, ok] = Apply(Background(), dry.t, s, o);
  EXPECT_TRUE(ok);
  // The session "s#1" gives one window and three panes, "b" one and two, and the grouped "zz" none
  // of its own. Three lines are typed: claude c1, which has no record, codex, and the claude in
  // "b". Only c1 has an id to look up, hence one NoRecord.
  EXPECT_EQ(plan.Windows, 2);
  EXPECT_EQ(plan.Panes, 5);
  EXPECT_EQ(plan.Typed, 3);
  EXPECT_EQ(plan.NoRecord, 1);
  for (const auto& c : dry.t.calls())
    EXPECT_TRUE(c[0] == "list-sessions") << c[0];  // nothing made, nothing typed

  Scripted failing;
  // The longer word list singles out session "b"; the other sessions still get the general
  // new-session answer.
  failing.t.on({"new-session", "-d", "-s", "b"}, [](const Words&) -> base::Result<std::string> {
    return base::fail("new-session -d: duplicate session: b");
  });
  o.DryRun = false;
  auto [r, err] = Apply(Background(), failing.t, s, o);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().text(), "b: new-session -d: duplicate session: b");
  EXPECT_EQ(r.Failed(), Words{"b"});
  // A failed session does not stop the ones after it: "zz" is planned last and is still made.
  EXPECT_EQ(r.Restored(), (Words{"s#1", "zz"}));
  auto groups = failing.t.calls("new-session");
  // The "=" asks tmux for an exact name match. The target keeps its single "#", unlike the name
  // given after -s.
  EXPECT_EQ(groups.back(), (Words{"new-session", "-d", "-s", "zz", "-t", "=s#1"}));
}

// A server that ends under a new session (another program's attach started
// it) took nothing with it: the session is made again, once.
TEST(RestoreApply, ASessionWhoseServerEndedUnderItIsMadeAgain) {
  Snapshot s;
  s.sessions = {oneWindow("b"), oneWindow("c")};
  Scripted t;
  int tries = 0;
  t.t.on({"new-session", "-d", "-s", "b"}, [&](const Words&) -> base::Result<std::string> {
    // The first two tries fail with the Exited kind and the third succeeds, so `tries` ends at 3.
    if (++tries < 3)
      return base::fail(base::ErrorKind::Exited, "new-session -d: server exited unexpectedly");
    return std::string("@1|&|%1\n");
  });
  t.t.on({"new-session", "-d", "-s", "c"}, [](const Words&) -> base::Result<std::string> {
    return base::fail("new-session -d: duplicate session: c");
  });
  auto [r, err] = Apply(Background(), t.t, s, ApplyOptions{});
  EXPECT_EQ(tries, 3);
  EXPECT_EQ(r.Restored(), Words{"b"});
  // Other failures are not tried again.
  EXPECT_EQ(r.Failed(), Words{"c"});
  int cTries = 0;
  // The words are new-session, -d, -s, name, so c[3] is the session's name.
  for (const auto& c : t.t.calls("new-session")) cTries += c[3] == "c";
  EXPECT_EQ(cTries, 1);
}

// A session made between the plan and its making (the share starts its
// first session meanwhile) is planned again over what is there: a fresh
// shell session is filled, anything else left alone; neither is a failure.
TEST(RestoreApply, ASessionMadeSinceThePlanIsFilledOrLeftAlone) {
  const std::string sep(mux::kSep), end(kRowEnd);
  struct Case {
    const char* name;
    std::string windows, command;
    std::string want;
  };
  const Case cases[] = {
      {"a fresh shell: filled", "1", "bash", "fill"},
      {"two windows: left alone", "2", "", "skip"},
  };
  for (const auto& c : cases) {
    Snapshot s;
    s.server = {1, 1000};
    s.sessions = {oneWindow("main")};
    Scripted t;
    int probes = 0;
    // The first probe finds no server, so the plan says "create". Later probes find server 42,
    // started at 90000, which is not the snapshot's own, so a fill is possible.
    t.t.on({"list-sessions", "-F", "#{pid}|&|#{start_time}"},
           [&](const Words&) -> base::Result<std::string> {
             if (probes++ == 0) return base::fail("list-sessions -F: no server running");
             return std::string("42|&|90000\n");
           });
    // The session was created at 99400, which is 600 s before o.Now and after the server's start:
    // fresh enough to fill.
    t.t.on({"list-sessions", "-F"}, "main" + sep + c.windows + sep + "99400" + end + "\n");
    t.t.on({"list-panes"}, c.command + sep + end + "\n");
    t.t.on({"new-session", "-d", "-s", "main"}, [](const Words&) -> base::Result<std::string> {
      return base::fail("new-session -d: duplicate session: main");
    });
    ApplyOptions o;
    o.Home = "/h";
    o.Now = at(100000);
    auto [r, err] = Apply(Background(), t.t, s, o);
    EXPECT_TRUE(err) << c.name << ": " << err.error().text();
    ASSERT_EQ(r.Steps.size(), 1u);
    EXPECT_EQ(r.Steps[0].action, c.want) << c.name;
    EXPECT_TRUE(r.Failed().empty()) << c.name;
    EXPECT_TRUE(r.Lost().empty()) << c.name;
    bool filled = c.want == "fill";
    EXPECT_EQ(r.Restored(), filled ? Words{"main"} : Words{}) << c.name;
    EXPECT_EQ(r.Skipped(), filled ? Words{} : Words{"main"}) << c.name;
    // A fill adds the saved window to the existing session with new-window rather than making a
    // session.
    EXPECT_EQ(t.t.calls("new-window").size(), filled ? 1u : 0u) << c.name;
    EXPECT_EQ(r.Panes, filled ? 2 : 0) << c.name;
  }
}

// Runs a pane's text through a real /bin/sh and returns what it printed, or an empty string when
// the run fails. SHELL is /bin/true so that a shell the text starts from it ends at once instead
// of waiting for input.
std::string run(const std::string& text, std::vector<std::string> env = {}) {
  env.push_back("SHELL=/bin/true");
  base::RunOptions o;
  o.argv = {"/bin/sh", "-c", text};
  o.timeout = std::chrono::seconds(5);
  o.env_set = env;
  auto r = base::run(o);
  return r ? r->out : std::string();
}

TEST(PaneCommand, NotesRunThroughAShell) {
  base::testing::TempDir d;
  ApplyOptions o;
  o.Resume = true;
  o.HasRecord = [](const Agent&) { return true; };
  // Five past two in the afternoon, local time.
  struct tm tm {};
  // tm_year counts from 1900 and tm_mon from 0, so this is 1 June 2024. With tm_isdst at -1,
  // mktime works out daylight saving itself and 14:05 holds in the machine's own time zone.
  tm.tm_year = 124;
  tm.tm_mon = 5;
  tm.tm_mday = 1;
  tm.tm_hour = 14;
  tm.tm_min = 5;
  tm.tm_isdst = -1;
  o.Stopped = std::chrono::system_clock::from_time_t(::mktime(&tm));
  // The folder is not created, so dir() falls back to home and says so. The space and the
  // apostrophe check that the note is quoted for the shell.
  std::string gone = d / "it's gone";
  auto [start, note] = dir(gone, "/home/me");
  EXPECT_EQ(start, "/home/me");
  EXPECT_EQ(note, "(" + gone + " is gone; this pane starts in /home/me)");
  EXPECT_EQ(dir("", "/home/me"), (std::pair<std::string, std::string>{"/home/me", ""}));
  EXPECT_EQ(dir(d.path(), "/home/me"), (std::pair<std::string, std::string>{d.path(), ""}));

  ASSERT_TRUE(base::write_file(d / "saved.txt", "old line\n", 0600));
  Pane p{.command = "claude",
         .args = "claude --model it's",
         .agent = Agent{"claude", "c1"},
         .scrollback = d / "saved.txt"};
  std::string out = run(paneCommand(note, p, o));
  // The saved history comes first, then the notes in dim text. The resume line keeps the saved
  // --model argument after the id and quotes "it's" as 'it'\''s', so it can be run as shown.
  EXPECT_EQ(out,
            "old line\n"
            "\033[2mrestored by qv — tmux stopped around 14:05\033[0m\n"
            "\033[2m(" +
                gone +
                " is gone; this pane starts in /home/me)\033[0m\n"
                "\033[2mclaude was running here; resuming it: claude --resume c1 --model "
                "'it'\\''s'\033[0m\n");

  // An agent without an id gets a typed line, while gemini gets no resume line even with an id.
  // The python3 row holds an escape and a bell byte; both are dropped from the note, so saved
  // arguments cannot send the terminal a control sequence. Without args the command name is shown.
  const std::pair<Pane, std::string> cases[] = {
      {Pane{.command = "claude", .agent = Agent{"claude", ""}},
       "claude was running here; its resume line is typed below — Enter runs it (no conversation "
       "id in the snapshot)"},
      {Pane{.command = "gemini", .agent = Agent{"gemini", "g"}}, "gemini was running here"},
      {Pane{.command = "python3", .args = "python3 serve.py \033]0;x\007"},
       "was running: python3 serve.py ]0;x  (not started again)"},
      {Pane{.command = "sleep"}, "was running: sleep  (not started again)"},
  };
  ApplyOptions plain;
  for (const auto& [pane, want] : cases) {
    auto lines = noteLines("", pane, plain);
    ASSERT_EQ(lines.size(), 2u) << want;
    // `plain` has no stop time, so the first line leaves out the "tmux stopped around" part.
    EXPECT_EQ(lines[0], "restored by qv");
    EXPECT_EQ(lines[1], want);
  }
  EXPECT_EQ(noteLines("", Pane{.command = "bash"}, plain).size(), 1u);
  // The printed text of a missing scrollback file is nothing, not an error.
  Pane lostFile{.command = "bash", .scrollback = d / "none.txt"};
  EXPECT_EQ(run(paneCommand("", lostFile, plain)), "\033[2mrestored by qv\033[0m\n");
}

TEST(UnescapeName, UndoesTmuxSessionEscapes) {
  // The left side is a raw string, as tmux lists the name: \033 is a backslash and three octal
  // digits that become one byte. A backslash at the end, or before a letter that is no known
  // escape, stays as it is.
  const std::pair<const char*, const char*> cases[] = {
      {R"(a\$b)", "a$b"},
      {R"(a\\b)", R"(a\b)"},
      {R"(two\nlines)", "two\nlines"},
      {R"(tab\there)", "tab\there"},
      {R"(\033x)", "\033x"},
      {R"(end\)", R"(end\)"},
      {R"(\q)", R"(\q)"},
      {"plain", "plain"},
  };
  for (const auto& [listed, want] : cases) EXPECT_EQ(unescapeName(listed), want) << listed;
}

}  // namespace
}  // namespace qv::restore
