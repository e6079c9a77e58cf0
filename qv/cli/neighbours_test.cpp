/*
 * Checks the telemetry notice as text: which hosts it names, which switches it offers, and that
 * its lines stay short. The hosts come from environment variables, so the tests set or unset all
 * four before building the notice. The text is built with telemetry on and with it off, since the
 * two differ in items and in line breaks.
 */
#include "qv/cli/neighbours.h"

#include <gtest/gtest.h>

#include "base/testing/testing.h"

namespace qv::cli {
namespace {

using base::testing::ScopedEnv;

// The notice names the hosts the share would really reach: the settings'
// when they are set.
TEST(TelemetryNotice, NamesWhereEachGoesAndHowToStopIt) {
  // The addresses differ in shape on purpose: a port that must stay with a path that must go, bare
  // hosts, and one with just a slash at its end.
  ScopedEnv anthropic("QUORVEL_ANTHROPIC_API", "https://claude.test:8443/base");
  ScopedEnv chatgpt("QUORVEL_CHATGPT_API", "https://gpt.test");
  ScopedEnv control("QUORVEL_CONTROL", "https://cp.test");
  ScopedEnv site("QV_BASE_URL", "https://get.test/");
  struct Case {
    bool off;
    // The fragments hold line ends and indents, so they pin where the text wraps as well as what
    // it says.
    std::vector<std::string> said, unsaid;
  };
  const Case cases[] = {
      {false,
       {"every 5 minutes the share asks claude.test:8443 and gpt.test\n",
        "with the logins those\n  agents keep on this machine. Off: qv usage poll off\n",
        "through Cloudflare.\n  Off: qv --no-tunnel\n",
        "a share with a tunnel tells\n  cp.test its address",
        "this machine's load and health and the plan\n  limits. Off: qv logout\n",
        "at most hourly,\n  the share asks get.test for the newest version number",
        "Telemetry off (qv --no-telemetry, or QUORVEL_TELEMETRY=off) stops the plan-limit\n"
        "questions and the load, health and plan figures for the account.\n"},
       {"docs/"}},
      {true,
       {"Plan limits: nothing. Telemetry is off, so the share asks neither Anthropic\n  nor "
        "OpenAI",
        "cp.test its address, its sessions and agents, and their turns sealed for\n  your "
        "devices. Off: qv logout\n",
        "Off: qv --no-tunnel\n", "get.test"},
       {"claude.test", "gpt.test", "load", "docs/"}},
  };
  for (const auto& c : cases) {
    std::string t = telemetryNotice(c.off);
    for (const auto& said : c.said) EXPECT_NE(t.find(said), std::string::npos) << said << "\n" << t;
    // With telemetry off the hosts asked about plan limits must not be named at all, nor may the
    // word "load" appear.
    for (const auto& unsaid : c.unsaid)
      EXPECT_EQ(t.find(unsaid), std::string::npos) << unsaid << "\n" << t;
    EXPECT_EQ(t.find('\033'), std::string::npos) << "plain text, not grey";
    EXPECT_TRUE(t.ends_with("\n"));
    // Walks the lines and measures each in bytes without its line end. It relies on the text
    // ending in a line end, so that find gives a real position for the last line too.
    for (size_t at = 0, end; at < t.size(); at = end + 1) {
      end = t.find('\n', at);
      EXPECT_LE(end - at, 86u) << t.substr(at, end - at);
    }
  }
}

// With the default hosts too, no line runs past a narrow terminal.
TEST(TelemetryNotice, DefaultHostsFitTheLines) {
  // Settings from the environment of whoever runs the test would otherwise decide how long the
  // lines are.
  ScopedEnv anthropic("QUORVEL_ANTHROPIC_API", std::nullopt);
  ScopedEnv chatgpt("QUORVEL_CHATGPT_API", std::nullopt);
  ScopedEnv control("QUORVEL_CONTROL", std::nullopt);
  ScopedEnv site("QV_BASE_URL", std::nullopt);
  for (bool off : {false, true}) {
    std::string t = telemetryNotice(off);
    for (size_t at = 0, end; at < t.size(); at = end + 1) {
      end = t.find('\n', at);
      EXPECT_LE(end - at, 86u) << t.substr(at, end - at);
    }
  }
}

}  // namespace
}  // namespace qv::cli
