#include "qv/diskfree/diskfree.h"

#include <gtest/gtest.h>

namespace qv::diskfree {
namespace {

TEST(DiskFree, AnswersForAFolderAndFailsForNone) {
  auto s = Of("/");
  ASSERT_TRUE(s);
  EXPECT_GT(s->total, 0u);
  EXPECT_LE(s->free, s->total);
  auto missing = Of("/no/such/folder/here");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "/no/such/folder/here: No such file or directory");
}

}  // namespace
}  // namespace qv::diskfree
