#include "qv/orch/sent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/orch/store.h"

namespace qv::orch {
namespace {

class Sent : public ::testing::Test {
 protected:
  base::testing::TempDir home;
  base::testing::ScopedEnv env{"QUORVEL_HOME", home.path()};
  base::testing::ScopedEnv tz{"TZ", "UTC"};
  // 2026-03-07 09:05:04 UTC.
  std::chrono::system_clock::time_point at = std::chrono::system_clock::from_time_t(1772874304);

  void SetUp() override { ::tzset(); }
  void TearDown() override { ::tzset(); }
};

TEST_F(Sent, CopiesNeverOverwriteEachOther) {
  const std::string run = "r-0123abcd";
  auto one = WriteSent(run, "Lint Fixer", "first", at);
  auto two = WriteSent(run, "Lint Fixer", "second", at);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(*one, SentDir(run) + "/20260307-090504-lint-fixer.md");
  EXPECT_EQ(*two, SentDir(run) + "/20260307-090504-lint-fixer-2.md");
  EXPECT_EQ(base::read_file(*one).value_or(""), "first");
  EXPECT_EQ(base::read_file(*two).value_or(""), "second");
  struct stat st {};
  ASSERT_EQ(::stat(one->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(SentDir(run).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Without a run, in the orchestration folder; punctuation alone names "worker".
  auto loose = WriteSent("", "?!.", "x", at);
  ASSERT_TRUE(loose);
  EXPECT_EQ(*loose, Dir() + "/sent/20260307-090504-worker.md");

  // A run id of another form is refused before anything is made.
  auto bad = WriteSent("../r-0123abcd", "x", "x", at);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(base::exists(RunDir("../r-0123abcd")));

  // The 99 names of one second used up.
  for (int i = 3; i <= 99; ++i) ASSERT_TRUE(WriteSent(run, "Lint Fixer", "more", at)) << i;
  auto full = WriteSent(run, "Lint Fixer", "too many", at);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text(), "20260307-090504-lint-fixer: too many sent in one second");
}

TEST(SentLine, SizesAndLines) {
  struct {
    int64_t bytes;
    std::string text;
  } sizes[] = {{0, "0 B"},         {1023, "1023 B"},       {1024, "1.0 KB"},
               {1536, "1.5 KB"},   {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},
               {5347738, "5.1 MB"}};
  for (const auto& s : sizes) EXPECT_EQ(Size(s.bytes), s.text) << s.bytes;

  struct {
    std::string sender, title, note, line;
  } lines[] = {
      {"", "Fix  the\tparser", "",
       "A message from your coordinator is in /p/x.md (\"Fix the parser\", 2.0 KB). Read it and "
       "do it."},
      {"lead", "say \"hi\"", "first line\n  second line\n",
       "first line second line -- A message from lead is in /p/x.md (\"say \\\"hi\\\"\", 2.0 "
       "KB). Read it and do it."},
      {"lead", "t", " \n\t ",
       "A message from lead is in /p/x.md (\"t\", 2.0 KB). Read it and do it."},
  };
  for (const auto& l : lines)
    EXPECT_EQ(SentLine(l.sender, "/p/x.md", l.title, 2048, l.note), l.line);
}

}  // namespace
}  // namespace qv::orch
