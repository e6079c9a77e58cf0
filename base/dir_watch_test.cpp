#include "base/dir_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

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

// A folder added one at a time is watched beside the others, each change in
// it told by name; what cannot be watched is said so.
TEST(DirWatch, AFolderAddedIsWatchedBesideTheOthers) {
  testing::TempDir a, b;
  DirWatch w;
  w.Watch({a.path()});
  EXPECT_TRUE(w.Add(b.path()));
  EXPECT_TRUE(w.Add(b.path())) << "already watched";
  EXPECT_TRUE(w.Watching(a.path()));
  EXPECT_TRUE(w.Watching(b.path()));
  EXPECT_FALSE(w.Add(a / "missing"));
  EXPECT_FALSE(w.Watching(a / "missing"));
  EXPECT_FALSE(w.Add(""));

  ASSERT_TRUE(write_file(a / "x", "one", 0600));
  ASSERT_TRUE(write_file(b / "y", "two", 0600));
  std::vector<DirWatch::Notice> seen;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(w.PollNamed(seen));
    if (std::any_of(seen.begin(), seen.end(), [&](auto& n) { return n.dir == a.path(); }) &&
        std::any_of(seen.begin(), seen.end(), [&](auto& n) { return n.dir == b.path(); }))
      break;
    std::this_thread::sleep_for(10ms);
  }
  auto told = [&](const std::string& dir, const std::string& name) {
    return std::any_of(seen.begin(), seen.end(),
                       [&](auto& n) { return n.dir == dir && n.name == name; });
  };
  EXPECT_TRUE(told(a.path(), "x"));
  EXPECT_TRUE(told(b.path(), "y"));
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

// Poll takes what has come without waiting; removals and a folder moved
// away count only for a watch made to see them, which then watches what is
// at the folder's path again.
TEST(DirWatch, PollSeesRemovalsOnlyWhereAsked) {
  for (bool removals : {false, true}) {
    testing::TempDir top;
    const std::string d = top / "d";
    ASSERT_TRUE(make_dirs(d, 0700));
    ASSERT_TRUE(write_file(d + "/f", "one", 0600));
    DirWatch w(removals);
    w.Watch({d});
    EXPECT_FALSE(w.Poll()) << "nothing yet";
    ASSERT_TRUE(write_file(d + "/g", "two", 0600));
    EXPECT_TRUE(w.Poll()) << "a file made";
    EXPECT_FALSE(w.Poll()) << "the notices were taken";
    ASSERT_EQ(::unlink((d + "/f").c_str()), 0);
    EXPECT_EQ(w.Poll(), removals) << "a file removed";
    ASSERT_EQ(std::rename(d.c_str(), (top / "gone").c_str()), 0);
    EXPECT_EQ(w.Poll(), removals) << "the folder moved away";
    EXPECT_EQ(w.Watching(d), !removals);
    if (!removals) continue;
    ASSERT_TRUE(make_dirs(d, 0700));
    w.Watch({d});
    ASSERT_TRUE(write_file(top / "gone/h", "three", 0600));
    EXPECT_FALSE(w.Poll()) << "the folder moved away is let go";
    ASSERT_TRUE(write_file(d + "/h", "three", 0600));
    EXPECT_TRUE(w.Poll()) << "the new folder at its path";
  }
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

// Pending tells of notices without taking them; Poll takes them.
TEST(DirWatch, PendingLooksWithoutTaking) {
  testing::TempDir a;
  DirWatch w;
  w.Watch({a.path()});
  EXPECT_FALSE(w.Pending());
  ASSERT_TRUE(write_file(a / "f", "one", 0600));
  EXPECT_TRUE(w.Pending());
  EXPECT_TRUE(w.Pending()) << "still there";
  EXPECT_TRUE(w.Poll());
  EXPECT_FALSE(w.Pending()) << "taken";
}

}  // namespace
}  // namespace base
