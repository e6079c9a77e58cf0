#include "qv/usage/poll.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/usage/accounts.h"
#include "qv/usage/report.h"
#include "tests/fakes/fake_http.h"

namespace qv::usage {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using json = nlohmann::json;
using namespace std::chrono_literals;
using qvtest::Answer;
using qvtest::FakeHttpServer;
using qvtest::Recorded;

constexpr int64_t kNow = 1797508800000;

std::string token(const json& claims) {
  return "h." + base::base64url_encode(claims.dump()) + ".s";
}

TEST(PollParse, Logins) {
  auto c = parseClaudeLogin(R"(  {"claudeAiOauth":{"accessToken":"tok","expiresAt":5000}} )");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->token, "tok");
  EXPECT_EQ(c->expiry, 5000);
  EXPECT_FALSE(parseClaudeLogin(R"({"claudeAiOauth":{"accessToken":""}})"));
  EXPECT_FALSE(parseClaudeLogin("{"));

  const std::string withClaims =
      token({{"exp", 1800000000}, {kOpenAIAuthClaim, {{"chatgpt_account_id", "from-claims"}}}});
  struct {
    json tokens;
    std::optional<std::string> account;
    int64_t expiry;
  } cases[] = {
      {{{"access_token", withClaims}, {"account_id", "acct"}}, "acct", 1800000000000},
      {{{"access_token", withClaims}}, "from-claims", 1800000000000},
      {{{"access_token", "opaque"}, {"account_id", "acct"}}, "acct", 0},
      {{{"access_token", token({{"exp", 1}})}}, std::nullopt, 0},
      {{{"access_token", "opaque"}}, std::nullopt, 0},
      {{{"access_token", ""}, {"account_id", "acct"}}, std::nullopt, 0},
  };
  for (auto& k : cases) {
    auto l = parseCodexLogin(json{{"tokens", k.tokens}}.dump());
    ASSERT_EQ(l.has_value(), k.account.has_value()) << k.tokens;
    if (!l) continue;
    EXPECT_EQ(l->accountID, *k.account);
    EXPECT_EQ(l->expiry, k.expiry);
  }
  EXPECT_FALSE(expired(0, kNow));
  EXPECT_TRUE(expired(kNow + 60'000, kNow));
  EXPECT_FALSE(expired(kNow + 60'001, kNow));
}

TEST(PollParse, Answers) {
  EXPECT_TRUE(ParseClaudeUsage("[]").empty());
  EXPECT_TRUE(ParseClaudeUsage("  ").empty());
  auto ws =
      ParseClaudeUsage(R"( {"five_hour":{"utilization":7,"resets_at":"2026-12-17T13:00:00Z"}})");
  ASSERT_EQ(ws.size(), 1u);
  EXPECT_EQ(ws[0].resetsAt, kNow + 3'600'000);

  auto [cw, plan] = ParseCodexUsage(
      R"({"plan_type":"plus","rate_limit":{"primary_window":{"used_percent":5,"limit_window_seconds":18000,"reset_after_seconds":60},
          "secondary_window":{"used_percent":9,"limit_window_seconds":604800,"reset_at":1800000000}}})",
      kNow);
  EXPECT_EQ(plan, "Plus");
  ASSERT_EQ(cw.size(), 2u);
  EXPECT_EQ(cw[0], (Window{"primary", "session", "", 300, 5, kNow + 60'000, false}));
  EXPECT_EQ(cw[1], (Window{"secondary", "weekly", "", 10080, 9, 1800000000000, false}));
  auto [none, p2] = ParseCodexUsage(R"({"plan_type":"pro"})", kNow);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(p2, "Pro");
}

TEST(PollParse, Bases) {
  for (const char* ok :
       {"https://api.anthropic.com", "http://127.0.0.1:8080", "http://localhost", "http://[::1]:9"})
    EXPECT_TRUE(safeBase(ok)) << ok;
  for (const char* bad : {"http://api.anthropic.com", "http://127.0.0.1.evil.com", "ftp://x",
                          "https://", "http://localhost.evil"})
    EXPECT_FALSE(safeBase(bad)) << bad;
}

TEST(PollWaitsTest, BackOffAndRateLimits) {
  PollFailure plain{"boom", std::nullopt};
  auto limited = [](Millis after) { return PollFailure{"rate limited", after}; };
  struct {
    const char* name;
    std::optional<PollFailure> failure;
    Millis backoff, next, after;
  } cases[] = {
      {"success", std::nullopt, 1200s, 270s + 7s, 300s},
      {"first failure", plain, 300s, 600s, 600s},
      {"doubling", plain, 1200s, 2400s, 2400s},
      {"at most an hour", plain, 2400s, 3600s, 3600s},
      {"stays an hour", plain, 3600s, 3600s, 3600s},
      {"Retry-After shorter", limited(120s), 300s, 600s, 600s},
      {"Retry-After longer", limited(7200s), 300s, 3600s, 600s},
      {"no Retry-After: 15 min", limited(900s), 300s, 900s, 600s},
  };
  for (auto& c : cases) {
    auto w = nextWaits(c.failure, c.backoff, 7s);
    EXPECT_EQ(w.next, c.next) << c.name;
    EXPECT_EQ(w.backoff, c.after) << c.name;
  }
  EXPECT_EQ(spanText(600s), "10m0s");
  EXPECT_EQ(spanText(3600s), "1h0m0s");
  EXPECT_EQ(spanText(45s), "45s");
}

// The poller against fake endpoints on loopback, with a fake clock.
class PollerTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedEnv config_{"CLAUDE_CONFIG_DIR", std::nullopt};
  Env env_ = [this] {
    Env e;
    e.Home = dir_ / "user";
    e.StateDir = dir_ / "state";
    e.ClaudeDir = dir_ / "user/.claude";
    e.CodexDir = dir_ / "user/.codex";
    e.Now = [] { return kNow; };
    return e;
  }();
  const std::string codexToken = token({{"exp", 1800000000}});
  FakeHttpServer claude_{[](const Recorded& r) {
    if (r.path != "/api/oauth/usage" || r.bearer() != "claude-secret" ||
        r.header("anthropic-beta") != "oauth-2025-04-20" ||
        r.header("accept") != "application/json")
      return Answer::json(401, {{"error", "bad request"}});
    return Answer::json(200, {{"seven_day", {{"utilization", 80}, {"resets_at", 1800000000}}}});
  }};
  FakeHttpServer codex_{[this](const Recorded& r) {
    if (r.path != "/backend-api/wham/usage" || r.bearer() != codexToken ||
        r.header("chatgpt-account-id") != "acct-1")
      return Answer::json(401, {{"error", "bad request"}});
    return Answer::json(
        200, {{"plan_type", "plus"},
              {"rate_limit",
               {{"primary_window", {{"used_percent", 3}, {"limit_window_seconds", 18000}}}}}});
  }};
  std::vector<Millis> waits;
  std::vector<std::string> logged;
  int stopAfter = 0;
  std::stop_source stop;

  Poller poller() {
    Poller p;
    p.env = env_;
    p.UserAgent = "qv/test";
    p.ClaudeBase = claude_.address();
    p.CodexBase = codex_.address();
    p.Logf = [this](const std::string& l) { logged.push_back(l); };
    p.Random = [](Millis below) { return below / 2; };
    p.Sleep = [this](Millis d, std::stop_token) {
      waits.push_back(d);
      if (static_cast<int>(waits.size()) > stopAfter) stop.request_stop();
      return !stop.stop_requested();
    };
    return p;
  }
  void logins() {
    ASSERT_TRUE(base::make_dirs(env_.ClaudeDir, 0700));
    ASSERT_TRUE(base::write_file(env_.ClaudeDir + "/.credentials.json",
                                 R"({"claudeAiOauth":{"accessToken":"claude-secret"}})", 0600));
    ASSERT_TRUE(base::make_dirs(env_.CodexDir, 0700));
    ASSERT_TRUE(base::write_file(
        env_.CodexDir + "/auth.json",
        json{{"tokens", {{"access_token", codexToken}, {"account_id", "acct-1"}}}}.dump(), 0600));
  }
};

TEST_F(PollerTest, APassWritesBothRecordsThatWinOverOlderReadings) {
  logins();
  // An older status-line reading of the default profile.
  ASSERT_TRUE(base::make_dirs(usageDir(env_), 0700));
  ASSERT_TRUE(base::write_file(
      claudeFile(env_.StateDir, ""),
      R"({"observedAt":1,"windows":[{"id":"seven_day","kind":"weekly","minutes":10080,"usedPercent":1}]})",
      0600));
  stopAfter = 2;
  poller().Run(stop.get_token());
  EXPECT_EQ(waits, (std::vector<Millis>{10s, 300s, 300s}));
  EXPECT_TRUE(logged.empty()) << logged[0];
  ASSERT_EQ(claude_.requests().size(), 2u);
  EXPECT_EQ(claude_.requests()[0].header("user-agent"), "qv/test");
  Report r = Read(env_);
  ASSERT_EQ(r.agents.size(), 2u);
  EXPECT_EQ(r.agents[0].source, "poll");
  EXPECT_EQ(r.agents[0].windows[0].usedPercent, 80);
  EXPECT_EQ(r.agents[1].source, "poll");
  EXPECT_EQ(r.agents[1].plan, "Plus");
  struct stat st {};
  ASSERT_EQ(::stat(pollFile("claude", "", env_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No login reaches a record.
  for (const auto& f : {pollFile("claude", "", env_), pollFile("codex", "", env_)}) {
    auto text = *base::read_file(f);
    EXPECT_EQ(text.find("claude-secret"), std::string::npos);
    EXPECT_EQ(text.find(codexToken), std::string::npos);
  }
}

TEST_F(PollerTest, FailuresBackOffWithOneLogLine) {
  logins();
  // A 429 with Retry-After 7200, then a 500, then the usual answer.
  Answer limited = Answer::json(429, {{"error", "slow"}});
  limited.headers.push_back({"Retry-After", "7200"});
  claude_.script("GET", "/api/oauth/usage", {limited, Answer::json(500, {{"error", "x"}})});
  stopAfter = 3;
  poller().Run(stop.get_token());
  EXPECT_EQ(waits, (std::vector<Millis>{10s, 3600s, 1200s, 270s + 30s}));
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "usage poll: rate limited; next in 1h0m0s");
  EXPECT_EQ(logged[1], "usage poll: " + claude_.address() +
                           "/api/oauth/usage: 500 Internal Server Error; next in 20m0s");
  // Codex was asked and kept all the same.
  EXPECT_EQ(codex_.requests().size(), 3u);
  EXPECT_TRUE(readPoll(pollFile("codex", "", env_)));
  for (const auto& l : logged) EXPECT_EQ(l.find("claude-secret"), std::string::npos);
}

TEST_F(PollerTest, NoRequestWithoutAUsableLoginOrWhenOff) {
  struct {
    const char* name;
    std::string credentials, auth;
    bool off;
  } cases[] = {
      {"no logins", "", "", false},
      {"expiring",
       R"({"claudeAiOauth":{"accessToken":"t","expiresAt":)" + std::to_string(kNow + 30'000) + "}}",
       json{{"tokens",
             {{"access_token", token({{"exp", (kNow + 30'000) / 1000}})}, {"account_id", "a"}}}}
           .dump(),
       false},
      {"no account id", "", json{{"tokens", {{"access_token", codexToken}}}}.dump(), false},
      {"polling off", R"({"claudeAiOauth":{"accessToken":"claude-secret"}})",
       json{{"tokens", {{"access_token", codexToken}, {"account_id", "acct-1"}}}}.dump(), true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::remove_all(dir_ / "user");
    (void)base::remove_all(dir_ / "state");
    ASSERT_TRUE(base::make_dirs(env_.ClaudeDir, 0700));
    ASSERT_TRUE(base::make_dirs(env_.CodexDir, 0700));
    if (!c.credentials.empty()) {
      ASSERT_TRUE(base::write_file(env_.ClaudeDir + "/.credentials.json", c.credentials, 0600));
    }
    if (!c.auth.empty()) {
      ASSERT_TRUE(base::write_file(env_.CodexDir + "/auth.json", c.auth, 0600));
    }
    if (c.off) {
      ASSERT_TRUE(SetPoll(false, env_));
    }
    EXPECT_EQ(PollOff(env_), c.off);
    waits.clear();
    stop = std::stop_source();
    stopAfter = 2;
    poller().Run(stop.get_token());
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(claude_.requests().size(), 0u);
    EXPECT_EQ(codex_.requests().size(), 0u);
  }
  EXPECT_EQ(*base::read_file(usageDir(env_) + "/poll.json"), R"({"off":true})");
  ASSERT_TRUE(SetPoll(true, env_));
  EXPECT_FALSE(PollOff(env_));
  ASSERT_TRUE(SetPoll(true, env_));
}

TEST_F(PollerTest, NoLoginGoesToAPlainAddressElsewhere) {
  logins();
  Poller p = poller();
  p.ClaudeBase = "http://example.invalid";
  auto failure = p.Once();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text, "http://example.invalid/api/oauth/usage: not an https address");
}

}  // namespace
}  // namespace qv::usage
