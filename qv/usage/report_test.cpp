#include "qv/usage/report.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/usage/accounts.h"
#include "qv/usage/codex.h"
#include "qv/usage/parse.h"

namespace qv::usage {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using json = nlohmann::json;

constexpr int64_t kNow = 1797508800000;  // Thu 2026-12-17 12:00:00 UTC
constexpr int64_t kMin = 60'000;

TEST(UsageNumbers, ClampPercentAndWindowName) {
  struct {
    double in, out;
  } pct[] = {{150, 100}, {-3, 0}, {12.34, 12.3}, {12.25, 12.3}, {0, 0}, {99.95, 100}};
  for (auto c : pct) EXPECT_DOUBLE_EQ(clampPercent(c.in), c.out) << c.in;
  struct {
    int64_t in;
    const char* out;
  } names[] = {{300, "5-hour"}, {10080, "weekly"}, {1440, "1-day"}, {43200, "30-day"},
               {120, "2-hour"}, {90, "90-minute"}, {0, ""},         {-5, ""}};
  for (auto c : names) EXPECT_EQ(WindowName(c.in), c.out) << c.in;
}

TEST(UsageNumbers, ParseResets) {
  struct {
    json in;
    int64_t out;
  } cases[] = {
      {nullptr, 0},
      {1700000000, 1700000000000},
      {1700000000000, 1700000000000},
      {1700000000.5, 1700000000500},
      {-5, 0},
      {"1700000000", 1700000000000},
      {" 1700000000000 ", 1700000000000},
      {"2026-12-17T12:00:00.250Z", kNow + 250},
      {"soon", 0},
      {"", 0},
      {json::array(), 0},
      {true, 0},
  };
  for (auto& c : cases) EXPECT_EQ(parseResets(c.in), c.out) << c.in;
}

TEST(UsageParse, StatuslineWindows) {
  auto ws = ParseStatusline(R"({"rate_limits":{
      "seven_day_opus":{"used_percentage":12.34,"resets_at":1800000000},
      "zz_unknown":{"used_percentage":5},
      "spend_limit":{"utilization":40,"period":"monthly"},
      "seven_day":{"utilization":"x","used_percentage":55},
      "five_hour":{"used_percentage":150,"resets_at":"2026-12-17T12:00:00Z"},
      "seven_day_gpt":{"used_percentage":1},
      "model_scoped":[{"display_name":"  Opus  4 Max ","used_percentage":70},
                      {"display_name":5,"used_percentage":9},
                      {"display_name":"Sonnet","used_percentage":"9"}],
      "seven_day_sonnet":{"resets_at":1800000000}}})");
  ASSERT_EQ(ws.size(), 5u);
  EXPECT_EQ(ws[0], (Window{"five_hour", "session", "", 300, 100, kNow, false}));
  EXPECT_EQ(ws[1], (Window{"seven_day", "weekly", "", 10080, 55, 0, false}));
  EXPECT_EQ(ws[2], (Window{"seven_day_opus_4_max", "weekly", "Opus  4 Max", 10080, 70, 0, false}));
  EXPECT_EQ(ws[3], (Window{"seven_day_opus", "weekly", "Opus", 10080, 12.3, 1800000000000, false}));
  EXPECT_EQ(ws[4], (Window{"spend_limit", "spend", "", 43200, 40, 0, false}));
  for (const char* none : {"", "{}", R"({"rate_limits":[]})", R"({"x":"rate_limits"})",
                           R"({"rate_limits":{}})", "not json \"rate_limits\""})
    EXPECT_TRUE(ParseStatusline(none).empty()) << none;
}

TEST(UsageParse, CodexWindows) {
  struct {
    CodexWindow in;
    int64_t observed;
    Window out;
  } cases[] = {
      {{12.34, 299.5, {}, 1700000000, {}}, 0, {"w", "session", "", 300, 12.3, 1700000000000}},
      {{1, 298, {}, {}, {}}, 0, {"w", "other", "", 298, 1, 0}},
      {{1, {}, 10079, 1700000000000, {}}, 0, {"w", "weekly", "", 10080, 1, 1700000000000}},
      {{1, {}, {}, {}, 60}, kNow, {"w", "other", "", 0, 1, kNow + kMin}},
      {{1, {}, {}, {}, 60}, 0, {"w", "other", "", 0, 1, 0}},
  };
  for (auto& c : cases) EXPECT_EQ(codexWindowOut("w", c.in, c.observed), c.out);
}

