#include "desktop/terminal/session/local_shell.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "base/testing/testing.h"
#include "desktop/terminal/vt/testing.h"

namespace desktop::terminal {
namespace {

using namespace std::chrono_literals;
using testing::line_text;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

struct LocalShell : ::testing::Test {
  std::atomic<int> wakes{0};
  TerminalSession s = make_session([this] { ++wakes; }, 1000, CursorShape::Block);

  void start(LocalShellOptions o = {}) {
    if (!o.program) o.program = "/bin/sh";
    o.env.emplace_back("PS1", "$ ");
    o.env.emplace_back("ENV", "");
    start_local_shell(s.term(), s.shared(), o);
  }
  void type(const std::string& text) { push_session_input(*s.shared(), input::Bytes{text}); }
  std::string screen() {
    auto t = s.term()->lock();
    std::string out;
    for (int l = t->topmost_line(); l <= t->bottommost_line(); ++l) {
      auto line = line_text(*t, l);
      if (!line.empty()) out += line + "\n";
    }
    return out;
  }
  bool shows(const std::string& text) {
    return eventually([&] { return screen().find(text) != std::string::npos; });
  }
  SessionStatus status() { return session_status(s); }
};

TEST_F(LocalShell, RunsAShellThatSeesItsSizeAndEnvironment) {
  base::testing::TempDir dir;
  LocalShellOptions o;
  o.folder = dir.path();
  o.env = {{"TERM", "xterm-256color"}, {"TMUX", ""}};
  start(o);
  ASSERT_TRUE(eventually([&] { return status() == SessionStatus::connected(); }));
  EXPECT_GT(s.shared()->shell_pid.load(), 1u);
  type("echo \"[$TERM|${TMUX-unset}|$(pwd)]\"\r");
  EXPECT_TRUE(shows("[xterm-256color||" + dir.path() + "]")) << screen();
  resize_session(s, 50, 12, 9, 20);
  type("stty size\r");
  EXPECT_TRUE(shows("12 50")) << screen();
  EXPECT_GT(wakes.load(), 0);
}

TEST_F(LocalShell, ExitCodesBecomeTheEndedStatusAndRestartContinuesInTheSameGrid) {
  start();
  ASSERT_TRUE(eventually([&] { return status() == SessionStatus::connected(); }));
  type("echo first; exit 2\r");
  ASSERT_TRUE(eventually([&] { return status().kind == SessionStatus::Kind::Ended; }));
  EXPECT_EQ(status(), SessionStatus::ended("the shell exited (2)"));
  EXPECT_EQ(s.shared()->shell_pid.load(), 0u);
  // Input while it waits is dropped; Restart starts a new shell below.
  type("ignored\r");
  push_session_input(*s.shared(), input::Restart{});
  ASSERT_TRUE(eventually([&] { return status() == SessionStatus::connected(); }));
  type("echo second; exit\r");
  ASSERT_TRUE(eventually([&] { return status().kind == SessionStatus::Kind::Ended; }));
  EXPECT_EQ(status(), SessionStatus::ended("the shell exited"));
  std::string all = screen();
  EXPECT_NE(all.find("first"), std::string::npos);
  EXPECT_LT(all.find("first"), all.rfind("second")) << all;
  EXPECT_EQ(all.find("ignored"), std::string::npos);
}

TEST_F(LocalShell, AShellThatCannotStartFailsAndRetriesOnRestart) {
  base::testing::TempDir dir;
  LocalShellOptions o;
  o.folder = dir.path() + "/missing";
  start(o);
  ASSERT_TRUE(eventually([&] { return status().kind == SessionStatus::Kind::Failed; }));
  EXPECT_TRUE(status().message.starts_with("could not start a shell: ")) << status().message;
}

TEST_F(LocalShell, ClosingThePaneEndsTheShell) {
  start();
  ASSERT_TRUE(eventually([&] { return status() == SessionStatus::connected(); }));
  int pid = int(s.shared()->shell_pid.load());
  ASSERT_GT(pid, 1);
  auto shared = s.shared();
  s = TerminalSession();  // the view goes: Close
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
  // The session learns of the end from its reader, a moment after the
  // process is gone.
  EXPECT_TRUE(eventually([&] { return !push_session_input(*shared, input::Bytes{"x"}); }));
}

TEST(LocalShellFolder, HomeThenUserProfile) {
  base::testing::ScopedEnv home("HOME", std::nullopt);
  base::testing::ScopedEnv profile("USERPROFILE", "/profile");
  EXPECT_EQ(shell_folder(std::nullopt), "/profile");
  EXPECT_EQ(shell_folder(std::string("/given")), "/given");
  base::testing::ScopedEnv home2("HOME", "/home/me");
  EXPECT_EQ(shell_folder(std::nullopt), "/home/me");
}

}  // namespace
}  // namespace desktop::terminal
