// `qv` typed in the share's panes: a plain shell finds the share's own link
// through the environment tmux gives new panes, also on a tmux server that ran
// before the share; a login shell, whose /etc/profile sets PATH anew, finds
// the link `make run` puts in ~/.local/bin through Debian's ~/.profile. And
// what that link script does with the profiles it meets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "share_fixture.h"

namespace {

using base::testing::eventually;
using base::testing::program;
using qv::testing::ShareProcess;

// Debian's default ~/.profile, as every new user gets it (/etc/skel).
constexpr const char* kSkelProfile =
    "if [ -d \"$HOME/bin\" ] ; then\n    PATH=\"$HOME/bin:$PATH\"\nfi\n"
    "if [ -d \"$HOME/.local/bin\" ] ; then\n    PATH=\"$HOME/.local/bin:$PATH\"\nfi\n";

// scripts/link-qv for `target`, as `make run` runs it, in the home `home`.
base::Result<base::RunResult> linkQv(const std::string& home, const std::string& target) {
  return base::run({.argv = {base::testing::source_dir() + "/scripts/link-qv", target},
                    .timeout = std::chrono::seconds(30),
                    .env_set = {"HOME=" + home, "SHELL=/bin/sh", "PATH=/usr/bin:/bin"}});
}

// tmux's full path, found on this process's PATH.
std::string tmuxProgram() {
  const std::string found = base::look_path("tmux", true);
  return found.empty() ? "tmux" : found;
}

// The lines of a text.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// A new window of the session, running `command` (a login shell when none);
// what the shell words `asked` print in it, on one line.
std::string answerIn(const ShareProcess& share, std::vector<std::string> command,
                     const std::string& asked) {
  // tmux gives a window made by a command client that client's PATH; one
  // opened from an attached client (prefix c) or by the share gets the
  // server's. The window here is asked for without a PATH, as the latter.
  std::vector<std::string> args = {
      tmuxProgram(), "new-window", "-t", "=main:", "-P", "-F", "#{pane_id}"};
  args.insert(args.end(), command.begin(), command.end());
  auto made = base::run({.argv = args,
                         .timeout = std::chrono::seconds(10),
                         .env_set = {"TMUX_TMPDIR=" + share.tmux_dir.path(), "SHELL=/bin/sh"},
                         .env_unset = {"TMUX", "TMUX_PANE", "PATH"}});
  std::string pane = made ? made->out : "";
  while (!pane.empty() && pane.back() == '\n') pane.pop_back();
  EXPECT_FALSE(pane.empty());
  share.tmux({"send-keys", "-t", pane, "echo \"at=$(" + asked + ")=\"", "Enter"});
  std::string answer;
  EXPECT_TRUE(eventually([&] {
    // The output line, not the typed one (which holds "$("); the prompt may
    // stand before it when the keys came before the shell was ready.
    for (const std::string& line : lines(share.tmux({"capture-pane", "-p", "-J", "-t", pane}))) {
      size_t at = line.find("at=");
      if (at == std::string::npos || line.find("$(") != std::string::npos) continue;
      size_t end = line.rfind('=');
      if (end <= at + 2) continue;
      answer = line.substr(at + 3, end - at - 3);
      return true;
    }
    return false;
  })) << share.tmux({"capture-pane", "-p", "-J", "-t", pane});
  share.tmux({"kill-pane", "-t", pane});
  return answer;
}

// What `command -v qv` answers in a new window.
std::string whereIsQv(const ShareProcess& share, std::vector<std::string> command = {}) {
  return answerIn(share, std::move(command), "command -v qv");
}

TEST(QvOnPath, ThePanesOfAShareFindQv) {
  ShareProcess share{{"--port", "0", "--mux", "tmux", "--session", "main"},
                     {"QUORVEL_TOKEN=path-test-token"}};
  ASSERT_GT(share.port, 0) << share.log();
  const std::string own = share.data + "/path/qv";
  EXPECT_EQ(std::filesystem::read_symlink(own).string(), program("qv-dev"));

  // A plain shell takes the PATH tmux gives new panes.
  EXPECT_EQ(whereIsQv(share, {"/bin/sh"}), own);

  // A login shell: make run's link, through the user's ~/.profile.
  ASSERT_TRUE(base::write_file(share.user_home / ".profile", kSkelProfile, 0644));
  auto linked = linkQv(share.user_home.path(), program("qv-dev"));
  ASSERT_TRUE(linked && linked->exit_code == 0) << (linked ? linked->err : linked.error().text());
  EXPECT_NE(linked->out.find("qv is on your PATH now"), std::string::npos) << linked->out;
  EXPECT_EQ(whereIsQv(share), share.user_home / ".local/bin/qv");
  // And `qv ls` answers there, on the share it runs in.
  share.recordForHooks("path-test-token");
  EXPECT_EQ(answerIn(share, {}, "qv ls --plain >/dev/null 2>&1; echo $?"), "0");

  // A tmux server that runs already: the share puts its folder on the
  // server's PATH when it starts.
  share.tmux({"set-environment", "-g", "PATH", "/usr/bin:/bin"});
  share.restart();
  ASSERT_GT(share.port, 0) << share.log();
  EXPECT_EQ(whereIsQv(share, {"/bin/sh"}), own);
}

// `make run` links the program it built before it starts it: a new login
// shell then finds that qv. The build is left out (-o build): the test runs
// on the build made already.
TEST(QvOnPath, MakeRunLinksTheBuiltQv) {
  base::testing::TempDir home;
  ASSERT_TRUE(base::write_file(home / ".profile", kSkelProfile, 0644));
  const std::string built = program("qv");
  const std::string build = std::filesystem::path(built).parent_path().parent_path().string();
  auto ran = base::run({.argv = {"make", "-s", "-o", "build", "-C", base::testing::source_dir(),
                                 "run", "BUILD=" + build, "ARGS=--version"},
                        .timeout = std::chrono::seconds(60),
                        .env_set = {"HOME=" + home.path(), "SHELL=/bin/sh", "PATH=/usr/bin:/bin"},
                        .env_unset = {"MAKEFLAGS", "MFLAGS", "MAKELEVEL"}});
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->exit_code, 0) << ran->out << ran->err;
  EXPECT_NE(ran->out.find("qv is on your PATH now: " + home / ".local/bin/qv"), std::string::npos)
      << ran->out;
  EXPECT_EQ(std::filesystem::canonical(home / ".local/bin/qv"), std::filesystem::canonical(built));
  // Then qv ran with the arguments given.
  auto version = base::run({.argv = {built, "--version"}, .timeout = std::chrono::seconds(30)});
  ASSERT_TRUE(version);
  EXPECT_TRUE(ran->out.ends_with(version->out)) << ran->out;

