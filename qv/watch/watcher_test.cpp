#include "qv/watch/watcher.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/cmdicon/cmdicon.h"
#include "qv/mux/test_server.h"
#include "qv/watch/control_clients.h"

namespace qv::watch {
namespace {

using namespace std::chrono_literals;
using hookclient::Event;
using mux::testing::eventually;
using mux::testing::TmuxServer;

// A runner whose every command fails: captures find nothing.
class NoTmux : public Tmux {
 public:
  base::Result<std::string> Run(const mux::Context&, const std::vector<std::string>&) override {
    return base::fail("no tmux");
  }
};

struct Reports : Sink {
  std::mutex mu;
  std::vector<std::string> done;  // result of each TurnDone
  int delegated = 0;
  void PromptCleared(const Pane&, const std::string&, const std::string&) override {}
  void PromptOpened(const Pane&, const ojson&) override {}
  void StateChanged(const std::vector<SessionSummary>&, const Pane&) override {}
  void TurnDelegated(const Pane&, int, int64_t) override {
    std::lock_guard l(mu);
    ++delegated;
  }
  void TurnDone(const Pane&, int64_t, const std::string& result, TurnSubagents) override {
    std::lock_guard l(mu);
    done.push_back(result);
  }
};

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Event ev(std::string kind, std::string pane, std::string name, ojson data = ojson::object(),
         int64_t at = 0) {
  Event e;
  e.Kind = std::move(kind);
  e.Pane = std::move(pane);
  e.Event = std::move(name);
  e.At = at ? at : nowMs();
  e.Data = std::move(data);
  return e;
}

Pane paneOf(Watcher& w, const std::string& id) {
  for (auto& p : w.Panes())
    if (p.id == id) return p;
  return {};
}

class WatcherEnv : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(cmdicon::Load()); }
};

// ---- listings ----

std::string line(std::vector<std::string> fields) {
  std::string s;
  for (auto& f : fields) {
    if (!s.empty()) s += kFieldSep;
    s += f;
  }
  return s;
}

TEST(Listing, PaneRowsByFieldCount) {
  auto rows = parsePanes(line({"%3", "main", "", "0", "1", "claude", "work", "Fix tests"}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, "Fix tests");
  EXPECT_EQ(rows[0].tty, "");
  EXPECT_EQ(rows[0].orch, "");
  EXPECT_EQ(rows[0].pane, 1);

  rows =
      parsePanes(line({"%3", "main", "", "0", "1", "claude", "work", "/dev/pts/4", "Fix tests"}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tty, "/dev/pts/4");

  rows = parsePanes(
      line({"%3", "main", "", "0", "1", "claude", "work", "/dev/pts/4", "tags", "Fix tests"}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].orch, "tags");
  EXPECT_EQ(rows[0].title, "Fix tests");
  EXPECT_EQ(rows[0].rows, 0);

  // The share's own format: the pane's height after its terminal.
  std::string title = "a" + std::string(kFieldSep) + "b";
  rows = parsePanes(
      line({"%3", "main", "", "x", "1", "claude", "work", "/dev/pts/4", "37", "tags", title}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, title);
  EXPECT_EQ(rows[0].orch, "tags");
  EXPECT_EQ(rows[0].rows, 37);
  EXPECT_EQ(rows[0].window, 0) << "an index that is not a number reads as 0";

  EXPECT_TRUE(parsePanes(line({"3", "main", "", "0", "1", "c", "w", "t"})).empty());
  EXPECT_TRUE(parsePanes(line({"", "main", "", "0", "1", "c", "w", "t"})).empty());
  EXPECT_TRUE(parsePanes(line({"%3", "main", "", "0", "1", "c", "w"})).empty());
}

TEST(Listing, ViewSessionRowsGiveWayToTheirSession) {
  std::string view = line({"%5", "main__a1b2", "main", "0", "0", "sh", "w", "t"});
  std::string real = line({"%5", "main", "main", "0", "0", "sh", "w", "t"});
  for (auto text : {view + "\n" + real, real + "\n" + view}) {
    auto rows = parsePanes(text);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].session, "main");
  }
}

TEST(Listing, TargetsOnePerGroupAndEachLoneSession) {
  std::string text = line({"b", "g"}) + "\n" + line({"a", "g"}) + "\n" + line({"g-mobile", "g"}) +
                     "\n" + line({"solo", ""}) + "\n";
  EXPECT_THAT(watchTargets(text), ::testing::ElementsAre("a", "solo"));
}

TEST(Listing, Tags) {
  auto tags = [](std::vector<std::string> f) {
    std::string s;
    for (auto& x : f) {
      if (!s.empty()) s += kTagSep;
      s += x;
    }
    return s;
  };
  std::vector<std::string> f = {"r1", "worker", "p",  "n", "true",          "t",  "wt", "fan", "in",
                                "1",  "about",  "st", "x", "line1\\nline2", "sum"};
  auto o = parseOrch(tags(f));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Run, "r1");
  EXPECT_FALSE(o->Done) << "only \"1\" is done";
  EXPECT_TRUE(o->Adopted);
  EXPECT_EQ(o->BriefAt, 0);
  EXPECT_EQ(o->Brief, "line1\nline2");
  EXPECT_EQ(o->Summary, "sum");
  f[12] = "1700000000000";
  EXPECT_EQ(parseOrch(tags(f))->BriefAt, 1700000000000);
  f[0] = "";
  EXPECT_FALSE(parseOrch(tags(f)));
  f.pop_back();
  f[0] = "r1";
  EXPECT_FALSE(parseOrch(tags(f)));
}

TEST(Listing, AgentsAndShells) {
  struct {
    const char* command;
    const char* agent;
  } cases[] = {
      {"claude.exe", "claude"}, {"2.1.12", "claude"}, {"codex-aarch64-pc-windows-msvc", "codex"},
      {"Kimi-Code", "kimi"},    {"CLAUDE.EXE", ""},   {"node", ""},
      {"gemini", "gemini"},     {"qwen", "qwen"},     {"pi", "pi"}};
  for (auto& c : cases) EXPECT_EQ(AgentFor(c.command), c.agent) << c.command;
  EXPECT_TRUE(isShell("-zsh"));
  EXPECT_TRUE(isShell("PowerShell"));
  EXPECT_FALSE(isShell("pwsh.exe"));
  EXPECT_FALSE(isShell("cmd"));
}

// ---- control-mode lines ----

TEST(Control, Unescape) {
  EXPECT_EQ(unescape("hello\\033[0m"), "hello\x1b[0m");
  EXPECT_EQ(unescape("a\\\\b"), "a\\b");
  EXPECT_EQ(unescape("x\\12"), "x\\12");
  EXPECT_EQ(unescape("\\089"), "\\089");
  EXPECT_EQ(unescape("\\777"), "\xff");
}

class ControlLines : public WatcherEnv {
 protected:
  ControlLines() : w(Options{std::make_shared<NoTmux>()}) {
    w.Hook(ev("claude", "%3", "SessionStart"));
  }
  Watcher w;
};

TEST_F(ControlLines, OutputReachesThePaneDecoded) {
  // A status report inside escaped output moves the pane.
  w.loop().controlLine("%output %3 hello\\033]7501;state=working\\007");
  EXPECT_EQ(paneOf(w, "%3").state, "working");
  EXPECT_EQ(paneOf(w, "%3").source, "report");
  w.loop().controlLine("%extended-output %3 120 : \\033]7501;state=done\\007");
  EXPECT_EQ(paneOf(w, "%3").state, "done");
  // Malformed lines call nothing.
  w.loop().controlLine("%output %3");
  w.loop().controlLine("%extended-output %3 120 \\033]7501;state=error\\007");
  EXPECT_EQ(paneOf(w, "%3").state, "done");
}

// ---- hook events into pane states ----

struct HookStep {
  std::string kind, event;
  ojson data = ojson::object();
  bool replay = false;
  int64_t atOffset = 0;  // ms added to now
};

struct HookCase {
  const char* name;
  std::vector<HookStep> steps;
  std::string state, phase, source;
  int running = -1;
  const char* agent = nullptr;  // the first step's kind unless given
};

