#include "qv/orch/text.h"

#include <gtest/gtest.h>

#include "qv/orch/ids.h"

namespace qv::orch {
namespace {

TEST(Ids, Forms) {
  struct Case {
    const char* id;
    bool pane, run, remote;
  } cases[] = {
      {"%7", true, false, false},           {"%123456789", true, false, false},
      {"%1234567890", false, false, false}, {"%a", false, false, false},
      {"r-0123abcd", false, true, false},   {"r-0123abcg", false, false, false},
      {"..", false, false, false},          {"ab-1/%7", false, false, true},
      {"AB/%7", false, false, false},       {"ab-1/7", false, false, false},
      {"ab-1/%7/x", false, false, false},   {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPane(c.id), c.pane) << c.id;
    EXPECT_EQ(IsRun(c.id), c.run) << c.id;
    EXPECT_EQ(IsRemoteWorker(c.id), c.remote) << c.id;
  }
  EXPECT_FALSE(IsRemoteWorker(std::string(65, 'a') + "/%1"));
  EXPECT_TRUE(IsRemoteWorker(std::string(64, 'a') + "/%1"));
  auto rc = remoteChild("box/%3");
  EXPECT_EQ(rc.machine, "box");
  EXPECT_EQ(rc.pane, "%3");
  EXPECT_TRUE(sameMachine("a/%1", "a/%2"));
  EXPECT_FALSE(sameMachine("a/%1", "%2"));
}

TEST(Name, CleansAnyText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Fix the Tests, now!  ", "fix-the-tests-now"},
      {"----", ""},
      {std::string(30, 'a'), std::string(24, 'a')},
      {"abcdefghijklmnopqrstuvw-xyz", "abcdefghijklmnopqrstuvw"},
      {"a\x1e\x1f"
       "b",
       "a-b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Name(c.in), c.out) << c.in;
}

TEST(FirstLine, SkipsBlankAndHeadingMarks) {
  EXPECT_EQ(FirstLine("\n\n## The plan  \nmore"), "The plan");
  EXPECT_EQ(FirstLine(std::string(80, 'x')), std::string(80, 'x'));
  EXPECT_EQ(FirstLine(std::string(81, 'x')), std::string(79, 'x') + "…");
  EXPECT_EQ(FirstLine(" \n#\n"), "");
}

TEST(CleanAbout, OneLineWithoutSeparatorsOrControls) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  writes\tthe\n tests ", "writes the tests"},
      {"a|^|b", "a| ^ |b"},
      {"   ", ""},
      // The watcher's listing splits fields on these.
      {"left\x1e"
       "right\x1f"
       "end\x1b"
       "[31m",
       "leftrightend[31m"},
      {std::string(200, 'r'), std::string(119, 'r') + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanAbout(c.in), c.out) << c.in;
}

TEST(CleanBrief, FiveLinesStoredOnOne) {
  EXPECT_EQ(CleanBrief("did this\\nnow that"), "did this\\nnow that");
  EXPECT_EQ(CleanBrief("1\n\n2\n 3 \n4\n5\n6\n7"), "1\\n2\\n3\\n4\\n5");
  EXPECT_EQ(CleanBrief("a\x1e|^|b"), "a| ^ |b");
  std::string stored = CleanBrief(std::string(700, 'b'));
  EXPECT_EQ(stored, std::string(599, 'b') + "…");
  EXPECT_EQ(CleanBrief("x\ny").find('\n'), std::string::npos);
}

TEST(Clip, EventTexts) {
  EXPECT_EQ(clip("a\n\n b\tc", 400), "a b c");
  EXPECT_EQ(clip(std::string(200, 't'), 120), std::string(119, 't') + "…");
  EXPECT_EQ(cut("héllo wörld", 5), "héll…");
}

}  // namespace
}  // namespace qv::orch
