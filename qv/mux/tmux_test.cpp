// The tmux driver against a real tmux server on a private socket.
#include "qv/mux/tmux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/mux/none.h"
#include "qv/mux/test_server.h"

namespace qv::mux {
namespace {

using testing::eventually;
using testing::TmuxServer;

// Each test gets a fixture of its own, and so a server of its own that starts with no sessions.
// Tests act through the driver `t` and check through `srv.run` and `srv.out`, which ask tmux
// directly, so a mistake in the driver's own listing cannot hide behind itself.
class TmuxTest : public ::testing::Test {
 protected:
  TmuxServer srv;
  // Initialized from `srv.server()`, so it must stay declared after `srv`: members are made in the
  // order of their declaration.
  Tmux t{"tmux", "tmux", true, srv.server()};
  const Context& ctx = Background();

  // Keeps the driver's order, so that comparing the result also checks how the driver sorts.
  std::vector<std::string> names(const std::vector<SessionInfo>& s) {
    std::vector<std::string> out;
    for (const auto& i : s) out.push_back(i.name);
    return out;
  }
  // Every session tmux has, the clients' views included, where the driver's listing leaves views
  // out. Sorted by bytes, since the tests compare whole lists: "work-mobile" comes before
  // "work__a1b2", and that before "workshop".
  std::vector<std::string> sessions() {
    auto l = lines(srv.run({"list-sessions", "-F", "#{session_name}"}).out);
    std::sort(l.begin(), l.end());
    return l;
  }
  // A second private server whose pane runs a client of ours: a real
  // attached terminal.
  void attach(TmuxServer& outer, std::vector<std::string> args) {
    // tmux sets TMUX in its panes, here naming the outer server; `env -u` takes it away, so the
    // client starts as it would in a terminal outside tmux. The call returns before the client has
    // attached, so callers wait on `clients` with `eventually`. A failed ASSERT leaves only this
    // helper, not the test that called it.
    std::vector<std::string> cmd = {"new-session", "-d",  "-x", "100",  "-y",
                                    "30",          "env", "-u", "TMUX", "tmux"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    ASSERT_TRUE(outer.run(cmd).ok());
  }
  int clients(const std::string& session) {
    // One "x" is printed per client, so the lines are the count. The "=" asks for the exact name;
    // without it tmux may also take a prefix or pattern. Clients of a view count for the view, not
    // for the session it shows.
    return static_cast<int>(
        lines(srv.run({"list-clients", "-t", "=" + session, "-F", "x"}).out).size());
  }
};

// tmux through a script that logs each run: how many runs a call takes.
class LoggedTmux {
 public:
  LoggedTmux(const TmuxServer& srv, bool grouped)
      : log_(srv.dir() / "calls"), script_(srv.dir() / "tmux-logged") {
    // Each run appends one line with its arguments joined by spaces, then `exec` puts tmux in the
    // script's place, so output and exit status reach the driver unchanged. The single quotes
    // around the log's path mean the server's folder must not have a quote in its name.
    EXPECT_TRUE(base::write_file(
        script_, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log_ + "'\nexec tmux \"$@\"\n", 0755));
    // Made in the body, once the script it is to run has been written; the optional allows that.
    tmux_.emplace(script_, "tmux", grouped, srv.server());
  }
  const Tmux& operator*() const { return *tmux_; }
  const Tmux* operator->() const { return &*tmux_; }
  // The runs since the last count, each as its arguments.
  std::vector<std::string> runs() const {
    // Reading also empties the log, so a bare `(void)lt.runs()` sets the count back to zero. Only
    // the driver's commands pass through the script: checks made with `srv` do not add to the
    // count.
    auto text = base::read_file(log_);
    (void)base::write_file(log_, "", 0644);
    return text ? lines(*text) : std::vector<std::string>{};
  }

