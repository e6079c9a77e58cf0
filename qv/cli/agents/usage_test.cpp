#include "qv/cli/agents/usage.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qv::cli
