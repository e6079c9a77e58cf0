/*
 * Checks the saved pane record at three levels: encoding and decoding alone, the rules that accept
 * and merge a saved pane, and whole watchers that stop and start again. The watcher tests share
 * one pattern: a Fixture holds the clock, the fake tmux and the state file's path, and a Watcher
 * built from its options finds what an earlier Watcher or the test itself wrote there. Time moves
 * only when a test moves the clock, and a pane's saved entry is settled by the first listing or by
 * an earlier hook event. Most saved panes start from working() and change the few fields under
 * test.
 */
#include "qv/watch/persist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "base/fs.h"
#include "base/runes.h"
#include "base/testing/testing.h"
#include "qv/cmdicon/cmdicon.h"
#include "qv/watch/conversations.h"
#include "qv/watch/pane_state.h"

namespace qv::watch {
namespace {

using hookclient::Event;
using namespace std::chrono_literals;

// Serves as a key only: it is hashed into the file name and compared with the file's socket, while
// Listing answers in tmux's place.
constexpr const char* kSocket = "/tmp/tmux-1000/default";
constexpr int64_t kMinute = 60'000;

// Builds one line of the fake list-panes output, its ten fields in a fixed order. The id needs its
// leading sign, since the rest of it is used as a field too: "%1" also gives "1".
std::string row(const std::string& id, const std::string& command, const std::string& tty = "") {
  std::string s;
  for (const std::string& f :
       {id, std::string("main"), std::string(), std::string("0"), id.substr(1), command,
        std::string("w"), tty, std::string(), std::string("title")}) {
    // The separator is skipped only while the line is still empty, which works because the id
    // comes first and is not empty. Empty fields further on still get theirs, so the field count
    // stays at ten.
    if (!s.empty()) s += kFieldSep;
    s += f;
  }
  return s;
}

// A server whose listing is whatever the test last set; every other
// command fails (captures find nothing).
class Listing : public Tmux {
 public:
  base::Result<std::string> Run(const mux::Context&,
                                const std::vector<std::string>& args) override {
    // Run, set and show take the same lock, and the returned text is copied before it is released,
    // so a test can change the listing between or during calls.
    std::lock_guard l(mu);
    if (!args.empty() && args[0] == "list-panes") return text;
    // An empty screen falls through to the failure below, whereas an empty listing above is a
    // success that names no panes.
    if (!args.empty() && args[0] == "capture-pane" && !screen.empty()) return screen;
    return base::fail("no tmux");
  }
  void set(std::string t) {
    std::lock_guard l(mu);
    text = std::move(t);
  }
  // What every pane's screen shows from now on (empty: captures fail).
  void show(std::string s) {
    std::lock_guard l(mu);
    screen = std::move(s);
  }
  std::mutex mu;
  std::string text, screen;
};

// One fixture can serve several watchers in turn, which is how a restart is played: file, clock
// and tmux stay while the Watcher is new. The options hold lambdas that point back at the fixture,
// so it has to outlive its watchers and is declared before them.
struct Fixture {
  base::testing::TempDir home;
  std::shared_ptr<Listing> tmux = std::make_shared<Listing>();
  std::atomic<int64_t> clock{1'700'000'000'000};
  // Left unset by the watcher tests, so keepRestore's start time rule does not decide there;
  // KeepRestore.Cases covers it directly.
  std::optional<TimePoint> procStart;
  // Built from home, so it has to stay declared after it: members are initialized in the order of
  // declaration.
  std::string path = StatePath(home.path(), kSocket);

