#include "base/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/json_file.h"
#include "base/lock_file.h"
#include "base/testing/testing.h"

namespace base {
namespace {

using testing::TempDir;

mode_t mode_of(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Whatever its size, and whether or not the system tells it, a file reads
// whole; a file that cannot be read is an error.
TEST(Fs, ReadFileReadsAnySizeWhole) {
  TempDir dir;
  std::string big;
  for (int i = 0; big.size() < 200000; ++i) big += std::to_string(i) + '\n';
  for (const std::string& text : {std::string(), std::string("x"), std::string(4096, 'a'),
                                  std::string(65536, 'b'), std::string(65537, 'c'), big}) {
    ASSERT_TRUE(write_file(dir / "f", text, 0600));
    auto got = read_file(dir / "f");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, text) << text.size();
  }
  // /proc tells no size: what it holds is read all the same.
  auto status = read_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("\nPid:"), std::string::npos);
  EXPECT_EQ(status->back(), '\n');
  EXPECT_FALSE(read_file(dir.path()));
  EXPECT_FALSE(read_file(dir / "missing"));
}

TEST(Fs, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  TempDir dir;
  std::string p = dir / "state.json";
  ASSERT_TRUE(write_file_atomic(p, "first", 0600));
  ASSERT_TRUE(write_file_atomic(p, "second", 0600));
  EXPECT_EQ(read_file(p).value(), "second");
  EXPECT_EQ(mode_of(p), 0600u);
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(Fs, AtomicWriteIntoMissingFolderFailsWithPath) {
  TempDir dir;
  auto r = write_file_atomic(dir / "missing/x.json", "{}", 0644);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("missing/x.json"), std::string::npos);
}

TEST(Fs, ExistsCountsUnexaminablePathsAsExisting) {
  TempDir dir;
  EXPECT_TRUE(exists(dir.path()));
  EXPECT_FALSE(exists(dir / "nope"));
  EXPECT_FALSE(exists(dir / "nope/deeper"));
  ASSERT_TRUE(write_file(dir / "file", "x", 0644));
  EXPECT_FALSE(exists(dir / "file/child"));  // ENOTDIR: not there
}

TEST(Fs, MakeDirsAndRemoveAll) {
  TempDir dir;
  ASSERT_TRUE(make_dirs(dir / "a/b/c", 0700));
  EXPECT_TRUE(is_dir(dir / "a/b/c"));
  EXPECT_EQ(mode_of(dir / "a/b"), 0700u);
  ASSERT_TRUE(write_file(dir / "a/b/c/f", "x", 0644));
  ASSERT_TRUE(remove_all(dir / "a"));
  EXPECT_FALSE(exists(dir / "a"));
  EXPECT_TRUE(remove_all(dir / "a"));  // already gone is fine
}

TEST(Fs, BeneathAFolderNoLinkIsFollowed) {
  TempDir dir;
  std::string root = dir / "root";
  ASSERT_TRUE(make_dirs(root + "/a/b", 0700));
  ASSERT_TRUE(make_dirs(dir / "outside/keep", 0700));
  ASSERT_TRUE(write_file(dir / "outside/keep/f", "x", 0600));
  std::filesystem::create_directory_symlink(dir / "outside", root + "/a/out");
  ASSERT_TRUE(write_file(root + "/a/file", "x", 0600));

  struct Case {
    std::string rel;
    bool create;
    std::string error;  // empty: opened
  };
  for (auto& c : std::vector<Case>{{"", false, ""},
                                   {"a/b", false, ""},
                                   {"a/new/deeper", true, ""},
                                   {"a/out", false, "a/out is a link"},
                                   {"a/out/keep", true, "a/out is a link"},
                                   {"a/out/made", true, "a/out is a link"},
                                   {"a/file/x", true, "a/file is not a folder"},
                                   {"a/../..", false, "a/../.. is not a path below the folder"},
                                   {"/etc", false, "/etc is not a path below the folder"},
                                   {"a//b", false, "a//b is not a path below the folder"},
                                   {"a/missing", false, "a/missing: No such file or directory"}}) {
    auto fd = open_dir_beneath(root, c.rel, c.create);
    if (c.error.empty()) {
      EXPECT_TRUE(fd) << c.rel << ": " << fd.error().text();
    } else {
      ASSERT_FALSE(fd) << c.rel;
      EXPECT_EQ(fd.error().text(), c.error);
      // Errors never name the root.
      EXPECT_EQ(fd.error().text().find(root), std::string::npos);
    }
  }
  EXPECT_TRUE(is_dir(root + "/a/new/deeper"));
  EXPECT_FALSE(exists(dir / "outside/made"));

  // A tree holding a link to a folder outside goes, the folder outside stays.
  auto a = open_dir_beneath(root, "");
  ASSERT_TRUE(a);
  ASSERT_TRUE(remove_all_at(a->get(), "a", "a"));
  EXPECT_FALSE(exists(root + "/a"));
  EXPECT_EQ(read_file(dir / "outside/keep/f").value(), "x");
  EXPECT_TRUE(remove_all_at(a->get(), "gone", "gone"));
  // A link given as the entry itself is removed as a link.
  std::filesystem::create_directory_symlink(dir / "outside", root + "/l");
  ASSERT_TRUE(remove_all_at(a->get(), "l", "l"));
  EXPECT_FALSE(exists(root + "/l"));
  EXPECT_EQ(read_file(dir / "outside/keep/f").value(), "x");
}

TEST(Fs, PathParts) {
  EXPECT_EQ(join("/a/", "/b"), "/a/b");
  EXPECT_EQ(join("", "b"), "b");
  EXPECT_EQ(dirname("/a/b/c"), "/a/b");
  EXPECT_EQ(dirname("c"), ".");
  EXPECT_EQ(dirname("/c"), "/");
  EXPECT_EQ(basename("/a/b/c/"), "c");
}

TEST(Fs, CleanPath) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},         {"/", "/"},         {"a//b/./c/", "a/b/c"}, {"/a/../../b", "/b"},
      {"../a/..", ".."}, {"a/b/../..", "."}, {"/..", "/"},           {"./", "."},
  };
  for (auto& c : cases) EXPECT_EQ(base::clean_path(c.in), c.want) << c.in;
}