TEST(UsageAccounts, Texts) {
  struct {
    const char* in;
    const char* out;
  } masks[] = {{" jane@example.com ", "j***@example.com"},
               {"émile@x.org", "é***@x.org"},
               {"nobody", ""},
               {"@x.org", ""},
               {"a@b@c", "a***@c"}};
  for (auto c : masks) EXPECT_EQ(MaskEmail(c.in), c.out) << c.in;
  EXPECT_EQ(claudePlan("claude_max", "default_claude_max_20x"), "Max 20x");
  EXPECT_EQ(claudePlan("claude_max", "DEFAULT_MAX_5X"), "Max 5x");
  EXPECT_EQ(claudePlan("Claude_Pro", ""), "Pro");
  EXPECT_EQ(claudePlan("claude_team", ""), "Team");
  EXPECT_EQ(claudePlan("claude_enterprise", ""), "Enterprise");
  EXPECT_EQ(claudePlan("other", ""), "");
  EXPECT_EQ(codexPlan("  PLUS "), "Plus");
  EXPECT_EQ(codexPlan("Weird Plan"), "weird plan");
  EXPECT_EQ(codexPlan(""), "");
  EXPECT_EQ(accountID({"codex", "acc"}).size(), 16u);
  EXPECT_NE(accountID({"a", "bc"}), accountID({"ab", "c"}));
  EXPECT_NE(accountID({"a", ""}), accountID({"a"}));
}

// A token whose middle part holds the claims.
std::string token(const json& claims) {
  return "h." + base::base64url_encode(claims.dump()) + ".s";
}

class UsageReport : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedEnv config_{"CLAUDE_CONFIG_DIR", std::nullopt};
  ScopedEnv tz_{"TZ", "UTC"};
  Env env_ = [this] {
    Env e;
    e.Home = dir_ / "user";
    e.StateDir = dir_ / "state";
    e.ClaudeDir = dir_ / "user/.claude";
    e.CodexDir = dir_ / "user/.codex";
    e.Now = [] { return kNow; };
    return e;
  }();

  void put(const std::string& path, const std::string& text) {
    ASSERT_TRUE(base::make_dirs(base::dirname(path), 0700));
    ASSERT_TRUE(base::write_file(path, text, 0600));
  }
  void putUsage(const std::string& name, const json& j) {
    put(usageDir(env_) + "/" + name, j.dump());
  }
  static json win(const char* id, const char* kind, double used, int64_t resets) {
    return {{"id", id},
            {"kind", kind},
            {"minutes", 10080},
            {"usedPercent", used},
            {"resetsAt", resets}};
  }
  void touch(const std::string& path, int64_t ms) {
    struct timespec ts[2] = {{ms / 1000, 0}, {ms / 1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
  }
  json report() { return toJSON(Read(env_)); }
};

TEST_F(UsageReport, NeitherAgent) {
  EXPECT_EQ(report().dump(), R"({"agents":[],"levels":[80,95]})");
}

TEST_F(UsageReport, ClaudePlaceholders) {
  ASSERT_TRUE(base::make_dirs(env_.ClaudeDir, 0700));
  put(env_.Home + "/.claude.json",
      R"({"oauthAccount":{"accountUuid":"u1","organizationUuid":"o1","emailAddress":"jane@x.org",)"
      R"("organizationType":"claude_pro"}})");
  struct {
    std::function<bool()> feed;
    const char* state;
  } cases[] = {
      {nullptr, "setup"}, {[] { return false; }, "setup"}, {[] { return true; }, "waiting"}};
  for (auto& c : cases) {
    env_.ClaudeFeed = c.feed;
    json a = report()["agents"];
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0]["state"], c.state);
    EXPECT_EQ(a[0]["windows"], json::array());
    EXPECT_FALSE(a[0].contains("source"));
    EXPECT_EQ(a[0]["plan"], "Pro");
    EXPECT_EQ(a[0]["account"]["label"], "j***@x.org");
    EXPECT_EQ(a[0]["account"]["id"], accountID({"claude", "u1", "o1"}));
  }
}