TEST(HookStates, Table) {
  ojson sub = {{"agent_id", "a1"}};
  ojson idle = {{"notification_type", "idle_prompt"}};
  ojson perm = {{"notification_type", "permission_prompt"}};
  ojson task = {{"task_notification", true}};
  std::vector<HookCase> cases = {
      {"new pane starts unknown", {{"claude", "Foo"}}, "unknown", "main", "hook"},
      {"session start makes it idle", {{"claude", "SessionStart"}}, "idle", "main", "hook"},
      {"prompt opens a turn",
       {{"claude", "SessionStart"}, {"claude", "UserPromptSubmit"}},
       "working",
       "main",
       "hook"},
      {"stop finishes it",
       {{"claude", "UserPromptSubmit"}, {"claude", "Stop"}},
       "done",
       "main",
       "hook"},
      {"stop failure is an error",
       {{"claude", "UserPromptSubmit"}, {"claude", "StopFailure"}},
       "error",
       "main",
       "hook"},
      {"tool activity opens a turn",
       {{"claude", "SessionStart"}, {"claude", "PreToolUse"}},
       "working",
       "main",
       "hook"},
      {"tool activity not after the stop mark does not reopen",
       {{"claude", "UserPromptSubmit"},
        {"claude", "Stop", {}, false, 0},
        {"claude", "PostToolUse", {}, false, -1000}},
       "done",
       "main",
       "hook"},
      {"tool activity after the stop reopens",
       {{"claude", "UserPromptSubmit"},
        {"claude", "Stop", {}, false, -1000},
        {"claude", "PostToolUse"}},
       "working",
       "main",
       "hook"},
      {"permission request waits",
       {{"claude", "UserPromptSubmit"}, {"claude", "PermissionRequest"}},
       "waiting",
       "main",
       "hook"},
      {"tool activity leaves a waiting pane waiting",
       {{"claude", "UserPromptSubmit"}, {"claude", "PermissionRequest"}, {"claude", "PostToolUse"}},
       "waiting",
       "main",
       "hook"},
      {"pi permission result works again",
       {{"pi", "UserPromptSubmit"}, {"pi", "PermissionRequest"}, {"pi", "PermissionResult"}},
       "working",
       "main",
       "hook"},
      {"gemini notification waits",
       {{"gemini", "BeforeAgent"}, {"gemini", "Notification", perm}},
       "waiting",
       "main",
       "hook"},
      {"gemini after agent is done",
       {{"gemini", "BeforeAgent"}, {"gemini", "AfterAgent"}},
       "done",
       "main",
       "hook"},
      {"idle notification on a working pane",
       {{"claude", "UserPromptSubmit"}, {"claude", "Notification", idle}},
       "idle",
       "main",
       "hook"},
      {"auth success changes nothing",
       {{"claude", "UserPromptSubmit"},
        {"claude", "Notification", {{"notification_type", "auth_success"}}}},
       "working",
       "main",
       "hook"},
      {"codex prompt and turn complete",
       {{"codex", "UserPromptSubmit"}, {"codex", "agent-turn-complete"}},
       "done",
       "main",
       "hook"},
      {"codex interrupt is idle",
       {{"codex", "UserPromptSubmit"}, {"codex", "Interrupt"}},
       "idle",
       "main",
       "interrupt"},
      {"kimi turn started is tool activity",
       {{"kimi", "SessionStart"}, {"kimi", "TurnStarted"}},
       "working",
       "main",
       "hook"},
      {"stop with a running subagent delegates",
       {{"claude", "UserPromptSubmit"}, {"claude", "SubagentStart", sub}, {"claude", "Stop"}},
       "working",
       "subagents",
       "hook",
       1},
      {"the last subagent's stop finishes a delegated turn",
       {{"claude", "UserPromptSubmit"},
        {"claude", "SubagentStart", sub},
        {"claude", "Stop"},
        {"claude", "SubagentStop", sub}},
       "done",
       "main",
       "hook",
       0},
      {"tool activity takes a delegation back",
       {{"claude", "UserPromptSubmit"},
        {"claude", "SubagentStart", sub},
        {"claude", "Stop", {}, false, -1000},
        {"claude", "PreToolUse"}},
       "working",
       "main",
       "hook",
       1},
      {"a background task's report reopens a finished turn",
       {{"claude", "UserPromptSubmit"}, {"claude", "Stop"}, {"claude", "UserPromptSubmit", task}},
       "working",
       "main",
       "hook"},
      {"session end is unknown",
       {{"claude", "UserPromptSubmit"}, {"claude", "SubagentStart", sub}, {"claude", "SessionEnd"}},
       "unknown",
       "main",
       "hook",
       0,
       ""},
      {"a replayed tool event is dropped",
       {{"claude", "SessionStart"}, {"claude", "PreToolUse", {}, true}},
       "idle",
       "main",
       "hook"},
      {"a replayed stop finishes the turn",
       {{"claude", "UserPromptSubmit", {}, false, -5000}, {"claude", "Stop", {}, true}},
       "done",
       "main",
       "replay"},
      {"a replayed stop older than a live event is dropped",
       {{"claude", "UserPromptSubmit"}, {"claude", "Stop", {}, true, -5000}},
       "working",
       "main",
       "hook"},
      {"a replayed stop before the open turn's start is dropped",
       {{"claude", "UserPromptSubmit", {}, false, -9000}, {"claude", "Stop", {}, true, -9500}},
       "working",
       "main",
       "hook"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watcher w(Options{std::make_shared<NoTmux>()});
    for (const auto& s : c.steps) {
      Event e = ev(s.kind, "%1", s.event, s.data, nowMs() + s.atOffset);
      e.Replay = s.replay;
      w.Hook(e);
    }
    std::string agent = c.agent ? c.agent : c.steps.front().kind;
    if (agent.empty()) {
      // The agent is gone: the pane is no longer listed.
      EXPECT_EQ(w.Panes().size(), 0u);
      EXPECT_EQ(w.paneCount(), 1u);
      continue;
    }
    Pane p = paneOf(w, "%1");
    EXPECT_EQ(p.id, "%1");
    EXPECT_EQ(p.state, c.state);
    EXPECT_EQ(p.phase, c.phase);
    EXPECT_EQ(p.source, c.source);
    EXPECT_EQ(p.agent, agent);
    if (c.running >= 0) {
      EXPECT_EQ(p.subagents.running, c.running);
    }
    if (c.state == "done") {
      EXPECT_FALSE(p.turn) << "no turn once done";
      EXPECT_TRUE(p.lastTurnMs);
    }
  }
}

TEST(HookStates, ChatAccessors) {
  Watcher w(Options{std::make_shared<NoTmux>()});
  EXPECT_EQ(w.Submitted("%1"), TimePoint());
  EXPECT_FALSE(w.Working("%1"));
  EXPECT_FALSE(w.ChatPending("%1"));
  auto before = std::chrono::system_clock::now();
  w.Hook(ev("claude", "%1", "UserPromptSubmit"));
  EXPECT_GE(w.Submitted("%1"), before - 1ms);
  EXPECT_TRUE(w.Working("%1"));
  w.Hook(ev("claude", "%1", "PermissionRequest"));
  EXPECT_TRUE(w.ChatPending("%1"));
  EXPECT_FALSE(w.Working("%1"));
  // A background task's report is not the user's prompt.
  w.Hook(ev("claude", "%2", "UserPromptSubmit", {{"task_notification", true}}));
  EXPECT_EQ(w.Submitted("%2"), TimePoint());
}

// A wake hears every change of a pane's state until it is ended; the count
// of stirs moves with each change and each control-mode line, a pane's
// print count with each of its output lines.
TEST(HookStates, AWakeHearsEachPaneChangeUntilEnded) {
  Watcher w(Options{std::make_shared<NoTmux>()});
  int woken = 0;
  auto end = w.OnChange([&woken] { ++woken; });
  uint64_t stirs = w.Stirs();
  w.Hook(ev("claude", "%1", "UserPromptSubmit"));
  EXPECT_GE(woken, 1);
  EXPECT_GT(w.Stirs(), stirs);
  const int atWork = woken;
  w.Hook(ev("claude", "%1", "PermissionRequest"));
  EXPECT_GT(woken, atWork) << "a state change";
  stirs = w.Stirs();
  w.loop().controlLine("%window-renamed @1 edit");
  EXPECT_GT(w.Stirs(), stirs) << "a notice";
  stirs = w.Stirs();
  w.loop().controlLine("%output %9 hello");
  EXPECT_GT(w.Stirs(), stirs) << "output";
  EXPECT_EQ(w.screens().Printed("%9"), 0u) << "a pane the watcher does not know";
  w.loop().controlLine("%output %1 hello");
  w.loop().controlLine("%output %1 again");
  EXPECT_EQ(w.screens().Printed("%1"), 2u);
  end();
  end();
  const int ended = woken;
  w.Hook(ev("claude", "%1", "UserPromptSubmit"));
  EXPECT_EQ(woken, ended);
}

TEST(HookStates, TurnReportIsHeldThenSentOnce) {
  auto sink = std::make_shared<Reports>();
  Watcher w(Options{std::make_shared<NoTmux>(), sink});
  w.Hook(ev("claude", "%1", "UserPromptSubmit"));
  w.Hook(ev("claude", "%1", "Stop"));
  {
    std::lock_guard l(sink->mu);
    EXPECT_TRUE(sink->done.empty()) << "held while the agent may go on";
  }
  EXPECT_TRUE(eventually([&] {
    std::lock_guard l(sink->mu);
    return sink->done.size() == 1;
  }));
  std::lock_guard l(sink->mu);
  EXPECT_EQ(sink->done[0], "done");
}

TEST(HookStates, TurnResumedWithinTheHoldSendsNothing) {
  auto sink = std::make_shared<Reports>();
  Watcher w(Options{std::make_shared<NoTmux>(), sink});
  w.Hook(ev("claude", "%1", "UserPromptSubmit"));
  w.Hook(ev("claude", "%1", "Stop", {}, nowMs() - 1000));
  w.Hook(ev("claude", "%1", "PostToolUse"));
  EXPECT_EQ(paneOf(w, "%1").state, "working");
  std::this_thread::sleep_for(2500ms);
  std::lock_guard l(sink->mu);
  EXPECT_TRUE(sink->done.empty());
}

TEST(HookStates, SilentSubagentIsLostAndRevived) {
  auto now = std::make_shared<std::atomic<int64_t>>(nowMs());
  Options o{std::make_shared<NoTmux>()};
  o.Now = [now] { return TimePoint(std::chrono::milliseconds(now->load())); };
  Watcher w(o);
  ojson sub = {{"agent_id", "a1"}};
  w.Hook(ev("claude", "%1", "UserPromptSubmit"));
  w.Hook(ev("claude", "%1", "SubagentStart", sub));
  w.Hook(ev("claude", "%1", "PreToolUse", sub));  // heard, inside a tool
  w.Hook(ev("claude", "%1", "PostToolUse", sub));
  // Ticks come every 2 s; a gap over 30 s would count as sleep and move the times on.
  w.loop().tick();
  for (int i = 0; i < 30; ++i) {
    *now += 20000;
    w.loop().tick();
  }
  Pane p = paneOf(w, "%1");
  EXPECT_EQ(p.subagents.running, 0);
  EXPECT_EQ(p.subagents.lost, 1);
  w.Hook(ev("claude", "%1", "PreToolUse", sub));
  p = paneOf(w, "%1");
  EXPECT_EQ(p.subagents.running, 1);
  EXPECT_EQ(p.subagents.lost, 0);
}

TEST(HookStates, SubagentHeardBeforeItsStartIsAdoptedFromItsMetaFile) {
  base::testing::TempDir claude;
  std::string meta = claude / "projects/-home-me-work/s1/subagents";
  ASSERT_TRUE(base::make_dirs(meta, 0700));
  ASSERT_TRUE(base::write_file(meta + "/agent-a9.meta.json",
                               R"({"agentType":"Explore","description":"  look\n   around  "})",
                               0600));
  Options o{std::make_shared<NoTmux>()};
  o.ClaudeDir = claude.path();
  Watcher w(o);
  w.Hook(ev("claude", "%1", "UserPromptSubmit", {{"session_id", "s1"}}));
  w.Hook(ev("claude", "%1", "PreToolUse", {{"session_id", "s1"}, {"agent_id", "a9"}}));
  Pane p = paneOf(w, "%1");
  EXPECT_EQ(p.subagents.running, 1);
  ASSERT_EQ(p.subagents.items.size(), 1u);
  EXPECT_EQ(p.subagents.items[0].type, "Explore");
  EXPECT_EQ(p.subagents.items[0].description, "look around");
  EXPECT_EQ(p.subagents.items[0].state, "running");
  // An id that names no file, or a session id that is not a plain name, adopts nothing.
  w.Hook(ev("claude", "%1", "PreToolUse", {{"session_id", "s1"}, {"agent_id", "zz"}}));
  w.Hook(ev("claude", "%1", "PreToolUse", {{"session_id", "../s1"}, {"agent_id", "a8"}}));
  EXPECT_EQ(paneOf(w, "%1").subagents.running, 1);
}

// Only what needs a file or a command leaves the event loop: a subagent not
// looked up yet, a background session, another socket path, psmux's panes.
TEST(HookIntake, WhatReadsFilesOrRunsCommandsIsToldApart) {
  base::testing::TempDir d;
  Options o{std::make_shared<NoTmux>()};
  o.Socket = d / "ours";
  Watcher w(o);
  w.Hook(ev("claude", "%1", "UserPromptSubmit", {{"session_id", "s1"}}));
  const ojson sub = {{"session_id", "s1"}, {"agent_id", "a9"}};
  Event other = ev("claude", "%1", "Stop");
  other.Socket = d / "theirs";
  Event same = other;
  same.Socket = o.Socket;
  Event background = ev("claude", "", "Stop", {{"session_id", "s1-abcdef"}});
  background.Background = true;
  struct {
    const char* name;
    Event e;
    bool reads;
  } cases[] = {
      {"a plain event", ev("claude", "%1", "Stop"), false},
      {"a tool event of the main agent", ev("claude", "%1", "PreToolUse", {{"session_id", "s1"}}),
       false},
      {"its own socket", same, false},
      {"another socket path", other, true},
      {"a background session", background, true},
      {"a subagent not looked up", ev("claude", "%1", "PreToolUse", sub), true},
      {"a subagent's start", ev("claude", "%1", "SubagentStart", sub), false},
      {"an agent that notes no tools", ev("codex", "%1", "PreToolUse", sub), false},
  };
  for (const auto& c : cases) EXPECT_EQ(w.hooks().Reads(c.e), c.reads) << c.name;
  // Looked up once (the file is missing), the subagent is not looked up again.
  w.Hook(ev("claude", "%1", "PreToolUse", sub));
  EXPECT_FALSE(w.hooks().Reads(ev("claude", "%1", "PreToolUse", sub)));

  Options po{std::make_shared<NoTmux>()};
  po.Psmux = true;
  Watcher psmux(po);
  EXPECT_TRUE(psmux.hooks().Reads(ev("claude", "%1", "Stop"))) << "psmux's panes are looked up";
}

TEST(HookStates, OtherSocketIsIgnored) {
  base::testing::TempDir d;
  Options o{std::make_shared<NoTmux>()};
  o.Socket = d / "ours";
  Watcher w(o);
  Event e = ev("claude", "%1", "SessionStart");
  e.Socket = d / "theirs";
  w.Hook(e);
  EXPECT_EQ(w.paneCount(), 0u);
  e.Socket = o.Socket;
  w.Hook(e);
  EXPECT_EQ(w.paneCount(), 1u);
}

TEST(HookIntake, OutsideInputIsRefusedAndChangesNothing) {
  Watcher w(Options{std::make_shared<NoTmux>()});
  std::string big = R"({"kind":"claude","pane":"%1","event":"Stop","at":1,"data":{"x":")" +
                    std::string(70000, 'a') + R"("}})";
  const char* bad[] = {
      "not json",
      "[1,2]",
      R"({"kind":"claude","pane":"1","event":"Stop","at":1})",
      R"({"kind":"claude","pane":"","event":"Stop","at":1})",
      R"({"kind":"claude","pane":"%1","event":"Stop","at":"soon"})",
      R"({"kind":1,"pane":"%1","event":"Stop","at":1})",
      R"({"kind":"claude","pane":"%1","event":"Stop","at":1,"data":[1]})",
      R"({"kind":"claude","pane":"%1","event":"Stop","at":1,"replay":"yes"})",
      R"({"kind":"claude","pane":"%1","event":"Stop","at":1.5})",
  };
  int64_t seq = w.GetSnapshot().seq;
  std::vector<std::string> bodies(std::begin(bad), std::end(bad));
  bodies.push_back(big);
  for (const auto& body : bodies) {
    auto [status, answer] = w.hooks().Body(body);
    EXPECT_EQ(status, 400) << body.substr(0, 80);
    EXPECT_EQ(answer, (ojson{{"error", "bad event"}}));
  }
  EXPECT_EQ(w.paneCount(), 0u);
  EXPECT_EQ(w.GetSnapshot().seq, seq);

  auto [status, answer] = w.hooks().Body(
      R"({"kind":"claude","pane":"%7","event":"SessionStart","at":1,"data":{"session_id":5}})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer, (ojson{{"ok", true}}));
  EXPECT_EQ(paneOf(w, "%7").state, "idle") << "a data value of the wrong type counts as absent";
}

