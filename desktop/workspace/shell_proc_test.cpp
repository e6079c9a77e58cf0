// A shell's folder and programs from /proc, and nothing of a pid that no
// longer names the shell that was started.
#include "desktop/workspace/shell_proc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/proc_stat.h"
#include "base/testing/testing.h"

extern char** environ;

namespace desktop::workspace {
namespace {

// sh in `folder` running two sleeps, and its start time. It leads its own
// process group, so that its end ends the sleeps too: left running, they
// hold the test's output open and ctest waits for them.
struct Shell {
  pid_t pid = 0;
  uint64_t start = 0;
  explicit Shell(const std::string& folder) {
    std::string script = "cd '" + folder + "' && sleep 30 & sleep 31 & cd '" + folder + "'; wait";
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    EXPECT_EQ(posix_spawnp(&pid, "sh", nullptr, &attr, const_cast<char**>(argv), environ), 0);
    posix_spawnattr_destroy(&attr);
    auto st = base::read_proc_stat(pid);
    EXPECT_TRUE(st);
    if (st) start = st->starttime;
  }
  ~Shell() {
    if (pid <= 1) return;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

template <class F>
bool eventually(F f) {
  for (int i = 0; i < 500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ShellProc, ReadsTheShellsFolderAndProgramsOnlyWhileThePidIsThatShell) {
  base::testing::TempDir dir;
  Shell sh(dir.path());
  ShellProcess me{sh.pid, sh.start};
  // A child is a copy of sh until it has started sleep.
  std::vector<std::string> programs;
  EXPECT_TRUE(eventually([&] {
    auto p = shell_programs_of(me);
    programs = p ? *p : std::vector<std::string>{"(none)"};
    return programs == std::vector<std::string>{"sleep", "sleep"};
  })) << testing::PrintToString(programs);
  ASSERT_TRUE(eventually([&] { return shell_folder_of(me) == dir.path(); }))
      << shell_folder_of(me).value_or("none");

  struct Case {
    const char* name;
    ShellProcess shell;
  };
  std::vector<Case> others = {
      {"another start time: the pid was reused", {sh.pid, sh.start + 1}},
      {"no start time known", {sh.pid, 0}},
      {"pid 1", {1, sh.start}},
      {"no pid", {0, sh.start}},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(shell_programs_of(c.shell));
    EXPECT_FALSE(shell_folder_of(c.shell));
  }
}

TEST(ShellProc, AShellThatIsGoneRunsNothing) {
  base::testing::TempDir dir;
  ShellProcess gone;
  {
    Shell sh(dir.path());
    gone = {sh.pid, sh.start};
  }
  EXPECT_FALSE(shell_programs_of(gone));
  EXPECT_FALSE(shell_folder_of(gone));
}

}  // namespace
}  // namespace desktop::workspace