  Options options() {
    Options o;
    o.tmux = tmux;
    o.Socket = kSocket;
    o.StatePath = path;
    o.ClaudeDir = home / "claude";
    o.UserHome = home.path();
    o.Now = [this] { return TimePoint(std::chrono::milliseconds(clock.load())); };
    o.ProcStart = [this](const std::string&) { return procStart; };
    // No processes and no arguments are reported, which keeps the results independent of what runs
    // on the test machine.
    o.Procs = [](const std::string&) { return std::vector<Proc>(); };
    o.Args = [](const std::string&) { return std::vector<std::string>(); };
    return o;
  }
  void writeFile(const std::string& text) {
    // The stream does not create directories, so this has to come first. A failed assertion here
    // leaves only this helper; the calling test goes on.
    ASSERT_TRUE(base::make_dirs(base::dirname(path), 0700));
    std::ofstream(path) << text;
  }
  std::optional<SavedFile> readBack() {
    // A missing file and one that does not decode both come back as nothing, so callers assert on
    // the result before they use it.
    auto bytes = base::read_file(path);
    if (!bytes) return std::nullopt;
    return decodeStateFile(*bytes);
  }
};

// The result is a copy of the pane as it was at this call; fetch it again after each hook or poll.
// An id that is not listed gives a default Pane.
Pane paneOf(Watcher& w, const std::string& id) {
  for (auto& p : w.Panes())
    if (p.id == id) return p;
  return {};
}

// The kind is claude unless the caller changes it afterwards, as the test over several agents
// does.
Event ev(std::string pane, std::string name, ojson data, int64_t at) {
  Event e;
  e.Kind = "claude";
  e.Pane = std::move(pane);
  e.Event = std::move(name);
  e.At = at;
  e.Data = std::move(data);
  return e;
}

// A Claude pane mid-turn with one running subagent.
SavedPane working(int64_t savedAt) {
  // All times hang on savedAt: state and turn began 5 s before it, the subagent started 4 s before
  // it and was last seen 10 s before it. The tty stays empty, so keepRestore's terminal rule
  // passes until a test sets one.
  SavedPane p;
  p.id = "%1";
  p.command = "claude";
  p.agent = "claude";
  p.fromHook = true;
  p.resumeId = "conv-1";
  p.state = "working";
  p.since = savedAt - 5000;
  p.source = "hook";
  p.turnStart = savedAt - 5000;
  p.done = 2;
  p.items = {{"sub-1", "general-purpose", "look around", "running", savedAt - 4000, std::nullopt}};
  // Must use the id of the item above, whose state is "running": applyRestore drops a run that has
  // no such item.
  p.running["sub-1"] = {savedAt - 10'000, false, true};
  return p;
}

// Loads the icon table once for the tests that build a Watcher; tests of the plain functions use
// TEST and do without it.
class PersistEnv : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(cmdicon::Load()); }
};

TEST(StatePath, OneFilePerServer) {
  const std::string a = StatePath("/h", "/tmp/tmux-1000/default");
  EXPECT_EQ(a, StatePath("/h", "/tmp/tmux-1000/default"));
  EXPECT_NE(a, StatePath("/h", "/tmp/tmux-1000/other"));
  EXPECT_TRUE(a.starts_with("/h/watch/panes-")) << a;
  // Six characters of "panes-", twelve hex digits and five of ".json" make 23, whatever the
  // socket's length.
  EXPECT_EQ(base::basename(a).size(), std::string("panes-").size() + 12 + 5);
  EXPECT_TRUE(a.ends_with(".json"));
  EXPECT_EQ(StatePath("/h", ""), "") << "no socket, no file (psmux, zellij, none)";
}

TEST(StateFile, RoundTripsAndOmitsEmptyKeys) {
  SavedPane p = working(1000);
  p.lastTurnMs = 42;
  p.lostIds = {"a", "b"};
  p.spawns = {{"tu", "", "d", "", 900}};
  p.teammates = {{"scout", "idle"}};
  std::string text = encodeStateFile(kSocket, 1000, {p});
  // The key order is part of the check: version, socket and time come before the panes.
  EXPECT_TRUE(text.starts_with(R"({"v":1,"socket":"/tmp/tmux-1000/default","savedAt":1000,)"))
      << text;
  auto f = decodeStateFile(text);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->panes.size(), 1u);
  // Compares whole records through the defaulted operator==, so a field that is written but not
  // read back fails here once the test sets it.
  EXPECT_EQ(f->panes[0], p);

  SavedPane bare;
  bare.id = "%2";
  bare.agent = "codex";
  bare.state = "idle";
  // Pins which defaults are still written: since, done and lost appear as 0, while turnStart,
  // turnLost, the empty strings and the empty lists are left out.
  EXPECT_EQ(encodePanes({bare}), R"([{"id":"%2","agent":"codex","state":"idle","since":0,)"
                                 R"("done":0,"lost":0}])");
}