// ---- the record ----

TEST(Record, SnapshotKeysAndSubscribers) {
  Options o{std::make_shared<NoTmux>()};
  Watcher plain(o);
  ojson j = plain.GetSnapshot();
  EXPECT_FALSE(j.contains("hookState"));
  EXPECT_FALSE(j.contains("hookSets"));
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("v", "seq", "at", "hooks", "sessions", "panes"));

  o.HookStates = [] { return std::map<std::string, std::string>{{"claude", "installed"}}; };
  Watcher w(o);
  auto [snap, q, cancel] = w.Subscribe();
  EXPECT_EQ(ojson(snap)["hookState"]["claude"], "installed");
  w.Hook(ev("claude", "%1", "SessionStart"));
  auto e = q->Next(1s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Name, "pane");
  EXPECT_EQ(e->Seq, snap.seq + 1);
  EXPECT_EQ(e->Data["state"], "idle");
  e = q->Next(1s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Name, "sessions");

  // A change that leaves the sessions' summaries as they were sends the
  // pane alone: every event would otherwise carry every session.
  w.Hook(ev("claude", "%1", "UserPromptSubmit"));
  for (const char* name : {"pane", "session"}) {
    e = q->Next(1s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Name, name);
  }
  int64_t seq = e->Seq;
  w.Hook(ev("claude", "%1", "PreToolUse"));
  w.Hook(ev("claude", "%1", "PostToolUse"));
  for (int i = 1; i <= 2; ++i) {
    e = q->Next(1s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Name, "pane");
    EXPECT_EQ(e->Seq, seq + i) << "numbered one after the other";
  }
  w.Hook(ev("claude", "%1", "Stop"));
  for (const char* name : {"pane", "session"}) {
    e = q->Next(1s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Name, name);
  }
  EXPECT_EQ(e->Data["state"], "done");

  // A subscriber that stops reading is dropped; the watcher never waits.
  auto [snap2, slow, cancel2] = w.Subscribe();
  for (int i = 0; i < 200; ++i) w.Hook(ev("claude", "%1", i % 2 ? "UserPromptSubmit" : "Stop"));
  EXPECT_TRUE(slow->Closed());
  cancel2();
  cancel2();
  cancel();
}

TEST(Record, SessionSummaries) {
  auto sums = Summarize(
      {Pane{.id = "%1", .session = "b", .state = "idle", .since = 5},
       Pane{.id = "%2", .session = "a", .state = "working", .phase = "subagents", .since = 7},
       Pane{.id = "%3", .session = "a", .state = "done", .since = 9}});
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums[0].name, "a");
  EXPECT_EQ(sums[0].state, "working");
  EXPECT_EQ(sums[0].since, 7);
  EXPECT_EQ(sums[0].phase, "subagents");
  EXPECT_EQ(sums[0].delegated, 1);
  EXPECT_EQ(sums[1].state, "idle");
}

