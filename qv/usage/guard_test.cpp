#include "qv/usage/guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::usage {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using ::testing::HasSubstr;
using json = nlohmann::json;

constexpr int64_t kMin = 60'000;
constexpr int64_t kWeek = 10080 * kMin;
// Thu 2026-12-17 12:00:00 UTC.
constexpr int64_t kNow = 1797508800000;

class UTC : public ::testing::Test {
 protected:
  ScopedEnv tz_{"TZ", "UTC"};
  void SetUp() override { ::tzset(); }
  void TearDown() override { ::tzset(); }
};

Window weekly(double used, int64_t resetsAt, int64_t minutes = 10080) {
  return Window{"seven_day", "weekly", "", minutes, used, resetsAt, false};
}

Agent entry(std::vector<Window> windows, int64_t observedAt = kNow, std::string profile = "") {
  Agent a;
  a.agent = "claude";
  a.state = "ok";
  a.observedAt = observedAt;
  a.windows = std::move(windows);
  a.profile = std::move(profile);
  return a;
}

using JudgeTest = UTC;

TEST_F(JudgeTest, Verdicts) {
  const int64_t in60 = kNow + kWeek * 6 / 10;  // Thu + 4.2 days: Mon 16:48
  struct Case {
    const char* name;
    Agent e;
    bool stop, nodata;
    std::string reason;
  } cases[] = {
      {"pace: go", entry({weekly(50, kNow + kWeek * 4 / 10)}), false, false, ""},
      {"pace: stop", entry({weekly(80, in60)}), true, false,
       "Claude's weekly limit is going faster than the week: 20% left with 60% of the week to go "
       "(stops under 50%; resets Mon 16:48)"},
      {"floor", entry({weekly(95, kNow + kWeek * 3 / 100)}, kNow, "work"), true, false,
       "Claude (work)'s weekly limit is nearly out: 5% left, under the floor of 10% (resets Thu "
       "17:02)"},
      {"the highest weekly window",
       entry({weekly(40, in60), Window{"seven_day_opus", "weekly", "Opus", 10080, 70, in60}}), true,
       false,
       "Claude's weekly limit is going faster than the week: 30% left with 60% of the week to go "
       "(stops under 50%; resets Mon 16:48)"},
      {"a reset window", entry({Window{"seven_day", "weekly", "", 10080, 0, kNow - 1, true}}),
       false, false, ""},
      {"exactly an hour old", entry({weekly(80, in60)}, kNow - 60 * kMin), true, false,
       "Claude's weekly limit is going faster than the week: 20% left with 60% of the week to go "
       "(stops under 50%; resets Mon 16:48)"},
      {"a minute older", entry({weekly(80, in60)}, kNow - 61 * kMin), false, true,
       "the last reading is 1h1m0s old"},
      {"no weekly window", entry({Window{"five_hour", "session", "", 300, 99, kNow + kMin}}), false,
       true, "no weekly window"},
      {"no reset time", entry({weekly(99, 0)}), false, true, "the weekly window has no reset time"},
      {"no length", entry({weekly(99, in60, 0)}), false, true,
       "the weekly window has no reset time"},
      {"never observed", entry({weekly(99, in60)}, 0), false, true, "no reading of its limits"},
      {"with the 5-hour window",
       entry({Window{"five_hour", "session", "", 300, 12.5, 0},
              Window{"five_hour", "session", "", 300, 33, kNow + 90 * kMin, true},
              Window{"five_hour", "session", "", 300, 42.4, kNow + 90 * kMin}, weekly(80, in60)}),
       true, false,
       "Claude's weekly limit is going faster than the week: 20% left with 60% of the week to go "
       "(stops under 50%; resets Mon 16:48); the 5-hour window is 42% used and resets 13:30"},
  };
  for (auto& c : cases) {
    auto v = Judge(kNow, {}, c.e);
    EXPECT_EQ(v.Stop, c.stop) << c.name;
    EXPECT_EQ(v.NoData, c.nodata) << c.name;
    EXPECT_EQ(v.Reason, c.reason) << c.name;
    EXPECT_EQ(v.Agent, "claude");
    EXPECT_EQ(v.Profile, c.e.profile);
  }
  auto reset = Judge(kNow, {}, cases[4].e);
  EXPECT_EQ(reset.Left, 1);
  EXPECT_EQ(reset.TimeLeft, 1);
  auto pace = Judge(kNow, {}, cases[1].e);
  EXPECT_DOUBLE_EQ(pace.Left, 0.2);
  EXPECT_NEAR(pace.TimeLeft, 0.6, 1e-9);

  Agent setup = entry({weekly(99, in60)});
  setup.state = "setup";
  EXPECT_EQ(Judge(kNow, {}, setup).Reason, "no reading of its limits");
  setup.state = "waiting";
  EXPECT_TRUE(Judge(kNow, {}, setup).NoData);

  // A window that resets in the past still counts the time left as none.
  EXPECT_EQ(Judge(kNow, {}, entry({weekly(10, kNow - kMin)})).TimeLeft, 0);
  EXPECT_EQ(Judge(kNow, {}, entry({weekly(10, kNow + 2 * kWeek)})).TimeLeft, 1);
}

