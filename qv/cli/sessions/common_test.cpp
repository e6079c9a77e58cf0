// The small pieces of the attach, ls and exit verbs.
#include "qv/cli/sessions/common.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
#include "base/testing/decoy.h"
#include "base/testing/testing.h"
#include "qv/cli/out.h"
#include "qv/mux/tmux.h"
#include "qv/mux/zellij.h"
#include "qv/tunnel/cloudflared.h"

namespace qv::cli {
namespace {

TEST(Sessions, Count) {
  EXPECT_EQ(count(1, "agent"), "1 agent");
  EXPECT_EQ(count(0, "agent"), "0 agents");
  EXPECT_EQ(count(2, "terminal"), "2 terminals");
}

TEST(Sessions, Summarise) {
  struct Case {
    std::string ua, want;
  };
  const std::vector<Case> cases = {
      {"", "unknown"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 CriOS/120.0 "
       "Mobile Safari/604.1",
       "iPhone \u00b7 Chrome"},
      {"curl/8.5.0", "curl"},
      {std::string(30, 'q'), std::string(24, 'q')},
      {"Mozilla/5.0 (X11; Linux x86_64) HeadlessChrome/120.0 Safari/537.36",
       "Linux \u00b7 Chrome (headless)"},
      {"Mozilla/5.0 (Windows NT 10.0) Chrome/120.0 Safari/537.36 Edg/120.0", "Windows \u00b7 Edge"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) Version/17.0 Safari/605.1.15",
       "Mac \u00b7 Safari"},
      {"Mozilla/5.0 (Android 14) SamsungBrowser/23.0 Chrome/115.0",
       "Android \u00b7 Samsung Internet"},
      {"Mozilla/5.0 (X11; CrOS x86_64) Firefox/121.0", "ChromeOS \u00b7 Firefox"},
      {"Wget/1.21 (linux-gnu)", "Wget"},
      {"Mozilla/5.0 (iPad; CPU OS 17_0)", "iPad"},
      {"Firefox/121.0", "Firefox"},
      {"quorvel desktop", "quorvel"},
  };
  for (const auto& c : cases) EXPECT_EQ(summarise(c.ua), c.want) << c.ua;
}

int windowStatus(const std::vector<std::string>& args, int* window) {
  try {
    *window = windowFlag(args);
    return 0;
  } catch (const Exit& e) {
    return e.status;
  }
}

TEST(Sessions, WindowFlag) {
  int w = 0;
  EXPECT_EQ(windowStatus({"attach"}, &w), 0);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(windowStatus({"attach", "--window", "2"}, &w), 0);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(windowStatus({"attach", "work", "--window", "0"}, &w), 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(windowStatus({"attach", "--window"}, &w), 0);  // no value after it: none
  EXPECT_EQ(w, -1);
  for (const char* bad : {"-1", "x", "1.5", "", "99999999999"})
    EXPECT_EQ(windowStatus({"attach", "--window", bad}, &w), 1) << bad;
}

TEST(Sessions, SocketOfTMUX) {
  EXPECT_EQ(socketOfTMUX("/tmp/tmux-0/default,1234,0"), "/tmp/tmux-0/default");
  EXPECT_EQ(socketOfTMUX("/tmp/a,b/sock,1234,0"), "/tmp/a,b/sock");
  EXPECT_EQ(socketOfTMUX("/tmp/sock,1234"), "/tmp/sock");
  EXPECT_EQ(socketOfTMUX("/tmp/sock"), "/tmp/sock");
}

TEST(Sessions, SamePath) {
  base::testing::TempDir dir;
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_TRUE(samePath(dir / "real", dir / "link"));
  EXPECT_TRUE(samePath(dir / "nothere/../x", dir / "x"));
  EXPECT_FALSE(samePath(dir / "real", dir / "other"));
}

TEST(Sessions, PlanAttach) {
  mux::Tmux tmux("tmux", "tmux", true);
  auto single = planAttach(tmux, "work", "", nullptr);
  ASSERT_TRUE(std::holds_alternative<CommandLines>(single));
  EXPECT_EQ(std::get<CommandLines>(single), CommandLines{tmux.AttachArgs("work", "local")});
  EXPECT_EQ(std::get<CommandLines>(single)[0][3], "work__local");

  // Inside the shared server: the current client moves.
  base::testing::TempDir dir;
  std::string sock = dir / "sock";
  auto moved = planAttach(tmux, "work", sock + ",99,0", [&] { return sock; });
  ASSERT_TRUE(std::holds_alternative<CommandLines>(moved));
  EXPECT_EQ(std::get<CommandLines>(moved), tmux.views().SwitchArgs("work", "local"));

  // Inside another server: refused, naming both.
  auto refused = planAttach(tmux, "work", "/tmp/other,99,0", [&] { return sock; });
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_NE(std::get<std::string>(refused).find(
                "inside another tmux server (/tmp/other), not the one qv shares (" + sock + ")"),
            std::string::npos);
  auto unknown = planAttach(tmux, "work", "/tmp/other,99,0", [] { return std::string(); });
  EXPECT_NE(std::get<std::string>(unknown).find("(qv's)"), std::string::npos);

  // psmux and zellij: only the attach line, whatever TMUX says.
  mux::Tmux psmux("psmux", "psmux", false);
  EXPECT_EQ(std::get<CommandLines>(planAttach(psmux, "work", "/tmp/other,1,0", nullptr)),
            CommandLines{psmux.AttachArgs("work", "local")});
  mux::Zellij zellij("zellij", "");
  EXPECT_EQ(std::get<CommandLines>(planAttach(zellij, "work", "/tmp/other,1,0", nullptr)),
            (CommandLines{{"attach", "-c", "work"}}));
}

TEST(Sessions, WithWindow) {
  mux::Tmux tmux("tmux", "tmux", true);
  CommandLines plan = {{"new-session", "-A", "-s", "work__local", "-t", "work"}};
  EXPECT_EQ(withWindow(tmux, "work", plan, -1), plan);
  EXPECT_EQ(withWindow(tmux, "work", plan, 2),
            (CommandLines{{"new-session", "-d", "-s", "work__local", "-t", "work"},
                          {"select-window", "-t", "=work__local:2"},
                          plan[0]}));
  mux::Tmux plain("tmux", "tmux", false);
  CommandLines one = {{"new-session", "-A", "-s", "work"}};
  EXPECT_EQ(withWindow(plain, "work", one, 3),
            (CommandLines{{"select-window", "-t", "=work:3"}, one[0]}));
  mux::Tmux psmux("psmux", "psmux", false);
  EXPECT_EQ(withWindow(psmux, "work", one, 3), one);
  EXPECT_EQ(withWindow(tmux, "work", {}, 3), CommandLines{});
}

TEST(Sessions, RunsShare) {
  EXPECT_FALSE(runsShare(::getpid(), 1));
  EXPECT_FALSE(runsShare(1, 1));
  EXPECT_FALSE(runsShare(0, 1));
  // The words of a share's command line on another program.
  base::testing::Decoy decoy({base::testing::program("qv-dev"), "__agent", "--session", "main"});
  ASSERT_TRUE(decoy.ready());
  EXPECT_FALSE(runsShare(decoy.pid(), 1));
  base::testing::Decoy onPort({base::testing::program("qv-dev"), "__agent", "--port", "7"});
  ASSERT_TRUE(onPort.ready());
  EXPECT_FALSE(runsShare(onPort.pid(), 7));

  // A program named qv at a path of its own (a copy of the shell here, so
  // that it runs the decoys' scripts) is a copy of qv: its command line
  // then tells whether it is the share on the port.
  base::testing::TempDir bin;
  const std::string qv = bin / "qv", other = bin / "qv-share";
  std::filesystem::copy_file("/bin/sh", qv);
  std::filesystem::copy_file("/bin/sh", other);
  struct Case {
    std::vector<std::string> args;
    std::string program;
    int port;
    bool share;
  };
  const Case cases[] = {
      {{"qv", "__agent", "--session", "main", "--port", "7"}, qv, 7, true},
      {{"qv", "__agent", "--port", "0"}, qv, 7, true},
      {{"qv", "__agent", "--port", "8"}, qv, 7, false},
      {{"qv", "__agent", "--session", "main"}, qv, 7, false},
      {{"qv", "__relay", "--port", "7"}, qv, 7, false},
      {{"qv", "__agent", "--port", "7"}, other, 7, false},
  };
  for (const auto& c : cases) {
    base::testing::Decoy d(c.args, c.program);
    ASSERT_TRUE(d.ready()) << c.args[1];
    EXPECT_EQ(runsShare(d.pid(), c.port), c.share)
        << c.args[1] << " " << c.args.back() << " on " << c.program;
  }
}

TEST(Sessions, NotStoppedTextGivesThisSystemsCommand) {
  EXPECT_EQ(notStoppedText({41}),
            "\n  could not stop 1 share (pid 41).\n  Started with more privileges than this shell "
            "has. From a\n  root shell:\n\n    kill 41\n\n");
  EXPECT_EQ(notStoppedText({41, 42}),
            "\n  could not stop 2 shares (pid 41, 42).\n  Started with more privileges than this "
            "shell has. From a\n  root shell:\n\n    kill 41 42\n\n");
}

TEST(Sessions, TunnelsAreKnownByTheProgramTheyRun) {
  namespace fs = std::filesystem;
  base::testing::TempDir home, bin;
  base::testing::ScopedEnv homeEnv("QUORVEL_HOME", home.path());
  base::testing::ScopedEnv pathEnv("PATH", bin.path() + ":" + std::getenv("PATH"));
  // The kept cloudflared and one on PATH (copies of sleep), and a share's
  // program (a copy of the shell, so that it runs the decoys' scripts).
  const std::string kept = tunnel::cloudflaredPath(), onPath = bin / "cloudflared",
                    share = bin / "qv-share", sleep = base::look_path("sleep");
  fs::create_directories(fs::path(kept).parent_path());
  for (const auto& [from, to] :
       {std::pair{sleep, kept}, {sleep, onPath}, {std::string("/bin/sh"), share}})
    fs::copy_file(from, to);

  struct Case {
    std::vector<std::string> args;
    std::string program;
    bool tunnel;
  };
  const Case cases[] = {
      {{"cloudflared", "tunnel", "--url", "http://127.0.0.1:1"}, "/bin/sh", false},
      {{kept, "tunnel"}, "/bin/sh", false},
      {{"cloudflared", "3600"}, sleep, false},
      {{"x", "3600"}, kept, true},
      {{"x", "3600"}, onPath, true},
      {{"qv", "__relay", "--to", "127.0.0.1:1"}, "/bin/sh", false},
      {{"qv", "__relay", "--to", "127.0.0.1:1"}, share, true},
      {{"qv", "__tailscale", "--to", "127.0.0.1:1"}, share, true},
      {{"qv", "tunnel", "__relay"}, share, false},
      {{"qv", "__agent", "--session", "main"}, share, false},
  };
  for (const auto& c : cases) {
    base::testing::Decoy d(c.args, c.program);
    ASSERT_TRUE(d.ready()) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(runsTunnel(d.pid(), share), c.tunnel)
        << c.args[0] << " " << c.args[1] << " on " << c.program;
    EXPECT_FALSE(runsShare(d.pid(), 1));
  }
  EXPECT_FALSE(runsTunnel(0, share));
  EXPECT_FALSE(runsTunnel(1, share));
}

}  // namespace
}  // namespace qv::cli