// ---- the spool ----

class Spool : public WatcherEnv {
 protected:
  Spool() {
    o.tmux = std::make_shared<NoTmux>();
    o.SpoolDir = home / "hook-spool";
    o.DroppedFile = home / "hook-last/dropped.log";
    o.Logf = [this](const std::string& l) {
      std::lock_guard g(mu);
      logs.push_back(l);
    };
  }
  base::testing::TempDir home;
  Options o;
  std::mutex mu;
  std::vector<std::string> logs;
};

TEST_F(Spool, ReplaysWhatIsWorthItOnce) {
  int64_t now = nowMs();
  hookclient::Spool(home.path(), ev("claude", "%3", "SubagentStart", {{"agent_id", "a1"}}, now));
  hookclient::Spool(home.path(), ev("claude", "%3", "Notification", {}, now));
  hookclient::Spool(home.path(), ev("claude", "%3", "Stop", {}, now - 8LL * 24 * 3600 * 1000));
  // Lines the hook verb would never write: no pane, a pane that is no pane id, not JSON.
  std::ofstream(o.SpoolDir + "/pane-_3.jsonl", std::ios::app)
      << R"({"kind":"claude","pane":"","event":"Stop","at":)" << now << "}\n"
      << R"({"kind":"claude","pane":"bogus","event":"Stop","at":)" << now << "}\n"
      << "not json\n";
  // A file that a stopped share took and did not finish, and one more pane.
  std::ofstream(o.SpoolDir + "/pane-_4.jsonl.replay-4711")
      << R"({"kind":"claude","pane":"%4","event":"Stop","at":)" << now - 10 << R"(,"data":null})"
      << "\n";
  Watcher w(o);
  EXPECT_EQ(w.loop().ReplaySpool(), 2);
  {
    std::lock_guard g(mu);
    EXPECT_THAT(logs, ::testing::ElementsAre("hook spool: played back 2, dropped 2 that are not "
                                             "played back (Notification 1, too old 1)"));
  }
  EXPECT_EQ(paneOf(w, "%4").state, "done");
  EXPECT_EQ(paneOf(w, "%4").source, "replay");
  EXPECT_EQ(paneOf(w, "%3").subagents.running, 1);
  EXPECT_TRUE(std::filesystem::is_empty(o.SpoolDir));
  EXPECT_EQ(w.loop().ReplaySpool(), 0);
}

TEST_F(Spool, OnlyPaneIdsAsTmuxGivesThemArePlayedBack) {
  int64_t now = nowMs();
  std::filesystem::create_directories(o.SpoolDir);
  {
    std::ofstream f(o.SpoolDir + "/pane-_0_kill-server.jsonl");
    for (std::string pane : {"%0;kill-server", "%0;", "%1234567890", "%3 ", "%-3", "work:%3", "%3"})
      f << ojson{{"kind", "claude"}, {"pane", pane}, {"event", "Stop"}, {"at", now}}.dump() << "\n";
  }
  Watcher w(o);
  EXPECT_EQ(w.loop().ReplaySpool(), 1);
  EXPECT_EQ(w.paneCount(), 1u);
  EXPECT_EQ(paneOf(w, "%3").state, "done");
}

TEST_F(Spool, LinesWrittenDuringTheReplayAreNotLost) {
  Watcher w(o);
  // Hook processes keep appending while the share takes the files (fewer
  // lines than the hook's own cap on a spool file).
  constexpr int kWriters = 4, kLines = 2000;
  std::atomic<int> finished = 0;
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < kLines; ++i) hookclient::Spool(home.path(), ev("claude", "%9", "Stop"));
      ++finished;
    });
  int played = 0;
  while (finished < kWriters) {
    played += w.loop().ReplaySpool();
  }
  for (auto& t : writers) t.join();
  played += w.loop().ReplaySpool();
  EXPECT_EQ(played, kWriters * kLines);
}

TEST_F(Spool, AWriterBetweenItsCheckAndItsWriteIsWaitedFor) {
  // A hook process holds its shared lock, has checked that the spool is
  // still under its name, and has yet to write its line when the share
  // takes the file: the replay waits for it and reads the line.
  Watcher w(o);
  hookclient::Spool(home.path(), ev("claude", "%9", "Stop"));
  std::string path = hookclient::SpoolFile(home.path(), "%9");
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_SH), 0);
  std::thread writer([&] {
    EXPECT_TRUE(eventually([&] { return !base::exists(path); }));  // taken
    std::this_thread::sleep_for(200ms);
    std::string line = hookclient::EncodeEvent(ev("claude", "%9", "SubagentStop")) + "\n";
    EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
  });
  EXPECT_EQ(w.loop().ReplaySpool(), 2);
  writer.join();
}

TEST_F(Spool, DroppedHooksAreCountedAndTaken) {
  ASSERT_TRUE(base::make_dirs(home / "hook-last", 0700));
  std::ofstream(o.DroppedFile) << "PreToolUse\nPreToolUse\nPostToolUse\n\n"
                               << std::string(65, 'x') << "\n";
  Watcher w(o);
  EXPECT_EQ(w.loop().TakeDropped(), 3);
  std::lock_guard g(mu);
  EXPECT_THAT(logs, ::testing::ElementsAre("hook: 3 tool hooks did not reach qv in time and were "
                                           "not kept (PostToolUse 1, PreToolUse 2)"));
  EXPECT_FALSE(base::exists(o.DroppedFile));
  EXPECT_TRUE(std::filesystem::is_empty(home / "hook-last"));
}

// ---- against a real tmux server ----

class RealTmux : public WatcherEnv {
 protected:
  RealTmux() {
    // A program named like a coding agent: a copy of the shell, so that the
    // pane's foreground command reads "claude".
    std::filesystem::copy_file("/bin/bash", bin / "claude");
    std::filesystem::permissions(bin / "claude", std::filesystem::perms::owner_all);
    o.tmux = std::make_shared<ExecTmux>("tmux", srv.server());
    o.Socket = srv.socket();
  }
  std::vector<std::string> serverArgs() { return srv.server(); }
  TmuxServer srv;
  base::testing::TempDir bin;
  Options o;
};

TEST_F(RealTmux, PollListsPanesAndForgetsGoneOnes) {
  ASSERT_TRUE(
      srv.run({"new-session", "-d", "-s", "work", "-n", "edit", "-x", "80", "-y", "24"}).ok());
  ASSERT_TRUE(srv.run({"new-window", "-d", "-t", "work:", "-n", "agent", bin / "claude", "-c",
                       "printf '\\033]2;Fix tests\\033\\\\'; read x"})
                  .ok());
  std::string agentPane = srv.out({"display-message", "-p", "-t", "work:agent", "#{pane_id}"});
  ASSERT_TRUE(srv.run({"set-option", "-p", "-t", agentPane, "@qv-run", "run1"}).ok());
  ASSERT_TRUE(srv.run({"set-option", "-p", "-t", agentPane, "@qv-role", "worker"}).ok());
  ASSERT_TRUE(srv.run({"set-option", "-p", "-t", agentPane, "@qv-brief", "do\\nthis"}).ok());
  Watcher w(o);
  // Wait until tmux sees the program and its title.
  ASSERT_TRUE(eventually([&] {
    w.loop().poll(mux::Background());
    Pane p = paneOf(w, agentPane);
    return p.agent == "claude" && p.title == "Fix tests" && p.command == "claude";
  }));
  Pane p = paneOf(w, agentPane);
  EXPECT_EQ(p.session, "work");
  EXPECT_EQ(p.window, 1);
  EXPECT_EQ(p.windowName, "agent");
  EXPECT_EQ(p.state, "idle");
  EXPECT_EQ(p.source, "screen");
  ASSERT_TRUE(p.orch);
  EXPECT_EQ(p.orch->Run, "run1");
  EXPECT_EQ(p.orch->Role, "worker");
  EXPECT_EQ(p.orch->Brief, "do\nthis");
  EXPECT_EQ(w.Panes().size(), 1u) << "the shell pane has no agent and is not listed";
  EXPECT_EQ(w.paneCount(), 2u);
  auto agents = w.PaneAgents();
  EXPECT_EQ(agents[agentPane], "claude");

  ASSERT_TRUE(srv.run({"kill-window", "-t", "work:agent"}).ok());
  w.loop().poll(mux::Background());
  EXPECT_TRUE(w.Panes().empty());
  EXPECT_EQ(w.paneCount(), 1u);
  EXPECT_EQ(w.PaneState(agentPane).first, "");
}

// An agent that ends leaves its pane: at the shell it ran from, or in a pane
// kept open after it (remain-on-exit), whose command tmux still names.
// The pane listing names the same sessions to follow as list-sessions: a
// group once, by its first member, a lone session, and no view.
TEST_F(RealTmux, TheListingNamesTheSessionsToFollow) {
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "work", "-x", "80", "-y", "24"}).ok());
  ASSERT_TRUE(srv.run({"new-window", "-d", "-t", "work:"}).ok());
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "solo"}).ok());
  ASSERT_TRUE(srv.run({"new-session", "-d", "-t", "work", "-s", "work__a1b2"}).ok());
  ASSERT_TRUE(srv.run({"new-session", "-d", "-t", "work", "-s", "team"}).ok());
  auto listing = o.tmux->Run({}, {"list-panes", "-a", "-F", paneFormat()});
  auto sessions = o.tmux->Run({}, {"list-sessions", "-F", sessionFormat()});
  ASSERT_TRUE(listing && sessions);
  EXPECT_THAT(watchTargets(paneSessions(*listing)), ::testing::ElementsAre("solo", "team"));
  EXPECT_EQ(watchTargets(paneSessions(*listing)), watchTargets(*sessions));
}