TEST_F(UsageReport, ClaudeRecordsPollsAndExpiry) {
  const std::string work = dir_ / "work/";
  putUsage(
      "claude-default.json",
      {{"observedAt", kNow - 5 * kMin},
       {"windows",
        {win("seven_day", "weekly", 40, kNow + kMin), win("five_hour", "session", 90, kNow)}}});
  // Same time: the status line wins.
  putUsage("poll-claude-default.json", {{"agent", "claude"},
                                        {"observedAt", kNow - 5 * kMin},
                                        {"windows", {win("seven_day", "weekly", 1, 0)}}});
  putUsage("claude-" + profileKey(work) + ".json",
           {{"configDir", work},
            {"observedAt", kNow - 9 * kMin},
            {"windows", {win("seven_day", "weekly", 10, 0)}}});
  // Newer: the poll wins, with its account.
  putUsage("poll-claude-" + profileKey(work) + ".json",
           {{"agent", "claude"},
            {"configDir", work},
            {"observedAt", kNow - kMin},
            {"windows", {win("seven_day", "weekly", 20, 0)}},
            {"account", {{"id", "abc"}, {"plan", "Max"}}}});
  // The same folder written differently is another entry.
  putUsage("poll-claude-aaaaaaaaaaaa.json", {{"agent", "claude"},
                                             {"configDir", dir_ / "work"},
                                             {"observedAt", kNow - kMin},
                                             {"windows", {win("seven_day", "weekly", 30, 0)}}});
  env_.ClaudeFeed = [] { return false; };
  json a = report()["agents"];
  ASSERT_EQ(a.size(), 3u) << a;
  // Status-line records first, in byte order of their files, then the
  // polls of other folders.
  const bool defaultFirst = "claude-default.json" < "claude-" + profileKey(work) + ".json";
  json def = a[defaultFirst ? 0 : 1], byWork = a[defaultFirst ? 1 : 0];
  EXPECT_EQ(def["source"], "statusline-off");
  EXPECT_FALSE(def.contains("profile"));
  EXPECT_EQ(def["windows"][0]["usedPercent"], 40);
  EXPECT_FALSE(def["windows"][0].contains("reset"));
  EXPECT_EQ(def["windows"][1]["usedPercent"], 0);
  EXPECT_EQ(def["windows"][1]["reset"], true);
  EXPECT_EQ(byWork["source"], "poll");
  EXPECT_EQ(byWork["observedAt"], kNow - kMin);
  EXPECT_EQ(byWork["profile"], "work");
  EXPECT_EQ(byWork["plan"], "Max");
  EXPECT_EQ(byWork["account"]["id"], "abc");
  EXPECT_EQ(a[2]["windows"][0]["usedPercent"], 30);
  env_.ClaudeFeed = [] { return true; };
  EXPECT_EQ(report()["agents"][defaultFirst ? 0 : 1]["source"], "statusline");
}