TEST_F(JudgeTest, ComparisonsAreStrictAndLimitsApply) {
  const int64_t in50 = kNow + kWeek / 2;
  // 40 % left, 50 % of the week to go, m 0.1: exactly at the threshold goes on.
  EXPECT_FALSE(Judge(kNow, {0.1, 0.1}, entry({weekly(60, in50)})).Stop);
  EXPECT_TRUE(Judge(kNow, {0.05, 0.1}, entry({weekly(60, in50)})).Stop);
  // With m 1 the pace never stops; the floor still does.
  EXPECT_FALSE(Judge(kNow, {1, 0.1}, entry({weekly(89, in50)})).Stop);
  auto floor = Judge(kNow, {1, 0.5}, entry({weekly(60, in50)}));
  EXPECT_TRUE(floor.Stop);
  EXPECT_THAT(floor.Reason, HasSubstr("40% left, under the floor of 50%"));
  EXPECT_EQ(floor.M, 1);
  EXPECT_EQ(floor.Floor, 0.5);
}

TEST(GuardSettings, ReadAndLimits) {
  TempDir home;
  Env env = DefaultEnv(home.path());
  EXPECT_EQ(guardPath(env), home / "usage/guard.json");
  auto off = ReadGuard(env);
  EXPECT_FALSE(off.on);
  EXPECT_TRUE(off.agents.empty());

  ASSERT_TRUE(base::make_dirs(home / "usage", 0700));
  ASSERT_TRUE(base::write_file(home / "usage/guard.json", "{\"on\": tru", 0600));
  EXPECT_FALSE(ReadGuard(env).on);

  ASSERT_TRUE(base::write_file(home / "usage/guard.json", R"({"on": true, "agents": {
      "claude": {"m": 1.5, "floor": 0}, "codex": {"m": 0, "floor": 1}, "qwen": {"floor": 0.3},
      "kimi": {"m": -0.1, "floor": 1.01}}})",
                               0600));
  auto cfg = ReadGuard(env);
  EXPECT_TRUE(cfg.on);
  struct Case {
    const char* agent;
    double m, floor;
  } cases[] = {{"claude", 0.1, 0.1},
               {"codex", 0, 1},
               {"qwen", 0.1, 0.3},
               {"kimi", 0.1, 0.1},
               {"gemini", 0.1, 0.1}};
  for (auto& c : cases) {
    auto l = limitsFor(cfg, c.agent);
    EXPECT_EQ(l.m, c.m) << c.agent;
    EXPECT_EQ(l.floor, c.floor) << c.agent;
  }
}

TEST(GuardSettings, DefaultEnvFolders) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv claude("CLAUDE_CONFIG_DIR", std::nullopt);
    ScopedEnv codex("CODEX_HOME", "");
    Env e = DefaultEnv("/state");
    EXPECT_EQ(e.Home, "/home/someone");
    EXPECT_EQ(e.StateDir, "/state");
    EXPECT_EQ(e.ClaudeDir, "/home/someone/.claude");
    EXPECT_EQ(e.CodexDir, "/home/someone/.codex");
    EXPECT_FALSE(e.ClaudeFeed);
    EXPECT_GT(now(e), 1700000000000);
  }
  ScopedEnv claude("CLAUDE_CONFIG_DIR", "/cfg/.claude-work");
  ScopedEnv codex("CODEX_HOME", "/cx");
  Env e = DefaultEnv("/state");
  EXPECT_EQ(e.ClaudeDir, "/cfg/.claude-work");
  EXPECT_EQ(e.CodexDir, "/cx");
  e.Now = [] { return int64_t{42}; };
  EXPECT_EQ(now(e), 42);
}

// GuardFor over real record files in a private home, with a fixed clock.
class GuardForTest : public UTC {
 protected:
  TempDir home_;
  Env env_ = [this] {
    Env e = DefaultEnv(home_.path());
    e.Now = [] { return kNow; };
    return e;
  }();
  GuardConfig cfg_;

