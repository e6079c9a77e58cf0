#include "base/watched_read.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace base {
namespace {

// What was read is kept until a change in its folder, which the next Get
// reads at once; a folder missing at first is seen made; other folders are
// read at once; no folders, every time.
TEST(WatchedRead, KeptUntilAChangeThatShowsAtOnce) {
  testing::TempDir top;
  const std::string a = top / "a", later = top / "later";
  ASSERT_TRUE(make_dirs(a, 0700));
  std::string file = a + "/f";
  int reads = 0;
  WatchedRead<std::string> w([&] {
    ++reads;
    return read_file(file).value_or("none");
  });
  EXPECT_EQ(*w.Get({a}), "none");
  EXPECT_EQ(*w.Get({a}), "none");
  EXPECT_EQ(reads, 1) << "nothing changed";

  struct Step {
    const char* name;
    std::function<void()> apply;
    std::vector<std::string> folders;
    std::string want;
  } steps[] = {
      {"written", [&] { ASSERT_TRUE(write_file(file, "one", 0600)); }, {a}, "one"},
      {"written again", [&] { ASSERT_TRUE(write_file(file, "two", 0600)); }, {a}, "two"},
      {"removed", [&] { ASSERT_EQ(std::remove(file.c_str()), 0); }, {a}, "none"},
      {"another folder, missing", [&] { file = later + "/f"; }, {later}, "none"},
      {"that folder made with its file",
       [&] {
         ASSERT_TRUE(make_dirs(later, 0700));
         ASSERT_TRUE(write_file(file, "three", 0600));
       },
       {later},
       "three"},
  };
  for (auto& s : steps) {
    s.apply();
    EXPECT_EQ(*w.Get(s.folders), s.want) << s.name;
    int after = reads;
    EXPECT_EQ(*w.Get(s.folders), s.want) << s.name << ", asked again";
    EXPECT_EQ(reads, after) << s.name << ": kept";
  }
  int before = reads;
  w.Get({});
  w.Get({});
  EXPECT_EQ(reads, before + 2) << "no folders: read every time";
}

}  // namespace
}  // namespace base
