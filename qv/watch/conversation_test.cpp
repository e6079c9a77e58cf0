/*
 * Drives the watcher's conversation tracking from outside: most tests send hook events to a
 * `Watcher` and read back what `Transcript` says of a pane, while the session file helpers are
 * called directly. The fixture supplies a temporary home, a clock moved by hand and a tmux that
 * fails each command, so hook events are the source of pane state. One test swaps in a real tmux
 * server and a made-up process list to follow the path from a pane's terminal to its process ids
 * and on to the session files. Order matters within a test, since each event builds on what
 * earlier ones left.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/mux/test_server.h"
#include "qv/watch/conversations.h"
#include "qv/watch/pane_state.h"

namespace qv::watch {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Answers each command with an error, so a watcher built on it learns nothing from tmux and the
// panes in these tests come from hook events alone.
class NoTmux : public Tmux {
 public:
  base::Result<std::string> Run(const mux::Context&, const std::vector<std::string>&) override {
    return base::fail("no tmux");
  }
};

// Builds the event a hook client would send. `kind` names the agent, `name` is the hook's event,
// and `data` defaults to an empty object for events that tell nothing of a conversation.
hookclient::Event ev(std::string kind, std::string pane, std::string name,
                     ojson data = ojson::object()) {
  hookclient::Event e;
  e.Kind = std::move(kind);
  e.Pane = std::move(pane);
  e.Event = std::move(name);
  e.At = 1;
  e.Data = std::move(data);
  return e;
}

// Gives each test its own home folder and options. Tests change `o` before they build their
// `Watcher` from it.
class Conversations : public ::testing::Test {
 protected:
  Conversations() {
    fs::create_directories(claude + "/projects/p");
    o.tmux = std::make_shared<NoTmux>();
    o.ClaudeDir = claude;
    o.UserHome = home.path();
    // Reads the member at each call, so adding to `clock` after the watcher is built moves the
    // watcher's time too.
    o.Now = [this] { return clock; };
  }
  std::string file(const std::string& path, const std::string& body = "{}") {
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_TRUE(base::write_file(path, body, 0644));
    return path;
  }
  // Declaration order counts here: `claude` is built from `home`, so `home` must be constructed
  // first.
  base::testing::TempDir home;
  std::string claude = home / ".claude";
  TimePoint clock = TimePoint(1000000s);
  Options o;
};

// Follows `Since` through four steps on one pane: 1000000 s at the first event, unchanged by a
// repeat of s1 at 1000005, moved to 1000010 by the change to s2, and to 1000015 by SessionStart
// with s2 again.
TEST_F(Conversations, HookEventsSetTheConversationAndItsStart) {
  Watcher w(o);
  std::string t1 = file(claude + "/projects/p/s1.jsonl");
  std::string t2 = file(claude + "/projects/p/s2.jsonl");
  w.Hook(ev("claude", "%1", "UserPromptSubmit",
            {{"session_id", "s1"}, {"transcript_path", t1}, {"cwd", "/work/a"}}));
  auto [s, ok] = w.conversations().Transcript("%1");
  ASSERT_TRUE(ok);
  EXPECT_EQ(s.Agent, "claude");
  EXPECT_EQ(s.SessionID, "s1");
  EXPECT_EQ(s.Path, t1);
  EXPECT_EQ(s.Cwd, "/work/a");
  EXPECT_EQ(s.Since, TimePoint(1000000s));
  EXPECT_THAT(s.ClaudeDirs, ::testing::ElementsAre(claude));

  // Set for the first time, the resume id does not restart the chat; a change does.
  clock += 5s;
  w.Hook(ev("claude", "%1", "Stop", {{"session_id", "s1"}}));
  EXPECT_EQ(w.conversations().Transcript("%1").first.Since, TimePoint(1000000s));
  clock += 5s;
  // This event names a new session but no transcript, which is why the path checked next must be
  // empty and not still t1.
  w.Hook(ev("claude", "%1", "Stop", {{"session_id", "s2"}}));
  s = w.conversations().Transcript("%1").first;
  EXPECT_EQ(s.Path, "") << "a new conversation forgets the old transcript";
  EXPECT_EQ(s.Since, TimePoint(1000010s));
  // SessionStart restarts even for the same id, and a path in it is taken.
  clock += 5s;
  w.Hook(ev("claude", "%1", "SessionStart", {{"session_id", "s2"}, {"transcript_path", t2}}));
  s = w.conversations().Transcript("%1").first;
  EXPECT_EQ(s.Path, t2);
  EXPECT_EQ(s.Since, TimePoint(1000015s));
  // Subagent and replayed events are not the conversation's.
  w.Hook(ev("claude", "%1", "PreToolUse", {{"agent_id", "a1"}, {"transcript_path", t1}}));
  EXPECT_EQ(w.conversations().Transcript("%1").first.Path, t2);
}

// `Owner` names another pane that holds the same conversation and took it up later. It is empty
// for the pane that owns the conversation itself, and becomes empty again once the two panes no
// longer share one.
TEST_F(Conversations, TheLaterPaneOwnsASharedConversation) {
  Watcher w(o);
  w.Hook(ev("claude", "%1", "Stop", {{"session_id", "s1"}}));
  w.Hook(ev("claude", "%2", "Stop", {{"session_id", "s1"}}));
  EXPECT_EQ(w.conversations().Transcript("%1").first.Owner, "%2");
  EXPECT_EQ(w.conversations().Transcript("%2").first.Owner, "");
  w.Hook(ev("claude", "%2", "Stop", {{"session_id", "s9"}}));
  EXPECT_EQ(w.conversations().Transcript("%1").first.Owner, "") << "the later pane moved on";

  // An unrecognised agent and a pane with no events at all both give false, though by different
  // ways: %3 has sent an event, %9 has not.
  w.Hook(ev("someagent", "%3", "Stop"));
  EXPECT_FALSE(w.conversations().Transcript("%3").second) << "agent \"other\"";
  EXPECT_FALSE(w.conversations().Transcript("%9").second);
}

// Checks which `config_dir` and `transcript_path` values of an event are kept. The first half
// calls `confineHookFolders` directly, the second shows the effect on what the watcher reports.
TEST_F(Conversations, HookFoldersAreConfinedToTheAgentsOwnFolders) {
  fs::create_directories(home / ".claude-work");
  base::testing::TempDir outside;
  fs::create_directories(outside / "claude");
  std::string inside = file(claude + "/projects/p/s.jsonl");
  std::string stray = file(outside / "s.jsonl");
  // The link's own path lies inside the Claude folder and only its target lies outside, so a check
  // on the path's text alone would let it pass.
  fs::create_symlink(stray, claude + "/projects/p/link.jsonl");
  fs::create_symlink(outside / "claude", home / ".claude-link");
  file(home / ".codex/sessions/2025/01/02/rollout-x.jsonl");

  struct Case {
    const char* name;
    ojson data;
    // False means the key must be gone afterwards. It also stands for cases that never carried the
    // key.
    bool keepsDir, keepsPath;
  } cases[] = {
      {"inside the Claude folder", {{"transcript_path", inside}}, false, true},
      {"not there yet, its folder inside",
       {{"transcript_path", claude + "/projects/p/new.jsonl"}},
       false,
       true},
      {"outside", {{"transcript_path", stray}}, false, false},
      {"a link out of the folder",
       {{"transcript_path", claude + "/projects/p/link.jsonl"}},
       false,
       false},
      {"dot-dot out of the folder",
       {{"transcript_path", claude + "/../../" + stray}},
       false,
       false},
      {"the Codex home",
       {{"transcript_path", home / ".codex/sessions/2025/01/02/rollout-x.jsonl"}},
       false,
       true},
      {"a config folder in the home", {{"config_dir", home / ".claude-work"}}, true, false},
      {"a config folder outside the home", {{"config_dir", outside / "claude"}}, false, false},
      {"a config folder linked out of the home",
       {{"config_dir", home / ".claude-link"}},
       false,
       false},
      {"a missing config folder", {{"config_dir", home / ".nothing"}}, false, false},
      {"a transcript in the event's own config folder",
       {{"config_dir", home / ".claude-work"},
        {"transcript_path", file(home / ".claude-work/projects/q/t.jsonl")}},
       true,
       true},
  };
  for (const auto& c : cases) {
    // `confineHookFolders` edits the object it is given by dropping refused keys, so each case
    // works on its own copy.
    ojson d = c.data;
    confineHookFolders(d, {claude}, home.path());
    EXPECT_EQ(d.contains("config_dir"), c.keepsDir) << c.name;
    EXPECT_EQ(d.contains("transcript_path"), c.keepsPath) << c.name;
  }

  // Through the watcher: a refused folder is neither searched nor served.
  Watcher w(o);
  w.Hook(
      ev("claude", "%1", "Stop",
         {{"session_id", "s1"}, {"transcript_path", stray}, {"config_dir", outside / "claude"}}));
  auto s = w.conversations().Transcript("%1").first;
  EXPECT_EQ(s.Path, "");
  EXPECT_THAT(s.ClaudeDirs, ::testing::ElementsAre(claude));
  // An accepted folder is added after the standard one, so both are listed, in that order.
  w.Hook(ev("claude", "%1", "Stop", {{"session_id", "s1"}, {"config_dir", home / ".claude-work"}}));
  EXPECT_THAT(w.conversations().Transcript("%1").first.ClaudeDirs,
              ::testing::ElementsAre(claude, home / ".claude-work"));
}

// Claude's session id is found here without a hook naming it: the pane gives a terminal, the
// terminal its processes, and each process id a file `sessions/<pid>.json` in each known folder.
// Two files for 4241 must be passed over before the right one for 4242 is chosen.
TEST_F(Conversations, ClaudeSessionFoundThroughTheTerminalsProcesses) {
  mux::testing::TmuxServer srv;
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "work"}).ok());
  const std::string pane = srv.out({"display-message", "-p", "-t", "work", "#{pane_id}"});
  const std::string tty = srv.out({"display-message", "-p", "-t", "work", "#{pane_tty}"});
  // Taken from the system clock because the session files' modification times, which decide
  // between candidates, are real times as well.
  const TimePoint started = std::chrono::system_clock::now() - 60s;
  auto ms = [](TimePoint t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  // Atomic, so the count holds whichever thread the watcher asks for processes from.
  std::atomic<int> calls = 0;
  o.tmux = std::make_shared<ExecTmux>("tmux", srv.server());
  // Drops the fixture's clock, which stands at 1000000 s after the epoch and would not fit the
  // present-day times used below.
  o.Now = {};
  o.Procs = [&](const std::string& t) {
    ++calls;
    EXPECT_EQ(t, tty);
    return std::vector<Proc>{{4241, started}, {4242, started}};
  };
  const std::string work = home / ".claude-work";
  // Writes a session file as Claude would leave it and returns its path. The process id appears
  // both in the file name and in the body, and `startedAt` is in milliseconds.
  auto session = [&](const std::string& dir, int pid, const std::string& id, TimePoint at) {
    return file(
        dir + "/sessions/" + std::to_string(pid) + ".json",
        ojson{{"pid", pid}, {"sessionId", id}, {"cwd", "/work/b"}, {"startedAt", ms(at)}}.dump());
  };
  // 4241: only a file left behind by an earlier process of that id, and a link.
  session(claude, 4241, "stale", started - 31s);
  fs::create_directories(work + "/sessions");
  // The linked file has the right id and a matching start, so being a link is the one thing that
  // rules it out.
  fs::create_symlink(session(home / "elsewhere", 4241, "linked", started),
                     work + "/sessions/4241.json");
  // 4242: a file in each folder; the one written last wins.
  std::string older = session(claude, 4242, "older", started);
  session(work, 4242, "newer", started + 1s);
  // Sets the age explicitly. Two files written moments apart could carry the same modification
  // time, which would leave the choice between them open.
  fs::last_write_time(older, fs::file_time_type::clock::now() - 1h);

  Watcher w(o);
  // Must come before the hook: the event carries no terminal, so the pane's tty has to be learnt
  // from tmux.
  w.loop().poll(mux::Background());
  // Names no session but does name a folder, so `work` joins the folders searched while the
  // conversation stays unknown.
  w.Hook(ev("claude", pane, "Notification",
            {{"notification_type", "auth_success"}, {"config_dir", work}}));
  auto s = w.conversations().Transcript(pane).first;
  EXPECT_EQ(s.SessionID, "newer");
  EXPECT_EQ(s.Cwd, "/work/b");
  EXPECT_EQ(w.conversations().NotRecordingCause(pane), "");
  // Counted after both `Transcript` and `NotRecordingCause`, so the two together cost one look at
  // the processes.
  EXPECT_EQ(calls.load(), 1) << "the terminal's processes are kept for 5 s";

  // A conversation the hooks named is not looked up.
  w.Hook(ev("claude", pane, "Stop", {{"session_id", "hooked"}}));
  EXPECT_EQ(w.conversations().Transcript(pane).first.SessionID, "hooked");
}

TEST(ClaudeSessionFiles, Parsing) {
  base::testing::TempDir dir;
  // Writes each body over the same file and parses it afresh, so no case depends on the one
  // before.
  auto parse = [&](const std::string& body) {
    std::string p = dir / "s.json";
    EXPECT_TRUE(base::write_file(p, body, 0644));
    return parseClaudeSession(p);
  };
  auto f = parse(R"({"pid":12,"sessionId":"ab-C_9","cwd":"/x","startedAt":5,"procStart":"Mon"})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->pid, 12);
  EXPECT_EQ(f->sessionId, "ab-C_9");
  EXPECT_EQ(f->cwd, "/x");
  EXPECT_EQ(f->startedAt, 5);
  // Each refused body breaks one rule: the pid must be positive, the id must not contain a slash
  // or be empty, and the pid must be a number and not a string.
  EXPECT_FALSE(parse(R"({"pid":0,"sessionId":"a"})"));
  EXPECT_FALSE(parse(R"({"pid":1,"sessionId":"a/b"})"));
  EXPECT_FALSE(parse(R"({"pid":1,"sessionId":""})"));
  EXPECT_FALSE(parse(R"({"pid":"1","sessionId":"a"})"));
  // The JSON is valid when read whole, so it is the size, a little over 70000 bytes, that makes
  // the parse fail.
  EXPECT_FALSE(parse(R"({"pid":1,"sessionId":"a","pad":")" + std::string(70000, 'x') + "\"}"))
      << "a cut file does not decode";
  EXPECT_FALSE(parseClaudeSession(dir / "missing.json"));
}

// A session file belongs to a process only if its start is not much earlier than the process's
// own. The cases at 31 s and 29 s before bracket the limit, and a start that is not known does not
// count against the file.
TEST(ClaudeSessionFiles, PlausibleStart) {
  const TimePoint proc = TimePoint(std::chrono::seconds(1700000000));
  auto ms = [](TimePoint t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  ClaudeSessionFile f;
  f.startedAt = ms(proc - 31s);
  EXPECT_FALSE(plausibleStart(f, proc));
  f.startedAt = ms(proc - 29s);
  EXPECT_TRUE(plausibleStart(f, proc));
  EXPECT_TRUE(plausibleStart(f, TimePoint())) << "an unknown process start";

  // procStart in the C library's date form, local time.
  auto text = [](TimePoint t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm);
    return std::string(buf);
  };
  // A fresh record, so the `startedAt` set on `f` has no part and `procStart` alone decides.
  ClaudeSessionFile g;
  g.procStart = text(proc - 31s);
  EXPECT_FALSE(plausibleStart(g, proc)) << g.procStart;
  g.procStart = text(proc - 29s);
  EXPECT_TRUE(plausibleStart(g, proc));
  g.procStart = "not a date";
  EXPECT_TRUE(plausibleStart(g, proc));
}

}  // namespace
}  // namespace qv::watch
