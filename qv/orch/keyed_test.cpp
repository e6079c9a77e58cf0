/*
 * Checks the tables and the write-back against run.json files laid out by hand in a temporary
 * home. QUORVEL_HOME points there for the length of each test, so the store finds its runs there.
 * The records are written as raw text, which lets a test include a broken one or compare a file
 * byte for byte afterwards.
 */
#include "qv/orch/keyed.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::orch {
namespace {

// A failed ASSERT returns from this helper alone; the calling test goes on.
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
  // k-c has no conversation in this newer run, so "old-c" from the older run must still fill the
  // table; k-w has one in both, and the newer wins. k-r sits on another machine and must appear in
  // neither table.
  run(home, "r-00000002",
      R"({"id":"r-00000002","created":200,"coordinatorKey":"k-c","workers":[)"
      R"({"id":"%3","key":"k-w","agent":"claude","conv":"new-w"},)"
      R"({"id":"%4","key":"k-r","agent":"claude","conv":"remote","machine":"other"}]})");
  // A run without keys adds nothing, and one that does not parse must not spoil the others.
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

// The conversation each keyed pane holds goes into its runs: the
// coordinator's and the local workers', never a worker's of another
// machine; a record that would not change is not written.
TEST(NoteConversations, IntoTheMembersThatCarryTheKey) {
  base::testing::TempDir home;
  base::testing::ScopedEnv at("QUORVEL_HOME", home.path());
  run(home, "r-00000001",
      R"({"id":"r-00000001","created":100,"coordinatorKey":"k-c","workers":[)"
      R"({"id":"%1","key":"k-w","agent":"claude"},)"
      R"({"id":"%2","key":"k-r","agent":"claude","machine":"other"}]})");
  // This record already holds the value passed for k-z, so it must be neither reported nor
  // rewritten.
  run(home, "r-00000002",
      R"({"id":"r-00000002","created":200,"coordinatorKey":"k-z","coordinatorConv":"same"})");
  const std::string untouched = base::read_file(home / "orch/r-00000002/run.json").value();
  EXPECT_EQ(
      NoteConversations({{"k-c", "conv-c"}, {"k-w", "conv-w"}, {"k-r", "conv-r"}, {"k-z", "same"}}),
      (std::vector<std::string>{"r-00000001"}));
  auto r = Load("r-00000001");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->CoordinatorConv, "conv-c");
  EXPECT_EQ(r->Workers[0].Conv, "conv-w");
  EXPECT_EQ(r->Workers[1].Conv, "");
  EXPECT_EQ(base::read_file(home / "orch/r-00000002/run.json").value(), untouched);
  // A second call with the same id finds nothing to change.
  EXPECT_TRUE(NoteConversations({{"k-c", "conv-c"}}).empty());
  // The tables the next restore reads give them back.
  EXPECT_EQ(Keyed().convs.at("k-w"), (KeyConv{"claude", "conv-w"}));
}

}  // namespace
}  // namespace qv::orch
