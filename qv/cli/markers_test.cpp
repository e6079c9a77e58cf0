#include "qv/cli/markers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/lock_file.h"
#include "base/spawn.h"
#include "base/testing/testing.h"

namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using namespace qv::cli;

TEST(Markers, StartingNamesALiveProcessThatHoldsTheStartLock) {
  TempDir dir;
  ScopedEnv home("QUORVEL_HOME", dir / "home");
  EXPECT_FALSE(startUnderWay());
  {
    // The start verb's way: the lock, then the marker.
    ASSERT_TRUE(base::make_dirs(dir / "home", 0700));
    auto lock = base::LockFile::acquire(startingMarker() + ".lock", 0600);
    ASSERT_TRUE(lock);
    markStarting();
    EXPECT_EQ(base::read_file(startingMarker()).value_or(""), std::to_string(::getpid()));
    EXPECT_TRUE(startUnderWay());
    ASSERT_TRUE(base::write_file(startingMarker(), " " + std::to_string(::getpid()) + "\n", 0644));
    EXPECT_TRUE(startUnderWay());
    clearStarting();
    EXPECT_FALSE(base::exists(startingMarker()));
    EXPECT_FALSE(startUnderWay());
  }

  auto ended = base::spawn({.argv = {"true"}});
  ASSERT_TRUE(ended);
  base::wait_child(ended->pid);
  // A marker left behind whose pid now names a live process that starts
  // nothing (here: this test, holding no lock) is no start either.
  for (std::string text :
       {std::to_string(ended->pid), std::string("abc"), std::string("0"), std::string(""),
        std::string("-5"), std::string("99999999999"), std::to_string(::getpid())}) {
    ASSERT_TRUE(base::write_file(startingMarker(), text, 0644));
    EXPECT_FALSE(startUnderWay()) << text;
  }
}

TEST(Markers, Stopped) {
  TempDir dir;
  ScopedEnv home("QUORVEL_HOME", dir.path());
  EXPECT_FALSE(wasStopped());
  markStopped();
  EXPECT_TRUE(wasStopped());
  std::string text = base::read_file(stoppedMarker()).value_or("");
  // 2026-03-05T14:07:09+01:00 and a line end.
  ASSERT_EQ(text.size(), 26u) << text;
  EXPECT_EQ(text[10], 'T');
  EXPECT_EQ(text[22], ':');
  EXPECT_EQ(text.back(), '\n');
  clearStopped();
  EXPECT_FALSE(wasStopped());
}

}  // namespace