TEST_F(RealTmux, AnAgentThatEndsIsGoneFromAShellAndFromADeadPane) {
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "work", "-x", "80", "-y", "24"}).ok());
  ASSERT_TRUE(srv.run({"set-option", "-g", "remain-on-exit", "on"}).ok());
  const std::string kept = srv.out({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t",
                                    "work:", bin / "claude", "-c", "read x"});
  const std::string shell = srv.out({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "work:"});
  ASSERT_TRUE(srv.run({"send-keys", "-t", shell, "-l", bin / "claude --norc --noprofile"}).ok());
  ASSERT_TRUE(srv.run({"send-keys", "-t", shell, "Enter"}).ok());
  Watcher w(o);
  for (const auto& pane : {kept, shell}) {
    ASSERT_TRUE(eventually([&] {
      w.loop().poll(mux::Background());
      return paneOf(w, pane).agent == "claude";
    })) << pane;
    // At work by its hooks, which keep a pane's agent until it is seen gone.
    w.Hook(ev("claude", pane, "UserPromptSubmit"));
    EXPECT_EQ(paneOf(w, pane).state, "working") << pane;
  }
  ASSERT_TRUE(srv.run({"send-keys", "-t", kept, "Enter"}).ok());
  ASSERT_TRUE(srv.run({"send-keys", "-t", shell, "-l", "exit"}).ok());
  ASSERT_TRUE(srv.run({"send-keys", "-t", shell, "Enter"}).ok());
  ASSERT_TRUE(eventually([&] {
    return srv.out({"display-message", "-p", "-t", kept, "#{pane_dead}"}) == "1";
  }));
  for (const auto& pane : {kept, shell})
    EXPECT_TRUE(eventually([&] {
      w.loop().poll(mux::Background());
      return w.PaneState(pane).first.empty();
    })) << pane
        << ": " << paneOf(w, pane).state << " " << paneOf(w, pane).command;
  EXPECT_TRUE(w.Panes().empty());
}

TEST_F(RealTmux, HookMadePaneSurvivesUntilListedOrTenSeconds) {
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "work"}).ok());
  auto now = std::make_shared<std::atomic<int64_t>>(nowMs());
  o.Now = [now] { return TimePoint(std::chrono::milliseconds(now->load())); };
  Watcher w(o);
  w.Hook(ev("claude", "%99", "SessionStart"));
  w.loop().poll(mux::Background());
  EXPECT_EQ(paneOf(w, "%99").state, "idle");
  *now += 10001;
  w.loop().poll(mux::Background());
  EXPECT_EQ(w.PaneState("%99").first, "");
}

// Counts this process's children that are still there (zombies included).
int children() {
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "stat");
    std::string s;
    if (!std::getline(in, s)) continue;
    auto close = s.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(s.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid()) ++n;
  }
  return n;
}

TEST_F(RealTmux, LoopFollowsOutputThroughControlModeAndEndsCleanly) {
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "work", "-x", "200", "-y", "50"}).ok());
  std::string script = bin / "go";
  // Waits for a line on its input, then prints a long line that ends in a status report.
  std::ofstream(script) << "read x\nhead -c 300000 /dev/zero | tr '\\0' x\nprintf "
                           "'\\033]7501;state=working\\007\\n'\n"
                           "while :; do read y; done\n";
  ASSERT_TRUE(
      srv.run({"new-window", "-d", "-t", "work:", "-n", "agent", bin / "claude", script}).ok());
  std::string pane = srv.out({"display-message", "-p", "-t", "work:agent", "#{pane_id}"});
  Watcher w(o);
  int before = children();
  {
    std::jthread loop([&](std::stop_token st) { w.loop().Run(st, "tmux", serverArgs()); });
    ASSERT_TRUE(eventually([&] { return paneOf(w, pane).agent == "claude"; }));
    // The control client is attached once the server lists a control client.
    ASSERT_TRUE(eventually([&] {
      return srv.out({"list-clients", "-F", "#{client_control_mode}"}).find('1') !=
             std::string::npos;
    }));
    ASSERT_TRUE(srv.run({"send-keys", "-t", pane, "Enter"}).ok());
    ASSERT_TRUE(eventually([&] { return paneOf(w, pane).state == "working"; }));
    EXPECT_EQ(paneOf(w, pane).source, "report");
  }
  // The loop ended: its control client is gone from the server and reaped.
  EXPECT_TRUE(eventually([&] {
    return srv.out({"list-clients", "-F", "#{client_control_mode}"}).empty();
  }));
  // (a check the watcher scheduled may still be reading a screen as the loop
  // ends: its tmux is reaped a moment later; a child left behind never is)
  EXPECT_TRUE(eventually([&] { return children() == before; })) << children() << " vs " << before;
}

TEST_F(RealTmux, AFloodIsPausedAndWhatFollowsItIsStillHeard) {
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "work", "-x", "200", "-y", "50"}).ok());
  std::string script = bin / "go";
  // 30 MB of lines, then after a quiet moment a status report.
  std::ofstream(script) << "read x\nhead -c 30000000 /dev/zero | tr '\\0' x | fold -w 150\n"
                           "sleep 1\n"
                           "printf '\\033]7501;state=done\\007\\n'\n"
                           "while :; do read y; done\n";
  ASSERT_TRUE(
      srv.run({"new-window", "-d", "-t", "work:", "-n", "agent", bin / "claude", script}).ok());
  std::string pane = srv.out({"display-message", "-p", "-t", "work:agent", "#{pane_id}"});
  Watcher w(o);
  std::jthread loop([&](std::stop_token st) { w.loop().Run(st, "tmux", serverArgs()); });
  ASSERT_TRUE(eventually([&] { return paneOf(w, pane).agent == "claude"; }));
  ASSERT_TRUE(eventually([&] {
    return srv.out({"list-clients", "-F", "#{client_control_mode}"}).find('1') != std::string::npos;
  }));
  ASSERT_TRUE(srv.run({"send-keys", "-t", pane, "Enter"}).ok());
  // Paused in the flood, the client is continued after it: the report that
  // comes after a quiet moment is read.
  ASSERT_TRUE(eventually([&] { return paneOf(w, pane).state == "done"; }, 60s));
  EXPECT_EQ(paneOf(w, pane).source, "report");
}

TEST_F(RealTmux, ClientsOfTheFirstListingStartAtOnceAndNewSessionsOnceSettled) {
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "work"}).ok());
  auto controlClients = [&](const std::string& session) {
    int n = 0;
    for (const auto& l :
         mux::lines(srv.run({"list-clients", "-F", "#{client_control_mode} #{session_name}"}).out))
      n += l == "1 " + session;
    return n;
  };
  Watcher w(o);
  std::jthread loop([&](std::stop_token st) { w.loop().Run(st, "tmux", serverArgs()); });
  ASSERT_TRUE(w.loop().WaitClientsStarted(10s));
  EXPECT_EQ(controlClients("work"), 1) << "attached by the time the loop says so";

  // A new session gets its client only once it has been listed for a second.
  auto made = std::chrono::steady_clock::now();
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "later"}).ok());
  std::this_thread::sleep_until(made + 800ms);
  EXPECT_EQ(controlClients("later"), 0);
  EXPECT_TRUE(eventually([&] { return controlClients("later") == 1; }));
  EXPECT_EQ(controlClients("work"), 1);
}

// Counts the listings a runner makes.
class CountingTmux : public Tmux {
 public:
  explicit CountingTmux(std::shared_ptr<Tmux> inner) : inner_(std::move(inner)) {}
  base::Result<std::string> Run(const mux::Context& ctx,
                                const std::vector<std::string>& args) override {
    if (!args.empty() && (args[0] == "list-panes")) ++listings;
    return inner_->Run(ctx, args);
  }
  base::Result<std::string> RunInput(const mux::Context& ctx, const std::vector<std::string>& args,
                                     const std::string& input) override {
    return inner_->RunInput(ctx, args, input);
  }
  std::atomic<int> listings{0};

 private:
  std::shared_ptr<Tmux> inner_;
};

