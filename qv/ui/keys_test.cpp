/*
 * Drives the dashboard's App with key names and command strings and checks the state they leave:
 * the view stack, mode, filter, cursor, input line and flash. Each test gets a fresh app whose
 * root is the sessions view over three sessions. Keys go in through onKey and commands through
 * runCommand. Background work runs on app.tasks and comes back as a function in app.box, so the
 * tests that use it join the tasks, take the event and call its function on the app before they
 * look at the result.
 */
#include <gtest/gtest.h>

#include "qv/ui/app.h"
#include "qv/ui/frame.h"
#include "qv/ui/views.h"

namespace qv::ui {
namespace {

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    app.shared = "main";
    // The tests count on these rows: G lands on row 2, web, and the filter AP leaves api-server
    // alone.
    app.snap.sessions = {{"api-server", 1, 0, 0, "", "", 0},
                         {"run", 1, 0, 0, "", "", 0},
                         {"web", 1, 0, 0, "", "", 0}};
    app.setRoot(makeSessionsView());
  }
  void type(const std::string& keys) {
    // Sends one key per byte, so it suits ASCII text only; é or a named key such as enter goes to
    // onKey whole.
    for (char c : keys) app.onKey(std::string(1, c));
  }
  App app;
};

TEST_F(Keys, QuitAndBack) {
  app.onKey("enter");
  ASSERT_EQ(app.stack.size(), 2u);
  // With two views on the stack q goes back one; only on the last one does it quit.
  app.onKey("q");
  EXPECT_EQ(app.stack.size(), 1u);
  EXPECT_FALSE(app.quit);
  app.onKey("esc");
  EXPECT_EQ(app.stack.size(), 1u);
  app.onKey("q");
  EXPECT_TRUE(app.quit);
}

TEST_F(Keys, FilterNarrowsAsTypedAndEscClearsIt) {
  // Puts the cursor on row 1 first, so the 0 checked below shows that typing a filter sends it
  // back to the top.
  app.onKey("j");
  app.onKey("/");
  EXPECT_EQ(app.mode, modeFilter);
  type("AP");
  EXPECT_EQ(app.top().filter, "AP");
  EXPECT_EQ(app.top().cursor, 0);
  auto rows = app.visibleRows(app.top());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "api-server");
  // Enter leaves the filter mode but keeps the filter; a later esc, in normal mode, clears it.
  app.onKey("enter");
  EXPECT_EQ(app.mode, modeNormal);
  EXPECT_EQ(app.top().filter, "AP");
  app.onKey("esc");
  EXPECT_EQ(app.top().filter, "");
  app.onKey("/");
  type("zz");
  // While the filter is still being typed, one esc is enough to drop it.
  app.onKey("esc");
  EXPECT_EQ(app.top().filter, "");
}

TEST_F(Keys, CursorHoldsAtTheEnds) {
  app.onKey("k");
  EXPECT_EQ(app.top().cursor, 0);
  app.onKey("G");
  EXPECT_EQ(app.top().cursor, 2);
  app.onKey("j");
  EXPECT_EQ(app.top().cursor, 2);
  EXPECT_EQ(app.top().sel, "web");
  app.onKey("g");
  EXPECT_EQ(app.top().cursor, 0);
  // With no rows the last row's index would be -1; the cursor must stay at 0.
  app.snap.sessions.clear();
  app.onKey("G");
  EXPECT_EQ(app.top().cursor, 0);
  app.onKey("enter");
  EXPECT_EQ(app.flash, "nothing here");
}

TEST_F(Keys, EditingKeys) {
  app.onKey(":");
  type("doc ls");
  // Only the last word goes, not the space before it.
  app.onKey("ctrl-w");
  EXPECT_EQ(app.input, "doc ");
  // é is two bytes in UTF-8, and one backspace must take both or half a character stays in the
  // input.
  app.onKey("\u00e9");
  app.onKey("backspace");
  EXPECT_EQ(app.input, "doc ");
  app.onKey("up");
  EXPECT_EQ(app.input, "doc ");
  app.onKey("ctrl-u");
  EXPECT_EQ(app.input, "");
  type("ses");
  app.onKey("tab");
  EXPECT_EQ(app.input, "session");
  app.onKey("esc");
  EXPECT_EQ(app.mode, modeNormal);
}

TEST_F(Keys, KillAfterAFilter) {
  app.onKey("/");
  type("web");
  app.onKey("enter");
  // Row 0 is web only in the filtered list; unfiltered it is api-server, so the question shows
  // which list the key acts on.
  app.onKey("ctrl-d");
  EXPECT_EQ(app.mode, modeConfirm);
  EXPECT_EQ(app.label, "Kill session web and everything running in it?");
}

