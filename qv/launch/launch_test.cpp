// The launcher: the agent table, finding installed agents, cleaning a
// prompt, and starting stand-in agents in panes of a private tmux server.
#include "qv/launch/launch.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/mux/test_server.h"

namespace qv::launch {
namespace {

using namespace std::chrono_literals;
using mux::testing::eventually;
using mux::testing::TmuxServer;

TEST(LaunchAgents, Table) {
  std::vector<std::string> ids;
  for (const auto& a : Agents()) ids.push_back(a.ID + "|" + a.Name + "|" + a.Command);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude|Claude Code|claude", "codex|Codex|codex",
                                           "gemini|Gemini CLI|gemini"}));
  EXPECT_EQ(Find("codex")->Name, "Codex");
  EXPECT_EQ(Find("Claude"), nullptr);
  EXPECT_EQ(Find("shell"), nullptr);
}

TEST(CleanPrompt, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nb\rc", "a\nb\nc"},
      {"\x1b\x07text", "text"},
      {"x\x1b[31my\tz", "x[31my\tz"},
      {"a\xc2\x85"
       "b",
       "ab"},  // a C1 control
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
      {"  \r\n\t ", ""},
      {"  keep inner  space \n", "keep inner  space"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPrompt(in), want) << in;
  EXPECT_EQ(CleanPrompt(std::string(4001, 'a')).size(), 4000u);
  // Characters, not bytes: 4001 two-byte characters keep 4000 of them.
  std::string wide;
  for (int i = 0; i < 4001; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(CleanPrompt(wide).size(), 8000u);
}

TEST(CleanPrompt, LineEndsControlsTrimAndLength) {
  EXPECT_EQ(CleanPrompt("  a\r\nb\rc\n  "), "a\nb\nc");
  EXPECT_EQ(CleanPrompt("x\x1b[31my\x07z\tw"), "x[31myz\tw");
  EXPECT_EQ(CleanPrompt("a\xc2\x85"
                        "b"),
            "ab");  // a C1 control
  EXPECT_EQ(CleanPrompt("caf\xc3\xa9"), "caf\xc3\xa9");
  std::string many;
  for (int i = 0; i < 4100; ++i) many += "\xc3\xa9";
  std::string cut = CleanPrompt(many);
  EXPECT_EQ(cut.size(), 8000u);  // 4000 characters of two bytes
  EXPECT_EQ(CleanPrompt(std::string(5000, 'a')).size(), 4000u);
}

TEST(LaunchShells, Names) {
  const std::pair<const char*, bool> cases[] = {
      {"bash", true},    {"-zsh", true},       {"/usr/bin/env", true}, {"PWSH.EXE", true},
      {"cmd", true},     {"powershell", true}, {"mksh", false},        {"", false},
      {"claude", false}, {"node", false},
  };
  for (const auto& [command, want] : cases) EXPECT_EQ(isShell(command), want) << command;
}

TEST(Finder, SearchesOnceInFiveMinutesInTableOrder) {
  Finder f;
  int searches = 0;
  f.look = [&](const std::string& command) {
    ++searches;
    return command == "gemini" || command == "claude";
  };
  auto now = std::chrono::steady_clock::now();
  f.clock = [&] { return now; };
  EXPECT_EQ(f.Installed(), (std::vector<std::string>{"claude", "gemini"}));
  EXPECT_EQ(searches, 3);
  now += std::chrono::minutes(4);
  EXPECT_TRUE(f.Has("gemini"));
  EXPECT_FALSE(f.Has("codex"));
  EXPECT_EQ(searches, 3);
  now += std::chrono::minutes(1);
  f.Installed();
  EXPECT_EQ(searches, 6);
}

TEST(Finder, OnDiskLooksInTheInstallFolders) {
  base::testing::TempDir home, sys;
  base::testing::ScopedEnv path("PATH", sys.path());
  Finder f;
  f.Home = home.path();
  f.system = {sys / "bin"};
  EXPECT_EQ(f.installDirs(),
            (std::vector<std::string>{home / ".local/bin", home / ".claude/local",
                                      home / ".npm-global/bin", home / ".bun/bin",
                                      home / ".volta/bin", home / ".cargo/bin", sys / "bin"}));
  ASSERT_TRUE(base::make_dirs(home / ".bun/bin/codex", 0700));  // a folder never counts
  ASSERT_TRUE(base::make_dirs(home / ".claude/local", 0700));
  ASSERT_TRUE(base::write_file(home / ".claude/local/gemini", "", 0644));  // no execute bit
  ASSERT_TRUE(base::make_dirs(home / ".local/bin", 0700));
  ASSERT_TRUE(base::write_file(home / ".local/bin/claude", "#!/bin/sh\n", 0755));
  EXPECT_TRUE(f.onDisk("claude"));
  EXPECT_FALSE(f.onDisk("codex"));
  EXPECT_FALSE(f.onDisk("gemini"));
  EXPECT_EQ(f.find(), std::vector<std::string>{"claude"});
  Finder defaults;
  EXPECT_EQ(defaults.installDirs(),
            (std::vector<std::string>{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}));
}

// Starts a stand-in agent in a fresh shell pane of a private server.
class LaunchStart : public ::testing::Test {
 protected:
  TmuxServer srv;
  restore::Exec tmux{"tmux", srv.server()};
  base::testing::TempDir d;
  std::string log = d / "typed.log";
  std::atomic<int> pastes{0};

  std::string pane() {
    return srv.out(
        {"new-session", "-d", "-P", "-F", "#{pane_id}", "-e", "FAKE_AGENT_LOG=" + log, "/bin/sh"});
  }
  Paste paste() {
    return
        [this](const Context& ctx, const std::string& p, const std::string& text) -> base::Status {
          ++pastes;
          auto r = tmux.Run(ctx, {"send-keys", "-t", p, "-l", "--", text});
          if (!r) return base::fail(r.error());
          return {};
        };
  }
  Agent agent(const std::string& mode, bool exec = false) {
    std::string program = base::testing::source_dir() + "/tests/fakes/launch-agent";
    return Agent{"claude", "Claude Code", (exec ? "exec " : "") + program + " " + mode};
  }
  Timing quick() {
    Timing t;
    t.deadline = 4s;
    return t;
  }
};

TEST_F(LaunchStart, ASettledScreenGetsThePromptAndEnter) {
  std::string p = pane();
  Started s = Start(Background(), tmux, paste(), p, "hello agent", agent("ready"), quick());
  EXPECT_TRUE(s.typed) << s.reason;
  EXPECT_EQ(s.reason, "");
  EXPECT_TRUE(eventually([&] { return base::read_file(log).value_or("") == "hello agent\n"; }))
      << srv.out({"capture-pane", "-p", "-t", p});
}

TEST_F(LaunchStart, WithoutAPromptOnlyTheCommandIsTyped) {
  std::string p = pane();
  Started s = Start(Background(), tmux, paste(), p, "", agent("ready"), quick());
  EXPECT_FALSE(s.typed);
  EXPECT_EQ(s.reason, "");
  EXPECT_EQ(pastes, 0);
  EXPECT_TRUE(eventually([&] {
    return srv.out({"capture-pane", "-p", "-t", p}).find("ready for a prompt") != std::string::npos;
  }));
}

TEST_F(LaunchStart, ReasonsNothingPasted) {
  struct Case {
    const char* mode;
    bool exec;
    const char* reason;
  };
  const Case cases[] = {
      {"spinner", false, "timeout"},
      {"exit", true, "gone"},
      {"asking", false, "asking"},
  };
  for (const auto& c : cases) {
    std::string p = pane();
    Started s =
        Start(Background(), tmux, paste(), p, "do not type me", agent(c.mode, c.exec), quick());
    EXPECT_FALSE(s.typed) << c.mode;
    EXPECT_EQ(s.reason, c.reason) << c.mode;
  }
  EXPECT_EQ(pastes, 0);
  EXPECT_FALSE(base::exists(log));
}

TEST_F(LaunchStart, AnEndedContextIsGone) {
  std::string p = pane();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  Context ctx;
  ctx.cancelled = ended;
  std::thread stop([&] {
    std::this_thread::sleep_for(500ms);
    ended->store(true);
  });
  auto [screen, reason] = waitReady(ctx, tmux, p, "claude", quick());
  stop.join();
  EXPECT_EQ(reason, "gone");
  EXPECT_EQ(screen, "");
}

}  // namespace
}  // namespace qv::launch