// With every session followed by its client and nothing printing, a tmux at
// rest is listed only by the safety poll; what changes by hand is still
// seen: a team's configuration removed, from a watch on its folder, and the
// team ended at the next poll but one; a tag, which tmux tells of no change
// of, within a few seconds from the clients' hooks (set, changed, in a window
// made since, and removed), from output (a program started, a title), from
// the clients' notices (a window renamed, a pane killed).
TEST_F(RealTmux, AtRestOnlyTheSafetyPollListsAndChangesByHandAreStillSeen) {
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "work", "-x", "80", "-y", "24"}).ok());
  const std::string agent =
      srv.out({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "work:", "-n", "agent",
               bin / "claude", "-c", "read x; read y"});
  const std::string shell = srv.out({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "work:"});
  auto counting = std::make_shared<CountingTmux>(o.tmux);
  o.tmux = counting;
  // The agent is a teammate of a team that its arguments name.
  base::testing::TempDir claude;
  o.ClaudeDir = claude.path();
  const std::string team = claude / "teams/beta";
  ASSERT_TRUE(base::make_dirs(team, 0700));
  ASSERT_TRUE(base::write_file(team + "/config.json", R"({"name":"beta","members":[]})", 0600));
  o.Args = [](const std::string&) {
    return std::vector<std::string>{"claude", "--agent-id", "c1", "--team-name", "beta"};
  };
  Watcher w(o);
  std::jthread loop([&](std::stop_token st) { w.loop().Run(st, "tmux", serverArgs()); });
  ASSERT_TRUE(w.loop().WaitClientsStarted(10s));
  ASSERT_TRUE(eventually([&] { return paneOf(w, agent).agent == "claude"; }));
  ASSERT_TRUE(eventually([&] { return paneOf(w, agent).team.has_value(); }));
  EXPECT_FALSE(paneOf(w, agent).team->ended);
  // The shell's prompt is output too: on a loaded machine it comes late.
  ASSERT_TRUE(eventually([&] {
    return srv.out({"capture-pane", "-p", "-t", shell}).find_first_not_of(" \n") !=
           std::string::npos;
  }));
  // Quiet: the listings fall to the safety poll's pace (once a minute with
  // the clients' hooks written, every 10 s without). One
  // late piece of output in a window of 8 s asks for one listing more, so a
  // loaded machine gets three windows; a watcher that keeps the busy pace
  // (2 s) lists four times in each.
  std::this_thread::sleep_for(3s);
  std::vector<int> windows;
  for (int i = 0; i < 3 && (windows.empty() || windows.back() > 1); ++i) {
    counting->listings = 0;
    std::this_thread::sleep_for(8s);
    windows.push_back(counting->listings.load());
  }
  EXPECT_LE(windows.back(), 1) << "a tmux at rest is listed only by the safety poll; listings in "
                               << "each window of 8 s: " << ::testing::PrintToString(windows);

  struct Change {
    const char* what;
    std::function<void()> make;
    std::function<bool()> seen;
    // Heard of at once (the hook wakes the client's waiter), not at the
    // next safety poll.
    std::chrono::milliseconds within = 25s;
    // and published to the stream's subscribers
    std::function<bool()> published = nullptr;
  };
  auto orch = [&](const std::string& pane) { return paneOf(w, pane).orch; };
  // What a page following the stream hears: the pane's record with its tags
  // ("orch") as they are now.
  auto [snap, stream, cancel] = w.Subscribe();
  auto heard = [&, stream = stream](const std::string& pane,
                                    std::function<bool(const ojson&)> tags) {
    return [=] {
      for (auto e = stream->Next(6s); e; e = stream->Next(6s))
        if (e->Name == "pane" && e->Data.value("id", "") == pane &&
            tags(e->Data.contains("orch") ? e->Data.at("orch") : ojson()))
          return true;
      return false;
    };
  };
  std::string later;
  const Change changes[] = {
      {"a team's configuration removed", [&] { ASSERT_TRUE(base::remove_all(team)); },
       [&] { return paneOf(w, agent).team && paneOf(w, agent).team->ended; }, 10s},
      {"a tag set by hand",
       [&] {
         srv.run({"set-option", "-p", "-t", agent, "@qv-run", "r7"});
       },
       [&] { return orch(agent) && orch(agent)->Run == "r7"; }, 6s,
       heard(agent, [](const ojson& t) { return t.is_object() && t.value("run", "") == "r7"; })},
      {"another tag of the run's pane set by hand",
       [&] {
         srv.run({"set-option", "-p", "-t", agent, "@qv-done", "1"});
       },
       [&] { return orch(agent) && orch(agent)->Done; }, 6s,
       heard(agent, [](const ojson& t) { return t.is_object() && t.value("done", false); })},
      {"a tag set in a window made since",
       [&] {
         later = srv.out({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "work:", "-n",
                          "later", bin / "claude", "-c", "read x"});
         // Listed first (the new window asks for a listing), then tagged.
         ASSERT_TRUE(eventually([&] { return paneOf(w, later).agent == "claude"; }));
         srv.run({"set-option", "-p", "-t", later, "@qv-run", "r8"});
       },
       [&] { return orch(later) && orch(later)->Run == "r8"; }, 6s,
       [&] {
         return heard(later,
                      [](const ojson& t) { return t.is_object() && t.value("run", "") == "r8"; })();
       }},
      {"a tag removed by hand",
       [&] {
         srv.run({"set-option", "-pu", "-t", agent, "@qv-run"});
       },
       [&] { return !orch(agent); }, 6s, heard(agent, [](const ojson& t) { return t.is_null(); })},
      {"a program started in a shell",
       [&] {
         srv.run({"send-keys", "-t", shell, "-l", bin / "claude --norc --noprofile"});
         srv.run({"send-keys", "-t", shell, "Enter"});
       },
       [&] { return paneOf(w, shell).agent == "claude"; }},
      {"a title set by the program",
       [&] {
         srv.run({"send-keys", "-t", shell, "-l", "printf '\\033]2;Fix tests\\033\\\\'"});
         srv.run({"send-keys", "-t", shell, "Enter"});
       },
       [&] { return paneOf(w, shell).title == "Fix tests"; }},
      {"a window renamed by hand",
       [&] {
         srv.run({"rename-window", "-t", agent, "renamed"});
       },
       [&] { return paneOf(w, agent).windowName == "renamed"; }},
      {"a pane killed",
       [&] {
         srv.run({"kill-pane", "-t", agent});
       },
       [&] { return w.PaneState(agent).first.empty(); }},
  };
  for (const auto& c : changes) {
    c.make();
    EXPECT_TRUE(eventually([&] { return c.seen(); }, c.within)) << c.what;
    if (c.published) {
      EXPECT_TRUE(c.published()) << c.what << ": published";
    }
  }
  cancel();
}

// The clients' hooks on set-option are global state on the user's server:
// each sits at an index of its own beside the user's hook, which still
// runs; a hook whose client is gone takes itself off at the next option set
// without failing it; the loop's stop takes the clients' hooks off.
TEST_F(RealTmux, TagHooksLeaveTheUsersHooksAndGoWithTheirClients) {
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "work", "-x", "80", "-y", "24"}).ok());
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "other", "-x", "80", "-y", "24"}).ok());
  ASSERT_TRUE(
      srv.run({"set-hook", "-g", "after-set-option[0]", "set -gF @mine '#{hook_argument_0}'"})
          .ok());
  // Our hooks (at a client's index, far above the user's) and the user's.
  auto hooks = [&] {
    std::vector<std::string> ours;
    bool mine = false;
    for (const auto& line : mux::lines(srv.out({"show-hooks", "-g", "after-set-option"}))) {
      if (line.starts_with("after-set-option[0] ")) mine = true;
      if (line.starts_with("after-set-option[8")) ours.push_back(line);
    }
    return std::pair{ours, mine};
  };
  const std::string other = srv.out({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t",
                                     "other:", bin / "claude", "-c", "read x"});
  Watcher w(o);
  std::jthread loop([&](std::stop_token st) { w.loop().Run(st, "tmux", serverArgs()); });
  ASSERT_TRUE(w.loop().WaitClientsStarted(10s));
  ASSERT_TRUE(eventually([&] { return hooks().first.size() == 2; }))
      << ::testing::PrintToString(hooks().first);
  EXPECT_TRUE(hooks().second);

  // A tag set by hand is seen, again after the first report, and the
  // user's hook ran for it.
  for (const char* run : {"r1", "r2"}) {
    ASSERT_TRUE(srv.run({"set-option", "-p", "-t", other, "@qv-run", run}).ok());
    EXPECT_TRUE(
        eventually([&] { return paneOf(w, other).orch && paneOf(w, other).orch->Run == run; }, 6s))
        << run;
  }
  EXPECT_EQ(srv.out({"show-options", "-gv", "@mine"}), "@qv-run");
  // Each client's hook, gone with its signal, is written again.
  EXPECT_TRUE(eventually([&] { return hooks().first.size() == 2; }))
      << ::testing::PrintToString(hooks().first);

  // The hook of a client that is no longer attached (its session ended under
  // it, its share killed) takes itself off at the next option set, a tag or
  // not.
  const std::string stale = bin / "stale.conf";
  ASSERT_TRUE(base::write_file(stale, tagHook(80000001, "client-1", "qv-tags-stale") + "\n", 0600));
  ASSERT_TRUE(srv.run({"source-file", stale}).ok());
  ASSERT_EQ(hooks().first.size(), 3u);
  ASSERT_TRUE(srv.run({"set-option", "-g", "@unrelated", "x"}).ok());
  EXPECT_EQ(hooks().first.size(), 2u) << ::testing::PrintToString(hooks().first);
  ASSERT_TRUE(srv.run({"source-file", stale}).ok());
  ASSERT_TRUE(srv.run({"set-option", "-g", "@qv-fan", "x"}).ok());
  auto staleGone = [&] {
    auto ours = hooks().first;
    return std::none_of(ours.begin(), ours.end(), [](const std::string& h) {
      return h.starts_with("after-set-option[80000001]");
    });
  };
  EXPECT_TRUE(staleGone()) << ::testing::PrintToString(hooks().first);
  EXPECT_TRUE(eventually([&] { return hooks().first.size() == 2; }))
      << ::testing::PrintToString(hooks().first);

  loop.request_stop();
  loop.join();
  EXPECT_TRUE(hooks().first.empty()) << ::testing::PrintToString(hooks().first);
  EXPECT_TRUE(hooks().second);
  ASSERT_TRUE(srv.run({"set-option", "-g", "@other", "y"}).ok());
  EXPECT_EQ(srv.out({"show-options", "-gv", "@mine"}), "@other");
}

