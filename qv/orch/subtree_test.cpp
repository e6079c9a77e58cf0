#include "qv/orch/subtree.h"

#include <gtest/gtest.h>

#include "base/testing/testing.h"
#include "qv/orch/store.h"

namespace qv::orch {
namespace {

class SubtreeTest : public ::testing::Test {
 protected:
  base::testing::TempDir home;
  base::testing::ScopedEnv env{"QUORVEL_HOME", home.path()};
  int next = 1;

  struct W {
    std::string id, name, key, parentKey, machine;
  };
  void run(const std::string& coord, const std::string& coordKey, const std::vector<W>& ws) {
    orch::Run r;
    char id[16];
    std::snprintf(id, sizeof id, "r-%08x", next);
    r.ID = id;
    r.Created = next++;
    r.Coordinator = coord;
    r.CoordinatorKey = coordKey;
    for (const auto& w : ws) {
      Worker x;
      x.ID = w.id;
      x.Name = w.name;
      x.Key = w.key;
      x.ParentKey = w.parentKey;
      x.Machine = w.machine;
      r.Workers.push_back(x);
    }
    ASSERT_TRUE(r.Save());
  }
  static std::string list(const std::vector<TreeMember>& ms) {
    std::string s;
    for (const auto& m : ms) {
      if (!s.empty()) s += " ";
      s += m.Name + "@" + m.Pane + (m.Machine.empty() ? "" : "(" + m.Machine + ")");
    }
    return s;
  }
};

TEST_F(SubtreeTest, AWholeTeamDepthFirst) {
  // %1 coordinates three workers; the second leads two of its own (by key).
  run("%1", "k-000000000001",
      {{"%2", "a", "k-000000000002", "", ""},
       {"%3", "b", "k-000000000003", "", ""},
       {"%4", "c", "k-000000000004", "", ""},
       {"%5", "b1", "k-000000000005", "k-000000000003", ""},
       {"%6", "b2", "", "k-000000000003", ""},
       {"mac/%9", "far", "", "", "mac"}});
  // A later run lists %2 again, and one on another machine leads nothing here.
  run("%7", "", {{"%2", "again", "k-000000000002", "", ""}});
  EXPECT_EQ(list(Subtree("%1", "k-000000000001")),
            "coordinator@%1 a@%2 b@%3 b1@%5 b2@%6 c@%4 far@mac/%9(mac)");
  // From inside: a worker that leads its own workers through its key.
  EXPECT_EQ(list(Subtree("%3", "k-000000000003")), "b@%3 b1@%5 b2@%6");
  // The newest run that lists a worker names it.
  EXPECT_EQ(list(Subtree("%2", "k-000000000002")), "again@%2");
  // A pane recorded without a key is found by its id alone.
  EXPECT_EQ(list(Subtree("%6", "")), "b2@%6");
  EXPECT_EQ(list(Subtree("%7", "")), "coordinator@%7 again@%2");
}

TEST_F(SubtreeTest, APaneOutsideEveryRunIsAlone) {
  run("%1", "", {{"%2", "a", "", "", ""}});
  auto ms = Subtree("%8", "k-000000000008");
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].Name, "");
  EXPECT_EQ(ms[0].Pane, "%8");
  // A worker recorded without a key is this pane by its id, key or not.
  EXPECT_EQ(list(Subtree("%2", "k-000000000002")), "a@%2");
}

TEST_F(SubtreeTest, FourLevelsBelowTheRootAtMost) {
  // A chain of six: each pane coordinates a run with the next as its worker.
  for (int i = 1; i <= 6; i++)
    run("%" + std::to_string(i), "", {{"%" + std::to_string(i + 1), "w" + std::to_string(i + 1)}});
  EXPECT_EQ(list(Subtree("%1", "")), "coordinator@%1 w2@%2 w3@%3 w4@%4 w5@%5");
}

TEST_F(SubtreeTest, ARingIsWalkedOnce) {
  run("%1", "", {{"%2", "a"}});
  run("%2", "", {{"%1", "back"}, {"%3", "b"}});
  EXPECT_EQ(list(Subtree("%1", "")), "back@%1 a@%2 b@%3");
}

}  // namespace
}  // namespace qv::orch
