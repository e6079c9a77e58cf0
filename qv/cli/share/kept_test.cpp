#include "qv/cli/share/kept.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/cli/share/preflight.h"
#include "tests/kept_copy.h"

namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using namespace qv::cli;

// A kept release: a script that answers the self-check as told, with its
// modification time `age` seconds in the past.
void keep(const std::string& name, const std::string& preflight, int age) {
  std::string path = base::join(keptDir(), name);
  ASSERT_TRUE(base::make_dirs(keptDir(), 0755));
  ASSERT_TRUE(base::write_file(path, "#!/bin/sh\n" + preflight + "\n", 0755));
  qv::testing::recordKept(path);
  struct utimbuf t {};
  t.actime = t.modtime = ::time(nullptr) - age;
  ASSERT_EQ(::utime(path.c_str(), &t), 0);
}

struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(Kept, VersionsThatCanNameAFile) {
  struct Case {
    std::string version;
    bool ok;
  } cases[] = {{"1.4.2", true},    {"1.5.0-rc.1", true}, {"2.0+build_7", true},
               {"", false},        {"../../x", false},   {"a/b", false},
               {".hidden", false}, {"1 2", false},       {"1.0\n", false}};
  for (const auto& c : cases) EXPECT_EQ(keepableVersion(c.version), c.ok) << c.version;
}

TEST(Kept, ListsNewestFirstAndFindsAVersion) {
  TempDir dir;
  ScopedEnv home("QUORVEL_HOME", dir / "home");
  EXPECT_TRUE(keptBinaries().empty()) << "no folder yet";
  keep("qv-1.0.0", "exit 0", 300);
  keep("qv-1.2.0.exe", "exit 0", 100);
  keep("qv-1.1.0", "exit 0", 200);
  keep("notqv-9", "exit 0", 0);
  keep("qv-..", "exit 0", 0);
  auto kept = keptBinaries();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].version, "1.2.0");
  EXPECT_EQ(kept[1].version, "1.1.0");
  EXPECT_EQ(kept[2].version, "1.0.0");
  EXPECT_EQ(keptVersion("1.1.0"), base::join(keptDir(), "qv-1.1.0"));
  EXPECT_EQ(keptVersion("1.2.0"), base::join(keptDir(), "qv-1.2.0.exe"));
  EXPECT_EQ(keptVersion("1.3.0"), "");
  EXPECT_EQ(keptVersion(""), "");
  EXPECT_EQ(keptVersion("../home/qv-1.1.0"), "") << "a version never leaves the folder";
}

TEST(Kept, ThePreviousWorkingReleaseIsTheNewestOtherOneThatRuns) {
  TempDir dir;
  ScopedEnv home("QUORVEL_HOME", dir / "home");
  EXPECT_EQ(previousWorking("2.0.0").path, "");
  keep("qv-1.0.0", "exit 0", 400);                                            // runs
  keep("qv-1.1.0", "echo 'unknown command: qv upgrade first'; exit 2", 300);  // no self-check
  keep("qv-1.2.0", "echo 'ttyd does not start' >&2; exit 1", 200);            // does not run here
  keep("qv-2.0.0", "exit 0", 100);  // the version asked about
  Kept k = previousWorking("2.0.0");
  EXPECT_EQ(k.version, "1.1.0");
  EXPECT_EQ(k.path, base::join(keptDir(), "qv-1.1.0"));
  EXPECT_EQ(preflightOf(base::join(keptDir(), "qv-1.2.0")).error().text(), "ttyd does not start");
}

TEST(Kept, CopyFilePutsAnExecutableInPlace) {
  TempDir dir;
  std::string src = dir / "src";
  ASSERT_TRUE(base::write_file(src, "payload", 0600));
  std::string target = dir / "new/folder/qv-1.0.0";
  ASSERT_TRUE(copyFile(src, target));
  EXPECT_EQ(base::read_file(target).value_or(""), "payload");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(copyFile(dir / "missing", target));
  EXPECT_EQ(base::read_file(target).value_or(""), "payload") << "a failed copy leaves it as it was";
}

