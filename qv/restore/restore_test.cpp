#include "qv/restore/restore.h"

#include <gtest/gtest.h>

#include "base/run.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"

namespace qv::restore {
namespace {

using base::testing::eventually;
using namespace std::chrono_literals;

// A private tmux server and the runner on it.
struct Server {
  base::testing::TempDir dir;
  Exec exec;
  Server() {
    exec.Bin = "tmux";
    exec.Env.set = {"TMUX_TMPDIR=" + dir.path(), "SHELL=/bin/sh"};
    exec.Env.unset = {"TMUX", "TMUX_PANE"};
    EXPECT_TRUE(
        exec.Run(base::Background(), {"new-session", "-d", "-s", "r", "-x", "80", "-y", "20"}));
  }
  ~Server() { (void)exec.Run(base::Background(), {"kill-server"}); }
  std::string out(const std::vector<std::string>& args) {
    return mux::trim(exec.Run(base::Background(), args).value_or(""));
  }
  std::string screen(const std::string& pane) { return out({"capture-pane", "-p", "-t", pane}); }
};

TEST(Exec, OutputAndFailures) {
  Server s;
  auto ok =
      s.exec.Run(base::Background(), {"display-message", "-p", "-t", "=r:", "#{session_name}"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "r\n");
  auto bad = s.exec.Run(base::Background(), {"has-session", "-t", "=nosuch"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("has-session -t: can't find session"))
      << bad.error().text();
}

TEST(Editing, ShellAtItsPromptOrBusy) {
  Server s;
  std::string pane = s.out({"display-message", "-p", "-t", "=r:", "#{pane_id}"});
  std::string tty = s.out({"display-message", "-p", "-t", pane, "#{pane_tty}"});
  ASSERT_TRUE(eventually([&] { return Editing(tty).editing; }, 10s));
  EXPECT_TRUE(Editing(tty).known);
  // A program in front: not at the prompt.
  s.out({"send-keys", "-t", pane, "-l", "--", "sleep 30"});
  s.out({"send-keys", "-t", pane, "Enter"});
  EXPECT_TRUE(eventually(
      [&] {
        auto r = Editing(tty);
        return r.known && !r.editing;
      },
      10s));
  s.out({"send-keys", "-t", pane, "C-c"});
  EXPECT_TRUE(eventually([&] { return Editing(tty).editing; }, 10s));
  // What is not a terminal cannot be told.
  for (std::string t : {"", "/nonexistent/tty", "/etc/hostname"}) {
    auto r = Editing(t);
    EXPECT_FALSE(r.known) << t;
    EXPECT_FALSE(r.editing) << t;
  }
}

TEST(TypeWhenReady, WaitsForTheShell) {
  Server s;
  // A window whose shell comes only after a second's work.
  std::string pane = s.out({"new-window", "-d", "-t", "=r:", "-P", "-F", "#{pane_id}",
                            "sh -c 'sleep 1; echo started; exec sh'"});
  ASSERT_FALSE(pane.empty());
  auto t0 = std::chrono::steady_clock::now();
  TypeWhenReady(base::Background(), s.exec, pane, "echo typed-$((40+2))");
  // It waited for the shell: the work's line comes before the typed one.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 900ms);
  ASSERT_TRUE(eventually([&] { return s.screen(pane).find("typed-42") != std::string::npos; }))
      << s.screen(pane);
  std::string screen = s.screen(pane);
  EXPECT_LT(screen.find("started"), screen.find("echo typed-"));
  // A pane that does not exist is typed at once (its readiness cannot be told).
  auto t1 = std::chrono::steady_clock::now();
  TypeWhenReady(base::Background(), s.exec, "%999", "x");
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 5s);
}

}  // namespace
}  // namespace qv::restore