// A stand-in for the multiplexer program, to drive the client's edges.
class FakeControl : public WatcherEnv {
 protected:
  std::string program(const std::string& body) {
    std::string path = dir / ("fake" + std::to_string(++n));
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
  }
  base::testing::TempDir dir;
  int n = 0;
};

TEST_F(FakeControl, LongLinesStayWholeAndStandardErrorIsDrained) {
  Watcher w(Options{std::make_shared<NoTmux>()});
  w.Hook(ev("claude", "%1", "SessionStart"));
  // 300 KB on standard error first (a client that does not drain it hangs),
  // then one 300 KB output line whose end carries a status report.
  std::string fake = program(
      "head -c 300000 /dev/zero | tr '\\0' e >&2\n"
      "printf '%%output %%1 '; head -c 300000 /dev/zero | tr '\\0' x; printf "
      "'\\\\033]7501;state=error\\\\007\\n'\n");
  std::stop_source never;
  EXPECT_TRUE(RunControl(never.get_token(), fake, {}, "work", w.loop().controlSink()));
  EXPECT_EQ(paneOf(w, "%1").state, "error");
}

TEST_F(FakeControl, UnknownFlagMeansNoControlMode) {
  Watcher w(Options{std::make_shared<NoTmux>()});
  std::stop_source never;
  EXPECT_FALSE(RunControl(never.get_token(), program("echo 'unknown flag -f' >&2; exit 1\n"), {},
                          "s", w.loop().controlSink()));
  EXPECT_TRUE(RunControl(never.get_token(), program("echo 'no server running' >&2; exit 1\n"), {},
                         "s", w.loop().controlSink()));
  EXPECT_TRUE(RunControl(never.get_token(), program("echo 'unknown flag' >&2; echo\n"), {}, "s",
                         w.loop().controlSink()))
      << "one piece read: a working control mode";
}

TEST_F(FakeControl, TheClientOfAServerThatIsGoneStartsNoServer) {
  Watcher w(Options{std::make_shared<NoTmux>()});
  std::stop_source never;
  std::string socket = dir / "gone";
  EXPECT_TRUE(
      RunControl(never.get_token(), "tmux", {"-S", socket}, "work", w.loop().controlSink()));
  EXPECT_FALSE(base::exists(socket)) << "no tmux server was started on the socket";
}

TEST_F(FakeControl, AStartHoldsTheGateUntilTmuxNamesTheClientsSession) {
  Watcher w(Options{std::make_shared<NoTmux>()});
  mux::ControlGate gate;
  std::string status = dir / "status";
  // Named 0.3 s after it starts, unless its input closes first (cat then
  // ends at once, with 0 rather than timeout's 124); then waits for the end
  // of its input.
  std::string fake = program(
      "echo '%begin 1 1 0'; echo '%end 1 1 0'\n"
      "timeout 0.3 cat >/dev/null; echo $? > " +
      status +
      "\n"
      "echo '%session-changed $7 work'\ncat >/dev/null\n");
  std::mutex mu;
  std::string named;
  ControlStart start{gate.Start(), [&](const std::string& id) {
                       std::lock_guard l(mu);
                       named = id;
                     }};
  std::stop_source stop;
  // Told to stop at once: it leaves only once it is started.
  stop.request_stop();
  std::jthread client([&] {
    EXPECT_TRUE(
        RunControl(stop.get_token(), fake, {}, "work", w.loop().controlSink(), std::move(start)));
  });
  {
    auto change = gate.Change();
    std::lock_guard l(mu);
    EXPECT_EQ(named, "$7") << "a change waits for the session's name";
  }
  client.join();
  EXPECT_EQ(mux::trim(base::read_file(status).value_or("")), "124")
      << "the input stayed open while the client started";

  // A client that ends unnamed gives its pass back at its end.
  std::stop_source never;
  EXPECT_TRUE(RunControl(never.get_token(), program("echo 'no session' >&2; exit 1\n"), {}, "gone",
                         w.loop().controlSink(), ControlStart{gate.Start(), nullptr}));
  std::atomic<bool> changed{false};
  std::jthread changer([&] {
    auto p = gate.Change();
    changed = true;
  });
  EXPECT_TRUE(eventually([&] { return changed.load(); }));
}

TEST_F(FakeControl, AFloodIsPausedThenContinued) {
  Watcher w(Options{std::make_shared<NoTmux>()});
  w.Hook(ev("claude", "%1", "SessionStart"));
  std::string told = dir / "told";
  // 2 MB of output from %1 at once, then what the client is told, until a
  // continue.
  std::string fake = program(
      "head -c 2000000 /dev/zero | tr '\\0' x | fold -w 4000 | sed 's/^/%output %1 /'\n"
      "while read -r l; do echo \"$l\" >> " +
      told + "; case \"$l\" in *continue*) exit 0;; esac; done\n");
  // A client never told to continue is stopped (its input closed) after a while.
  std::stop_source stop;
  std::atomic<bool> ended{false};
  std::jthread guard([&] {
    if (!eventually([&] { return ended.load(); }, 20s)) stop.request_stop();
  });
  EXPECT_TRUE(RunControl(stop.get_token(), fake, {}, "work", w.loop().controlSink()));
  ended = true;
  EXPECT_EQ(base::read_file(told).value_or(""),
            "refresh-client -A '%1:pause'\nrefresh-client -A '%1:continue'\n");
}

// Once started, the client asks for its name, hangs its hook and, once tmux
// has taken it, waits on the hook's channel and pokes the listing; a wait
// that ends (the hook signalled, and took itself off) has the hook written
// again before the next wait and poke; the stop takes the hook off and ends
// the waiter.
TEST_F(FakeControl, TheTagHookIsWrittenAgainAfterEachSignalAndGoesAtTheStop) {
  const std::string told = dir / "told", pid = dir / "pid", waits = dir / "waits";
  // The waiter: the first is signalled at once, the second waits on.
  const std::string fake = program(
      "if [ \"$2\" = wait-for ]; then\n"
      "  echo \"$$ $3\" >> " +
      waits +
      "\n"
      "  [ $(wc -l < " +
      waits +
      ") -ge 2 ] && exec sleep 60\n"
      "  exit 0\n"
      "fi\n"
      "echo $$ > " +
      pid +
      "\n"
      "reply() { echo '%begin 2 2 1'; printf '%s\\n' \"$1\"; echo '%end 2 2 1'; }\n"
      "head() { printf '%s' \"$1\" | sed \"s/^[^']*'\\(qv-[a-z]*-[0-9a-f]*\\).*/\\1/\"; }\n"
      "echo '%session-changed $1 work'\n"
      "read -r l; printf '%s\\n' \"$l\" >> " +
      told +
      "\n"
      "reply \"$(head \"$l\") client-9\"\n"
      "for i in 1 2; do\n"
      "  read -r l; printf '%s\\n' \"$l\" >> " +
      told +
      "\n"
      "  read -r l; printf '%s\\n' \"$l\" >> " +
      told +
      "\n"
      "  reply \"$(head \"$l\")\"\n"
      "done\n"
      "cat >> " +
      told + "\n");
  std::atomic<int> tagged{0};
  ControlSink sink{[](std::string_view) {}, [](const std::string&) {}, [&] { ++tagged; }};
  std::atomic<bool> hooked{false};
  ControlStart start;
  start.hooked = [&](bool on) { hooked = on; };
  std::stop_source stop;
  std::jthread client(
      [&] { EXPECT_TRUE(RunControl(stop.get_token(), fake, {}, "work", sink, std::move(start))); });
  auto lines = [](const std::string& path) {
    return mux::lines(base::read_file(path).value_or(""));
  };
  ASSERT_TRUE(eventually([&] { return lines(waits).size() == 2 && tagged == 2; }));
  EXPECT_TRUE(hooked);
  stop.request_stop();
  client.join();

  const auto w = lines(waits);
  const std::string waiter = w[1].substr(0, w[1].find(' ')),
                    channel = w[0].substr(w[0].find(' ') + 1);
  EXPECT_THAT(channel, ::testing::StartsWith("qv-tags-"));
  EXPECT_EQ(w[1].substr(w[1].find(' ') + 1), channel) << "one channel for the client's life";
  errno = 0;
  EXPECT_NE(::kill(std::stoi(waiter), 0), 0) << "the waiter is ended and reaped";
  EXPECT_EQ(errno, ESRCH);
  const int index = 80000000 + std::stoi(base::read_file(pid).value_or("0"));
  const auto t = lines(told);
  ASSERT_EQ(t.size(), 6u) << ::testing::PrintToString(t);
  EXPECT_THAT(t[0],
              ::testing::MatchesRegex("display-message -p 'qv-name-[0-9a-f]+ #\\{client_name\\}'"));
  for (size_t i : {1, 3}) {
    EXPECT_EQ(t[i], tagHook(index, "client-9", channel)) << i;
    EXPECT_THAT(t[i + 1], ::testing::MatchesRegex("display-message -p 'qv-hooked-[0-9a-f]+'")) << i;
  }
  EXPECT_EQ(t[5], tagUnhook(index));
}

