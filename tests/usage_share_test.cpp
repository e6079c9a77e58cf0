// Plan usage through a real share: /api/usage and its guard over fixture
// folders of Claude Code and Codex, the poller against fake usage endpoints
// on loopback, the alerts file across restarts, the `qv usage` verbs, and the
// hook's guard acting on what the poller recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/run.h"
#include "base/testing/eventually.h"
#include "qv/usage/records.h"
#include "tests/agents_api.h"
#include "tests/fakes/fake_http.h"
#include "tests/share_fixture.h"

namespace {

using base::testing::eventually;
using json = nlohmann::json;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Runs a real share whose two usage endpoints are fake servers on loopback, and compares what
// comes out over HTTP, through the qv verbs and in the state folder. The tests plant credentials,
// readings and session logs in the share's own user home and state folder. They then poll the API,
// or restart the share where the work under test happens at its start. The verbs and the hook run
// as separate processes over the same folders, so a setting changed by one has to be seen by the
// others through files.
constexpr const char* kToken = "usage-test-token";
constexpr int64_t kMin = 60'000;
// 10080 minutes are seven days, here 604,800,000 ms.
constexpr int64_t kWeek = 10080 * kMin;

// Shaped like a JWT, but only the middle part is real. It suits readers that take the claims
// without checking the signature.
std::string claims(const json& c) {
  return "h." + base::base64url_encode(c.dump()) + ".s";
}

// The order of the members matters. The Codex token needs the time, and the share needs the
// addresses of both servers in its environment, so they are built first. Destruction runs the
// other way, so the share stops before the servers it calls.
class UsageShare : public ::testing::Test {
 protected:
  // Taken once, so the readings planted, the servers' answers and the expected values all count
  // from the same moment.
  const int64_t now = base::now_ms();
  // "exp" is in seconds, hence the division, and lies a week ahead so that the token does not
  // expire during a test.
  const std::string codexToken = claims({{"exp", (now + kWeek) / 1000}});
  qvtest::FakeHttpServer anthropic{[this](const qvtest::Recorded& r) {
    // A wrong path, token or header gets a 401, so a stored reading also proves that the request
    // was made correctly.
    if (r.path != "/api/oauth/usage" || r.bearer() != "claude-secret" ||
        r.header("anthropic-beta") != "oauth-2025-04-20")
      return qvtest::Answer::json(401, {{"error", "no"}});
    // 80 % of the week used with 60 % of it left.
    return qvtest::Answer::json(
        200, {{"seven_day", {{"utilization", 80}, {"resets_at", (now + kWeek * 6 / 10) / 1000}}}});
  }};
  qvtest::FakeHttpServer chatgpt{[this](const qvtest::Recorded& r) {
    if (r.path != "/backend-api/wham/usage" || r.bearer() != codexToken ||
        r.header("chatgpt-account-id") != "acct-1")
      return qvtest::Answer::json(401, {{"error", "no"}});
    // 18000 seconds are 300 minutes, the five-hour window. The answer carries no reset time.
    return qvtest::Answer::json(
        200, {{"plan_type", "plus"},
              {"rate_limit",
               {{"primary_window", {{"used_percent", 7}, {"limit_window_seconds", 18000}}}}}});
  }};
  // Port 0 lets the system pick a free one; the tests read the real number from share.port.
  qv::testing::ShareProcess share{
      {"--port", "0", "--mux", "tmux", "--session", "main"},
      {std::string("QUORVEL_TOKEN=") + kToken, "QUORVEL_TELEMETRY=on",
       "QUORVEL_ANTHROPIC_API=" + anthropic.address(), "QUORVEL_CHATGPT_API=" + chatgpt.address()}};