 private:
  std::string log_, script_;
  std::optional<Tmux> tmux_;
};

// Every terminal socket makes sure of its session: on a server whose options
// are set that is two runs of tmux (the session asked, the server's process
// id: both answered in band where the watcher's clients are attached), not
// seven; a server started again (here by hand, its session made before ours
// is asked) is set up again.
TEST_F(TmuxTest, SessionSetUpOncePerServer) {
  // Without views, so the counts below hold only the commands for the session and the server.
  LoggedTmux lt(srv, false);
  ASSERT_TRUE(lt->CreateSession(ctx, "work"));
  EXPECT_GE(lt.runs().size(), 6u) << "a new server is set up";
  ASSERT_TRUE(lt->CreateSession(ctx, "work"));
  EXPECT_EQ(lt.runs().size(), 2u) << "the session asked and the server's id, nothing more";
  // One run more than for a session that is there already, since this one has to be made as well.
  ASSERT_TRUE(lt->CreateSession(ctx, "other"));
  EXPECT_EQ(lt.runs().size(), 3u) << "the options are the server's, not the session's";
  EXPECT_TRUE(lt->HasSession(ctx, "other"));
  (void)lt.runs();

  // The next server has another process id, so what the driver noted about this one must not count
  // for it.
  srv.run({"kill-server"});
  // the old server lets its socket go as it ends
  ASSERT_TRUE(eventually([&] { return srv.run({"new-session", "-d", "-s", "work"}).ok(); }));
  // The new server still has tmux's default. The "on" two lines below can therefore only come from
  // the CreateSession between them, which sets the options although it finds the session already
  // there.
  ASSERT_EQ(srv.out({"show-options", "-gwv", "aggressive-resize"}), "off");
  ASSERT_TRUE(lt->CreateSession(ctx, "work"));
  EXPECT_EQ(srv.out({"show-options", "-gwv", "aggressive-resize"}), "on");
  EXPECT_GE(lt.runs().size(), 6u);
}

// A terminal socket waits for its client's view: made (or found), marked as
// ours and its leave cleared in one run of tmux after the sessions' listing
// (which the watcher's clients answer in band), where it was four.
TEST_F(TmuxTest, AClientsViewIsMadeMarkedAndTakenBackInOneRun) {
  LoggedTmux lt(srv, true);
  ASSERT_TRUE(lt->CreateSession(ctx, "work"));
  (void)lt.runs();
  auto option = [&](const char* name) {
    // `-v` prints the value alone and `-q` keeps an option that was never set from being an error,
    // so an unset mark or stamp reads as "".
    return srv.out({"show-options", "-qv", "-t", "=work__a1b2:", name});
  };
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  // The first round finds no view and makes it. It ends by stamping the view as left, so the
  // second round finds a view that exists and has a stamp to clear. Both must take the same two
  // runs.
  for (const char* round : {"made", "found again"}) {
    lt->views().ReturnView(ctx, "work", "a1b2");
    auto runs = lt.runs();
    ASSERT_EQ(runs.size(), 2u) << round;
    EXPECT_NE(runs[0].find(" list-sessions "), std::string::npos) << runs[0];
    // This asks through the logged driver and so adds runs of its own; they come after `runs` was
    // taken and are thrown away at the end of the round.
    EXPECT_TRUE(lt->HasSession(ctx, "work__a1b2")) << round;
    EXPECT_EQ(option("@qv-view"), "1") << round;
    EXPECT_EQ(option("@qv-left"), "") << round;
    EXPECT_EQ(srv.out({"display-message", "-p", "-t", "=work__a1b2:", "#{session_group}"}), "work");
    lt->views().LeftView(ctx, "work", "a1b2", now);
    ASSERT_EQ(option("@qv-left"), std::to_string(now));
    (void)lt.runs();
  }
}

TEST_F(TmuxTest, SessionsCreatedListedProbedKilled) {
  ASSERT_TRUE(t.CreateSession(ctx, "work"));
  ASSERT_TRUE(t.CreateSession(ctx, "work")) << "an existing session is no failure";
  EXPECT_EQ(srv.out({"show-options", "-gv", "window-size"}), "latest");
  EXPECT_EQ(srv.out({"show-options", "-gwv", "aggressive-resize"}), "on");
  EXPECT_NE(srv.out({"show-options", "-s", "terminal-features"}).find("hyperlinks"),
            std::string::npos);

  auto bad = t.CreateSession(ctx, "my work");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid session name: my work");
  EXPECT_EQ(t.KillSession(ctx, "a b").error().text(), "invalid session name: a b");

  ASSERT_TRUE(t.CreateSession(ctx, "Beta"));
  ASSERT_TRUE(t.CreateSession(ctx, "alpha"));
  EXPECT_TRUE(t.HasSession(ctx, "work"));
  // "wor" is a prefix of "work", which a plain tmux target would accept.
  EXPECT_FALSE(t.HasSession(ctx, "wor")) << "names are exact";
  EXPECT_FALSE(t.HasSession(ctx, ""));

  auto s = t.ListSessions(ctx);
  // The order ignores case: by bytes "Beta" would come before "alpha".
  EXPECT_EQ(names(s), (std::vector<std::string>{"alpha", "Beta", "work"}));
  for (const auto& i : s) {
    EXPECT_EQ(i.windows, 1);
    EXPECT_GT(i.created, 1600000000);
    EXPECT_TRUE(ValidPaneID(i.Pane)) << i.Pane;
    EXPECT_EQ(i.proc, "sh");
    EXPECT_EQ(i.icon, "generic-shell");
  }
  ASSERT_TRUE(t.KillSession(ctx, "Beta"));
  EXPECT_FALSE(t.HasSession(ctx, "Beta"));
  EXPECT_TRUE(t.KillSession(ctx, "gone")) << "killing a missing session succeeds";
  EXPECT_EQ(names(t.ListSessions(ctx)), (std::vector<std::string>{"alpha", "work"}));
}

TEST_F(TmuxTest, KillingASessionKillsOnlyItsOwnViews) {
  ASSERT_TRUE(t.CreateSession(ctx, "work"));
  auto sw = t.views().SwitchArgs("work", "a1b2");
  ASSERT_EQ(sw.size(), 3u);  // made, marked as a view, switched to
  // The commands of SwitchArgs are whole and begin with the server arguments, while `srv.run`
  // names the server itself, so these are cut off first.
  sw[0].erase(sw[0].begin(), sw[0].begin() + srv.server().size());
  // Only the first of the three commands is run, so this view carries no mark. The driver must
  // still leave it out of the listing, reap it and kill it with its session.
  ASSERT_TRUE(srv.run(sw[0]).ok());  // the view, as a switching client makes it
  // The user's own sessions that only look like ours.
  for (auto n : {"work__x1", "work-mobile", "workshop"}) ASSERT_TRUE(t.CreateSession(ctx, n));
  EXPECT_EQ(sessions(), (std::vector<std::string>{"work", "work-mobile", "work__a1b2", "work__x1",
                                                  "workshop"}));
  EXPECT_EQ(names(t.ListSessions(ctx)),
            (std::vector<std::string>{"work", "work-mobile", "work__x1", "workshop"}));

  // Reaping leaves the user's idle "__" session alone; our idle view goes.
  t.views().reapViews(ctx, std::chrono::seconds(0));
  EXPECT_EQ(sessions(), (std::vector<std::string>{"work", "work-mobile", "work__x1", "workshop"}));

  // The reaping above took the view away; it is made again so that KillSession has one to remove
  // along with "work".
  ASSERT_TRUE(srv.run(sw[0]).ok());
  ASSERT_TRUE(t.KillSession(ctx, "work"));
  EXPECT_EQ(sessions(), (std::vector<std::string>{"work-mobile", "work__x1", "workshop"}));
}

// A client's leave is stamped in whole seconds: a stamp the grace old may
// be a client that left less than the grace ago, and its view stays; one
// more second and it goes.
TEST_F(TmuxTest, AViewLeftIsKeptItsWholeGraceThoughItsStampIsInSeconds) {
  ASSERT_TRUE(t.CreateSession(ctx, "work"));
  auto seconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  struct Case {
    long long age;
    bool kept;
  };
  // With a grace of 2 s, a client that left at 10.9 is stamped 10. At 12.0 the stamp looks 2 s old
  // though only 1.1 s have passed, so age 2 must be kept. At age 3 more than 2 s have passed
  // however the fraction fell, and the view may go.
  for (const Case& c : {Case{2, true}, Case{3, false}}) {
    // Made again when the second turned meanwhile, which ages the stamp.
    for (int tries = 0;; ++tries) {
      // Needed on every try, since the reaping of an earlier try or case may have removed the
      // view.
      t.views().MakeView(ctx, "work", "a1b2");
      const long long now = seconds();
      t.views().LeftView(ctx, "work", "a1b2", now - c.age);
      t.views().reapViews(ctx, std::chrono::seconds(2));
      const bool kept = t.HasSession(ctx, "work__a1b2");
      // If the clock moved to the next second between the stamp and this check, a stamp meant to
      // be 2 s old may have been read as 3, so the result proves nothing. After five repeats the
      // result is judged as it is, so the loop ends.
      if (seconds() != now && tries < 5) continue;
      EXPECT_EQ(kept, c.kept) << "left " << c.age << " s ago";
      break;
    }
  }
  EXPECT_TRUE(t.HasSession(ctx, "work"));
}

// Each client's view shares every window of its session: a listing of every
// pane shows each pane once however many views there are, and a view whose
// client left goes once a returning client (a reload, a phone that slept)
// would have been back, not ten minutes later.
TEST_F(TmuxTest, ViewsListNoPaneAgainAndGoSoonAfterTheirClientLeft) {
  ASSERT_TRUE(t.CreateSession(ctx, "work"));
  // Two windows make two panes, so a pane listed once for each session would show up in the counts
  // below.
  ASSERT_TRUE(srv.run({"new-window", "-t", "=work:"}).ok());
  for (auto client : {"a1b2", "c3d4", "e5f6"}) t.views().MakeView(ctx, "work", client);
  // A view made before views were marked is marked by the next reaping.
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "work__a9b9", "-t", "=work"}).ok());
  t.views().reapViews(ctx, std::chrono::minutes(10));
  ASSERT_EQ(sessions().size(), 5u);