// The question the hooks told of goes into the file and comes back; one
// past the hooks' bounds is not kept, the pane is.
TEST(StateFile, KeepsTheQuestionTheHooksToldOfWithinBounds) {
  SavedPane p = working(1000);
  p.state = "waiting";
  p.permTool = "Bash";
  p.permSummary = "rm -rf build";
  p.permAt = 900;
  p.ask = SavedAsk{{{"Pick", "Which one?", {{"a", "first"}, {"b", ""}}, false}}, 800};
  auto f = decodeStateFile(encodeStateFile(kSocket, 1000, {p}));
  ASSERT_TRUE(f);
  ASSERT_EQ(f->panes.size(), 1u);
  EXPECT_EQ(f->panes[0], p);

  // Each case spoils one thing in a valid pane and says which of the two halves survives. The
  // permission request and the ask call are judged apart, so one being dropped must not take the
  // other along.
  struct Case {
    const char* name;
    std::function<void(SavedPane&)> spoil;
    bool permKept, askKept;
  } cases[] = {
      {"a summary longer than the hook verb cuts it",
       [](SavedPane& s) { s.permSummary = std::string(kPermSummaryLimit + 1, 'x'); }, false, true},
      {"a tool name longer than the hook verb cuts it",
       [](SavedPane& s) { s.permTool = std::string(kPermToolLimit + 1, 'x'); }, false, true},
      {"a time before 1970", [](SavedPane& s) { s.permAt = -5; }, false, true},
      {"nine questions",
       [](SavedPane& s) {
         // Copied first, because assign may not be given a reference to an element of the vector
         // it overwrites.
         const AskQuestion q = s.ask->questions[0];
         s.ask->questions.assign(9, q);
       },
       true, false},
      {"a question without options", [](SavedPane& s) { s.ask->questions[0].options.clear(); },
       true, false},
      {"an ask call without a time", [](SavedPane& s) { s.ask->at = 0; }, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SavedPane spoilt = p;
    c.spoil(spoilt);
    // Encoding does not check these bounds, so the spoilt values do reach the text and it is
    // decoding that drops them.
    auto back = decodeStateFile(encodeStateFile(kSocket, 1000, {spoilt}));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->panes.size(), 1u);
    const SavedPane& r = back->panes[0];
    EXPECT_EQ(r.state, "waiting");
    EXPECT_EQ(!r.permTool.empty() && r.permAt > 0, c.permKept) << r.permTool;
    EXPECT_EQ(r.ask.has_value(), c.askKept);
  }
  // A long question's texts are cut as the hook's reading cuts them.
  SavedPane longer = p;
  // 600 characters go in and 500 come back: a text that is too long is cut, unlike too many
  // questions, which drop the ask call. The count is in runes, not bytes.
  longer.ask->questions[0].question = std::string(600, 'q');
  auto back = decodeStateFile(encodeStateFile(kSocket, 1000, {longer}));
  ASSERT_TRUE(back && back->panes.size() == 1 && back->panes[0].ask);
  EXPECT_EQ(base::runes::count(back->panes[0].ask->questions[0].question), 500u);
}

TEST(StateFile, ForeignOrTornTextIsRefused) {
  // Covers text that is no object, a time and a pane list of the wrong type, and a file cut off
  // after 60 bytes, in the middle of its object.
  for (const std::string& text :
       {std::string("[1,2]"), std::string(R"({"v":1,"socket":"x","savedAt":"soon","panes":[]})"),
        std::string(R"({"v":1,"socket":"x","savedAt":5,"panes":{}})"),
        encodeStateFile(kSocket, 5, {working(5)}).substr(0, 60), std::string()})
    EXPECT_FALSE(decodeStateFile(text)) << text;
  // A pane with a field of another type is left out, the others are kept.
  auto f = decodeStateFile(
      R"({"v":1,"socket":"x","savedAt":5,"panes":[{"id":"%1","done":"x"},{"id":"%2"}]})");
  ASSERT_TRUE(f);
  // The second pane has nothing but an id: absent keys are fine even in a strict read, a wrong
  // type is not.
  ASSERT_EQ(f->panes.size(), 1u);
  EXPECT_EQ(f->panes[0].id, "%2");
}

