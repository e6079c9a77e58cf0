#include "qv/chat/locate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testing/testing.h"

namespace qv::chat {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Locating : public ::testing::Test {
 protected:
  // A file with its modification time `age` before now.
  std::string file(const std::string& path, const std::string& body = "{}\n",
                   std::chrono::seconds age = 0s) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << body;
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    return path;
  }
  std::string meta(const std::string& cwd) {
    return R"({"type":"session_meta","payload":{"cwd":")" + cwd + "\"}}\n{}\n";
  }
  base::testing::TempDir dir;
  std::string claude = dir / "claude", claude2 = dir / "claude2", codex = dir / "codex";
};

TEST_F(Locating, AUsablePathIsTakenForAnyAgent) {
  std::string p = file(dir / "t.jsonl");
  EXPECT_EQ(Locate({.Agent = "gemini", .Path = p}), p);
  EXPECT_TRUE(usable(p));
  EXPECT_FALSE(usable("t.jsonl")) << "relative";
  EXPECT_FALSE(usable(file(dir / "t.json")));
  EXPECT_FALSE(usable(dir / "gone.jsonl"));
  fs::create_directories(dir / "d.jsonl");
  EXPECT_FALSE(usable(dir / "d.jsonl"));
  EXPECT_EQ(Locate({.Agent = "gemini", .SessionID = "s", .Path = dir / "gone.jsonl"}), "");
}

TEST_F(Locating, ClaudeByConversationTheNewestFileWins) {
  file(claude + "/projects/a/s1.jsonl", "{}\n", 60s);
  std::string newer = file(claude2 + "/projects/b/s1.jsonl", "{}\n", 10s);
  file(claude + "/projects/c/s2.jsonl");
  Source s{.Agent = "claude",
           .SessionID = "s1",
           .Path = dir / "stale.jsonl",
           .ClaudeDirs = {claude, claude2}};
  EXPECT_EQ(Locate(s), newer);
  for (std::string bad :
       std::vector<std::string>{"s/1", "s*", "../s1", std::string(129, 'a'), ""}) {
    s.SessionID = bad;
    EXPECT_EQ(Locate(s), "") << bad;
  }
  s.SessionID = "s3";
  EXPECT_EQ(Locate(s), "");
}

TEST_F(Locating, ClaudeDefaultFolderIsTheConfiguredOneAlone) {
  base::testing::ScopedEnv env("CLAUDE_CONFIG_DIR", claude2);
  EXPECT_EQ(defaultClaudeDirs(), std::vector<std::string>{claude2});
  file(dir / "home/.claude/projects/a/s1.jsonl");
  base::testing::ScopedEnv home("HOME", dir / "home");
  EXPECT_EQ(Locate({.Agent = "claude", .SessionID = "s1"}), "");
}

TEST_F(Locating, CodexByConversationNewestDayFirst) {
  file(codex + "/sessions/2025/06/30/rollout-2025-06-30-abc.jsonl");
  std::string want = file(codex + "/sessions/2025/07/01/rollout-2025-07-01-abc.jsonl");
  file(codex + "/sessions/2025/07/01/rollout-2025-07-01-other.jsonl");
  file(codex + "/sessions/stray.jsonl");
  Source s{.Agent = "codex", .SessionID = "abc", .CodexHome = codex};
  EXPECT_EQ(Locate(s), want);
  fs::remove(want);
  EXPECT_EQ(Locate(s), codex + "/sessions/2025/06/30/rollout-2025-06-30-abc.jsonl")
      << "an older day is searched too";
}

TEST_F(Locating, CodexByFolderSinceTheChatBegan) {
  const auto since = std::chrono::system_clock::now();
  std::string day = codex + "/sessions/2025/07/01/";
  file(day + "rollout-a.jsonl", meta("/work/x"), 61s);
  std::string recent = file(day + "rollout-b.jsonl", meta("/work/x"), 59s);
  file(day + "rollout-c.jsonl", meta("/work/x/"), 1s);
  file(day + "rollout-d.jsonl", meta("/Work/x"), 1s);
  Source s{.Agent = "codex",
           .SessionID = "unknown",
           .Cwd = "/work/x",
           .Since = since,
           .CodexHome = codex};
  EXPECT_EQ(Locate(s), recent);
  s.Since = {};
  EXPECT_EQ(Locate(s), "") << "no search by folder without the chat's start";
  s.Since = since;
  s.Cwd = "/work/y";
  EXPECT_EQ(Locate(s), "");
}

TEST_F(Locating, CodexWorkingFolderFromTheFirstLine) {
  EXPECT_EQ(codexCwd(file(dir / "a.jsonl", meta("/w"))), "/w");
  EXPECT_EQ(codexCwd(file(dir / "b.jsonl", R"({"type":"other","payload":{"cwd":"/w"}})")), "");
  EXPECT_EQ(codexCwd(file(dir / "c.jsonl", "not json\n")), "");
  std::string huge = R"({"type":"session_meta","payload":{"cwd":"/w","pad":")" +
                     std::string(2 * 1024 * 1024, 'x') + "\"}}\n";
  EXPECT_EQ(codexCwd(file(dir / "d.jsonl", huge)), "") << "a first line over 2 MiB";
  EXPECT_EQ(codexCwd(dir / "missing.jsonl"), "");
}

TEST_F(Locating, Subagents) {
  std::string parent = file(dir / "p/s1.jsonl");
  std::string sub = file(dir / "p/s1/subagents/agent-a1.jsonl");
  EXPECT_EQ(LocateSubagent(parent, "a1"), sub);
  EXPECT_EQ(LocateSubagent(parent, "a 1"), "");
  EXPECT_EQ(LocateSubagent(parent, "a2"), "");
  EXPECT_EQ(LocateSubagent(dir / "p/s1.json", "a1"), "");
}

TEST_F(Locating, Homes) {
  base::testing::ScopedEnv codexEnv("CODEX_HOME", "");
  base::testing::ScopedEnv home("HOME", dir / "h");
  EXPECT_EQ(codexHome({}), dir / "h/.codex");
  EXPECT_EQ(codexHome({.CodexHome = "/c"}), "/c");
  base::testing::ScopedEnv set("CODEX_HOME", "/env");
  EXPECT_EQ(codexHome({}), "/env");
  EXPECT_EQ(Locate({.Agent = "opencode", .SessionID = "s"}), "");
}

}  // namespace
}  // namespace qv::chat