TEST(Fs, CleanRelativeNeverClimbsAboveItsStart) {
  struct {
    const char* in;
    std::optional<std::string> want;
  } cases[] = {
      {"a/./b//c", "a/b/c"},  {"a/../b", "b"},           {"a/..", ""}, {"", ""}, {"/a/b/", "a/b"},
      {"../x", std::nullopt}, {"a/../..", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(base::clean_relative(c.in), c.want) << c.in;
}

TEST(Fs, PathPartsLeaveOutEmptyComponents) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(base::path_parts("a//b/"), (Parts{"a", "b"}));
  EXPECT_EQ(base::path_parts("/x/./y"), (Parts{"x", ".", "y"}));
  EXPECT_EQ(base::path_parts(""), Parts{});
  EXPECT_EQ(base::path_parts("///"), Parts{});
}

TEST(Fs, LookPathFindsExecutableFilesAndCanSkipRelativeEntries) {
  base::testing::TempDir dir;
  std::string bin = dir / "bin";
  ASSERT_TRUE(base::make_dirs(bin, 0755));
  ASSERT_TRUE(base::write_file(base::join(bin, "tool"), "#!/bin/sh\n", 0755));
  ASSERT_TRUE(base::write_file(base::join(bin, "plain"), "", 0644));
  ASSERT_TRUE(base::make_dirs(base::join(bin, "folder"), 0755));
  {
    base::testing::ScopedEnv path("PATH", "/nonexistent:" + bin);
    EXPECT_EQ(base::look_path("tool"), base::join(bin, "tool"));
    EXPECT_EQ(base::look_path("plain"), "");   // not executable
    EXPECT_EQ(base::look_path("folder"), "");  // not a file
    EXPECT_EQ(base::look_path(""), "");
  }
  // A relative entry finds the program only when relative entries count.
  char was[4096];
  ASSERT_NE(::getcwd(was, sizeof was), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  base::testing::ScopedEnv path("PATH", "bin");
  EXPECT_EQ(base::look_path("tool"), "bin/tool");
  EXPECT_EQ(base::look_path("tool", true), "");
  ASSERT_EQ(::chdir(was), 0);
}

TEST(JsonFile, TwoSpaceIndentNoTrailingNewlineAndKeyOrder) {
  TempDir dir;
  nlohmann::ordered_json j;
  j["pid"] = 1;
  j["b"] = "x";
  j["a"] = {1, 2};
  ASSERT_TRUE(write_json_atomic(dir / "f.json", j, 0644));
  EXPECT_EQ(read_file(dir / "f.json").value(),
            "{\n  \"pid\": 1,\n  \"b\": \"x\",\n  \"a\": [\n    1,\n    2\n  ]\n}");
  ASSERT_TRUE(write_json_atomic(dir / "g.json", j, 0644, true));
  EXPECT_EQ(read_file(dir / "g.json").value().back(), '\n');
  EXPECT_EQ(read_json(dir / "f.json").value(), j);
  ASSERT_TRUE(write_file(dir / "bad.json", "{", 0644));
  EXPECT_FALSE(read_json(dir / "bad.json"));
}

// Processes that each increment a counter file under the lock: without mutual
// exclusion, increments are lost.
TEST(LockFile, SerialisesProcesses) {
  TempDir dir;
  std::string counter = dir / "n", lock = dir / "n.lock";
  ASSERT_TRUE(write_file(counter, "0", 0644));
  constexpr int kProcs = 6, kRounds = 40;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (int i = 0; i < kRounds; ++i) {
        auto l = LockFile::acquire(lock);
        if (!l) ::_exit(2);
        int n = std::stoi(read_file(counter).value());
        std::this_thread::yield();
        if (!write_file(counter, std::to_string(n + 1), 0644)) ::_exit(3);
      }
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int st = 0;
    ::waitpid(k, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  EXPECT_EQ(read_file(counter).value(), std::to_string(kProcs * kRounds));
}

TEST(LockFile, TimedAcquireGivesUpWhileHeld) {
  TempDir dir;
  auto held = LockFile::acquire(dir / "x.lock");
  ASSERT_TRUE(held);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    auto r = LockFile::acquire_for(dir / "x.lock", std::chrono::milliseconds(100));
    ::_exit(r ? 1 : 0);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  held->release();
  EXPECT_TRUE(LockFile::acquire_for(dir / "x.lock", std::chrono::milliseconds(100)));
}

TEST(LockFile, AWaitThatEndsSaysWhetherItTimedOutOrWasCalledOff) {
  TempDir dir;
  auto held = LockFile::acquire(dir / "x.lock");
  ASSERT_TRUE(held);
  // A lock of another open file description conflicts, also in this process.
  auto late = LockFile::acquire_for(dir / "x.lock", std::chrono::milliseconds(0));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is(ErrorKind::TimedOut));
  EXPECT_EQ(late.error().text(), "timed out waiting for " + (dir / "x.lock"));
  auto flag = std::make_shared<std::atomic<bool>>(true);
  Context off = Context::WithTimeout(std::chrono::seconds(10));
  off.cancelled = flag;
  auto called = LockFile::acquire_within(dir / "x.lock", off);
  ASSERT_FALSE(called);
  EXPECT_TRUE(called.error().is(ErrorKind::Cancelled));
  EXPECT_EQ(called.error().text(), "cancelled");
}

TEST(LockFile, ALinkWhereTheLockGoesIsRefusedAndNothingIsMadeThere) {
  TempDir dir;
  const std::string outside = dir / "outside";
  ASSERT_EQ(::symlink(outside.c_str(), (dir / "x.lock").c_str()), 0);
  EXPECT_FALSE(LockFile::acquire(dir / "x.lock"));
  EXPECT_FALSE(LockFile::acquire_for(dir / "x.lock", std::chrono::milliseconds(100)));
  EXPECT_FALSE(exists(outside)) << "the link's target was created";
}

}  // namespace
}  // namespace base
