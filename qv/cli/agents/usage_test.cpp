#include "qv/cli/agents/usage.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/run.h"
#include "base/testing/testing.h"

namespace qv::cli {
namespace {

std::string cells(const std::string& s, const char* cell) {
  size_t n = 0;
  for (size_t at = 0; (at = s.find(cell, at)) != std::string::npos; at += 3) ++n;
  return std::to_string(n);
}

TEST(UsageVerb, Meter) {
  struct {
    double p;
    const char* colour;
    int full;
  } cases[] = {{0, "", 0},           {4.9, "", 0},         {42, "", 4},
               {79.9, "", 8},        {80, "\x1b[33m", 8},  {94.9, "\x1b[33m", 9},
               {95, "\x1b[31m", 10}, {96, "\x1b[31m", 10}, {150, "\x1b[31m", 10}};
  for (auto c : cases) {
    std::string m = meter(c.p);
    EXPECT_EQ(cells(m, "█"), std::to_string(c.full)) << c.p;
    EXPECT_EQ(cells(m, "░"), std::to_string(10 - c.full)) << c.p;
    EXPECT_TRUE(m.starts_with(std::string(c.colour) + (c.full ? "█" : "\x1b[0m"))) << c.p;
  }
}

TEST(UsageVerb, Listing) {
  base::testing::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  EXPECT_EQ(usageListing({}), "  \x1b[2mneither Claude Code nor Codex is on this machine\x1b[0m\n");
  usage::Report r;
  usage::Agent setup{"claude", "setup"};
  usage::Agent codex{"codex", "ok", "poll", 1797508800000, "Plus"};
  codex.account = usage::AccountInfo{"id", "b***@y.org", "Plus"};
  codex.windows = {{"primary", "session", "", 300, 42, 1797512400000, false},
                   {"secondary", "weekly", "", 10080, 0, 1797500000000, true}};
  r.agents = {setup, codex};
  EXPECT_EQ(
      usageListing(r),
      "  Claude       \x1b[2mnot given to qv — qv hooks install --usage\x1b[0m\n"
      "  \x1b[2mCodex · b***@y.org Plus\x1b[0m\n"
      "  Codex        5-hour         ████\x1b[0m\x1b[2m░░░░░░\x1b[0m  42.0%  \x1b[2mresets Thu "
      "13:00\x1b[0m\n"
      "               weekly         \x1b[0m\x1b[2m░░░░░░░░░░\x1b[0m   0.0%  \x1b[2mreset "
      "since\x1b[0m\n"
      "               \x1b[2mas of Dec 17 12:00, asked OpenAI\x1b[0m\n");
}

// The verb as the real program runs it in a home of its own: --json after
// the verb answers in JSON wherever it stands among the words (before the
// verb it is not the verb's), a negative number is a word like any other,
// and a flag it does not take is refused.
TEST(UsageVerb, WordsAndJSONWhereverTheyStand) {
  using namespace std::chrono_literals;
  base::testing::TempDir home, user;
  auto qv = [&](std::vector<std::string> args) {
    args.insert(args.begin(), base::testing::program("qv"));
    auto r = base::run(
        {.argv = args,
         .timeout = 60s,
         .env_set = {"QUORVEL_HOME=" + home.path(), "HOME=" + user.path(), "PATH=/usr/bin:/bin"},
         .env_unset = {"TMUX", "TMUX_PANE", "NO_COLOR"}});
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : base::RunResult{};
  };
  const std::string listing = "  neither Claude Code nor Codex is on this machine\n";
  const std::string guard =
      "  guard        off \u2014 loops are not stopped for usage (qv usage guard on)\n"
      "  settings: " +
      home.path() + "/usage/guard.json (\"agents\": {\"claude\": {\"m\": 0.1, \"floor\": 0.1}})\n";
  const std::string pollOn =
      "  poll         on \u2014 qv asks Anthropic and OpenAI every 5m0s with the logins Claude "
      "Code and codex keep here, and the heartbeat carries the limits (qv usage poll off)\n";
  const std::string guardUsage = "usage: qv usage guard [on|off|status]\n";
  const std::string pollUsage = "usage: qv usage poll [on|off]\n";
  const std::string report = qv({"usage", "--json"}).out;
  const auto parsed = nlohmann::json::parse(report, nullptr, false);
  ASSERT_TRUE(parsed.is_object() && parsed.contains("agents") && parsed.contains("levels"))
      << report;
  const std::string guardJSON = "{\n  \"on\": false,\n  \"agents\": []\n}\n";
  const std::string pollJSON = "{\n  \"poll\": \"on\"\n}\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"usage"}, 0, listing, ""},
      {{"--json", "usage"}, 0, listing, ""},
      {{"usage", "-1"}, 0, listing, ""},
      {{"usage", "--json", "-1"}, 0, report, ""},
      {{"usage", "guard"}, 0, guard, ""},
      {{"usage", "guard", "status"}, 0, guard, ""},
      {{"--json", "usage", "guard"}, 0, guard, ""},
      {{"usage", "--json", "guard"}, 0, guardJSON, ""},
      {{"usage", "guard", "--json"}, 0, guardJSON, ""},
      {{"usage", "guard", "--json", "status"}, 0, guardJSON, ""},
      {{"usage", "guard", "status", "--json"}, 0, guardJSON, ""},
      {{"usage", "guard", "-1"}, 2, "", guardUsage},
      {{"usage", "guard", "--json", "-1"}, 2, "", guardUsage},
      {{"usage", "poll"}, 0, pollOn, ""},
      {{"--json", "usage", "poll"}, 0, pollOn, ""},
      {{"usage", "--json", "poll"}, 0, pollJSON, ""},
      {{"usage", "poll", "--json"}, 0, pollJSON, ""},
      {{"usage", "poll", "-1"}, 2, "", pollUsage},
      {{"usage", "poll", "--json", "maybe"}, 2, "", pollUsage},
      {{"usage", "--bogus"}, 1, "", "  --bogus is not a flag of this command (it takes none)\n"},
      {{"usage", "guard", "--bogus", "--json"},
       1,
       "{\"error\":\"--bogus is not a flag of this command (it takes none)\",\"ok\":false}\n",
       ""},
  };
  for (const auto& c : cases) {
    auto r = qv(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.exit_code, c.status) << label << r.err;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

}  // namespace
}  // namespace qv::cli
