#include "qv/orch/keyed.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::orch {
namespace {

void run(const base::testing::TempDir& home, const std::string& id, const std::string& json) {
  ASSERT_TRUE(base::make_dirs(home / ("orch/" + id), 0700));
  ASSERT_TRUE(base::write_file(home / ("orch/" + id + "/run.json"), json, 0600));
}

TEST(Keyed, NewestRunFirstLocalWorkersOnly) {
  base::testing::TempDir home;
  base::testing::ScopedEnv at("QUORVEL_HOME", home.path());
  EXPECT_TRUE(Keyed().convs.empty());  // no runs yet
  EXPECT_TRUE(Keyed().runs.empty());
  run(home, "r-00000001",
      R"({"id":"r-00000001","created":100,"coordinatorKey":"k-c","coordinatorConv":"old-c",)"
      R"("workers":[{"id":"%1","key":"k-w","agent":"codex","conv":"old-w"},)"
      R"({"id":"%2","key":"k-x","agent":"claude"}]})");
  run(home, "r-00000002",
      R"({"id":"r-00000002","created":200,"coordinatorKey":"k-c","workers":[)"
      R"({"id":"%3","key":"k-w","agent":"claude","conv":"new-w"},)"
      R"({"id":"%4","key":"k-r","agent":"claude","conv":"remote","machine":"other"}]})");
  run(home, "r-00000003", R"({"id":"r-00000003","created":300})");
  run(home, "r-00000004", "not json");
  KeyTables t = Keyed();
  EXPECT_EQ(t.convs,
            (std::map<std::string, KeyConv>{{"k-c", {"", "old-c"}}, {"k-w", {"claude", "new-w"}}}));
  EXPECT_EQ(t.runs,
            (std::map<std::string, std::vector<std::string>>{{"k-c", {"r-00000002", "r-00000001"}},
                                                             {"k-w", {"r-00000002", "r-00000001"}},
                                                             {"k-x", {"r-00000001"}}}));
}

}  // namespace
}  // namespace qv::orch
