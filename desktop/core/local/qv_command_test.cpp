// Runs of a qv verb with real programs standing where qv would: what comes
// back, what the child does not inherit, and the two failures.
#include "desktop/core/local/qv_command.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "base/utf8_text.h"
#include "desktop/core/net/testing.h"

namespace desktop::core::qv_command_cases {
namespace {

using namespace std::chrono_literals;

TEST(QvCommand, OutputsExitCodesAndTheTwoFailures) {
  // These are set in this process because a child starts from its parent's environment; the third
  // shows that only the named variables are taken out.
  base::testing::ScopedEnv tmux("TMUX", "/tmp/tmux-0/default,1,0");
  base::testing::ScopedEnv pane("TMUX_PANE", "%3");
  base::testing::ScopedEnv kept("QV_COMMAND_TEST", "kept");
  testing::QueueThread ui;
  auto run = [&](std::string program, std::vector<std::string> args, std::chrono::seconds limit) {
    return testing::run_task(ui, [=] {
      return run_qv_command(QvProgram{program, "", std::nullopt}, args, limit);
    });
  };

  auto env = run("/usr/bin/env", {}, 10s);
  ASSERT_TRUE(env) << env.error().text();
  EXPECT_EQ(env->exit_code, 0);
  EXPECT_NE(env->out.find("QV_COMMAND_TEST=kept"), std::string::npos);
  EXPECT_EQ(env->out.find("TMUX="), std::string::npos) << "qv would take itself for a pane's";
  EXPECT_EQ(env->out.find("TMUX_PANE="), std::string::npos);

  // Exit code 3 still counts as a completed run, so the result holds a value and both streams
  // arrive apart.
  auto failed = run("/bin/sh", {"-c", "echo said; echo why >&2; exit 3"}, 10s);
  ASSERT_TRUE(failed) << failed.error().text();
  EXPECT_EQ(failed->exit_code, 3);
  EXPECT_EQ(failed->out, "said\n");
  EXPECT_EQ(failed->err, "why\n");

  auto killed = run("/bin/sh", {"-c", "kill -9 $$"}, 10s);
  ASSERT_TRUE(killed) << killed.error().text();
  EXPECT_EQ(killed->exit_code, std::nullopt) << "a signal gives no exit code";

  base::testing::TempDir dir;
  std::string pid_file = dir / "pid";
  // exec puts sleep in the shell's place under the same pid, so the file names the very process
  // the limit must end. Its 30 s outlast the 10 s wait below, so a child left running would fail
  // the test.
  auto slow = run("/bin/sh", {"-c", "echo $$ > " + pid_file + "; exec sleep 30"}, 1s);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().text(), "qv did not finish in 1 s");
  // Ended at its limit, not left running.
  auto pid = base::read_file(pid_file);
  ASSERT_TRUE(pid.has_value());
  std::string proc = "/proc/" + std::string(base::trim_space(*pid));
  // The answer is given right after the kill is sent, before the child is reaped, and a zombie
  // still has its /proc entry; hence the repeated look.
  EXPECT_TRUE(base::testing::eventually([&] { return !base::exists(proc); }, 10s)) << proc;

  auto missing = run("/nonexistent/qv", {"plugin", "status"}, 10s);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("could not run qv: ")) << missing.error().text();
}

}  // namespace
}  // namespace desktop::core::qv_command_cases
