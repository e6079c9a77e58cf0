#include "qv/orch/keyed.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::orch {
namespace {

void run(const base::testing::TempDir& d, const std::string& id, const std::string& json) {
  ASSERT_TRUE(base::make_dirs(d / id, 0700));
  ASSERT_TRUE(base::write_file(d / (id + "/run.json"), json, 0600));
}

TEST(Keyed, NewestRunFirstLocalWorkersOnly) {
  base::testing::TempDir d;
  EXPECT_TRUE(KeyedIn(d / "missing").convs.empty());
  run(d, "r-00000001",
      R"({"id":"r-00000001","created":100,"coordinatorKey":"k-c","coordinatorConv":"old-c",)"
      R"("workers":[{"key":"k-w","agent":"codex","conv":"old-w"},{"key":"k-x","agent":"claude"}]})");
  run(d, "r-00000002",
      R"({"id":"r-00000002","created":200,"coordinatorKey":"k-c","workers":[)"
      R"({"key":"k-w","agent":"claude","conv":"new-w"},)"
      R"({"key":"k-r","agent":"claude","conv":"remote","machine":"other"}]})");
  run(d, "r-00000003", R"({"id":"r-00000003","created":300,"workers":null})");
  run(d, "r-0000000z",
      R"({"id":"r-0000000z","created":400,"coordinatorKey":"k-bad","coordinatorConv":"x"})");
  run(d, "r-00000004", "not json");
  run(d, "r-00000005",
      R"({"id":"r-00000009","created":500,"coordinatorKey":"k-moved","coordinatorConv":"y"})");
  KeyTables t = KeyedIn(d.path());
  EXPECT_EQ(t.convs,
            (std::map<std::string, KeyConv>{{"k-c", {"", "old-c"}}, {"k-w", {"claude", "new-w"}}}));
  EXPECT_EQ(t.runs,
            (std::map<std::string, std::vector<std::string>>{{"k-c", {"r-00000002", "r-00000001"}},
                                                             {"k-w", {"r-00000002", "r-00000001"}},
                                                             {"k-x", {"r-00000001"}}}));
  base::testing::ScopedEnv home("QUORVEL_HOME", d.path());
  EXPECT_TRUE(Keyed().convs.empty());  // <home>/orch holds no runs
}

}  // namespace
}  // namespace qv::orch