// Hand-written files, each with what a watcher that starts now restores.
TEST_F(PersistEnv, WhichFilesRestore) {
  // The ages sit just inside and just outside restorable's window: 29 and 31 minutes around the
  // limit of 30, and 30 and 61 seconds ahead around the limit of 60.
  struct Case {
    const char* name;
    int64_t age;  // ms before now
    std::string socket;
    int version;
    size_t padding;  // bytes of filler to make the file larger
    bool restores;
  } cases[] = {
      {"29 minutes old", 29 * kMinute, kSocket, 1, 0, true},
      {"31 minutes old", 31 * kMinute, kSocket, 1, 0, false},
      {"half a minute ahead", -kMinute / 2, kSocket, 1, 0, true},
      {"a minute and a second ahead", -kMinute - 1000, kSocket, 1, 0, false},
      {"another socket", kMinute, "/tmp/tmux-1000/other", 1, 0, false},
      {"version 2", kMinute, kSocket, 2, 0, false},
      {"over 4 MiB", kMinute, kSocket, 1, 4 * 1024 * 1024, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    const int64_t savedAt = fx.clock - c.age;
    SavedPane p = working(savedAt);
    // The filler goes into a description, so the file stays valid JSON and its size alone is what
    // refuses it.
    if (c.padding) p.items[0].description = std::string(c.padding, 'x');
    // The file always lands at the path for kSocket, whatever socket it names, so the foreign one
    // is refused by its content and not by its name.
    std::string text = encodeStateFile(c.socket, savedAt, {p});
    // encodeStateFile writes version 1 only, so another version is patched into the text. The
    // first match is the file's own key, which stands at the very start.
    if (c.version != 1) text.replace(text.find("\"v\":1"), 5, "\"v\":" + std::to_string(c.version));
    fx.writeFile(text);
    fx.tmux->set(row("%1", "claude"));
    Watcher w(fx.options());
    w.loop().poll(mux::Background());
    Pane v = paneOf(w, "%1");
    if (c.restores) {
      // The expected values come from working(): a turn begun 5 s before the save, one running
      // subagent, two done, and conversation "conv-1".
      EXPECT_EQ(v.state, "working");
      ASSERT_TRUE(v.turn);
      EXPECT_EQ(v.turn->startedAt, savedAt - 5000);
      EXPECT_EQ(v.subagents.running, 1);
      EXPECT_EQ(v.subagents.done, 2);
      ASSERT_EQ(v.subagents.items.size(), 1u);
      EXPECT_EQ(w.conversations().Transcript("%1").first.SessionID, "conv-1");
    } else {
      EXPECT_EQ(v.state, "idle") << "known from its command alone";
      EXPECT_FALSE(v.turn);
      EXPECT_EQ(v.subagents.running, 0);
    }
  }
}

TEST(KeepRestore, Cases) {
  const int64_t savedAt = 1'000'000;
  SavedPane s = working(savedAt);
  // Both sides need a terminal for the comparison to count, so the saved one is set here and the
  // cases vary the live one.
  s.tty = "/dev/pts/3";
  auto at = [](int64_t ms) {
    return std::optional<TimePoint>(TimePoint(std::chrono::milliseconds(ms)));
  };
  // The saved time is 1,000,000: a start at 1,002,000 is the last one kept. Unknown values count
  // as no objection.
  struct Case {
    const char* name;
    std::string command, tty;
    std::optional<TimePoint> start;
    bool keep;
  } cases[] = {
      {"same program, started before the save", "claude", "/dev/pts/3", at(savedAt - 60'000), true},
      {"started within 2 s after", "claude", "/dev/pts/3", at(savedAt + 2000), true},
      {"started 3 s after the save", "claude", "/dev/pts/3", at(savedAt + 3000), false},
      {"start unknown", "claude", "/dev/pts/3", std::nullopt, true},
      {"back at its shell", "bash", "/dev/pts/3", std::nullopt, false},
      {"another terminal", "claude", "/dev/pts/9", std::nullopt, false},
      {"terminal unknown now", "claude", "", std::nullopt, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(keepRestore(s, c.start, c.command, c.tty, savedAt), c.keep) << c.name;
}

TEST(ApplyRestore, StatesTurnsAndSubagents) {
  const int64_t savedAt = 1'000'000;
  {
    SCOPED_TRACE("a waiting pane with a turn comes back waiting, its subagent's silence kept");
    // A fresh record has an unknown state, which is what lets applyRestore reach the saved state
    // and turn at all.
    PaneRecord p;
    SavedPane s = working(savedAt);
    s.state = "waiting";
    applyRestore(p, s, 60'000);
    EXPECT_EQ(p.m.state, State::waiting);
    EXPECT_EQ(p.m.source, Source::hook);
    ASSERT_TRUE(p.m.turnStart);
    EXPECT_EQ(unixMs(*p.m.turnStart), savedAt - 5000);
    EXPECT_EQ(p.m.since, savedAt - 5000);
    ASSERT_EQ(p.m.subagents.running.count("sub-1"), 1u);
    // 1,000,000 - 10,000 + 60,000 gives 1,050,000: ten seconds of silence before the save remain
    // ten seconds after a gap of one minute.
    EXPECT_EQ(p.m.subagents.running["sub-1"].seen, savedAt - 10'000 + 60'000);
    EXPECT_EQ(p.resumeID, "conv-1");
    EXPECT_TRUE(p.m.agentFromHook);
  }
  {
    SCOPED_TRACE("a question asked outside a turn still waits, with what the hooks told of it");
    PaneRecord p;
    SavedPane s = working(savedAt);
    s.state = "waiting";
    // Waiting is accepted without a turn, so the state comes back and turnStart stays unset. The
    // working case further down has the same 0 and is refused.
    s.turnStart = 0;
    s.permTool = "Bash";
    s.permSummary = "make test";
    s.permAt = savedAt - 1000;
    s.ask = SavedAsk{{{"", "Which one?", {{"a", ""}, {"b", ""}}, false}}, savedAt - 2000};
    applyRestore(p, s, 0);
    EXPECT_EQ(p.m.state, State::waiting);
    EXPECT_EQ(p.m.since, savedAt - 5000);
    EXPECT_FALSE(p.m.turnStart);
    EXPECT_EQ(p.m.permTool, "Bash");
    EXPECT_EQ(p.m.permSummary, "make test");
    ASSERT_TRUE(p.m.permAt);
    EXPECT_EQ(unixMs(*p.m.permAt), savedAt - 1000);
    ASSERT_TRUE(p.ask);
    EXPECT_EQ(p.ask->questions, s.ask->questions);
    EXPECT_EQ(unixMs(p.ask->at), savedAt - 2000);
  }
  {
    SCOPED_TRACE("the live pane's own permission request wins");
    PaneRecord p;
    p.m.permTool = "Edit";
    // The time is what marks a live request. With it set, none of the three saved fields is taken,
    // so tool and summary are not mixed from two requests.
    p.m.permAt = TimePoint(std::chrono::milliseconds(savedAt + 10));
    SavedPane s = working(savedAt);
    s.permTool = "Bash";
    s.permAt = savedAt - 1000;
    applyRestore(p, s, 0);
    EXPECT_EQ(p.m.permTool, "Edit");
    EXPECT_EQ(unixMs(*p.m.permAt), savedAt + 10);
  }
  {
    SCOPED_TRACE("a working pane without a turn start leaves the state alone");
    PaneRecord p;
    SavedPane s = working(savedAt);
    s.turnStart = 0;
    applyRestore(p, s, 0);
    EXPECT_EQ(p.m.state, State::unknown);
    EXPECT_FALSE(p.m.turnStart);
  }
  {
    SCOPED_TRACE("what the live pane knows wins");
    PaneRecord p;
    p.resumeID = "conv-live";
    // A known live state ends applyRestore early, so the saved "done" is not looked at.
    p.m.state = State::idle;
    // Gives the live pane both an item and a run for "sub-1". The saved ones with that id are then
    // skipped, which is why the type stays "explore".
    p.m.subagents.started("sub-1", "explore", savedAt + 100);
    SavedPane s = working(savedAt);
    s.state = "done";
    applyRestore(p, s, 0);
    EXPECT_EQ(p.resumeID, "conv-live");
    EXPECT_EQ(p.m.state, State::idle);
    EXPECT_EQ(p.m.subagents.running.size(), 1u) << "not counted twice";
    EXPECT_EQ(p.m.subagents.items.at("sub-1").type, "explore");
  }
  {
    SCOPED_TRACE("a finished state comes back with its time and source");
    PaneRecord p;
    SavedPane s = working(savedAt);
    s.state = "done";
    // Differs from the "hook" that working() sets, to show that the saved name is turned back into
    // its own Source.
    s.source = "screen";
    s.lastTurnMs = 1234;
    applyRestore(p, s, 0);
    EXPECT_EQ(p.m.state, State::done);
    EXPECT_EQ(p.m.source, Source::screen);
    EXPECT_EQ(p.m.lastTurnMs, 1234);
  }
}

TEST_F(PersistEnv, FlushWritesPrivatelyAndStampsEveryShutdown) {
  Fixture fx;
  Watcher w(fx.options());
  // The hook alone makes the pane known; no listing has been read yet.
  w.Hook(ev("%1", "UserPromptSubmit", ojson{{"session_id", "conv-9"}}, fx.clock));
  w.Flush();
  struct stat st {};
  ASSERT_EQ(::stat(fx.path.c_str(), &st), 0);
  // The file holds prompts and command summaries, so the owner alone may read it, and the
  // directory below is closed to others as well.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(base::dirname(fx.path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto f = fx.readBack();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->socket, kSocket);
  EXPECT_EQ(f->savedAt, fx.clock.load());
  ASSERT_EQ(f->panes.size(), 1u);
  EXPECT_EQ(f->panes[0].resumeId, "conv-9");
  EXPECT_EQ(f->panes[0].state, "working");

  // Forty quiet minutes later the share stops: the file is stamped anew, so
  // a restart a second later still restores the pane.
  fx.clock += 40 * kMinute;
  // Nothing about the pane has changed, yet the file has to be written again: with the old stamp
  // it would be past the 30 minutes at the next start.
  w.Flush();
  f = fx.readBack();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->savedAt, fx.clock.load());
  fx.clock += 1000;
  fx.tmux->set(row("%1", "claude"));
  Watcher again(fx.options());
  again.loop().poll(mux::Background());
  EXPECT_EQ(paneOf(again, "%1").state, "working");
}

// An agent that asks, known only from its hooks, still asks after the share
// restarts: the pane waits, its quiet screen does not end the turn, and the
// permission prompt its screen then shows carries the tool the hook named.
// Only the agent's next event, or a busy screen, moves it on.
TEST_F(PersistEnv, AHookOnlyQuestionSurvivesARestartForEveryAgent) {
  // One row per agent and way of asking. The event names differ between agents, so each row brings
  // its own; "Stop" ends the turn unless the row says otherwise.
  struct Case {
    const char* agent;
    const char* work;  // the event that opens a turn
    const char* ask;   // the event that asks
    ojson data;
    const char* end = "Stop";  // the event that ends the turn
  };
  const ojson permission = {{"tool_name", "Bash"}, {"tool_summary", "make test"}};
  const ojson notice = {{"notification_type", "permission_prompt"}, {"message", "needs you"}};
  const Case cases[] = {
      {"claude", "UserPromptSubmit", "PermissionRequest", permission},
      {"claude", "UserPromptSubmit", "Notification", notice},
      {"codex", "UserPromptSubmit", "PermissionRequest", permission},
      {"gemini", "BeforeAgent", "Notification", notice, "AfterAgent"},
      {"opencode", "UserPromptSubmit", "PermissionRequest", permission},
      {"pi", "UserPromptSubmit", "PermissionRequest", permission},
      {"kimi", "UserPromptSubmit", "PermissionRequest", permission},
      {"qwen", "UserPromptSubmit", "PermissionRequest", permission},
      {"qwen", "UserPromptSubmit", "Notification", notice},
  };
  const std::string quiet = "  Waiting for your answer\n\n> \n";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.agent) + " " + c.ask);
    Fixture fx;
    fx.tmux->set(row("%1", c.agent, "/dev/pts/4"));
    auto hook = [&](Watcher& w, const char* event, ojson data) {
      // The event takes the clock's time at the moment of the call, so the clock has to be moved
      // before the hook is sent.
      Event e = ev("%1", event, std::move(data), fx.clock);
      e.Kind = c.agent;
      w.Hook(e);
    };
    // The turn opens at this time and the question comes 1 s later; after the restart the two must
    // still be told apart as startedAt and since.
    const int64_t asked = fx.clock;
    {
      // Up to here no screen is set and captures fail, so the waiting state can only have come
      // from the hook. This watcher is gone before the next one starts.
      Watcher w(fx.options());
      w.loop().poll(mux::Background());
      hook(w, c.work, ojson::object());
      fx.clock += 1000;
      hook(w, c.ask, c.data);
      ASSERT_EQ(paneOf(w, "%1").state, "waiting");
      w.Flush();
    }
    fx.clock += 2000;
    fx.tmux->show(quiet);
    Watcher again(fx.options());
    again.loop().poll(mux::Background());  // reads the screen once, at once
    Pane v = paneOf(again, "%1");
    EXPECT_EQ(v.state, "waiting") << v.source;
    // The source must still be the hook: had the quiet screen been taken as news, it would have
    // changed here.
    EXPECT_EQ(v.source, "hook");
    EXPECT_EQ(v.since, asked + 1000);
    ASSERT_TRUE(v.turn);
    EXPECT_EQ(v.turn->startedAt, asked);
    // Well past the quiet time that ends a working turn, the quiet screen
    // has not ended this one.
    fx.clock += 20'000;
    again.screens().captureNow("%1");
    EXPECT_EQ(paneOf(again, "%1").state, "waiting");

    if (std::string(c.ask) == "PermissionRequest") {
      // The prompt the screen shows now is the one the hook asked for.
      fx.tmux->show(base::read_file(base::testing::source_dir() +
                                    "/qv/watch/testdata/claude_permission_box.screen")
                        .value());
      again.screens().captureNow("%1");
      // The captured box is Claude's, so the prompt's content is checked for that agent alone. Its
      // tool and detail must be those the hook gave before the restart.
      if (std::string(c.agent) == "claude") {
        ojson prompt = paneOf(again, "%1").prompt;
        ASSERT_TRUE(prompt.is_object()) << prompt;
        EXPECT_EQ(prompt.value("tool", ""), "Bash") << prompt;
        EXPECT_NE(prompt.value("detail", "").find("make test"), std::string::npos) << prompt;
      }
    }
    // The agent's next event moves it on.
    hook(again, c.end, ojson::object());
    EXPECT_EQ(paneOf(again, "%1").state, "done");
  }
}

// A restored question no longer on the screen was answered while the share
// was away: the agent works on.
TEST_F(PersistEnv, AScreenQuestionGoneAfterARestartIsAnswered) {
  Fixture fx;
  SavedPane s = working(fx.clock - 1000);
  s.state = "waiting";
  // This is what sets the pane apart from the test above: a question known from the screen can be
  // ended by the screen, one known from a hook cannot.
  s.source = "screen";
  s.tty = "/dev/pts/4";
  // Without subagents the outcome depends on the question and the screen alone.
  s.items.clear();
  s.running.clear();
  s.prompt = SavedPrompt{"0123456789abcdef01234567", "fp", fx.clock - 3000};
  fx.writeFile(encodeStateFile(kSocket, fx.clock - 1000, {s}));
  fx.tmux->set(row("%1", "claude", "/dev/pts/4"));
  fx.tmux->show("● Done with the tests.\n\n> \n");
  Watcher w(fx.options());
  w.loop().poll(mux::Background());
  Pane v = paneOf(w, "%1");
  // The turn was restored with the question, so once the question is gone the pane goes back to
  // working, not to idle.
  EXPECT_EQ(v.state, "working") << v.source;
  EXPECT_EQ(v.source, "screen");
}

TEST_F(PersistEnv, AtMost256PanesAreWritten) {
  Fixture fx;
  Watcher w(fx.options());
  for (int i = 0; i < 300; ++i)
    w.Hook(ev("%" + std::to_string(i), "SessionStart", ojson::object(), fx.clock));
  w.Flush();
  auto f = fx.readBack();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->panes.size(), 256u);
  // The order is that of strings, not numbers: "%10" comes before "%2".
  EXPECT_TRUE(std::is_sorted(f->panes.begin(), f->panes.end(),
                             [](const auto& a, const auto& b) { return a.id < b.id; }));
}

TEST_F(PersistEnv, EntriesNotTakenByTheFirstListingAreDropped) {
  Fixture fx;
  SavedPane shell = working(fx.clock - 1000);
  SavedPane gone = working(fx.clock - 1000);
  // This pane never appears in a listing, while the other one does but shows a shell. The first
  // listing has to drop both entries, each for its own reason.
  gone.id = "%7";
  fx.writeFile(encodeStateFile(kSocket, fx.clock - 1000, {shell, gone}));
  Watcher w(fx.options());
  // Flushed before any listing: a share that stops this early must not lose entries it has not yet
  // been able to match.
  w.Flush();
  auto f = fx.readBack();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->panes.size(), 2u) << "entries not yet taken are written back unchanged";

  fx.tmux->set(row("%1", "bash"));
  w.loop().poll(mux::Background());
  Pane v = paneOf(w, "%1");
  EXPECT_EQ(v.state, "unknown") << "a pane back at its shell is not restored";
  EXPECT_EQ(v.agent, "");
  w.Flush();
  f = fx.readBack();
  ASSERT_TRUE(f);
  // The shell pane is listed but has nothing worth keeping, so not even an empty record is written
  // for it.
  EXPECT_TRUE(f->panes.empty());
}