  // Asked through the driver's program and not through `srv`, because the repeats are dropped on
  // that way. tmux by itself lists the panes of every session: five sessions sharing two panes
  // would give ten rows.
  Output all = t.program().tmux(ctx, {"list-panes", "-a", "-F", "#{session_name} #{pane_id}"});
  ASSERT_TRUE(all.ok);
  auto rows = lines(all.out);
  EXPECT_EQ(rows.size(), 2u) << all.out;
  for (auto& row : rows) EXPECT_TRUE(row.starts_with("work %")) << row;
  auto bySession = t.PanesBySession(ctx);
  ASSERT_TRUE(bySession);
  EXPECT_EQ(bySession->size(), 1u);
  EXPECT_EQ(bySession->at("work").size(), 2u);
  // A listing of one session's panes is as it was.
  EXPECT_EQ(
      lines(
          t.program().tmux(ctx, {"list-panes", "-s", "-t", "=work__a1b2:", "-F", "#{pane_id}"}).out)
          .size(),
      2u);

  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  t.views().LeftView(ctx, "work", "a1b2", now - 60);
  // A stamp exactly one grace old is still kept, and one second more is enough to go; the second
  // beyond that leaves no doubt.
  t.views().LeftView(ctx, "work", "c3d4", now - kReturnGrace.count() - 2);
  (void)t.ListSessions(ctx);  // reaps with its ten minutes
  EXPECT_TRUE(t.HasSession(ctx, "work__a1b2")) << "left a minute ago: may be back";
  EXPECT_FALSE(t.HasSession(ctx, "work__c3d4")) << "left longer ago than a return takes";
  EXPECT_TRUE(t.HasSession(ctx, "work__e5f6")) << "no client known to have left: idle rule";
}

TEST_F(TmuxTest, ViewSessionsPerClient) {
  ASSERT_TRUE(t.CreateSession(ctx, "work"));
  ASSERT_TRUE(srv.run({"new-window", "-t", "=work:"}).ok());
  // `new-window` made window 1 current; going back to 0 gives the session a current window that
  // differs from the one the view is sent to below.
  ASSERT_TRUE(srv.run({"select-window", "-t", "=work:0"}).ok());
  auto args = t.AttachArgs("work", "a1b2");
  // `-A` attaches to the view when it exists and makes it when it does not, so the same arguments
  // serve a first visit and a return. `-t` puts a new view in the group of "work", which shares
  // its windows but lets it have its own current one.
  EXPECT_EQ(std::vector<std::string>(args.begin() + srv.server().size(), args.end()),
            (std::vector<std::string>{"new-session", "-A", "-s", "work__a1b2", "-t", "=work"}));
  TmuxServer outer;
  attach(outer, args);
  ASSERT_TRUE(eventually([&] { return clients("work__a1b2") == 1; }));

  // Before a client has a view, its windows are the session's.
  auto before = t.ListWindows(ctx, "work", "zz99");
  ASSERT_EQ(before.size(), 2u);
  EXPECT_TRUE(before[0].active);

  // The argument is a window and a pane, but only the window is used: window 1 has a single pane,
  // and the 7 must not make the action fail.
  ASSERT_TRUE(t.Run(ctx, "work", "goto-window", "1.7", "a1b2"));
  auto mine = t.ListWindows(ctx, "work", "a1b2");
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_FALSE(mine[0].active);
  EXPECT_TRUE(mine[1].active);
  EXPECT_TRUE(t.ListWindows(ctx, "work", "zz99")[0].active)
      << "the session keeps its own current window";

  // The view is not listed; an attached view survives reaping.
  EXPECT_EQ(names(t.ListSessions(ctx)), (std::vector<std::string>{"work"}));
  // A limit of zero would take any idle view, so only the attached client keeps this one.
  t.views().reapViews(ctx, std::chrono::seconds(0));
  EXPECT_TRUE(t.HasSession(ctx, "work__a1b2"));

  // detach ends the client's terminal.
  ASSERT_TRUE(t.Run(ctx, "work", "detach", "", "a1b2"));
  EXPECT_TRUE(eventually([&] { return clients("work__a1b2") == 0; }));
}

// A session renamed outside keeps its id; its views follow it, and a new
// session that takes the old name gets views of its own, never the renamed
// session's windows.
TEST_F(TmuxTest, ARenamedSessionKeepsItsIdAndItsViewsAndItsOldNameGoesToNoOne) {
  ASSERT_TRUE(t.CreateSession(ctx, "desk"));
  t.views().MakeView(ctx, "desk", "a1b2");
  auto before = t.ListSessions(ctx);
  ASSERT_EQ(before.size(), 1u);
  ASSERT_TRUE(before[0].id.starts_with("$")) << before[0].id;
  // The second window tells the two sessions apart later: the renamed one has two windows, the new
  // "desk" has one.
  ASSERT_TRUE(srv.run({"new-window", "-t", "=desk:"}).ok());
  ASSERT_TRUE(srv.run({"rename-session", "-t", "=desk", "projectx"}).ok());

  auto after = t.ListSessions(ctx);
  ASSERT_EQ(names(after), (std::vector<std::string>{"projectx"}));
  EXPECT_EQ(after[0].id, before[0].id);
  EXPECT_EQ(sessions(), (std::vector<std::string>{"desk__a1b2", "projectx"}))
      << "a view its terminal has not attached to yet keeps the name it attaches by";
  TmuxServer outer;
  attach(outer, t.AttachArgs("desk", "a1b2"));
  ASSERT_TRUE(eventually([&] { return clients("desk__a1b2") == 1; }));
  // The listing is what renames views: now that a client is attached, "desk__a1b2" takes the
  // session's new name and keeps its suffix. The client stays attached through the rename.
  t.ListSessions(ctx);
  EXPECT_EQ(sessions(), (std::vector<std::string>{"projectx", "projectx__a1b2"}));
  EXPECT_EQ(clients("projectx__a1b2"), 1);

  // The old name, taken by a new session, and viewed by the same client.
  ASSERT_TRUE(t.CreateSession(ctx, "desk"));
  // Put back by hand to the name that the new desk's view for this same client needs. MakeView has
  // to clear that name without losing the view that holds it, so both views exist afterwards.
  ASSERT_TRUE(srv.run({"rename-session", "-t", "=projectx__a1b2", "desk__a1b2"}).ok());
  t.views().MakeView(ctx, "desk", "a1b2");
  EXPECT_EQ(sessions(),
            (std::vector<std::string>{"desk", "desk__a1b2", "projectx", "projectx__a1b2"}));
  auto listed = t.ListSessions(ctx);
  ASSERT_EQ(names(listed), (std::vector<std::string>{"desk", "projectx"}));
  // tmux does not give a session id out twice while the server runs, so the id tells the new
  // "desk" from the session that used to have the name.
  EXPECT_NE(listed[0].id, before[0].id);
  EXPECT_EQ(listed[0].windows, 1);
  EXPECT_EQ(listed[1].windows, 2);
  EXPECT_EQ(t.ListWindows(ctx, "desk", "a1b2").size(), 1u) << "the new desk's view shows its own";
  EXPECT_EQ(t.ListWindows(ctx, "projectx", "a1b2").size(), 2u);
  // The group of the renamed session is still called "desk" in tmux, so a view made the usual way
  // could tie the new session to it. A window added to "projectx" must therefore not appear in
  // "desk".
  ASSERT_TRUE(srv.run({"new-window", "-t", "=projectx:"}).ok());
  EXPECT_EQ(srv.out({"display-message", "-p", "-t", "=desk:", "#{session_windows}"}), "1")
      << "the new session is not grouped with the renamed one";
}