TEST_F(Keys, ConfirmOnlyOnY) {
  for (const char* k : {"n", "esc", "enter", "y", "Y"}) {
    int ran = 0;
    app.confirm("sure?", [&] { ++ran; });
    // Cleared each round, so a "cancelled" left by the round before cannot pass for this one's.
    app.flash.clear();
    app.onKey(k);
    EXPECT_EQ(app.mode, modeNormal);
    bool yes = std::string(k) == "y" || std::string(k) == "Y";
    EXPECT_EQ(ran, yes ? 1 : 0) << k;
    EXPECT_EQ(app.flash, yes ? "" : "cancelled") << k;
  }
}

TEST_F(Keys, CommandsOpenViews) {
  // No session is named, so the scope falls back to app.shared, "main".
  app.runCommand("windows");
  ASSERT_EQ(app.stack.size(), 2u);
  EXPECT_EQ(app.stack[0].v->title(), "Sessions");
  EXPECT_EQ(app.top().v->scope(), "main");
  // The leading qv is dropped, ag is enough for agents, and the new view replaces the whole stack
  // instead of going on top.
  app.runCommand("qv ag");
  ASSERT_EQ(app.stack.size(), 1u);
  EXPECT_EQ(app.top().v->title(), "Agents");
  app.runCommand("panes work");
  EXPECT_EQ(app.top().v->title(), "Panes");
  EXPECT_EQ(app.top().v->scope(), "work");
  // Neither of these opens anything: the panes view stays on top.
  app.runCommand("ui");
  app.runCommand("qv");
  EXPECT_EQ(app.top().v->title(), "Panes");
  app.onKey("8");
  EXPECT_EQ(app.top().v->title(), "CI");
  app.runCommand("q!");
  EXPECT_TRUE(app.quit);
}

TEST_F(Keys, HelpAndPagers) {
  app.onKey("?");
  ASSERT_TRUE(app.top().pg);
  EXPECT_EQ(app.top().pg->title, "Help");
  auto& lines = app.top().pg->lines;
  EXPECT_EQ(lines[5], "  0    :nodes");
  EXPECT_EQ(lines.back(), "  Ctrl-b d or ~. (at the start of a line) from another machine's.");
  // A pager takes no filter, so the mode stays normal.
  app.onKey("/");
  EXPECT_EQ(app.mode, modeNormal);
  app.onKey("?");
  EXPECT_EQ(app.stack.size(), 3u);
  // A pager shorter than the box follows after any key.
  app.top().pg->follow = false;
  app.onKey("x");
  EXPECT_FALSE(app.top().pg->follow);  // the help is longer than a 24-row box
  auto p = std::make_shared<Pager>();
  p->lines = {"a", "b"};
  app.pushPager(p);
  app.onKey("k");
  EXPECT_TRUE(p->follow);
  EXPECT_EQ(p->top, 0);
}

TEST_F(Keys, RunQuietShowsTheLastLine) {
  std::vector<std::vector<std::string>> ran;
  app.runQv = [&](const std::vector<std::string>& w) {
    ran.push_back(w);
    return QvRun{"working…\nerror: no such worker\n", "exit status 1"};
  };
  app.runQuiet("stopped %1", {"worker", "stop", "%1", "--yes"});
  EXPECT_EQ(app.flash, "qv worker stop %1 --yes …");
  // Joined first, so the event is already in the box and the wait below can have a deadline of
  // now.
  app.tasks.joinAll();
  auto e = app.box.wait(std::chrono::steady_clock::now());
  ASSERT_EQ(e.kind, Mailbox::Event::later);
  e.fn(app);
  // The last line of the output wins over both the exit status and the success text, and its
  // closing newline does not count as a line.
  EXPECT_EQ(app.flash, "error: no such worker");
  EXPECT_TRUE(app.bad);
  ASSERT_EQ(ran.size(), 1u);
}

// A following pager reloads once at a time, however often it is asked.
TEST_F(Keys, OneReloadInFlightAPager) {
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  auto p = std::make_shared<Pager>();
  p->follow = true;
  p->reload = [&]() -> base::Result<Lines> {
    ++runs;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Lines{"x"};
  };
  app.pushPager(p);
  for (int i = 0; i < 5; ++i) app.reloadPager(p);
  // Must come before joinAll, which would otherwise wait forever on the looping reload.
  release = true;
  app.tasks.joinAll();
  EXPECT_EQ(runs, 1);
  auto e = app.box.wait(std::chrono::steady_clock::now());
  ASSERT_EQ(e.kind, Mailbox::Event::later);
  e.fn(app);
  EXPECT_FALSE(p->reloading);
  EXPECT_EQ(p->lines, Lines{"x"});
}

}  // namespace
}  // namespace qv::ui
