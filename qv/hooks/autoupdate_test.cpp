#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/fs.h"
#include "base/lock_file.h"
#include "base/testing/testing.h"
#include "qv/hooks/codex.h"
#include "qv/hooks/prefs.h"
#include "qv/hooks/sets.h"

namespace qv::hooks {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using ::testing::HasSubstr;

class AutoUpdates : public ::testing::Test {
 protected:
  TempDir home_;
  Env env_;
  ScopedEnv path_{"PATH", "/nonexistent"};
  void SetUp() override {
    env_.Home = home_.path();
    env_.Qv = "/opt/qv/bin/qv";
    env_.StateDir = home_ / ".quorvel";
    env_.CodexInstalled = true;
    env_.Now = [] { return int64_t{1781000000000}; };
  }
  void put(const std::string& path, const std::string& text) {
    ASSERT_TRUE(base::make_dirs(base::dirname(path), 0755));
    ASSERT_TRUE(base::write_file(path, text, 0644));
  }
  // A Claude set at version 1: the first twelve events.
  void claudeV1() {
    nlohmann::ordered_json hooks;
    for (size_t i = 0; i < 12; ++i)
      hooks[claudeEvents()[i]] = {
          {{"hooks",
            {{{"type", "command"}, {"command", "qv hook claude --hv 1"}, {"timeout", 5}}}}}};
    put(env_.ClaudeSettings(), nlohmann::ordered_json{{"hooks", hooks}}.dump(2) + "\n");
  }
};

TEST_F(AutoUpdates, NothingInstalledDoesNothing) {
  EXPECT_FALSE(AutoOn(env_));
  auto [changes, st] = AutoUpdate(env_);
  EXPECT_TRUE(st);
  EXPECT_TRUE(changes.empty());
  EXPECT_FALSE(base::exists(env_.prefsPath()));
}

TEST_F(AutoUpdates, OutdatedSetsAreInstalledAgainAndRecorded) {
  claudeV1();
  put(env_.CodexConfig(), "notify = [\"/usr/bin/qv\", \"hook\", \"codex\"]\n");
  // A partial set is left as it is.
  put(env_.QwenSettings(), R"({"hooks":{"Stop":[{"hooks":[{"command":"qv hook qwen --hv 1"}]}]}})");
  auto [changes, st] = AutoUpdate(env_);
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].ID, "claude");
  EXPECT_EQ(changes[0].Name, "Claude Code");
  EXPECT_EQ(changes[0].From, 1);
  EXPECT_EQ(changes[0].To, 2);
  EXPECT_EQ(changes[0].File, env_.ClaudeSettings());
  EXPECT_THAT(changes[0].Backup, HasSubstr("settings.json.qv-backup-"));
  EXPECT_EQ(changes[1].ID, "codex");
  EXPECT_EQ(changes[1].From, 1);
  EXPECT_EQ(changes[1].To, 3);
  EXPECT_EQ(QwenInfo(env_).first.state, "partial");

  Prefs p = ReadPrefs(env_);
  EXPECT_TRUE(p.Consent);
  EXPECT_EQ(p.ConsentAt, "2026-06-09T10:13:20Z");
  ASSERT_TRUE(p.LastAuto);
  EXPECT_EQ(p.LastAuto->At, 1781000000000);
  EXPECT_EQ(p.LastAuto->Changes.size(), 2u);
  // Codex's trust keys, written by its install, survive the write.
  EXPECT_EQ(p.CodexTrust.size(), 10u);
  EXPECT_TRUE(AutoOn(env_));

  // Nothing outdated any more: lastAuto stays as it was.
  env_.Now = [] { return int64_t{1782000000000}; };
  EXPECT_TRUE(AutoUpdate(env_).first.empty());
  EXPECT_EQ(ReadPrefs(env_).LastAuto->At, 1781000000000);
}

TEST_F(AutoUpdates, OffLeavesOutdatedSetsAlone) {
  claudeV1();
  ASSERT_TRUE(SetAuto(false, env_));
  ASSERT_TRUE(RecordConsent(env_));
  EXPECT_FALSE(AutoOn(env_));
  std::string before = *base::read_file(env_.ClaudeSettings());
  EXPECT_TRUE(AutoUpdate(env_).first.empty());
  EXPECT_EQ(*base::read_file(env_.ClaudeSettings()), before);
  EXPECT_FALSE(ReadPrefs(env_).LastAuto);
}

TEST_F(AutoUpdates, FailedInstallsStillRecordConsent) {
  put(env_.CodexHooksFile(), R"({"hooks":{"Stop":[{"hooks":[{"command":"qv hook codex --hv 2"}]}],
    "SessionStart": {}}})");
  auto [changes, st] = AutoUpdate(env_);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text(), HasSubstr("\"hooks.SessionStart\" in Codex's hooks.json"));
  EXPECT_TRUE(changes.empty());
  Prefs p = ReadPrefs(env_);
  EXPECT_TRUE(p.Consent);
  EXPECT_FALSE(p.LastAuto);
}

TEST_F(AutoUpdates, ThePreferencesArePrivate) {
  ASSERT_TRUE(SetAuto(true, env_));
  struct stat st {};
  ASSERT_EQ(::stat(env_.prefsPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(env_.StateDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(*base::read_file(env_.prefsPath()), "{\n  \"auto\": true\n}\n");
}

TEST_F(AutoUpdates, ChangesWaitForTheLock) {
  // Another program holds hooks.json.lock: a change waits for it, and then
  // keeps what that program wrote.
  ASSERT_TRUE(base::make_dirs(env_.StateDir, 0700));
  auto held = base::LockFile::acquire(env_.prefsPath() + ".lock");
  ASSERT_TRUE(held);
  std::thread consent([&] { EXPECT_TRUE(RecordConsent(env_)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(base::exists(env_.prefsPath()));
  Prefs other;
  other.CodexTrust = {"k1"};
  ASSERT_TRUE(writePrefs(other, env_));
  held->release();
  consent.join();
  Prefs p = ReadPrefs(env_);
  EXPECT_TRUE(p.Consent);
  EXPECT_EQ(p.CodexTrust, std::vector<std::string>{"k1"});
}

}  // namespace
}  // namespace qv::hooks