TEST_F(TmuxTest, AViewMadeAheadIsTheOneTheTerminalAttachesTo) {
  ASSERT_TRUE(t.CreateSession(ctx, "work"));
  t.views().MakeView(ctx, "work", "a1b2");
  EXPECT_EQ(sessions(), (std::vector<std::string>{"work", "work__a1b2"}));
  EXPECT_EQ(srv.out({"display-message", "-p", "-t", "=work__a1b2:", "#{session_group}"}), "work");
  t.views().MakeView(ctx, "work", "a1b2");  // already there: nothing more
  EXPECT_EQ(sessions(), (std::vector<std::string>{"work", "work__a1b2"}));
  TmuxServer outer;
  attach(outer, t.AttachArgs("work", "a1b2"));
  ASSERT_TRUE(eventually([&] { return clients("work__a1b2") == 1; }));
  EXPECT_EQ(sessions(), (std::vector<std::string>{"work", "work__a1b2"}));

  // No views: nothing is made.
  Tmux plain{"tmux", "tmux", false, srv.server()};
  plain.views().MakeView(ctx, "work", "c3d4");
  EXPECT_EQ(sessions(), (std::vector<std::string>{"work", "work__a1b2"}));
}

TEST_F(TmuxTest, TheStatusLineNamesTheSessionNotItsView) {
  ASSERT_TRUE(t.CreateSession(ctx, "work"));
  t.views().MakeView(ctx, "work", "0");
  TmuxServer outer;
  attach(outer, t.AttachArgs("work", "0"));
  ASSERT_TRUE(eventually([&] { return clients("work__0") == 1; }));
  // What the attached terminal shows on its last row.
  std::string bottom;
  // The outer pane is the client's terminal, so capturing it gives the client's screen with its
  // status line, not the outer server's own. Until the client has drawn, the lower rows are blank;
  // they are dropped and the last row with text is looked at again.
  EXPECT_TRUE(eventually([&] {
    auto rows = lines(outer.run({"capture-pane", "-p", "-t", ":"}).out);
    while (!rows.empty() && trim(rows.back()).empty()) rows.pop_back();
    bottom = rows.empty() ? "" : rows.back();
    return bottom.starts_with("[work] ");
  })) << bottom;
  EXPECT_EQ(bottom.find("work__"), std::string::npos) << bottom;
  // `T:` expands the option's value as a format, so this is the text as shown and not the format
  // that makes it.
  EXPECT_EQ(srv.out({"display-message", "-p", "-t", "=work:", "#{T:status-left}"}), "[work]");
  // Renamed, the session's view says its new name (the group keeps the old).
  ASSERT_TRUE(srv.run({"rename-session", "-t", "=work", "desk"}).ok());
  t.ListSessions(ctx);
  EXPECT_EQ(srv.out({"display-message", "-p", "-t", "=desk__0:", "#{T:status-left}"}), "[desk]");
  // Renamed back, so that the session's name and its group's name agree again for the rest of the
  // test.
  ASSERT_TRUE(srv.run({"rename-session", "-t", "=desk", "work"}).ok());
  t.ListSessions(ctx);

  // A status line of the user's own stays theirs.
  ASSERT_TRUE(srv.run({"set-option", "-g", "status-left", "<#S>"}).ok());
  ASSERT_TRUE(t.CreateSession(ctx, "other"));
  EXPECT_EQ(srv.out({"show-options", "-gv", "status-left"}), "<#S>");
}

TEST_F(TmuxTest, SwitchingAnAttachedClient) {
  ASSERT_TRUE(t.CreateSession(ctx, "work"));
  ASSERT_TRUE(t.CreateSession(ctx, "other"));
  TmuxServer outer;
  attach(outer, t.AttachArgs("work", "a1b2"));
  ASSERT_TRUE(eventually([&] { return clients("work__a1b2") == 1; }));
  // The commands must run in this order: the view has to exist before it can be marked, and before
  // the client can be switched to it.
  for (auto cmd : t.views().SwitchArgs("other", "a1b2")) {
    EXPECT_EQ(std::vector<std::string>(cmd.begin(), cmd.begin() + srv.server().size()),
              srv.server());
    cmd.erase(cmd.begin(), cmd.begin() + srv.server().size());
    ASSERT_TRUE(srv.run(cmd).ok());
  }
  EXPECT_TRUE(eventually([&] { return clients("other__a1b2") == 1; }));
  EXPECT_EQ(names(t.ListSessions(ctx)), (std::vector<std::string>{"other", "work"}));
}

TEST_F(TmuxTest, AttachedCountLeavesOutTheWatcher) {
  // Without views, so that the terminal attached below counts for "work" itself and not for a view
  // of it.
  Tmux plain("tmux", "tmux", false, srv.server());
  ASSERT_TRUE(plain.CreateSession(ctx, "work"));
  TmuxServer outer;
  std::vector<std::string> control = srv.server();
  // `-C` makes a control-mode client, which together with `ignore-size` gives the kind of client
  // the driver counts as the watcher's.
  for (auto a : {"-C", "attach-session", "-t", "=work", "-f", "ignore-size"}) control.push_back(a);
  attach(outer, control);
  // tmux itself counts this client, so the 0 below comes from the driver taking it off. With a
  // terminal added, tmux has 2 and the driver must say 1.
  ASSERT_TRUE(eventually([&] { return clients("work") == 1; }));
  EXPECT_EQ(plain.ListSessions(ctx)[0].attached, 0) << "only the watcher's client";
  attach(outer, plain.AttachArgs("work", ""));
  ASSERT_TRUE(eventually([&] { return clients("work") == 2; }));
  EXPECT_EQ(plain.ListSessions(ctx)[0].attached, 1);
}

