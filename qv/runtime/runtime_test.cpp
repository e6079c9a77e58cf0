#include "qv/runtime/runtime.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/pack/pack.h"
#include "qv/state/state.h"

namespace qv::runtime {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;

std::string make_pack(const std::string& ttyd = "#!/bin/sh\necho ttyd\n",
                      const std::string& page = "<html>terminal</html>") {
  std::vector<pack::File> files = {{"bin/ttyd", ttyd, 0755},
                                   {"zellij.kdl", "show_startup_tips false\n", 0644},
                                   {"dist/terminal.html", page, 0644},
                                   {"dist/assets/app.js", "console.log(1)", 0644}};
  return pack::Compress(pack::Build(files), 3).value();
}

struct stat stat_of(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

class RuntimeTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv env{"QUORVEL_HOME", home.path()};
};

TEST_F(RuntimeTest, UnpacksOnceIntoACompleteFolder) {
  std::string pk = make_pack();
  auto rt = Ensure(pk, "");
  ASSERT_TRUE(rt) << rt.error().text();
  ASSERT_TRUE(*rt);
  std::string id = PackID(pk);
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ((*rt)->Dir, home / ("runtime/" + id));
  EXPECT_TRUE(Complete((*rt)->Dir));
  EXPECT_EQ(base::read_file((*rt)->Dir + "/.ok").value(), id + "\n");
  EXPECT_EQ(stat_of((*rt)->Ttyd).st_mode & 0777, 0755u);
  EXPECT_EQ(stat_of((*rt)->ZellijConfig).st_mode & 0777, 0644u);
  EXPECT_EQ(base::read_file((*rt)->Dist + "/assets/app.js").value(), "console.log(1)");
  // Nothing left over but the folder, its lock and the in-use mark.
  EXPECT_EQ(names_in(Cache()), (std::vector<std::string>{id, id + ".inuse", id + ".lock"}));

  // A second run finds it complete and leaves it alone.
  ino_t before = stat_of((*rt)->Dir).st_ino;
  ASSERT_TRUE(Ensure(pk, ""));
  EXPECT_EQ(stat_of((*rt)->Dir).st_ino, before);
}

TEST_F(RuntimeTest, StampedIdIsUsedUnchanged) {
  auto rt = Ensure(make_pack(), "0123456789abcdef");
  ASSERT_TRUE(rt);
  EXPECT_EQ((*rt)->ID, "0123456789abcdef");
  EXPECT_TRUE(Complete(home / "runtime/0123456789abcdef"));
}

TEST_F(RuntimeTest, EmptyPackIsADevelopmentBuild) {
  auto rt = Ensure("", "");
  ASSERT_TRUE(rt);
  EXPECT_FALSE(*rt);
  EXPECT_FALSE(base::exists(Cache()));
}

TEST_F(RuntimeTest, IncompleteFolderIsReplacedWhole) {
  std::string pk = make_pack();
  std::string id = PackID(pk);
  for (const char* missing : {".ok", "bin/ttyd", "dist"}) {
    auto rt = Ensure(pk, "");
    ASSERT_TRUE(rt);
    std::string dir = (*rt)->Dir;
    ASSERT_TRUE(base::write_file(dir + "/leftover", "old", 0644));
    ASSERT_TRUE(base::remove_all(dir + "/" + missing));
    ASSERT_FALSE(Complete(dir));
    ino_t old_inode = stat_of(dir).st_ino;

    ASSERT_TRUE(Ensure(pk, ""));
    EXPECT_TRUE(Complete(dir)) << missing;
    EXPECT_NE(stat_of(dir).st_ino, old_inode) << "swapped in, not patched";
    EXPECT_FALSE(base::exists(dir + "/leftover"));
    // No temporary or stale folder is left behind.
    for (auto& n : names_in(Cache()))
      EXPECT_TRUE(n == id || n == id + ".lock" || n == id + ".inuse") << n;
  }
}

TEST_F(RuntimeTest, IdenticalFilesOfAnEarlierRuntimeAreHardLinked) {
  auto first = Ensure(make_pack("#!/bin/sh\necho same\n", "page one"), "");
  ASSERT_TRUE(first);
  auto second = Ensure(make_pack("#!/bin/sh\necho same\n", "page two"), "");
  ASSERT_TRUE(second);
  // The first pack was pruned after the second unpacked; the link survives it.
  EXPECT_FALSE(base::exists((*first)->Dir));
  struct stat ttyd = stat_of((*second)->Ttyd);
  EXPECT_EQ(ttyd.st_mode & 0777, 0755u) << "a linked program keeps its execute bit";
  EXPECT_EQ(base::read_file((*second)->Dist + "/terminal.html").value(), "page two");
}

TEST_F(RuntimeTest, LinkSharesTheInodeOnlyForSameBytesAndMode) {
  // Keep the earlier runtime alive with a live share that names it.
  auto first = Ensure(make_pack("#!/bin/sh\necho same\n", "page one"), "");
  ASSERT_TRUE(first);
  ASSERT_TRUE(state::Write(
      {.pid = ::getpid(), .port = 1, .token = "t", .session = "s", .runtime = (*first)->ID}));
  auto second = Ensure(make_pack("#!/bin/sh\necho same\n", "page two"), "");
  ASSERT_TRUE(second);
  ASSERT_TRUE(base::exists((*first)->Dir));
  EXPECT_EQ(stat_of((*first)->Ttyd).st_ino, stat_of((*second)->Ttyd).st_ino);
  EXPECT_EQ(stat_of((*first)->ZellijConfig).st_ino, stat_of((*second)->ZellijConfig).st_ino);
  EXPECT_NE(stat_of((*first)->Dist + "/terminal.html").st_ino,
            stat_of((*second)->Dist + "/terminal.html").st_ino);
}

class PruneTest : public RuntimeTest {
 protected:
  void lay(const std::vector<std::string>& names) {
    for (auto& n : names) {
      if (n.ends_with(".lock") || n.ends_with(".inuse")) {
        ASSERT_TRUE(base::write_file(Cache() + "/" + n, "", 0644));
      } else {
        ASSERT_TRUE(base::make_dirs(Cache() + "/" + n, 0755));
        ASSERT_TRUE(base::write_file(Cache() + "/" + n + "/.ok", "x\n", 0644));
      }
    }
  }
  // In name order, as names_in lists them.
  const std::vector<std::string> keep_names = {"aaaa", "aaaa.lock", "aaaa.stale.x1y2z3",
                                               "aaaa.x1y2z3"};
  const std::vector<std::string> other_names = {"bbbb", "bbbb.lock", "bbbb.q9", "bbbb.stale.q9"};
};

TEST_F(PruneTest, SparesTheKeptIdAndRemovesOthers) {
  lay(keep_names);
  lay(other_names);
  Prune("aaaa");
  EXPECT_EQ(names_in(Cache()), keep_names);
}

TEST_F(PruneTest, LiveShareRuntimeIsSpared) {
  lay(keep_names);
  lay(other_names);
  lay({"cccc", "cccc.lock"});
  ASSERT_TRUE(state::Write(
      {.pid = ::getpid(), .port = 1, .token = "t", .session = "s", .runtime = "bbbb"}));
  Prune("aaaa");
  auto want = keep_names;
  want.insert(want.end(), other_names.begin(), other_names.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(Cache()), want);
}

TEST_F(PruneTest, LiveShareWithoutRuntimeKeyRemovesNothing) {
  lay(keep_names);
  lay(other_names);
  ASSERT_TRUE(state::Write({.pid = ::getpid(), .port = 1, .token = "t", .session = "s"}));
  Prune("aaaa");
  EXPECT_EQ(names_in(Cache()).size(), keep_names.size() + other_names.size());
}

TEST_F(PruneTest, DeadShareRuntimeGoesLikeAnyOther) {
  lay(keep_names);
  lay(other_names);
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  ASSERT_TRUE(state::Write({.pid = dead, .port = 1, .token = "t", .session = "s"}));
  Prune("aaaa");
  EXPECT_EQ(names_in(Cache()), keep_names);
}

TEST_F(PruneTest, RuntimeInUseByARunningProcessIsSpared) {
  lay(keep_names);
  lay(other_names);
  lay({"bbbb.inuse"});
  // Another process holds bbbb in use, as a running qv of that pack does.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t user = ::fork();
  if (user == 0) {
    int fd = ::open((Cache() + "/bbbb.inuse").c_str(), O_RDWR);
    ::flock(fd, LOCK_SH);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  Prune("aaaa");
  EXPECT_TRUE(base::exists(Cache() + "/bbbb"));
  ::kill(user, SIGKILL);
  ::waitpid(user, nullptr, 0);
  Prune("aaaa");
  EXPECT_FALSE(base::exists(Cache() + "/bbbb"));
  EXPECT_FALSE(base::exists(Cache() + "/bbbb.inuse"));
}

TEST(ApplyDev, SetsOnlyExistingUnsetPaths) {
  TempDir root;
  ASSERT_TRUE(base::make_dirs(root / "third_party/bin", 0755));
  ASSERT_TRUE(base::write_file(root / "third_party/bin/ttyd", "", 0755));
  ASSERT_TRUE(base::make_dirs(root / "web/dist", 0755));
  ScopedEnv dev("QUORVEL_DEV_ROOT", root.path());
  ScopedEnv ttyd("QUORVEL_TTYD_BIN", "");
  ScopedEnv dist("QUORVEL_DIST", "/already/set");
  ScopedEnv zellij("QUORVEL_ZELLIJ_BIN", std::nullopt);
  ScopedEnv id("QUORVEL_RUNTIME_ID", std::nullopt);
  ApplyDev();
  EXPECT_EQ(std::string(std::getenv("QUORVEL_TTYD_BIN")), root / "third_party/bin/ttyd");
  EXPECT_EQ(std::string(std::getenv("QUORVEL_DIST")), "/already/set");
  EXPECT_EQ(std::getenv("QUORVEL_ZELLIJ_BIN"), nullptr);
  EXPECT_EQ(std::getenv("QUORVEL_RUNTIME_ID"), nullptr);
}

TEST(Apply, ExportsThePathsAndPsmuxOnlyWhenPresent) {
  TempDir dir;
  ScopedEnv psmux("QUORVEL_PSMUX_BIN", std::nullopt);
  ScopedEnv tmux("QUORVEL_TMUX_BIN", std::nullopt);
  ScopedEnv a("QUORVEL_RUNTIME_ID", "old"), b("QUORVEL_TTYD_BIN", "old"), c("QUORVEL_DIST", "old");
  ScopedEnv d("QUORVEL_ZELLIJ_BIN", "old"), e("QUORVEL_ZELLIJ_CONFIG", "old");
  For("abcd", dir.path()).Apply();
  EXPECT_EQ(std::string(std::getenv("QUORVEL_RUNTIME_ID")), "abcd");
  EXPECT_EQ(std::string(std::getenv("QUORVEL_TTYD_BIN")), dir / "bin/ttyd");
  EXPECT_EQ(std::string(std::getenv("QUORVEL_DIST")), dir / "dist");
  EXPECT_EQ(std::string(std::getenv("QUORVEL_ZELLIJ_CONFIG")), dir / "zellij.kdl");
  EXPECT_EQ(std::getenv("QUORVEL_PSMUX_BIN"), nullptr);
  EXPECT_EQ(std::getenv("QUORVEL_TMUX_BIN"), nullptr);
}

}  // namespace
}  // namespace qv::runtime