  auto login = base::run({.argv = {"/bin/sh", "-lc", "command -v qv"},
                          .timeout = std::chrono::seconds(30),
                          .env_set = {"HOME=" + home.path(), "PATH=/usr/bin:/bin"},
                          .env_unset = {"ENV", "BASH_ENV"},
                          .cwd = home.path()});
  ASSERT_TRUE(login);
  EXPECT_EQ(login->out, home / ".local/bin/qv" + "\n");
}

// The link goes where a login shell looks, and says so once; a profile that
// leaves ~/.local/bin out gets the line to add; a qv of the user's own stays.
TEST(QvOnPath, TheLinkScriptFollowsTheLoginShellsPath) {
  struct Case {
    const char* name;
    std::string profile;
    bool own;  // a qv of the user's own is in ~/.local/bin already
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"Debian's profile",
       kSkelProfile,
       false,
       {"qv is on your PATH now: ", "This terminal's PATH lacks ", "/.local/bin"}},
      {"a profile that sets PATH itself",
       "PATH=/usr/bin:/bin\nexport PATH\n",
       false,
       {"qv is linked as ", "but login shells here do not look in ",
        "export PATH=\"$HOME/.local/bin:$PATH\""}},
      {"a qv of the user's own", kSkelProfile, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::testing::TempDir home, builds;
    ASSERT_TRUE(base::write_file(home / ".profile", c.profile, 0644));
    const std::string one = builds / "one", two = builds / "two";
    for (const auto& f : {one, two}) ASSERT_TRUE(base::write_file(f, "#!/bin/sh\n", 0755));
    const std::string link = home / ".local/bin/qv";
    if (c.own) {
      ASSERT_TRUE(base::make_dirs(home / ".local/bin", 0755));
      ASSERT_TRUE(base::write_file(link, "#!/bin/sh\necho mine\n", 0755));
    }

    auto first = linkQv(home.path(), one);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->exit_code, 0) << first->err;
    for (const auto& s : c.said)
      EXPECT_NE(first->out.find(s), std::string::npos) << s << first->out;
    if (c.own) {
      EXPECT_EQ(first->out, "");
      EXPECT_EQ(base::read_file(link).value_or(""), "#!/bin/sh\necho mine\n");
      continue;
    }
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), one);

    // Once linked, the same build says nothing; another one moves the link.
    auto again = linkQv(home.path(), one);
    ASSERT_TRUE(again && again->exit_code == 0);
    EXPECT_EQ(again->out, "");
    auto moved = linkQv(home.path(), two);
    ASSERT_TRUE(moved && moved->exit_code == 0);
    EXPECT_NE(moved->out.find(c.said[0]), std::string::npos) << moved->out;
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), two);
  }
}

}  // namespace