base::RunResult git(const std::string& cwd, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  base::RunOptions o;
  o.argv = args;
  o.cwd = cwd;
  o.timeout = std::chrono::seconds(20);
  // Keeps the user's and the machine's git settings out, so the result does not depend on where
  // the test runs.
  o.env_set = {"GIT_CONFIG_GLOBAL=/dev/null", "GIT_CONFIG_NOSYSTEM=1"};
  auto r = base::run(o);
  EXPECT_TRUE(r && r->ok());
  return r ? *r : base::RunResult{};
}

TEST_F(TmuxTest, WindowsCarryTheirCheckoutAndForge) {
  std::string repo = srv.dir() / "repo";
  // A bar, spaces and a tmux command format in one name: a listing split at bars would shift its
  // fields, and a name expanded as a format would run the `touch`.
  std::string odd = srv.dir() / "a|b #(touch pwned) x";
  ASSERT_TRUE(base::make_dirs(repo + "/sub", 0755));
  ASSERT_TRUE(base::make_dirs(odd, 0755));
  git(repo, {"init", "-q"});
  git(repo, {"remote", "add", "origin", "https://github.com/Owner/Repo.git"});
  ASSERT_TRUE(t.CreateSession(ctx, "work"));
  ASSERT_TRUE(srv.run({"new-window", "-t", "=work:", "-c", repo + "/sub", "-n", "code|x"}).ok());
  // tmux expands the folder of `-c` as a format. With "#" doubled, "#(touch pwned)" is sent as
  // "##(touch pwned)" and comes out as the plain text again.
  ASSERT_TRUE(srv.run({"new-window", "-t", "=work:", "-c", escapeFormat(odd), "-n", "odd"}).ok());
  std::vector<WindowInfo> w;
  // The path is that of the pane's running process, which may reach its folder only after
  // `new-window` has returned, so the listing is repeated until both folders show.
  ASSERT_TRUE(eventually([&] {
    w = t.ListWindows(ctx, "work", "");
    return w.size() == 3 && w[1].path == repo + "/sub" && w[2].path == odd;
  })) << (w.size() == 3 ? w[2].path : "");
  EXPECT_FALSE(base::exists(srv.dir() / "pwned"));
  EXPECT_EQ(w[1].name, "code|x");
  // The window is in "repo/sub", so the checkout is found from a folder below its top, and the
  // ".git" at the end of the remote's address is not part of the name.
  EXPECT_EQ(w[1].repo, "Owner/Repo");
  EXPECT_EQ(w[1].forge, (Forge{"github", "github.com", "Owner/Repo"}));
  EXPECT_TRUE(w[1].id.starts_with("@"));
  EXPECT_EQ(w[1].panes, 1);
  EXPECT_EQ(w[1].width, 80);
  EXPECT_TRUE(w[2].active);
  EXPECT_EQ(w[2].name, "odd");
  EXPECT_EQ(w[2].repo, "");
  EXPECT_FALSE(w[0].forge.has_value());
}

// Makes a session and the view of client "a1b2" before each test. Actions go in through `act` with
// that client and results are read from the view, so a test fails if an action lands on the
// session's own current window instead.
class TmuxActionTest : public TmuxTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.CreateSession(ctx, "work"));
    ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "work__a1b2", "-t", "=work"}).ok());
  }
  // What the client's view reports of its current window and pane.
  std::string view(const std::string& format) {
    return srv.out({"display-message", "-p", "-t", "=work__a1b2:", format});
  }
  base::Status act(const std::string& action, const std::string& arg = "") {
    return t.Run(ctx, "work", action, arg, "a1b2");
  }
};

TEST_F(TmuxActionTest, Windows) {
  // A folder whose name tmux would run as a command if it expanded it again.
  std::string here = srv.dir() / "here #(touch pwned) |x";
  ASSERT_TRUE(base::make_dirs(here, 0755));
  ASSERT_TRUE(srv.run({"respawn-pane", "-k", "-t", "=work:0", "-c", escapeFormat(here)}).ok());
  // The new shell must have reached its folder before a window copies it.
  ASSERT_TRUE(eventually([&] { return view("#{pane_current_path}") == here; }));
  ASSERT_TRUE(act("new-window"));
  EXPECT_EQ(view("#{session_windows}"), "2");
  EXPECT_TRUE(eventually([&] { return view("#{pane_current_path}") == here; }))
      << "new window starts in the pane's folder";
  EXPECT_EQ(view("#{window_index}"), "1");
  ASSERT_TRUE(act("prev-window"));
  EXPECT_EQ(view("#{window_index}"), "0");
  ASSERT_TRUE(act("next-window"));
  EXPECT_EQ(view("#{window_index}"), "1");
  ASSERT_TRUE(act("goto-window", "0.9"));
  EXPECT_EQ(view("#{window_index}"), "0");
  // tmux expands the name given to `rename-window` too, so the driver must escape it. The name has
  // to come back letter for letter, with neither the command run nor the pane id filled in.
  ASSERT_TRUE(act("rename-window", "x#(touch pwned)#{pane_id}"));
  EXPECT_EQ(view("#{window_name}"), "x#(touch pwned)#{pane_id}");
  EXPECT_FALSE(base::exists(srv.dir() / "pwned"));
  ASSERT_TRUE(act("close-window"));
  EXPECT_EQ(view("#{session_windows}"), "1");

  auto failed = act("next-window");
  ASSERT_FALSE(failed) << "one window has no next one";
  // The message names the view, since that was the command's target, and not the session the
  // caller passed.
  EXPECT_EQ(failed.error().text(), "tmux next-window on work__a1b2: failed");
  EXPECT_TRUE(act("no-such-action")) << "unknown actions do nothing";
  EXPECT_EQ(view("#{session_windows}"), "1");
}

// Texts that tmux would cut at its command separator or expand as a format.
const char* const kWholeTexts[] = {"abc;", R"(abc\;)", "abc ;",       ";",     R"(\;)",
                                   "x;;",  "a;b",      "#{pane_id};", "ci #1", "plain name"};

// tmux keeps a name given by rename-window with its backslashes escaped
// (new-window -n keeps it as it is) and lists it so.
std::string renamedName(std::string_view text) {
  std::string out;
  // For example `abc\;` becomes `abc\\;`, while a text without backslashes stays the same.
  for (char c : text) out += c == '\\' ? std::string(2, c) : std::string(1, c);
  return out;
}