// A kept release is a file of its own: a build that rewrites the program it
// was kept from in place leaves it as it was, and its recorded digest tells
// when the kept bytes themselves changed.
TEST(Kept, AKeptCopyIsAFileOfItsOwnCheckedByItsDigest) {
  TempDir dir;
  ScopedEnv home("QUORVEL_HOME", dir / "home");
  std::string program = dir / "qv";
  ASSERT_TRUE(base::write_file(program, "#!/bin/sh\necho release one\n", 0700));
  std::string kept = base::join(keptDir(), "qv-1.0.0");
  ASSERT_TRUE(keepCopy(program, kept));

  struct stat k = statOf(kept), p = statOf(program);
  EXPECT_NE(k.st_ino, p.st_ino);
  EXPECT_EQ(k.st_nlink, 1u);
  EXPECT_EQ(k.st_mode & 0777, 0755u);
  EXPECT_EQ(keptDigestFile(kept), base::join(keptDir(), ".qv-1.0.0.sha256"));
  EXPECT_EQ(base::read_file(keptDigestFile(kept)).value_or(""),
            base::sha256_hex("#!/bin/sh\necho release one\n") + "  qv-1.0.0\n");
  EXPECT_TRUE(checkKept(kept));
  // Nothing half-made is left in the folder: the copy, its record.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(keptDir()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".qv-1.0.0.sha256", "qv-1.0.0"}));

  // The program rebuilt in place: the kept release is still release one.
  ASSERT_TRUE(base::write_file(program, "#!/bin/sh\necho release two\n", 0700));
  EXPECT_EQ(base::read_file(kept).value_or(""), "#!/bin/sh\necho release one\n");
  EXPECT_TRUE(checkKept(kept));

  // The kept bytes changed, or were never recorded: not run.
  ASSERT_TRUE(base::write_file(kept, "#!/bin/sh\necho something else\n", 0755));
  auto changed = checkKept(kept);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text(),
            "it changed since it was kept (its SHA-256 is not the one recorded)");
  std::remove(keptDigestFile(kept).c_str());
  auto unrecorded = checkKept(kept);
  ASSERT_FALSE(unrecorded);
  EXPECT_EQ(unrecorded.error().text(), "no digest was recorded when it was kept");
  EXPECT_FALSE(keepCopy(dir / "missing", base::join(keptDir(), "qv-2.0.0")));
  EXPECT_FALSE(base::exists(base::join(keptDir(), "qv-2.0.0")));
}

TEST(Kept, ACopyWhoseDigestDoesNotMatchIsNeverTheFallback) {
  TempDir dir;
  ScopedEnv home("QUORVEL_HOME", dir / "home");
  keep("qv-1.0.0", "exit 0", 300);
  keep("qv-1.1.0", "exit 0", 200);
  std::string newer = base::join(keptDir(), "qv-1.1.0");
  EXPECT_EQ(previousWorking("2.0.0").version, "1.1.0");
  EXPECT_EQ(keptVersion("1.1.0"), newer);

  // Rewritten after it was kept (its time kept as it was).
  struct stat before = statOf(newer);
  ASSERT_TRUE(base::write_file(newer, "#!/bin/sh\nexit 0 # not the release\n", 0755));
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, newer.c_str(), times, 0), 0);
  ::testing::internal::CaptureStderr();
  Kept k = previousWorking("2.0.0");
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(k.version, "1.0.0");
  EXPECT_EQ(said, "  not running the kept " + newer +
                      ": it changed since it was kept (its SHA-256 is not the one recorded)\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(keptVersion("1.1.0"), "");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("not running the kept " + newer),
            std::string::npos);
}

// Copies kept before digests were recorded: one that is a file of its own is
// recorded as it is and used; a second name of another file is not run.
TEST(Kept, CopiesKeptBeforeDigestsWere) {
  TempDir dir;
  ScopedEnv home("QUORVEL_HOME", dir / "home");
  keep("qv-1.0.0", "exit 0", 300);
  std::string own = base::join(keptDir(), "qv-1.0.0");
  std::remove(keptDigestFile(own).c_str());
  EXPECT_EQ(keptVersion("1.0.0"), own);
  EXPECT_TRUE(checkKept(own)) << "recorded now";

  std::string program = dir / "qv";
  ASSERT_TRUE(base::write_file(program, "#!/bin/sh\nexit 0\n", 0755));
  std::string linked = base::join(keptDir(), "qv-1.1.0");
  ASSERT_EQ(::link(program.c_str(), linked.c_str()), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(keptVersion("1.1.0"), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "  not running the kept " + linked +
                ": it is another file's second name, kept before digests were recorded\n");
  EXPECT_FALSE(base::exists(keptDigestFile(linked)));
}

TEST(Kept, KeepSelfOnlyForAnInstalledRelease) {
  TempDir dir;
  ScopedEnv home("QUORVEL_HOME", dir / "home");
  ScopedEnv self("QUORVEL_SELF", std::nullopt);
  keepSelf();
  EXPECT_TRUE(keptBinaries().empty()) << "a development build keeps nothing";
}

}  // namespace
