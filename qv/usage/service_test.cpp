#include "qv/usage/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/usage/guard.h"
#include "qv/usage/poll.h"

namespace qv::usage {
namespace {

using base::testing::TempDir;
using json = nlohmann::json;

constexpr int64_t kNow = 1797508800000;
constexpr int64_t kMin = 60'000;

class UsageService : public ::testing::Test {
 protected:
  TempDir dir_;
  int64_t now_ = kNow;
  Env env_ = [this] {
    Env e;
    e.Home = dir_ / "user";
    e.StateDir = dir_ / "state";
    e.ClaudeDir = dir_ / "user/.claude";
    e.CodexDir = dir_ / "user/.codex";
    e.Now = [this] { return now_; };
    return e;
  }();

  void reading(double used, int64_t resetsAt, const std::string& name = "claude-default.json") {
    ASSERT_TRUE(base::make_dirs(usageDir(env_), 0700));
    json w = {{"id", "seven_day"}, {"kind", "weekly"}, {"minutes", 10080}, {"usedPercent", used}};
    if (resetsAt) w["resetsAt"] = resetsAt;
    ASSERT_TRUE(writeFile(usageDir(env_) + "/" + name,
                          json{{"observedAt", now_ - kMin}, {"windows", {w}}}.dump()));
  }

  struct Answered {
    bool handled;
    int status;
    std::string allow, type, cache, body;
  };
  Answered ask(Service& s, const std::string& method, const std::string& path,
               const std::string& body = "") {
    api::Request r;
    r.method = method;
    r.path = path;
    r.body = body;
    api::BufferedWriter w;
    bool handled = s.ServeHTTP(w, r);
    return {handled,
            w.status(),
            w.headers().get("allow"),
            w.headers().get("content-type"),
            w.headers().get("cache-control"),
            w.body()};
  }
};

TEST_F(UsageService, MethodsAndPaths) {
  Service s({env_});
  struct {
    const char* method;
    const char* path;
    bool handled;
    int status;
    const char* allow;
    const char* body;  // a prefix
  } cases[] = {
      {"GET", "/api/usage", true, 200, "", R"({"agents":[],"levels":[80,95],"guard":{"on":false)"},
      {"DELETE", "/api/usage", true, 405, "GET", R"({"error":"method not allowed"})"},
      {"GET", "/api/usage/guard", true, 200, "", R"({"on":false,"agents":[]})"},
      {"POST", "/api/usage/guard", true, 405, "GET, PUT", R"({"error":"method not allowed"})"},
      {"PUT", "/api/usage/guard", true, 400, "", R"({"error":"want {\"on\": true|false}"})"},
      {"PUT", "/api/usage/guard", true, 400, "", R"({"error":"want {\"on\": true|false}"})"},
      {"GET", "/api/usage/", false, 0, "", ""},
      {"GET", "/api/usage/other", false, 0, "", ""},
      {"GET", "/api/usagex", false, 0, "", ""},
  };
  for (auto& c : cases) {
    auto a = ask(s, c.method, c.path);
    EXPECT_EQ(a.handled, c.handled) << c.method << " " << c.path;
    if (!c.handled) continue;
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(a.allow, c.allow);
    EXPECT_EQ(a.type, "application/json;charset=utf-8");
    EXPECT_EQ(a.cache, "no-store");
    EXPECT_TRUE(a.body.starts_with(c.body)) << a.body;
    EXPECT_TRUE(a.body.ends_with("}\n")) << a.body;
  }
  Service owned({env_, [](const api::Request&) { return false; }});
  auto a = ask(owned, "GET", "/api/usage");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "{\"error\":\"read-only\"}\n");
}

TEST_F(UsageService, GuardPuts) {
  Service s({env_});
  const std::string big = R"({"on":true})" + std::string(5000, ' ') + "garbage";
  struct {
    std::string body;
    int status;
  } cases[] = {
      {R"({"on":"yes"})", 400},
      {"{}", 400},
      {"", 400},
      {"[true]", 400},
      {R"({"on":true})", 200},
      {big, 200},
      {R"({"on":false,"x":")" + std::string(5000, 'y') + "\"}", 400},
      {R"( {"on":false} {"on":true})", 200},
  };
  for (auto& c : cases) {
    auto a = ask(s, "PUT", "/api/usage/guard", c.body);
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 40);
  }
  EXPECT_FALSE(ReadGuard(env_).on);
  auto a = ask(s, "PUT", "/api/usage/guard", R"({"on":true})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"on\":true,\"agents\":[]}\n");
  EXPECT_TRUE(ReadGuard(env_).on);
  // A setting that cannot be written.
  ASSERT_TRUE(base::remove_all(usageDir(env_)));
  ASSERT_TRUE(base::write_file(usageDir(env_), "x", 0600));
  a = ask(s, "PUT", "/api/usage/guard", R"({"on":false})");
  EXPECT_EQ(a.status, 500);
  EXPECT_THAT(a.body, ::testing::HasSubstr("\"error\":"));
}