  std::string user(const std::string& rel) { return share.user_home / rel; }
  std::string state(const std::string& rel) { return share.home / rel; }
  // A fatal assertion in here ends only this helper, so the failure is noted and the calling test
  // carries on.
  void put(const std::string& path, const std::string& text) {
    ASSERT_TRUE(base::make_dirs(base::dirname(path), 0700));
    ASSERT_TRUE(base::write_file(path, text, 0600));
  }
  // Makes a window as it is stored, with its reset in milliseconds, unlike the servers' answers
  // above, which use seconds.
  json window(const char* id, const char* kind, int64_t minutes, double used, int64_t resets) {
    return {{"id", id},
            {"kind", kind},
            {"minutes", minutes},
            {"usedPercent", used},
            {"resetsAt", resets}};
  }
  base::HttpAnswer call(const std::string& method, const std::string& target,
                        const std::string& body = "") {
    return qv::testing::callShare(share.port, method, target, body, {{"x-quorvel-token", kToken}},
                                  20s);
  }
  // Runs the development build over the same two homes as the share. UTC keeps printed times the
  // same on every machine, and the unset folder variables keep the developer's own Claude Code and
  // Codex settings out.
  base::RunResult qv(std::vector<std::string> args, const std::string& input = "",
                     std::vector<std::string> more = {}) {
    args.insert(args.begin(), base::testing::program("qv-dev"));
    std::vector<std::string> env = {"HOME=" + share.user_home.path(),
                                    "QUORVEL_HOME=" + share.home.path(), "TZ=UTC"};
    std::vector<std::string> unset = {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "TMUX_TMPDIR"};
    env.insert(env.end(), more.begin(), more.end());
    // Without extra variables the tmux ones are removed, so a test started inside tmux does not
    // pass its own pane on. A caller that gives extras sets them itself.
    if (more.empty()) unset.insert(unset.end(), {"TMUX", "TMUX_PANE"});
    auto r = base::run(
        {.argv = args, .timeout = 30s, .input = input, .env_set = env, .env_unset = unset});
    EXPECT_TRUE(r);
    // If the program could not be run, the failure is noted above and the caller gets an empty
    // result to compare.
    return r.value_or(base::RunResult{});
  }
};

TEST_F(UsageShare, ReportGuardVerbsAndVersion) {
  ASSERT_GT(share.port, 0);
  auto version = json::parse(call("GET", "/api/version").body);
  EXPECT_EQ(version["usage"], 1);
  EXPECT_EQ(version["usageGuard"], 1);

  // Claude Code's folder without readings: a placeholder.
  ASSERT_TRUE(base::make_dirs(user(".claude"), 0700));
  // An account without a reading. The plan is put together from the type and the tier, giving "Max
  // 5x", and the address is shown with only its first letter before the @.
  put(user(".claude.json"),
      R"({"oauthAccount":{"accountUuid":"u1","emailAddress":"jane@x.org",)"
      R"("organizationType":"claude_max","organizationRateLimitTier":"max_5x"}})");
  auto a = json::parse(call("GET", "/api/usage").body);
  ASSERT_EQ(a["agents"].size(), 1u) << a;
  EXPECT_EQ(a["agents"][0]["state"], "setup");
  EXPECT_EQ(a["agents"][0]["plan"], "Max 5x");
  EXPECT_EQ(a["agents"][0]["account"]["label"], "j***@x.org");

  // Readings of two profiles, and Codex's folder.
  const std::string usage = state("usage");
  // The five-hour window was reset a minute ago, so its stored 30% no longer holds: the report has
  // to mark it as reset and show 0.
  put(usage + "/claude-default.json",
      json{{"observedAt", now - kMin},
           {"windows",
            {window("five_hour", "session", 300, 30, now - kMin),
             window("seven_day", "weekly", 10080, 50, now + 3 * 86'400'000)}}}
          .dump());
  // A second profile known only from a poll. Its name in the report, "work", is the last part of
  // its folder.
  put(usage + "/poll-claude-aaaaaaaaaaaa.json",
      json{{"agent", "claude"},
           {"configDir", user("work")},
           {"observedAt", now - kMin},
           {"windows", {window("seven_day", "weekly", 10080, 20, now + 86'400'000)}}}
          .dump());
  put(user(".codex/auth.json"),
      json{{"tokens", {{"id_token", claims({{"email", "bob@y.org"}})}, {"account_id", "acct-1"}}}}
          .dump());
  // The sessions lie in folders by UTC date: 2026-12-01T10:00:00Z is cut into 2026, 12 and 01,
  // giving sessions/2026/12/01.
  const std::string day = user(".codex/sessions/") + base::rfc3339_utc(now).substr(0, 4) + "/" +
                          base::rfc3339_utc(now).substr(5, 2) + "/" +
                          base::rfc3339_utc(now).substr(8, 2);
  json line = {
      {"timestamp", base::rfc3339_utc(now - 2 * kMin)},
      {"payload",
       {{"type", "token_count"},
        {"rate_limits",
         {{"primary", {{"used_percent", 12}, {"window_minutes", 300}}}, {"plan_type", "pro"}}}}}};
  // One junk line of 614,400 bytes stands before the reading, so it is found only by a reader that
  // gets past a long line which is not JSON.
  put(day + "/rollout-a.jsonl", std::string(600 * 1024, 'x') + "\n" + line.dump() + "\n");

  ASSERT_TRUE(eventually(
      [&] { return json::parse(call("GET", "/api/usage").body)["agents"].size() == 3; }));
  a = json::parse(call("GET", "/api/usage").body);
  // The same two levels end the keys of the alerts file in the next test.
  EXPECT_EQ(a["levels"], json({80, 95}));
  EXPECT_EQ(a["agents"][0]["source"], "statusline-off");
  EXPECT_EQ(a["agents"][0]["windows"][0]["reset"], true);
  EXPECT_EQ(a["agents"][0]["windows"][0]["usedPercent"], 0);
  EXPECT_EQ(a["agents"][1]["source"], "poll");
  EXPECT_EQ(a["agents"][1]["profile"], "work");
  EXPECT_EQ(a["agents"][2]["agent"], "codex");
  EXPECT_EQ(a["agents"][2]["plan"], "Pro");
  EXPECT_EQ(a["agents"][2]["windows"][0]["usedPercent"], 12);
  EXPECT_EQ(a["agents"][2]["account"]["label"], "b***@y.org");
  EXPECT_EQ(a["guard"]["on"], false);
  // The guard lists the same three agents, but Codex, the last, is never guarded because it does
  // not stop for a Stop hook.
  ASSERT_EQ(a["guard"]["agents"].size(), 3u);
  EXPECT_EQ(a["guard"]["agents"][2]["guarded"], false);

  // The rows run in order and share the guard's state. The PUT in the second turns it on, and the
  // refused "{}" and the wrong methods after it must leave it on, which the check after the loop
  // reads back.
  struct {
    const char* method;
    const char* path;
    std::string body;
    int status;
  } routes[] = {
      {"GET", "/api/usage/guard", "", 200},   {"PUT", "/api/usage/guard", R"({"on":true})", 200},
      {"PUT", "/api/usage/guard", "{}", 400}, {"POST", "/api/usage/guard", "", 405},
      {"DELETE", "/api/usage", "", 405},      {"GET", "/api/usage/", "", 404},
  };
  for (auto& r : routes)
    EXPECT_EQ(call(r.method, r.path, r.body).status, r.status) << r.method << r.path;
  EXPECT_EQ(json::parse(call("GET", "/api/usage/guard").body)["on"], true);

  // The verbs over the same folders.
  auto listing = qv({"usage"});
  EXPECT_EQ(listing.exit_code, 0);
  // Into a pipe: the text without its styles.
  EXPECT_THAT(listing.out, HasSubstr("  Claude · j***@x.org Max 5x\n"));
  EXPECT_THAT(listing.out, ::testing::Not(HasSubstr("\x1b[")));
  EXPECT_THAT(listing.out, HasSubstr("reset since"));
  EXPECT_THAT(listing.out, HasSubstr("Codex        5-hour  "));
  auto guard = qv({"usage", "guard", "off"});
  EXPECT_EQ(guard.exit_code, 0);
  EXPECT_THAT(guard.out, HasSubstr("  guard        off — loops are not stopped for usage"));
  EXPECT_THAT(guard.out, HasSubstr("Codex does not stop for a Stop hook: not guarded"));
  // The verb ran in a process of its own, so this shows that the share reads the stored setting
  // and not one remembered from its own PUT.
  EXPECT_EQ(json::parse(call("GET", "/api/usage/guard").body)["on"], false);
  EXPECT_THAT(qv({"usage", "guard", "on"}).out, HasSubstr("  guard        on — a loop's turn"));
  EXPECT_THAT(qv({"usage", "guard", "status"}).out, HasSubstr("  guard        on — "));
  // An unknown word is a usage error with its own exit code, 2.
  EXPECT_EQ(qv({"usage", "guard", "maybe"}).exit_code, 2);
  EXPECT_THAT(qv({"usage", "poll", "off"}).out, HasSubstr("  poll         off — "));
  // Polling is on by default, so the file exists only while it is off, and turning it on removes
  // the file.
  EXPECT_TRUE(base::exists(usage + "/poll.json"));
  EXPECT_THAT(qv({"usage", "poll", "on"}).out, HasSubstr("  poll         on — "));
  EXPECT_FALSE(base::exists(usage + "/poll.json"));
}

TEST_F(UsageShare, AlertsAreWrittenAtStartAndNotRepeatedByARestart) {
  const std::string usage = state("usage");
  const int64_t reset = now + 86'400'000;
  // 96% is past both 80 and 95, so this one window has to give two alerts.
  put(usage + "/claude-default.json",
      json{{"observedAt", now - kMin},
           {"windows", {window("seven_day", "weekly", 10080, 96, reset)}}}
          .dump());
  // The reading was planted after the first start, so a new start is needed for the alerts to be
  // worked out from it.
  share.restart();
  ASSERT_GT(share.port, 0);
  const std::string alerts = usage + "/alerts.json";
  ASSERT_TRUE(eventually([&] { return base::exists(alerts); }));
  // Rounds the reset to the nearest ten minutes, so a slightly moved reset keeps its key. A reset
  // at 6,000,000 ms gives 6,300,000 / 600,000 = 10, and one two minutes later gives 6,420,000 /
  // 600,000 = 10 as well.
  const std::string bucket = std::to_string((reset + 300'000) / 600'000);
  json told = json::parse(*base::read_file(alerts));
  // A key holds the agent, the profile (empty for the default one), the window, the rounded reset
  // and the level; the value is the exact reset time.
  EXPECT_EQ(told, (json{{"claude||seven_day|" + bucket + "|80", reset},
                        {"claude||seven_day|" + bucket + "|95", reset}}));
  // A restart with one more reading: only that one is added.
  put(usage + "/claude-0123456789ab.json",
      json{{"configDir", "/x/p2"},
           {"observedAt", now - kMin},
           {"windows", {window("seven_day", "weekly", 10080, 85, reset)}}}
          .dump());
  share.restart();
  ASSERT_TRUE(eventually([&] { return json::parse(*base::read_file(alerts)).size() == 3; }));
  // 85% is past 80 but not 95, so the new profile adds one key, named p2 after the last part of
  // its folder.
  told["claude|p2|seven_day|" + bucket + "|80"] = reset;
  // Comparing the whole file shows that the first two alerts were neither changed nor told again
  // under another key.
  EXPECT_EQ(json::parse(*base::read_file(alerts)), told);
}

TEST_F(UsageShare, ThePollerFeedsTheGuardOfTheHook) {
  // This token has to match the one the fake server accepts, or the poll gets a 401 and no
  // reading.
  put(user(".claude/.credentials.json"), R"({"claudeAiOauth":{"accessToken":"claude-secret"}})");
  put(user(".codex/auth.json"),
      json{{"tokens", {{"access_token", codexToken}, {"account_id", "acct-1"}}}}.dump());
  const std::string usage = state("usage");
  // An older status-line reading that the poll replaces.
  put(usage + "/claude-default.json",
      json{{"observedAt", now - 30 * kMin},
           {"windows", {window("seven_day", "weekly", 10080, 1, now + kWeek / 2)}}}
          .dump());
  // The credentials came after the first start, so a new share is started whose first pass already
  // finds them.
  share.restart();
  ASSERT_GT(share.port, 0);
  // The first pass comes 5 to 15 s after the start.
  ASSERT_TRUE(eventually(
      [&] {
        // Waits for both files, since the two agents are asked separately. pollFile works out the
        // name for Claude's default profile, so the test does not spell it out.
        return base::exists(usage + "/poll-codex.json") &&
               base::exists(qv::usage::pollFile("claude", "",
                                                qv::usage::Env{.StateDir = share.home.path()}));
      },
      40s))
      << share.log();
  // One request to each server: waiting for the files must not have let a second pass through.
  EXPECT_EQ(anthropic.requests().size(), 1u);
  EXPECT_EQ(chatgpt.requests().size(), 1u);
  // The access token must not turn up in the share's log.
  EXPECT_EQ(share.log().find("claude-secret"), std::string::npos);
  auto a = json::parse(call("GET", "/api/usage").body);
  ASSERT_EQ(a["agents"].size(), 2u) << a;
  EXPECT_EQ(a["agents"][0]["source"], "poll");
  // The poll's 80% has replaced the 1% that the status line left half an hour earlier.
  EXPECT_EQ(a["agents"][0]["windows"][0]["usedPercent"], 80);

  // A pane of the share's tmux server with a goal.
  auto trim = [](std::string t) {
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
  };
  const std::string pane = trim(share.tmux({"display-message", "-p", "-t", "main", "#{pane_id}"}));
  const std::string socket = trim(share.tmux({"display-message", "-p", "#{socket_path}"}));
  ASSERT_FALSE(pane.empty());
  put(state("goal.md"), "ship it");
  // The goal hangs on the pane as an option holding the path of a file, so the hook has to know
  // its pane to find it.
  share.tmux({"set-option", "-p", "-t", pane, "@qv-goal", state("goal.md")});
  // tmux sets TMUX to the socket path, the server's pid and the session, separated by commas. Only
  // the socket is real here; the other two are fillers.
  const std::vector<std::string> inPane = {"TMUX=" + socket + ",1,0", "TMUX_PANE=" + pane};
  const std::string stop =
      R"({"hook_event_name":"Stop","session_id":"s1","stop_hook_active":false})";
  ASSERT_EQ(qv({"usage", "guard", "on"}).exit_code, 0);
  auto hook = qv({"hook", "claude", "--hv", "2"}, stop, inPane);
  json answer = json::parse(hook.out, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << hook.out << hook.err;
  // With the guard on, "continue": false ends the turn although the goal is still open.
  EXPECT_EQ(answer["continue"], false) << hook.out << hook.err;
  // 80% used leaves 20%, and the reset lies six tenths of a week ahead, so 60% of the week is to
  // go. 20 is under the limit of 50 named in the message, so the loop stops.
  EXPECT_THAT(answer["stopReason"].get<std::string>(),
              HasSubstr("20% left with 60% of the week to go (stops under 50%"));
  ASSERT_EQ(qv({"usage", "guard", "off"}).exit_code, 0);
  hook = qv({"hook", "claude", "--hv", "2"}, stop, inPane);
  // The same event with the guard off: now the goal decides, and blocking the stop keeps the loop
  // going.
  EXPECT_EQ(json::parse(hook.out, nullptr, false)["decision"], "block") << hook.out;
}

}  // namespace
