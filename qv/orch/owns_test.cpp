#include "qv/orch/owns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv::orch {
namespace {

using ::testing::ElementsAre;

TEST(ParseOwns, SplitsTrimsDropsAndTurnsBackslashes) {
  EXPECT_THAT(ParseOwns(" src/api , ,web\\ui,"), ElementsAre("src/api", "web/ui"));
  EXPECT_TRUE(ParseOwns("").empty());
  EXPECT_TRUE(ParseOwns(" , ,\t").empty());
  EXPECT_THAT(ParseOwns("a b,c"), ElementsAre("a b", "c"));
}

TEST(CleanPath, Lexically) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a//b/./c/", "/a/b/c"},
      {"/a/b/../c", "/a/c"},
      {"/../x", "/x"},
      {"a/../../b", "../b"},
      {"", "."},
      {"./", "."},
      {"/", "/"},
      {"a/./b//", "a/b"},
  };
  for (auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

TEST(GlobRE, Translation) {
  // Literal runs are quoted the way RE2 quotes them (a slash too).
  EXPECT_EQ(globRE("src/**/*.go"), "^src\\/(?:.*/)?[^/]*\\.go$");
  EXPECT_EQ(globRE("a**"), "^a.*$");
  EXPECT_EQ(globRE("a?.md"), "^a[^/]\\.md$");
  EXPECT_EQ(globRE("x+(y)"), "^x\\+\\(y\\)$");
}

TEST(MayEdit, Decisions) {
  struct Case {
    std::vector<std::string> owned;
    std::string root, path;
    bool allowed;
  } cases[] = {
      {{"src/api"}, "/repo", "/repo/src/api/x.go", true},
      {{"src/api"}, "/repo", "/repo/src/apix/y.go", false},
      {{"src/api"}, "/repo", "/other/z.go", true},   // outside the root
      {{"src/api"}, "/repo", "src/api/x.go", true},  // relative: joined to the root
      {{"src/api"}, "/repo", "src/web/x.go", false},
      {{"src/api"}, "/repo", "/repo/src/api", true},  // the entry itself
      {{"src/api"}, "/repo", "/repo/src/x/../api/x.go", true},
      {{"src/api"}, "/repo", "/repo/src/api/../../docs/a", false},
      {{"src/api"}, "/repo/", "/repo//src/api/x", true},
      {{"src/api"}, "/repo", "/repository/x", true},  // not below /repo
      {{"src/api"}, "/repo", "/repo", false},         // the root itself is policed
      {{"docs/"}, "/repo", "/repo/docs/readme.md", true},
      {{"./lib"}, "/repo", "/repo/lib/a.c", true},
      {{"/repo/abs"}, "/repo", "/repo/abs/f", true},
      {{"/elsewhere"}, "/repo", "/repo/abs/f", false},
      {{"src/**/*.go"}, "/repo", "/repo/src/a.go", true},
      {{"src/**/*.go"}, "/repo", "/repo/src/x/y/a.go", true},
      {{"src/**/*.go"}, "/repo", "/repo/src/a.txt", false},
      {{"src/*.go"}, "/repo", "/repo/src/x/a.go", false},
      {{"src/*.go"}, "/repo", "/repo/src/a.go", true},
      {{"a?.md"}, "/repo", "/repo/ab.md", true},
      {{"a?.md"}, "/repo", "/repo/a/.md", false},
      {{"src/**"}, "/repo", "/repo/src/deep/er/x", true},
      {{"x.*"}, "/repo", "/repo/xy.md", false},  // the dot is literal
      {{"x.*"}, "/repo", "/repo/x.md", true},
      {{"Caf\xC3\xA9/*.md"}, "/repo", "/repo/Caf\xC3\xA9/notes.md", true},
      {{"Caf\xC3\xA9/*.md"}, "/repo", "/repo/Caf\xC3\xA9/notes.txt", false},
      {{"?af\xC3\xA9/x"},
       "/repo",
       "/repo/\xC3\xA7"
       "af\xC3\xA9/x",
       true},                                    // ? is one character
      {{"Src"}, "/repo", "/repo/src/a", false},  // letter case counts
      {{"src", "docs"}, "/repo", "/repo/docs/x", true},
      {{}, "/repo", "/repo/x", true},               // no entries: not limited
      {{"src"}, "/repo", "", true},                 // no path
      {{"src/[a"}, "/repo", "/repo/src/[a", true},  // no wildcard: a plain prefix
      {{"src/[*"}, "/repo", "/repo/src/[x", true},  // brackets are literal in patterns
  };
  for (auto& c : cases) {
    auto got = MayEdit(c.owned, c.root, c.path);
    EXPECT_EQ(got.allowed, c.allowed) << c.root << " " << c.path;
    EXPECT_EQ(got.reason.empty(), c.allowed) << c.path;
  }
}

TEST(MayEdit, RefusalText) {
  auto r = MayEdit({"src/api", "docs"}, "/repo/", "/repo/web/app.ts");
  EXPECT_FALSE(r.allowed);
  EXPECT_EQ(r.reason,
            "qv: this worker may change only src/api, docs in /repo; web/app.ts is another "
            "worker's or the coordinator's. Ask the coordinator in your answer instead of editing "
            "it.");
  // Backslashes in the root and the path are read as separators.
  auto w = MayEdit({"src"}, "\\repo", "/repo\\web\\x");
  EXPECT_FALSE(w.allowed);
  EXPECT_THAT(w.reason, ::testing::HasSubstr(" in /repo; web/x is "));
  // Without a root nothing is outside it; the path is named as it is.
  auto n = MayEdit({"src"}, "", "lib/a.c");
  EXPECT_FALSE(n.allowed);
  EXPECT_THAT(n.reason, ::testing::HasSubstr(" in ; lib/a.c is "));
  EXPECT_TRUE(MayEdit({"src"}, "", "src/a.c").allowed);
}

}  // namespace
}  // namespace qv::orch