TEST_F(UsageService, ReportIsCachedForTwoSecondsAndFeedsTheHeartbeat) {
  Service s({env_});
  EXPECT_FALSE(s.ForHeartbeat());
  now_ += 2000;
  reading(40, kNow + 3 * 86'400'000);
  auto first = json::parse(ask(s, "GET", "/api/usage").body);
  ASSERT_EQ(first["agents"].size(), 1u);
  reading(60, kNow + 3 * 86'400'000);
  now_ += 1999;
  EXPECT_EQ(json::parse(ask(s, "GET", "/api/usage").body)["agents"], first["agents"]);
  now_ += 1;
  EXPECT_EQ(json::parse(ask(s, "GET", "/api/usage").body)["agents"][0]["windows"][0]["usedPercent"],
            60);
  auto hb = s.ForHeartbeat();
  ASSERT_TRUE(hb);
  EXPECT_EQ(hb->size(), 1u);
  ASSERT_TRUE(SetPoll(false, env_));
  EXPECT_FALSE(s.ForHeartbeat());
  // Entries without windows never reach the heartbeat.
  ASSERT_TRUE(SetPoll(true, env_));
  ASSERT_TRUE(base::remove_all(usageDir(env_)));
  ASSERT_TRUE(base::make_dirs(env_.CodexDir, 0700));
  now_ += 5000;
  ASSERT_EQ(s.report().agents.size(), 1u) << toJSON(s.report()).dump();
  EXPECT_FALSE(s.ForHeartbeat());
}

TEST_F(UsageService, AlertsAreToldOncePerWindowAndReset) {
  const int64_t reset = kNow + 2 * 86'400'000;
  struct Step {
    const char* name;
    double used;
    int64_t resetsAt;
    int64_t advance;  // the clock moves first
    std::vector<int> told;
  } steps[] = {
      {"under 80", 50, reset, 0, {}},
      {"85 %", 85, reset, kMin, {80}},
      {"still 85 %", 85, reset, kMin, {}},
      {"96 %", 96, reset, kMin, {95}},
      {"reset time moved by two minutes, same step", 96, reset + 2 * kMin, kMin, {}},
      {"reset time in the next step", 96, reset + 12 * kMin, kMin, {95}},
      {"no reset time", 81, 0, kMin, {80}},
      {"no reset time, 7 days on", 81, 0, 7 * 86'400'000, {}},
      {"no reset time, 8 days on: the key goes", 81, 0, 86'400'000 + kMin, {}},
      {"no reset time, the next minute", 81, 0, kMin, {80}},
  };
  std::vector<int> told;
  Service s({env_, nullptr, [&](const Crossing& c) { told.push_back(c.Level); }});
  for (auto& st : steps) {
    now_ += st.advance;
    reading(st.used, st.resetsAt);
    told.clear();
    int ticks = 0;
    s.Run(std::stop_token(), std::chrono::milliseconds(60000),
          [&](std::chrono::milliseconds, std::stop_token) { return ++ticks < 1; });
    EXPECT_EQ(told, st.told) << st.name;
  }
}

TEST_F(UsageService, AWindowFirstSeenHighIsToldOnceAndNotAgainAfterARestart) {
  reading(96, kNow + 86'400'000);
  std::vector<Crossing> told;
  auto once = [&] {
    Service s({env_, nullptr, [&](const Crossing& c) { told.push_back(c); }});
    s.Run(std::stop_token(), std::chrono::milliseconds(1),
          [](std::chrono::milliseconds, std::stop_token) { return false; });
  };
  once();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].Level, 95);
  EXPECT_EQ(told[0].Agent, "claude");
  EXPECT_EQ(told[0].window.id, "seven_day");
  auto table = json::parse(*base::read_file(usageDir(env_) + "/alerts.json"));
  const int64_t bucket = (kNow + 86'400'000 + 300'000) / 600'000;
  EXPECT_EQ(table,
            (json{{"claude||seven_day|" + std::to_string(bucket) + "|80", kNow + 86'400'000},
                  {"claude||seven_day|" + std::to_string(bucket) + "|95", kNow + 86'400'000}}));
  once();
  EXPECT_EQ(told.size(), 1u);
  // Without a callback there is no loop at all.
  Service quiet({env_});
  quiet.Run(std::stop_token(), std::chrono::milliseconds(1),
            [](std::chrono::milliseconds, std::stop_token) -> bool {
              ADD_FAILURE();
              return false;
            });
}

}  // namespace
}  // namespace qv::usage
