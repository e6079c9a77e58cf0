#include "base/dir_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace base {
namespace {

using namespace std::chrono_literals;

// A change in a watched folder ends the wait; one in a folder let go, or in
// none watched, does not, and a wait takes every notice that has come.
TEST(DirWatch, WakesOnAChangeInAWatchedFolderOnly) {
  testing::TempDir a, b;
  DirWatch w;
  w.Watch({a.path(), b.path()});
  ASSERT_TRUE(w.Watching(a.path()));
  ASSERT_TRUE(w.Watching(b.path()));

  ASSERT_TRUE(write_file(a / "t.jsonl", "one\n", 0600));
  EXPECT_TRUE(w.Wait(10s)) << "a file made and written";
  EXPECT_FALSE(w.Wait(50ms)) << "the notices were taken";

  {
    std::FILE* f = std::fopen((a / "t.jsonl").c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fputs("two\n", f);
    std::fclose(f);
  }
  EXPECT_TRUE(w.Wait(10s)) << "a line appended";

  w.Watch({a.path()});
  EXPECT_FALSE(w.Watching(b.path()));
  ASSERT_TRUE(write_file(b / "t.jsonl", "one\n", 0600));
  EXPECT_FALSE(w.Wait(50ms)) << "a folder let go";

  w.Watch({a / "missing"});
  EXPECT_FALSE(w.Watching(a / "missing")) << "no such folder";
}

// A watched folder removed and made again is watched again once named.
TEST(DirWatch, AFolderRemovedAndMadeAgainIsWatchedAgain) {
  testing::TempDir top;
  const std::string d = top / "projects";
  ASSERT_TRUE(make_dirs(d, 0700));
  DirWatch w;
  w.Watch({d});
  ASSERT_TRUE(w.Watching(d));
  ASSERT_EQ(::rmdir(d.c_str()), 0);
  w.Wait(1s);  // the notices of its end
  EXPECT_FALSE(w.Watching(d));
  ASSERT_TRUE(make_dirs(d, 0700));
  w.Watch({d});
  EXPECT_TRUE(w.Watching(d));
  ASSERT_TRUE(write_file(d + "/t.jsonl", "one\n", 0600));
  EXPECT_TRUE(w.Wait(10s));
}

TEST(DirWatch, InterruptEndsAWaitFromAnotherThread) {
  DirWatch w;
  w.Interrupt();
  EXPECT_FALSE(w.Wait(10s)) << "an interrupt made before the wait";
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    w.Interrupt();
  });
  EXPECT_FALSE(w.Wait(60s));
  t.join();
}

}  // namespace
}  // namespace base