  void write(const std::string& name, const json& j) {
    ASSERT_TRUE(base::make_dirs(home_ / "usage", 0700));
    ASSERT_TRUE(base::write_file(home_ / ("usage/" + name), j.dump(), 0600));
  }
  static json win(double used, int64_t resetsAt) {
    return {{"id", "seven_day"},
            {"kind", "weekly"},
            {"minutes", 10080},
            {"usedPercent", used},
            {"resetsAt", resetsAt}};
  }
};

TEST_F(GuardForTest, PicksTheProfilesReading) {
  const int64_t in60 = kNow + kWeek * 6 / 10;
  EXPECT_EQ(GuardFor(cfg_, "claude", "", env_).Reason, "no reading of its limits");

  write("claude-default.json", {{"observedAt", kNow - kMin}, {"windows", {win(80, in60)}}});
  write("claude-0123456789ab.json", {{"configDir", "/home/u/.claude-work/"},
                                     {"observedAt", kNow - kMin},
                                     {"windows", {win(10, in60)}}});
  auto def = GuardFor(cfg_, "claude", "", env_);
  EXPECT_TRUE(def.Stop);
  EXPECT_THAT(def.Reason, HasSubstr("Claude's weekly limit is going faster"));
  auto work = GuardFor(cfg_, "claude", "/home/u//.claude-work", env_);
  EXPECT_FALSE(work.Stop);
  EXPECT_FALSE(work.NoData);
  EXPECT_EQ(work.Profile, ".claude-work");
  // Another folder with the same last element is another profile.
  auto twin = GuardFor(cfg_, "claude", "/elsewhere/.claude-work", env_);
  EXPECT_TRUE(twin.NoData);
  EXPECT_EQ(twin.Profile, ".claude-work");
  auto other = GuardFor(cfg_, "claude", "/home/u/other", env_);
  EXPECT_TRUE(other.NoData);
  EXPECT_EQ(other.Profile, "other");
  EXPECT_EQ(other.Reason, "no reading of its limits");
  EXPECT_TRUE(GuardFor(cfg_, "gemini", "", env_).NoData);

  // Limits come from the settings.
  cfg_.agents["claude"] = GuardLimits{0.5, std::nullopt};
  EXPECT_FALSE(GuardFor(cfg_, "claude", "", env_).Stop);
}

TEST_F(GuardForTest, PollRecordsAndExpiry) {
  const int64_t in60 = kNow + kWeek * 6 / 10;
  write("claude-default.json", {{"observedAt", kNow - 2 * kMin}, {"windows", {win(80, in60)}}});
  // A poll of the same folder with the same time: the status line wins.
  write("poll-claude-default.json",
        {{"agent", "claude"}, {"observedAt", kNow - 2 * kMin}, {"windows", {win(10, in60)}}});
  EXPECT_TRUE(GuardFor(cfg_, "claude", "", env_).Stop);
  // A strictly newer poll takes its place.
  write("poll-claude-default.json",
        {{"agent", "claude"}, {"observedAt", kNow - kMin}, {"windows", {win(10, in60)}}});
  EXPECT_FALSE(GuardFor(cfg_, "claude", "", env_).Stop);
  // A poll of a folder without a status-line record is an entry of its own.
  write("poll-claude-aaaaaaaaaaaa.json", {{"agent", "claude"},
                                          {"configDir", "/x/p2"},
                                          {"observedAt", kNow - kMin},
                                          {"windows", {win(99, in60)}}});
  auto p2 = GuardFor(cfg_, "claude", "/x/p2/", env_);
  EXPECT_TRUE(p2.Stop);
  EXPECT_THAT(p2.Reason,
              HasSubstr("Claude (p2)'s weekly limit is going faster than the week: 1% left"));

  // A window whose reset time has passed reads as reset: go.
  write("claude-default.json", {{"observedAt", kNow - kMin}, {"windows", {win(99, kNow)}}});
  (void)base::remove_all(home_ / "usage/poll-claude-default.json");
  auto v = GuardFor(cfg_, "claude", "", env_);
  EXPECT_FALSE(v.Stop);
  EXPECT_FALSE(v.NoData);
  EXPECT_EQ(v.Left, 1);
  EXPECT_EQ(v.Reason, "");
}