TEST_F(PersistEnv, AClaudeHookSettlesItsPanesEntryByConversation) {
  // The saved pane belongs to "conv-1". The same session id in the hook takes the entry, another
  // one throws it away.
  for (const auto& [conv, restores] : {std::pair{"conv-1", true}, std::pair{"conv-2", false}}) {
    SCOPED_TRACE(conv);
    Fixture fx;
    fx.writeFile(encodeStateFile(kSocket, fx.clock - 1000, {working(fx.clock - 1000)}));
    Watcher w(fx.options());
    w.Hook(ev("%1", "Notification",
              ojson{{"session_id", conv}, {"notification_type", "auth_success"}}, fx.clock));
    // Checked before any poll, so it is the hook alone that settled the entry.
    Pane v = paneOf(w, "%1");
    EXPECT_EQ(v.subagents.running, restores ? 1 : 0);
    EXPECT_EQ(v.turn.has_value(), restores);
    // The later listing would match the pane by its command. The count must neither double in the
    // first case nor come back in the second.
    fx.tmux->set(row("%1", "claude"));
    w.loop().poll(mux::Background());
    EXPECT_EQ(paneOf(w, "%1").subagents.running, restores ? 1 : 0) << "the entry is gone";
  }
}

TEST_F(PersistEnv, ARestoredSubagentIsNeitherAdoptedNorDoubled) {
  Fixture fx;
  const int64_t savedAt = fx.clock - 1000;
  // Its meta file is there: adoption would find it.
  std::string meta = base::join(fx.home / "claude", "projects/p/conv-1/subagents");
  ASSERT_TRUE(base::make_dirs(meta, 0700));
  // Type and description differ from the saved item's, so the checks below can tell which of the
  // two the pane took.
  std::ofstream(base::join(meta, "agent-sub-1.meta.json"))
      << R"({"agentType":"explore","description":"from the meta file"})";
  fx.writeFile(encodeStateFile(kSocket, savedAt, {working(savedAt)}));
  Watcher w(fx.options());
  // The subagent's own event reaches the share before its first listing.
  Event e =
      ev("%1", "PreToolUse", ojson{{"agent_id", "sub-1"}, {"session_id", "conv-1"}}, fx.clock);
  e.Kind = "claude";
  // The restored run has to be in place before this event is counted; otherwise "sub-1" would look
  // like a new subagent.
  w.Hook(e);
  fx.tmux->set(row("%1", "claude"));
  w.loop().poll(mux::Background());
  Pane v = paneOf(w, "%1");
  EXPECT_EQ(v.subagents.running, 1);
  ASSERT_EQ(v.subagents.items.size(), 1u);
  EXPECT_EQ(v.subagents.items[0].description, "look around") << "not adopted from the meta file";
  EXPECT_EQ(v.subagents.items[0].startedAt, savedAt - 4000);
  // A further event from the same subagent is a sign of life and must not add a second run.
  w.Hook(ev("%1", "PostToolUse", ojson{{"agent_id", "sub-1"}, {"session_id", "conv-1"}}, fx.clock));
  EXPECT_EQ(paneOf(w, "%1").subagents.running, 1);
  w.Hook(
      ev("%1", "SubagentStop", ojson{{"agent_id", "sub-1"}, {"session_id", "conv-1"}}, fx.clock));
  v = paneOf(w, "%1");
  EXPECT_EQ(v.subagents.running, 0);
  EXPECT_EQ(v.subagents.done, 3) << "two before the restart and this one";
}

}  // namespace
}  // namespace qv::watch
