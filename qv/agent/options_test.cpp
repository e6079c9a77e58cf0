#include "qv/agent/options.h"

#include <gtest/gtest.h>

#include "base/testing/testing.h"

namespace qv::agent {
namespace {

using base::testing::ScopedEnv;

TEST(ParseArgs, DefaultsComeFromTheEnvironment) {
  ScopedEnv shell("QUORVEL_SHELL", "/bin/zsh"), token("QUORVEL_TOKEN", "tok"),
      team("QUORVEL_ACCESS_TEAM", "team"), aud("QUORVEL_ACCESS_AUD", "aud");
  Options o = parseArgs({});
  EXPECT_EQ(o.mux, "auto");
  EXPECT_EQ(o.command, "/bin/zsh");
  EXPECT_EQ(o.session, "default");
  EXPECT_EQ(o.port, 7681);
  EXPECT_EQ(o.ttydPort, 0);
  EXPECT_EQ(o.listenFd, -1) << "binds its port itself unless handed a socket";
  EXPECT_EQ(o.bind, "127.0.0.1");
  EXPECT_FALSE(o.tunnel);
  EXPECT_EQ(o.token, "tok");
  EXPECT_EQ(std::getenv("QUORVEL_TOKEN"), nullptr) << "the token stays in the environment";
  EXPECT_EQ(o.accessTeam, "team");
  EXPECT_EQ(o.accessAud, "aud");
}

TEST(ParseArgs, FlagsAndTheirOddities) {
  struct {
    std::vector<std::string> args;
    std::string mux, session;
    int port;
  } cases[] = {
      {{"--command", "bash"}, "none", "default", 7681},
      {{"--mux", "tmux", "--command", "bash"}, "tmux", "default", 7681},
      {{"--command", "bash", "--mux", "zellij"}, "zellij", "default", 7681},
      {{"--mux", "zellij", "--command", "bash"}, "zellij", "default", 7681},
      {{"-s", "a"}, "auto", "a", 7681},
      {{"--base", "b"}, "auto", "b", 7681},
      {{"--session", "a", "--session", "c"}, "auto", "c", 7681},  // later wins
      {{"--port"}, "auto", "default", 0},                         // last: empty value
      {{"-p", "eighty"}, "auto", "default", 0},
      {{"stray", "-p", "9000"}, "auto", "default", 9000},       // unknown words skipped
      {{"--session", "--port"}, "auto", "--port", 7681},        // a value is taken whatever it is
      {{"--port=9000", "--session=a=b"}, "auto", "a=b", 9000},  // as the command line writes them
      {{"-p=", "--mux=tmux"}, "tmux", "default", 0},
  };
  for (auto& c : cases) {
    Options o = parseArgs(c.args);
    EXPECT_EQ(o.mux, c.mux) << c.args[0];
    EXPECT_EQ(o.session, c.session) << c.args[0];
    EXPECT_EQ(o.port, c.port) << c.args[0];
  }
  Options o =
      parseArgs({"--tunnel", "--takeover", "--adopt-tunnel", "42", "--tunnel-url", "https://x",
                 "--tunnel-job", "77", "--ttyd-port", "9001", "--bind", "::1", "--listen-fd", "3"});
  EXPECT_TRUE(o.tunnel);
  EXPECT_TRUE(o.takeover);
  EXPECT_EQ(o.adoptPID, 42);
  EXPECT_EQ(o.tunnelURL, "https://x");
  EXPECT_EQ(o.tunnelJob, 77u);
  EXPECT_EQ(o.ttydPort, 9001);
  EXPECT_EQ(o.bind, "::1");
  EXPECT_EQ(o.listenFd, 3);
  EXPECT_EQ(parseArgs({"--tunnel-job", "-3"}).tunnelJob, 0u);
  EXPECT_TRUE(parseArgs({"--port", "1", "-h"}).help);
}

TEST(ParseArgs, LoopbackAddresses) {
  for (const char* yes : {"127.0.0.1", "127.1.2.3", "::1", "localhost"})
    EXPECT_TRUE(loopback(yes)) << yes;
  for (const char* no : {"", "0.0.0.0", "::", "100.64.1.2", "192.168.1.1", "example.com"})
    EXPECT_FALSE(loopback(no)) << no;
}

TEST(Usage, FlagColumnAndTitle) {
  std::string u = usage();
  EXPECT_TRUE(u.starts_with("quorvel-tunnel -- mobile terminal over ttyd + tmux\n\n"));
  EXPECT_NE(
      u.find("  --port, -p <n>        port for the web UI                  (default: 7681)\n"),
      std::string::npos);
  EXPECT_NE(
      u.find("\n                        use a Tailscale address to serve the tailnet directly\n"),
      std::string::npos);
  EXPECT_EQ(u.find("--base"), std::string::npos);
}

}  // namespace
}  // namespace qv::agent