TEST_F(UsageReport, Codex) {
  json auth = {{"tokens",
                {{"id_token",
                  token({{"email", "bob@y.org"},
                         {kOpenAIAuthClaim,
                          {{"chatgpt_account_id", "acct-1"}, {"chatgpt_plan_type", "pro"}}}})}}}};
  put(env_.CodexDir + "/auth.json", auth.dump());
  // The folder alone: waiting.
  json a = report()["agents"];
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0]["state"], "waiting");
  EXPECT_EQ(a[0]["source"], "session-file");
  EXPECT_EQ(a[0]["account"]["label"], "b***@y.org");
  EXPECT_EQ(a[0]["account"]["plan"], "Pro");

  auto line = [](const char* ts, json primary, json secondary, const char* plan) {
    json rl = {{"primary", primary}, {"secondary", secondary}};
    if (plan) rl["plan_type"] = plan;
    return json{{"timestamp", ts}, {"payload", {{"type", "token_count"}, {"rate_limits", rl}}}}
        .dump();
  };
  const std::string day = env_.CodexDir + "/sessions/2026/12/17";
  // An older file with a reading, and a newer file of over 512 KiB whose
  // qualifying line lies in its last 512 KiB; a line at its start is cut.
  put(day + "/rollout-old.jsonl",
      line("2026-12-17T10:00:00Z", {{"used_percent", 5}}, nullptr, "plus") + "\n");
  touch(day + "/rollout-old.jsonl", kNow - 60 * kMin);
  std::string big = line("2026-12-17T11:00:00Z", {{"used_percent", 99}}, nullptr, "plus") + "\n";
  big += std::string(600 * 1024, 'x') + "\n";
  big += line("2026-12-17T11:30:00.5Z", {{"used_percent", "n/a"}},
              {{"used_percent", 33.33}, {"window_minutes", 10080}, {"resets_in_seconds", 3600}},
              nullptr);
  big += "\n{\"payload\":{\"type\":\"other\",\"rate_limits\":{}},\"x\":\"token_count\"}";
  put(day + "/rollout-big.jsonl", big);
  touch(day + "/rollout-big.jsonl", kNow - 10 * kMin);
  // Too old to be looked at.
  put(env_.CodexDir + "/sessions/2026/10/01/rollout-x.jsonl",
      line("2026-10-01T10:00:00Z", {{"used_percent", 77}}, nullptr, "plus"));
  put(day + "/notes.jsonl", line("2026-12-17T11:59:00Z", {{"used_percent", 66}}, nullptr, "plus"));

  EXPECT_EQ(codexFiles(env_.CodexDir, kNow - 21 * 1440 * kMin).size(), 2u);
  a = report()["agents"];
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0]["state"], "ok");
  EXPECT_EQ(a[0]["observedAt"], kNow - 30 * kMin + 500);
  EXPECT_EQ(a[0]["plan"], "Pro");  // none in the line: the account's
  ASSERT_EQ(a[0]["windows"].size(), 1u);
  EXPECT_EQ(a[0]["windows"][0]["id"], "secondary");
  EXPECT_EQ(a[0]["windows"][0]["kind"], "weekly");
  EXPECT_EQ(a[0]["windows"][0]["usedPercent"], 33.3);
  EXPECT_EQ(a[0]["windows"][0]["resetsAt"], kNow + 30 * kMin + 500);

  // A newer poll record wins.
  putUsage("poll-codex.json", {{"agent", "codex"},
                               {"observedAt", kNow - kMin},
                               {"plan", "Team"},
                               {"windows", {win("primary", "session", 12, 0)}}});
  a = report()["agents"];
  EXPECT_EQ(a[0]["source"], "poll");
  EXPECT_EQ(a[0]["plan"], "Team");
  EXPECT_EQ(a[0]["windows"][0]["usedPercent"], 12);
}

TEST_F(UsageReport, RecordFilesAndWrites) {
  EXPECT_EQ(claudeFile("/s", ""), "/s/usage/claude-default.json");
  EXPECT_EQ(claudeFile("/s", "/a//b/"), claudeFile("/s", "/a/b"));
  EXPECT_EQ(profileKey("/a/b").size(), 12u);
  EXPECT_EQ(pollFile("claude", "/a/b", env_),
            usageDir(env_) + "/poll-claude-" + profileKey("/a/b") + ".json");
  EXPECT_EQ(pollFile("codex", "", env_), usageDir(env_) + "/poll-codex.json");
  ASSERT_TRUE(base::make_dirs(usageDir(env_), 0700));
  const std::string path = usageDir(env_) + "/x.json";
  ASSERT_TRUE(writeFile(path, "{}"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(writeFile(dir_ / "missing/x.json", "{}"));
}

// An agent that holds every key and its window: each object's keys in the
// order clients read them.
TEST(UsageJSON, EveryKeyIsWrittenInItsOrder) {
  auto keysOf = [](const nlohmann::ordered_json& o) {
    std::string out;
    for (auto& [k, v] : o.items()) out += (out.empty() ? "" : " ") + k;
    return out;
  };
  Window w{.id = "seven_day",
           .kind = "weekly",
           .label = "Week",
           .minutes = 10080,
           .usedPercent = 5,
           .resetsAt = 2,
           .reset = true};
  Agent a{.agent = "claude",
          .state = "ok",
          .source = "poll",
          .observedAt = 1,
          .plan = "max",
          .windows = {w},
          .account = AccountInfo{.id = "0123456789abcdef"},
          .profile = "work"};
  EXPECT_EQ(keysOf(toJSON(a)), "agent state source observedAt plan windows account profile");
  EXPECT_EQ(keysOf(toJSON(w)), "id kind label minutes usedPercent resetsAt reset");
  EXPECT_EQ(keysOf(toJSON(Report{.agents = {a}})), "agents levels");
}

}  // namespace
}  // namespace qv::usage