TEST_F(FakeControl, CancelKillsAndReapsAClientThatIgnoresItsInput) {
  Watcher w(Options{std::make_shared<NoTmux>()});
  std::string pidFile = dir / "pid";
  std::string fake =
      program("echo $$ > " + pidFile + "\ntrap '' HUP\nexec sleep 1000 </dev/null\n");
  std::stop_source stop;
  std::thread t([&] {
    ASSERT_TRUE(eventually([&] { return base::exists(pidFile); }));
    stop.request_stop();
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(RunControl(stop.get_token(), fake, {}, "s", w.loop().controlSink()));
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  int pid = std::stoi(*base::read_file(pidFile));
  EXPECT_NE(::kill(pid, 0), 0) << "killed and reaped";
}

TEST_F(RealTmux, SpoolWrittenWhileTheShareWasDownIsReplayedOnceAtStart) {
  base::testing::TempDir home;
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "work"}).ok());
  ASSERT_TRUE(
      srv.run({"new-window", "-d", "-t", "work:", "-n", "agent", bin / "claude", "-c", "read x"})
          .ok());
  std::string pane = srv.out({"display-message", "-p", "-t", "work:agent", "#{pane_id}"});
  o.SpoolDir = home / "hook-spool";
  // The agent ran a turn while no share was there: the hook verb spooled its stop.
  Event stopEv = ev("claude", pane, "Stop");
  stopEv.Socket = srv.socket();
  hookclient::Spool(home.path(), stopEv);
  Watcher w(o);
  std::jthread loop([&](std::stop_token st) { w.loop().Run(st, "", {}); });
  ASSERT_TRUE(eventually([&] { return paneOf(w, pane).state == "done"; }));
  EXPECT_EQ(paneOf(w, pane).source, "replay");
  EXPECT_FALSE(base::exists(hookclient::SpoolFile(home.path(), pane)));
  // A later spool waits for the next start of the share.
  hookclient::Spool(home.path(), ev("claude", pane, "StopFailure"));
  std::this_thread::sleep_for(4500ms);
  EXPECT_TRUE(base::exists(hookclient::SpoolFile(home.path(), pane)));
  EXPECT_EQ(paneOf(w, pane).state, "done");
}

}  // namespace
}  // namespace qv::watch

namespace qv::watch {
namespace {

// A runner that answers the listings with a scripted text.
class ScriptedTmux : public Tmux {
 public:
  base::Result<std::string> Run(const mux::Context&,
                                const std::vector<std::string>& args) override {
    std::lock_guard l(mu);
    if (args[0] == "list-panes") {
      if (fail) return base::fail("no server");
      return panes;
    }
    if (args[0] == "list-sessions") return std::string();
    return base::fail("not scripted");
  }
  std::mutex mu;
  std::string panes;
  bool fail = false;
};

std::string row(std::string id, std::string session, int window, int pane, std::string command) {
  return line({id, session, "", std::to_string(window), std::to_string(pane), command, "w", "", "",
               "t"}) +
         "\n";
}

TEST(Poll, PanesSortBySessionThenWindowThenPaneAsNumbers) {
  auto tmux = std::make_shared<ScriptedTmux>();
  tmux->panes = row("%1", "b", 0, 0, "claude") + row("%2", "a", 10, 0, "claude") +
                row("%3", "a", 1, 2, "codex") + row("%4", "a", 1, 0, "claude") +
                row("%5", "a", 2, 0, "bash");
  Watcher w(Options{tmux});
  w.loop().poll(mux::Background());
  std::vector<std::string> ids;
  for (auto& p : w.Panes()) ids.push_back(p.id);
  EXPECT_THAT(ids, ::testing::ElementsAre("%4", "%3", "%2", "%1"));
  auto sessions = w.Sessions();
  EXPECT_EQ(sessions["a"].idle, 3);
  EXPECT_EQ(sessions["b"].idle, 1);
}

TEST(Poll, HookNamedAgentLastsUntilAShellReturns) {
  auto tmux = std::make_shared<ScriptedTmux>();
  tmux->panes = row("%1", "s", 0, 0, "node");
  Watcher w(Options{tmux});
  w.loop().poll(mux::Background());
  EXPECT_TRUE(w.Panes().empty()) << "node alone is no agent";
  w.Hook(ev("claude", "%1", "UserPromptSubmit"));
  w.Hook(ev("claude", "%1", "SubagentStart", {{"agent_id", "a1"}}));
  w.loop().poll(mux::Background());
  EXPECT_EQ(paneOf(w, "%1").agent, "claude");
  EXPECT_EQ(paneOf(w, "%1").state, "working");
  tmux->panes = row("%1", "s", 0, 0, "bash");
  w.loop().poll(mux::Background());
  EXPECT_TRUE(w.Panes().empty()) << "the agent exited to its shell";
  EXPECT_EQ(w.PaneState("%1").first, "");
  ASSERT_EQ(w.paneCount(), 1u);
}

TEST(Poll, AFailedListingForgetsListedPanes) {
  auto tmux = std::make_shared<ScriptedTmux>();
  tmux->panes = row("%1", "s", 0, 0, "claude");
  Watcher w(Options{tmux});
  auto [snap, q, cancel] = w.Subscribe();
  w.loop().poll(mux::Background());
  ASSERT_EQ(w.Panes().size(), 1u);
  tmux->fail = true;
  w.loop().poll(mux::Background());
  EXPECT_EQ(w.paneCount(), 0u);
  bool removed = false;
  while (auto e = q->Next(100ms))
    if (e->Name == "pane-removed") removed = e->Data == ojson{{"id", "%1"}, {"session", "s"}};
  EXPECT_TRUE(removed);
  cancel();
}

// A pane's change tells its own session's summary only, and of it only its
// name and what changed, so an event costs the same whatever the number of
// sessions; sessions that come or go send every summary. Applied to the
// snapshot, the events give the summaries as they are.
TEST(Poll, APanesChangeTellsItsOwnSessionAlone) {
  auto tmux = std::make_shared<ScriptedTmux>();
  for (int s = 0; s < 10; ++s)
    for (int p = 0; p < 3; ++p)
      tmux->panes += row("%" + std::to_string(s * 3 + p), "s" + std::to_string(s), p, 0, "claude");
  Watcher w(Options{tmux});
  w.loop().poll(mux::Background());
  auto [snap, q, cancel] = w.Subscribe();
  std::map<std::string, ojson> seen;
  for (const auto& x : snap.sessions) seen[x.name] = ojson(x);
  auto events = [&] {
    std::vector<StreamEvent> out;
    while (auto e = q->Next(100ms)) out.push_back(*e);
    for (const auto& e : out) {
      if (e.Name == "sessions") {
        seen.clear();
        for (const auto& x : e.Data) seen[x["name"]] = x;
      } else if (e.Name == "session") {
        EXPECT_TRUE(seen.contains(e.Data["name"])) << e.Data.dump();
        for (const auto& [k, v] : e.Data.items()) seen[e.Data["name"]][k] = v;
      }
    }
    return out;
  };
  auto told = [&](const std::vector<StreamEvent>& es) {
    std::vector<std::string> names;
    for (const auto& e : es) names.push_back(e.Name);
    return names;
  };
  auto matches = [&] {
    auto now = w.GetSnapshot().sessions;
    if (now.size() != seen.size()) return false;
    for (const auto& x : now)
      if (seen[x.name] != ojson(x)) return false;
    return true;
  };

  w.Hook(ev("claude", "%4", "UserPromptSubmit"));
  auto es = events();
  EXPECT_THAT(told(es), ::testing::ElementsAre("pane", "session"));
  ojson one = es.back().Data;
  EXPECT_EQ(one["name"], "s1");
  EXPECT_EQ(one["state"], "working");
  EXPECT_EQ(one["working"], 1);
  EXPECT_FALSE(one.contains("error")) << "only what changed: " << one.dump();
  EXPECT_TRUE(matches());

  w.Hook(ev("claude", "%4", "PreToolUse"));
  EXPECT_THAT(told(events()), ::testing::ElementsAre("pane")) << "the summary did not move";

  w.Hook(ev("claude", "%4", "Stop"));
  es = events();
  EXPECT_THAT(told(es), ::testing::ElementsAre("pane", "session"));
  EXPECT_EQ(es.back().Data["state"], "done");
  EXPECT_TRUE(matches());

  // A session that comes: every summary.
  tmux->panes += row("%90", "t", 0, 0, "claude");
  w.loop().poll(mux::Background());
  EXPECT_THAT(told(events()), ::testing::Contains("sessions"));
  EXPECT_EQ(seen.size(), 11u);
  EXPECT_TRUE(matches());
  cancel();
}

TEST(Proc, ForegroundProcessOfAPaneTerminal) {
  TmuxServer srv;
  const auto made = std::chrono::system_clock::now();
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "p", "sleep", "1000"}).ok());
  std::string tty = srv.out({"display-message", "-p", "-t", "p:", "#{pane_tty}"});
  int pid = std::stoi(srv.out({"display-message", "-p", "-t", "p:", "#{pane_pid}"}));
  auto procs = foregroundProcs(tty);
  ASSERT_EQ(procs.size(), 1u);
  EXPECT_EQ(procs[0].PID, pid);
  auto start = foregroundStart(tty);
  ASSERT_TRUE(start);
  // Its start lies between the ask and now, to the kernel's tick (10 ms)
  // and some rounding: a saved pane is told from a new one by it.
  EXPECT_GT(*start, made - 30ms);
  EXPECT_LT(*start, std::chrono::system_clock::now());
  EXPECT_TRUE(foregroundProcs("/nonexistent").empty());
}

}  // namespace
}  // namespace qv::watch