TEST_F(TmuxActionTest, NamesFoldersAndKeysArriveWhole) {
  const std::string pane = srv.out({"display-message", "-p", "-t", "=work:0", "#{pane_id}"});
  int key = 0;
  // tmux takes a ";" at the end of an argument as the end of the command, so "abc;" could lose its
  // last character, and "#{pane_id};" is a format as well. Each text is tried as a renamed
  // window's name, a new window's name, its key and its folder.
  for (const std::string text : kWholeTexts) {
    ASSERT_TRUE(act("rename-window", text)) << text;
    EXPECT_EQ(view("#{window_name}"), renamedName(text)) << text;

    const std::string folder = srv.dir() / ("dir " + std::to_string(++key) + " " + text);
    ASSERT_TRUE(base::make_dirs(folder, 0755));
    // The number keeps the keys of the rounds apart, so that no round asks for the window of an
    // earlier one.
    const std::string windowKey = std::to_string(key) + text;
    // `sleep` keeps the window open, and sitting in its folder, while the checks below read it.
    auto w = t.windows().NamedWindow(ctx, pane, text, windowKey, folder, {"sleep", "60"});
    ASSERT_TRUE(w) << text << ": " << w.error().text();
    const std::string target = "=work:" + std::to_string(w->Window);
    EXPECT_EQ(srv.out({"display-message", "-p", "-t", target, "#{window_name}"}), text);
    EXPECT_EQ(srv.out({"display-message", "-p", "-t", target, "#{@qv-window-key}"}), windowKey);
    EXPECT_TRUE(eventually([&] {
      return srv.out({"display-message", "-p", "-t", target, "#{pane_current_path}"}) == folder;
    })) << text;
  }
}

TEST_F(TmuxActionTest, WithoutAViewTheSessionIsUsed) {
  ASSERT_TRUE(t.Run(ctx, "work", "new-window", "", "nov1ew"));
  EXPECT_EQ(srv.out({"display-message", "-p", "-t", "=work:", "#{session_windows}"}), "2");
  EXPECT_FALSE(t.HasSession(ctx, "work__nov1ew"));
}

TEST_F(TmuxActionTest, Panes) {
  ASSERT_TRUE(act("split-right"));
  EXPECT_EQ(view("#{window_panes}"), "2");
  // In a tmux layout "{" encloses panes side by side and "[" panes one above another, so these
  // characters show which way each split went.
  EXPECT_NE(view("#{window_layout}").find('{'), std::string::npos);
  ASSERT_TRUE(act("split-down"));
  EXPECT_EQ(view("#{window_panes}"), "3");
  EXPECT_NE(view("#{window_layout}").find('['), std::string::npos);
  EXPECT_EQ(view("#{pane_index}"), "2");
  // The third pane is the last, so the next one wraps round to the first.
  ASSERT_TRUE(act("next-pane"));
  EXPECT_EQ(view("#{pane_index}"), "0");
  ASSERT_TRUE(act("zoom"));
  EXPECT_EQ(view("#{window_zoomed_flag}"), "1");
  ASSERT_TRUE(act("zoom"));
  EXPECT_EQ(view("#{window_zoomed_flag}"), "0");
  ASSERT_TRUE(act("select-pane", "1"));
  EXPECT_EQ(view("#{pane_index}"), "1");
  ASSERT_TRUE(act("zoom-pane", "2"));
  EXPECT_EQ(view("#{pane_index}"), "2");
  EXPECT_EQ(view("#{window_zoomed_flag}"), "1");
  // Zooming in tmux is a toggle: sent again without looking, it would undo the zoom. For the same
  // reason `unzoom` below must leave a window alone that is not zoomed.
  ASSERT_TRUE(act("zoom-pane", "2"));
  EXPECT_EQ(view("#{window_zoomed_flag}"), "1") << "a zoomed window stays zoomed";
  ASSERT_TRUE(act("unzoom"));
  EXPECT_EQ(view("#{window_zoomed_flag}"), "0");
  ASSERT_TRUE(act("unzoom", "0"));
  EXPECT_EQ(view("#{window_zoomed_flag}"), "0") << "unzoom of an unzoomed window changes nothing";
  // The window has only panes 0 to 2; the selection is still reported as done.
  ASSERT_TRUE(act("select-pane", "9")) << "pane selection never fails";
  ASSERT_TRUE(act("close-pane"));
  EXPECT_EQ(view("#{window_panes}"), "2");
}

TEST_F(TmuxActionTest, Scrolling) {
  // `-l` sends the text as typed keys, newline included, so the shell runs it and fills the
  // history that scrolling needs.
  ASSERT_TRUE(srv.run({"send-keys", "-t", "=work:", "-l", "--", "seq 1 300\n"}).ok());
  ASSERT_TRUE(eventually([&] { return std::stoi(view("#{history_size}")) > 250; }));
  ASSERT_TRUE(act("scroll-down", "3"));
  EXPECT_EQ(view("#{pane_in_mode}"), "0") << "scrolling down never enters copy mode";
  ASSERT_TRUE(act("scroll-up", "5"));
  EXPECT_EQ(view("#{pane_in_mode}"), "1");
  EXPECT_EQ(view("#{scroll_position}"), "5");
  // A count of -4 becomes one line, so the position goes from 5 to 6.
  ASSERT_TRUE(act("scroll-up", "-4"));
  EXPECT_EQ(view("#{scroll_position}"), "6") << "counts below 2 scroll one line";
  ASSERT_TRUE(act("scroll-down", "2"));
  EXPECT_EQ(view("#{scroll_position}"), "4");
  // Ten lines are more than the four left, so the pane arrives at the bottom.
  ASSERT_TRUE(act("scroll-down", "10"));
  EXPECT_EQ(view("#{pane_in_mode}"), "0") << "reaching the bottom leaves copy mode";
  ASSERT_TRUE(act("scroll-up", "3"));
  EXPECT_EQ(view("#{pane_in_mode}"), "1");
  ASSERT_TRUE(act("scroll-end"));
  EXPECT_EQ(view("#{pane_in_mode}"), "0");
}