TEST_F(GuardForTest, UnusableRecordsArePassedOver) {
  const int64_t in60 = kNow + kWeek * 6 / 10;
  for (const json& bad : {json{{"observedAt", kNow}, {"windows", json::array()}},
                          json{{"observedAt", "soon"}, {"windows", {win(99, in60)}}},
                          json{{"observedAt", kNow}, {"windows", {{{"usedPercent", "x"}}}}},
                          json{{"observedAt", kNow}, {"windows", 5}}, json::array()}) {
    write("claude-default.json", bad);
    EXPECT_EQ(GuardFor(cfg_, "claude", "", env_).Reason, "no reading of its limits") << bad;
  }
  // Null reads as absent; a record file in the wrong shape is no entry.
  write("claude-default.json",
        {{"configDir", nullptr}, {"observedAt", kNow}, {"windows", {win(99, in60)}}});
  EXPECT_TRUE(GuardFor(cfg_, "claude", "", env_).Stop);
  // Records are read in byte order: the first of a profile is judged.
  write("claude-000000000000.json",
        {{"observedAt", kNow}, {"windows", {win(1, in60)}}});  // also the default folder
  EXPECT_FALSE(GuardFor(cfg_, "claude", "", env_).Stop);
}

TEST(UsageRecords, ProfileOf) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},
               {"/home/u/.claude", ".claude"},
               {"/home/u/.claude-work/", ".claude-work"},
               {"rel", "rel"},
               {"/", "/"}};
  for (auto& c : cases) EXPECT_EQ(profileOf(c.in), c.out) << c.in;
}

TEST_F(GuardForTest, CodexIsJudgedFromItsReadings) {
  const int64_t in60 = kNow + kWeek * 6 / 10;
  EXPECT_EQ(GuardFor(cfg_, "codex", "", env_).Reason, "no reading of its limits");
  ASSERT_TRUE(base::make_dirs(env_.CodexDir, 0700));
  write("poll-codex.json",
        {{"agent", "codex"}, {"observedAt", kNow - kMin}, {"windows", {win(80, in60)}}});
  auto v = GuardFor(cfg_, "codex", "", env_);
  EXPECT_TRUE(v.Stop);
  EXPECT_THAT(v.Reason, HasSubstr("Codex's weekly limit is going faster"));
}

TEST_F(GuardForTest, SetGuardKeepsTheLimits) {
  EXPECT_FALSE(ReadGuard(env_).on);
  ASSERT_TRUE(base::make_dirs(home_ / "usage", 0700));
  ASSERT_TRUE(base::write_file(guardPath(env_),
                               R"({"on":false,"agents":{"claude":{"m":0.2,"floor":0.05}}})", 0600));
  ASSERT_TRUE(SetGuard(true, env_));
  EXPECT_EQ(*base::read_file(guardPath(env_)),
            "{\n  \"on\": true,\n  \"agents\": {\n    \"claude\": {\n      \"m\": 0.2,\n"
            "      \"floor\": 0.05\n    }\n  }\n}\n");
  GuardConfig cfg = ReadGuard(env_);
  EXPECT_TRUE(cfg.on);
  EXPECT_EQ(limitsFor(cfg, "claude").m, 0.2);
  ASSERT_TRUE(SetGuard(false, env_));
  EXPECT_FALSE(ReadGuard(env_).on);
  EXPECT_EQ(limitsFor(ReadGuard(env_), "claude").floor, 0.05);
  // A folder that cannot be made is the failure.
  Env bad = env_;
  bad.StateDir = home_ / "file";
  ASSERT_TRUE(base::write_file(bad.StateDir, "x", 0600));
  EXPECT_FALSE(SetGuard(true, bad));
}

TEST_F(JudgeTest, StatusRowsWhetherOnOrOff) {
  const int64_t in60 = kNow + kWeek * 6 / 10;
  Agent codex = entry({weekly(10, in60)});
  codex.agent = "codex";
  Agent waiting;
  waiting.agent = "claude";
  waiting.state = "waiting";
  GuardConfig limits;
  limits.agents["codex"] = GuardLimits{1.5, 0.0};
  auto r = GuardStatus(false, limits, {entry({weekly(80, in60)}, kNow, "work"), codex, waiting},
                       {80, 95}, kNow);
  EXPECT_EQ(
      toJSON(r).dump(),
      R"x({"on":false,"agents":[{"agent":"claude","profile":"work","state":"stop","reason":")x"
      R"x(Claude (work)'s weekly limit is going faster than the week: 20% left with 60% of the )x"
      R"x(week to go (stops under 50%; resets Mon 16:48)","left":0.2,"timeLeft":0.6,"m":0.1,)x"
      R"x("floor":0.1,"guarded":true},{"agent":"codex","state":"go","left":0.9,"timeLeft":0.6,)x"
      R"x("m":0.1,"floor":0.1,"guarded":false},{"agent":"claude","state":"nodata","reason":)x"
      R"x("no reading of its limits","m":0.1,"floor":0.1,"guarded":true}]})x");
}

}  // namespace
}  // namespace qv::usage
