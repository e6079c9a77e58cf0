// The shells that tests start run in a sandbox: a HOME of their own whose
// start-up files are empty, nothing sourced through ENV or BASH_ENV, and a
// folder outside the checkout. Here the machine user's HOME is one whose
// every start-up file notes that it ran; the shells of a share's panes and
// of a private tmux server must never run any of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/testing/eventually.h"
#include "base/testing/sandbox.h"
#include "base/testing/testing.h"
#include "qv/mux/test_server.h"
#include "share_fixture.h"

namespace {

using base::testing::eventually;
using base::testing::ScopedEnv;
using base::testing::TempDir;

// The folder a process runs in.
std::string cwdOf(int pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec).string();
}

bool inside(const std::string& path, const std::string& dir) {
  return path == dir || path.starts_with(dir + "/");
}

class FixtureShells : public ::testing::Test {
 protected:
  FixtureShells() {
    for (const char* f :
         {".profile", ".bashrc", ".bash_profile", ".bash_login", ".shinit", ".bash_env", ".zshrc"})
      EXPECT_TRUE(base::write_file(user / f,
                                   "echo " + std::string(f) + " >>" + (user / "ran") + "\n", 0644));
  }
  // What ran of the user's start-up files.
  std::string ran() { return base::read_file(user / "ran").value_or(""); }

  // Opens each kind of shell through `tmux` and waits until each has run a
  // command: by then it has read every start-up file it would.
  void shells(const std::function<std::string(std::vector<std::string>)>& tmux,
              const std::string& target) {
    const std::vector<std::string> kinds = {"", "sh -i", "bash -i", "bash -l"};
    int n = 0;
    for (const auto& kind : kinds) {
      std::vector<std::string> args = {"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", target};
      if (!kind.empty()) args.push_back(kind);
      std::string pane = tmux(args);
      while (!pane.empty() && pane.back() == '\n') pane.pop_back();
      ASSERT_TRUE(pane.starts_with("%")) << kind << ": " << pane;
      const std::string ready = user / ("ready-" + std::to_string(++n));
      tmux({"send-keys", "-t", pane, "-l", "touch " + ready});
      tmux({"send-keys", "-t", pane, "Enter"});
      EXPECT_TRUE(eventually([&] { return base::exists(ready); }))
          << "the shell of '" << kind << "' did not start";
      const std::string folder =
          tmux({"display-message", "-p", "-t", pane, "#{pane_current_path}"});
      EXPECT_FALSE(inside(folder.substr(0, folder.find('\n')), base::testing::source_dir()))
          << kind << " runs in the checkout: " << folder;
    }
  }

  TempDir user;
  ScopedEnv home{"HOME", user.path()};
  ScopedEnv env{"ENV", user / ".shinit"};
  ScopedEnv bashEnv{"BASH_ENV", user / ".bash_env"};
};

TEST_F(FixtureShells, TheTestProgramRunsInASandbox) {
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  EXPECT_FALSE(inside(here, base::testing::source_dir())) << here;
}

TEST_F(FixtureShells, ASharesPanesReadNoneOfTheUsersStartUpFiles) {
  qv::testing::ShareProcess share{{"--port", "0", "--mux", "tmux"}};
  ASSERT_GT(share.port, 0) << share.log();
  EXPECT_FALSE(inside(cwdOf(share.pid), base::testing::source_dir())) << cwdOf(share.pid);
  shells([&](std::vector<std::string> a) { return share.tmux(std::move(a)); }, "=default:");
  EXPECT_EQ(ran(), "");
}

TEST_F(FixtureShells, APrivateTmuxServersShellsReadNoneOfTheUsersStartUpFiles) {
  qv::mux::testing::TmuxServer srv;
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "t"}).ok());
  shells([&](std::vector<std::string> a) { return srv.run(std::move(a)).out; }, "=t:");
  EXPECT_EQ(ran(), "");
}

}  // namespace