TEST_F(TmuxTest, PaneRowsIdsAndLocation) {
  std::string here = srv.dir() / "folder";
  ASSERT_TRUE(base::make_dirs(here, 0755));
  // The file's name is what matters: the pane's process is python, and only its arguments say
  // "pytest". The sleep keeps it running while the rows are read.
  ASSERT_TRUE(base::write_file(here + "/pytest.py", "import time\ntime.sleep(60)\n", 0644));
  ASSERT_TRUE(t.CreateSession(ctx, "work"));
  ASSERT_TRUE(srv.run({"resize-window", "-t", "=work:0", "-x", "120", "-y", "40"}).ok());
  ASSERT_TRUE(srv.run({"split-window", "-h", "-t", "=work:0", "-c", here}).ok());
  // The target is the window's active pane, which is the right one after the first split. So row 0
  // is the left pane, row 1 the upper right one in `here`, row 2 python below it, and rows 3 and 4
  // are the second window's.
  ASSERT_TRUE(
      srv.run({"split-window", "-v", "-t", "=work:0", "python3", here + "/pytest.py"}).ok());
  ASSERT_TRUE(srv.run({"new-window", "-t", "=work:", "-n", "z|w"}).ok());
  ASSERT_TRUE(srv.run({"split-window", "-t", "=work:1"}).ok());
  ASSERT_TRUE(srv.run({"resize-pane", "-Z", "-t", "=work:1.0"}).ok());

  std::vector<PaneRow> rows;
  ASSERT_TRUE(eventually([&] {
    auto r = t.ListPanes(ctx, "work");
    if (!r) return false;
    rows = *r;
    // The program may still be starting: wait until its arguments are readable.
    return rows.size() == 5 && rows[2].proc.starts_with("python") && rows[2].Command == "pytest";
  }));
  auto truth = lines(srv.run({"list-panes", "-s", "-t", "=work:", "-F",
                              "#{pane_id} #{pane_left} #{pane_top} #{pane_width} #{pane_height} "
                              "#{window_width} #{window_height}"})
                         .out);
  ASSERT_EQ(truth.size(), 5u);
  // Only the first window is compared with tmux's numbers. The second is zoomed, where tmux
  // reports the enlarged size and the driver the size in the unzoomed layout.
  for (size_t i = 0; i < 3; ++i) {
    const auto& r = rows[i];
    ASSERT_TRUE(r.Geometry) << r.ID;
    const auto& g = *r.Geometry;
    EXPECT_EQ(truth[i], r.ID + " " + std::to_string(g.left) + " " + std::to_string(g.top) + " " +
                            std::to_string(g.width) + " " + std::to_string(g.height) + " " +
                            std::to_string(g.windowWidth) + " " + std::to_string(g.windowHeight));
    EXPECT_EQ(r.Window, 0);
    EXPECT_EQ(r.Index, static_cast<int>(i));
    EXPECT_TRUE(r.WindowID.starts_with("@"));
  }
  // The python pane's program is found through its foreground arguments.
  EXPECT_EQ(rows[2].Command, "pytest");
  EXPECT_EQ(rows[2].Icon, "pytest");
  EXPECT_EQ(rows[0].Command, "") << "shells have no program";
  // The zoomed window: geometry from its unzoomed layout.
  EXPECT_TRUE(rows[3].Zoomed);
  EXPECT_EQ(rows[3].WindowName, "z|w");
  ASSERT_TRUE(rows[3].Geometry);
  // Zoomed, the pane is as high as its window; being lower shows that the size comes from the
  // layout with both panes.
  EXPECT_LT(rows[3].Geometry->height, rows[3].Geometry->windowHeight);
  // For a valid name with no session, both nothing and an empty list are accepted; an invalid name
  // must give nothing.
  EXPECT_FALSE(t.ListPanes(ctx, "nope").has_value() && !t.ListPanes(ctx, "nope")->empty());
  EXPECT_FALSE(t.ListPanes(ctx, "bad name").has_value());

  // Location, folder and key of a pane.
  auto loc = t.LocatePane(ctx, rows[4].ID);
  ASSERT_TRUE(loc);
  EXPECT_EQ(*loc, (PaneLocation{"work", 1, "z|w", 1, rows[4].ID}));
  EXPECT_FALSE(t.LocatePane(ctx, "%999").has_value());
  EXPECT_FALSE(t.LocatePane(ctx, "x").has_value());
  EXPECT_TRUE(eventually([&] { return t.PaneCwd(ctx, rows[1].ID) == here; }));
  EXPECT_EQ(t.PaneCwd(ctx, "work:" + rows[1].ID), here)
      << "a qualified id reaches tmux as the bare id";
  EXPECT_EQ(t.PaneKey(ctx, rows[1].ID), "");
  ASSERT_TRUE(srv.run({"set-option", "-p", "-t", rows[1].ID, "@qv-key", "k-1"}).ok());
  EXPECT_EQ(t.PaneKey(ctx, rows[1].ID), "k-1");
  EXPECT_EQ(t.PaneKey(ctx, "%999"), "");
  EXPECT_FALSE(t.PaneCwd(ctx, "bad").has_value());

  // Ids of every session, and the server's socket.
  auto all = t.PanesBySession(ctx);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->at("work").size(), 5u);
  EXPECT_EQ(all->at("work")[4], rows[4].ID);
  EXPECT_EQ(t.ServerSocket(ctx), srv.socket());
  EXPECT_EQ(t.program().OutsideSocket(ctx), srv.socket());
  // A driver that knows only the socket reported above has to reach the same server and its five
  // panes.
  auto bySocket = Tmux("tmux", "tmux", true).WithServer({"-S", t.ServerSocket(ctx)});
  EXPECT_EQ(bySocket->ListPanes(ctx, "work")->size(), 5u);
  EXPECT_TRUE(As<PaneLister>(t));
  EXPECT_TRUE(As<ServerSocketer>(t));
}

TEST_F(TmuxTest, LocateThroughAView) {
  ASSERT_TRUE(t.CreateSession(ctx, "main"));
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "main__ab12", "-t", "=main"}).ok());
  // The pane belongs to both "main" and its view, so tmux can name it under either; the answer has
  // to be the session and not the view.
  std::string pane = srv.out({"display-message", "-p", "-t", "=main:", "#{pane_id}"});
  auto loc = t.LocatePane(ctx, pane);
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->Session, "main");
}

