#include "qv/cli/share/preflight.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using namespace std::chrono_literals;
using namespace qv::cli;

std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
  std::string path = dir / name;
  EXPECT_TRUE(base::write_file(path, "#!/bin/sh\n" + body, 0755));
  return path;
}

std::string message(const base::Status& s) {
  return s ? std::string("passed") : s.error().text();
}

TEST(Preflight, StepsInOrder) {
  TempDir dir;
  std::string dist = dir / "dist";
  ASSERT_TRUE(base::make_dirs(dist, 0755));
  std::string ttyd = base::testing::program("ttyd");
  {
    // Without a terminal server there is nothing to check, whatever the rest says.
    ScopedEnv t("QUORVEL_TTYD_BIN", std::nullopt), d("QUORVEL_DIST", "/nowhere"),
        m("QUORVEL_TMUX_BIN", "/bin/false");
    EXPECT_EQ(message(preflight(10s)), "passed");
  }
  ScopedEnv t("QUORVEL_TTYD_BIN", ttyd);
  {
    ScopedEnv d("QUORVEL_DIST", dist), m("QUORVEL_TMUX_BIN", std::nullopt);
    EXPECT_EQ(message(preflight(10s)), "the web assets are missing (" + dist + ")");
  }
  ASSERT_TRUE(base::write_file(dist + "/terminal.html", "<html></html>", 0644));
  ScopedEnv d("QUORVEL_DIST", dist);
  {
    ScopedEnv m("QUORVEL_TMUX_BIN", script(dir, "tmux", "echo 'no server here' >&2\nexit 3\n"));
    EXPECT_EQ(message(preflight(10s)), "tmux does not run: exit status 3 no server here");
  }
  {
    ScopedEnv m("QUORVEL_TMUX_BIN", "tmux");
    EXPECT_EQ(message(preflight(60s)), "passed");
  }
  {
    ScopedEnv m("QUORVEL_TMUX_BIN", std::nullopt);
    EXPECT_EQ(message(preflight(60s)), "passed");
  }
}

TEST(CheckTtyd, WhatTheServerDoes) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"complains and exits",
       "echo 'starting'\necho '[1] E: could not bind' >&2\necho 'Init FAILED'\necho 'bye'\nexit "
       "1\n",
       "ttyd exited at start: [1] E: could not bind; Init FAILED"},
      {"exits with its last words", "echo first\necho '  last words  '\nexit 1\n",
       "ttyd exited at start: last words"},
      {"exits without a word", "exit 0\n", "ttyd exited at start: it said nothing"},
      {"never listens", "echo waiting\nexec sleep 30\n", "ttyd did not start listening: waiting"},
      // Listens on the port it was given ($4) and answers 404 to everything.
      {"answers something else",
       "exec python3 -c 'import http.server,sys\n"
       "class H(http.server.BaseHTTPRequestHandler):\n"
       "  def do_GET(self): self.send_error(404)\n"
       "  def log_message(self,*a): pass\n"
       "http.server.HTTPServer((\"127.0.0.1\", int(sys.argv[1])), H).serve_forever()' \"$4\"\n",
       "ttyd answered 404"},
  };
  for (auto& c : cases) {
    auto limit = std::string(c.name) == "never listens" ? 2s : 30s;
    EXPECT_EQ(message(checkTtydAt(script(dir, "ttyd", c.body), limit, true)), c.want) << c.name;
  }
  EXPECT_EQ(message(checkTtydAt(base::testing::program("ttyd"), 30s, true)), "passed");
  // The server picks its own port and says which.
  EXPECT_EQ(message(checkTtydAt(base::testing::program("ttyd"), 30s, false)), "passed");
  auto missing = checkTtydAt(dir / "no-such-ttyd", 5s, true);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("ttyd does not start: "))
      << missing.error().text();
}

TEST(PreflightOf, AnotherExecutable) {
  TempDir dir;
  EXPECT_EQ(message(preflightOf(script(dir, "ok", "echo ok 1.2.3\n"))), "passed");
  EXPECT_EQ(
      message(preflightOf(script(dir, "old", "echo '  qv upgrade   newest release'\nexit 1\n"))),
      kNoSelfCheck);
  EXPECT_EQ(message(preflightOf(
                script(dir, "bad", "echo '  the web assets are missing (x)  ' >&2\nexit 1\n"))),
            "the web assets are missing (x)");
  EXPECT_EQ(message(preflightOf(script(dir, "silent", "exit 4\n"))), "exit status 4");
}

}  // namespace
