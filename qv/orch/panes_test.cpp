#include "qv/orch/panes.h"

#include <gtest/gtest.h>

#include "base/testing/testing.h"
#include "qv/orch/adopter.h"

namespace qv::orch {
namespace {

// A listing line: id, parent, in-run, window name (other fields fixed).
std::string line(const std::string& id, const std::string& parent = "",
                 const std::string& inRun = "", const std::string& window = "w") {
  return id + "\tmain\t\t\t" + parent + "\t\t\t1\t" + inRun + "\t" + window + "\n";
}

TEST(PaneTable, ParsesAndSkips) {
  std::string listing = line("%1", "", "", "name\twith tab") + "%2\tother\t\t\t\t\t\tx\t\tw\n" +
                        "%1\tdup\t\t\t\t\t\t5\t\tw\n" + "%3\tshort\t\t\t\t\t\t\t\n" + line("%x") +
                        line("%1234567890");
  PaneTable t = parsePanes(listing);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t["%1"].WindowName, "name\twith tab");
  EXPECT_EQ(t["%1"].Session, "main");
  EXPECT_EQ(t["%1"].Window, 1);
  EXPECT_EQ(t["%2"].Window, 0);
}

TEST(PaneTable, Walks) {
  std::string chain;
  for (int i = 1; i <= 34; ++i) chain += line("%" + std::to_string(i), "%" + std::to_string(i + 1));
  chain += line("%35");
  struct Case {
    std::string name, listing, pane;
    int depth, chain, height;
  } cases[] = {
      {"missing", "", "%1", 0, 0, 0},
      {"self parent", line("%1", "%1"), "%1", -1, -1, 0},
      {"34 links", chain, "%1", -1, -1, 0},
      {"33 links", chain, "%2", 33, 33, 1},
      {"team head stops depth", line("%1") + line("%2", "%1", "r-00000001") + line("%3", "%2"),
       "%3", 1, 2, 0},
      {"height", line("%1") + line("%2", "%1") + line("%3", "%2"), "%1", 0, 0, 2},
  };
  for (const auto& c : cases) {
    PaneTable t = parsePanes(c.listing);
    EXPECT_EQ(teamDepth(t, c.pane), c.depth) << c.name;
    EXPECT_EQ(chainLength(t, c.pane), c.chain) << c.name;
    EXPECT_EQ(height(t, c.pane), c.height) << c.name;
  }
}

TEST(PaneTable, RemoteParentsAndTeams) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env{"QUORVEL_HOME", home.path()};
  PaneTable t = parsePanes(line("%1", "box/%4") + line("%2", "%9") + line("%3", "%1") +
                           line("%5", "%1", "r-00000001"));
  EXPECT_TRUE(reachesRemote(t, "%1", true));
  EXPECT_TRUE(reachesRemote(t, "%3", false));
  EXPECT_FALSE(reachesRemote(t, "%2", false));
  EXPECT_FALSE(reachesRemote(t, "%5", true));
  EXPECT_EQ(members(t, "%1"), 2);
  auto l = Levels(line("%1", "box/%4") + line("%3", "%1"), "%3");
  EXPECT_EQ(l.depth, 2);  // the link to the other machine counts
  EXPECT_TRUE(l.depthRemote && l.chainRemote);
  EXPECT_FALSE(teamOf(t, "%1"));
  EXPECT_FALSE(teamOf(t, "%9"));
}

TEST(TreeTitle, ByKind) {
  Event adopt{.Kind = "adopt"};
  adopt.Parent = "%1";
  adopt.ParentName = "lead";
  adopt.WasParent = "%2";
  adopt.Was = "old";
  adopt.Now = "new";
  EXPECT_EQ(treeTitle(adopt), "worker of lead (was %2); named new, was old");
  Event release{.Kind = "release"};
  release.WasParent = "%1";
  EXPECT_EQ(treeTitle(release), "no longer a worker of %1");
  Event about{.Kind = "about"};
  EXPECT_EQ(treeTitle(about), "role cleared");
  about.Now = "tests";
  EXPECT_EQ(treeTitle(about), "role: tests");
  Event rename{.Kind = "rename"};
  rename.Was = "a";
  rename.Now = "b";
  EXPECT_EQ(treeTitle(rename), "a → b");
  EXPECT_EQ(treeTitle(Event{.Kind = "send"}), "");
}

TEST(Anchors, ParseAndParentHere) {
  auto a = ParseAnchors(
      "%1\tk-000000000001\tr-00000001\t\n%2\tk-000000000002\t\tr-00000001\n%1\tk-x\t\t\n"
      "%3\tk\t\n%4\tk-000000000004\tr-00000009\t\n");
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a["%1"].Key, "k-000000000001");
  orch::Run r;
  r.ID = "r-00000001";
  r.Coordinator = "%1";
  Worker w;
  w.ParentKey = "k-000000000004";  // held by a pane that left the run
  EXPECT_EQ(ParentHere(r, w, a), std::make_pair(std::string("%4"), false));
  w.ParentKey.clear();
  EXPECT_EQ(ParentHere(r, w, a), std::make_pair(std::string("%1"), true));
  r.CoordinatorKey = "k-000000000099";  // the key alone decides
  EXPECT_EQ(ParentHere(r, w, a), std::make_pair(std::string(), false));
  EXPECT_TRUE(NewKey().starts_with("k-"));
  EXPECT_EQ(NewKey().size(), 14u);
}

TEST(AdoptResult, Reply) {
  AdoptResult r;
  r.Run = "r-00000001";
  r.Child = "%2";
  EXPECT_EQ(
      r.reply().dump(),
      R"({"ok":true,"run":"r-00000001","parent":"","child":"%2","name":"","told":null,"about":""})");
  r.Told = std::map<std::string, std::string>{{"%2", "ok"}};
  r.Since = 5;
  r.Team = "r-00000002";
  EXPECT_EQ(
      r.reply().dump(),
      R"({"ok":true,"run":"r-00000001","parent":"","child":"%2","name":"","told":{"%2":"ok"},"team":"r-00000002","since":5,"about":""})");
}

TEST(AdoptName, FromWindowThenOptionThenPane) {
  EXPECT_EQ(adoptName("%12", Pane{.Name = "Tests", .WindowName = "tests"}),
            std::make_pair(std::string("tests"), std::string()));
  EXPECT_EQ(adoptName("%12", Pane{.Name = "old", .WindowName = "New One"}),
            std::make_pair(std::string("new-one"), std::string("old")));
  EXPECT_EQ(adoptName("%12", Pane{.Name = "kept", .WindowName = "!!"}),
            std::make_pair(std::string("kept"), std::string()));
  EXPECT_EQ(adoptName("%12", Pane{}), std::make_pair(std::string("agent-12"), std::string()));
}

TEST(BriefOptions, AskedOrSkipped) {
  auto b = briefOptions("  a role ", true);
  ASSERT_EQ(b.set.size(), 6u);
  EXPECT_EQ(b.set[1], "asked");
  EXPECT_EQ(b.set[5], "a role");
  EXPECT_EQ(b.unset, (std::vector<std::string>{"@qv-brief", "@qv-brief-sent"}));
  auto s = briefOptions("", false);
  EXPECT_EQ(s.set[1], "skipped");
  EXPECT_EQ(s.unset.back(), "@qv-about");
}

}  // namespace
}  // namespace qv::orch