// The psmux driver, served by a stand-in that runs tmux.
TEST_F(TmuxTest, PsmuxStandIn) {
  std::string fakes = base::testing::source_dir() + "/tests/fakes";
  base::testing::ScopedEnv path("PATH", fakes + ":" + std::string(std::getenv("PATH")));
  auto p = NewPsmux(srv.server());
  EXPECT_EQ(p->Command(), fakes + "/psmux");
  EXPECT_EQ(p->ID(), "psmux");
  EXPECT_FALSE(p->IndependentClientSize());
  ASSERT_TRUE(p->CreateSession(ctx, "work"));
  ASSERT_TRUE(srv.run({"split-window", "-t", "=work:"}).ok());
  auto s = p->ListSessions(ctx);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_TRUE(s[0].Pane.starts_with("work:%")) << s[0].Pane;
  auto rows = p->ListPanes(ctx, "work");
  ASSERT_TRUE(rows && rows->size() == 2);
  EXPECT_TRUE((*rows)[1].ID.starts_with("work:%"));
  auto w = p->ListWindows(ctx, "work", "a1b2");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_TRUE(w[0].Pane.starts_with("work:%"));
  // Qualified ids reach the multiplexer as "<session>:.%N", which it takes.
  std::string id = (*rows)[1].ID;
  // `srv` talks to tmux directly, which wants the bare "%N", so the session's part of the id is
  // taken off.
  ASSERT_TRUE(srv.run({"set-option", "-p", "-t", SplitPaneID(id).second, "@qv-key", "kk"}).ok());
  EXPECT_EQ(p->PaneKey(ctx, id), "kk");
  EXPECT_TRUE(p->PaneCwd(ctx, id).has_value());
  auto loc = p->LocatePane(ctx, id);
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->ID, id);
  EXPECT_EQ(loc->Pane, 1);
  // Without views the client's name is not used, and the terminal attaches to the session itself.
  EXPECT_EQ(p->AttachArgs("work", "a1b2").back(), "work");
  base::testing::ScopedEnv config("QUORVEL_ZELLIJ_CONFIG", srv.dir() / "zellij.kdl");
  auto res = Resolve(ctx, "psmux", "sh", {srv.server()});
  ASSERT_TRUE(res);
  EXPECT_EQ((*res)->ID(), "psmux");
  EXPECT_EQ(Version(ctx, **res), "") << "a psmux version comes only from a line naming psmux";
  ASSERT_TRUE(p->Run(ctx, "work", "new-window", "", ""));
  EXPECT_EQ(p->ListWindows(ctx, "work", "").size(), 2u);
  ASSERT_TRUE(p->KillSession(ctx, "work"));
  EXPECT_FALSE(p->HasSession(ctx, "work"));
}

TEST(MuxResolve, Choices) {
  base::testing::TempDir empty;
  base::testing::ScopedEnv config("QUORVEL_ZELLIJ_CONFIG", empty / "zellij.kdl");
  base::testing::ScopedEnv zellij("QUORVEL_ZELLIJ_BIN", empty / "zellij");
  {
    base::testing::ScopedEnv bin("QUORVEL_TMUX_BIN", std::nullopt);
    for (const char* choice : {"auto", "", "tmux"}) {
      auto m = Resolve(Background(), choice, "sh");
      ASSERT_TRUE(m) << choice;
      EXPECT_EQ((*m)->ID(), "tmux");
      EXPECT_TRUE((*m)->IndependentClientSize());
      EXPECT_EQ(Version(Background(), **m), "3.3a");
    }
    // Choices must match exactly, case included: "Zellij" is unknown, while "zellij" is known but
    // not installed here.
    auto unknown = Resolve(Background(), "Zellij", "sh");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "unknown multiplexer: Zellij");
    EXPECT_EQ(Resolve(Background(), "zellij", "sh").error().text(), "zellij is not installed");
    EXPECT_EQ(Resolve(Background(), "psmux", "sh").error().text(), "psmux is not installed");
    auto none = Resolve(Background(), "none", "sh");
    ASSERT_TRUE(none);
    EXPECT_EQ((*none)->ID(), "none");
  }
  {
    std::string z = empty / "zellij-here";
    // A script that does nothing is enough to be taken for zellij, so this choice does not rest on
    // what the program answers.
    ASSERT_TRUE(base::write_file(z, "#!/bin/sh\n", 0755));
    base::testing::ScopedEnv here("QUORVEL_ZELLIJ_BIN", z);
    auto m = Resolve(Background(), "zellij", "sh");
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)->ID(), "zellij");
    EXPECT_EQ((*Resolve(Background(), "auto", "sh"))->ID(), "tmux") << "tmux comes first";
  }
  {
    base::testing::ScopedEnv bin("QUORVEL_TMUX_BIN", empty / "no-tmux");
    // With PATH empty as well, psmux cannot be found, and the outer setting still points zellij at
    // a missing file. "auto" then falls back to "none", while asking for tmux by name is an error.
    base::testing::ScopedEnv path("PATH", empty.path());
    auto m = Resolve(Background(), "auto", "sh");
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)->ID(), "none");
    EXPECT_EQ(Resolve(Background(), "tmux", "sh").error().text(),
              "tmux is not installed, and psmux, which stands in for it, is not here either -- try "
              "--mux zellij");
  }
  {
    base::testing::ScopedEnv bin("QUORVEL_TMUX_BIN", "/usr/bin/tmux");
    auto t = NewTmux();
    EXPECT_EQ(t->Command(), "/usr/bin/tmux");
  }
  {
    // psmux is looked for on the PATH before the variable is read, so the PATH has to be empty for
    // the variable to count; for tmux the variable comes first. Neither path is checked when the
    // driver is made: "/opt/psmux" is handed back as given.
    base::testing::ScopedEnv path("PATH", empty.path());
    base::testing::ScopedEnv bin("QUORVEL_PSMUX_BIN", "/opt/psmux");
    EXPECT_EQ(NewPsmux()->Command(), "/opt/psmux");
  }
}

TEST(MuxNone, OneSession) {
  None n("/bin/sh");
  auto s = n.ListSessions(Background());
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].name, "default");
  EXPECT_EQ(s[0].windows, 1);
  // The window shows the shell as it was given, while `command` is only the last part of its path.
  EXPECT_EQ(s[0].currentWindow, "/bin/sh");
  EXPECT_EQ(s[0].icon, "generic-shell");
  EXPECT_EQ(s[0].command, "sh");
  n.SetSession("work");
  EXPECT_EQ(n.ListSessions(Background())[0].name, "work");
  // There is just the one terminal, so every name is answered as existing, whatever SetSession was
  // given.
  EXPECT_TRUE(n.HasSession(Background(), "anything"));
  EXPECT_TRUE(n.Actions().empty());
  EXPECT_TRUE(n.AttachArgs("work", "c").empty());
  EXPECT_TRUE(n.Available());
  EXPECT_FALSE(n.Persistent());
  EXPECT_FALSE(As<PaneLister>(n));
  EXPECT_EQ(Version(Background(), n), "");
}

TEST(MuxContext, DoneContextRunsNothing) {
  TmuxServer srv;
  Tmux t("tmux", "tmux", true, srv.server());
  // A limit below zero is over before the first command could start.
  Context done = Context::WithTimeout(std::chrono::milliseconds(-1));
  // CreateSession may fail, or succeed without a session being there; only both together would be
  // wrong. The session is asked for with a fresh context, because the finished one could make any
  // session look missing.
  EXPECT_FALSE(t.CreateSession(done, "work") && t.HasSession(Background(), "work"));
  EXPECT_FALSE(t.HasSession(Background(), "work"));
}

}  // namespace
}  // namespace qv::mux
