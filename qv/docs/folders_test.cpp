#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/docs/store.h"

namespace qv::docs {
namespace {

using Names = std::vector<std::string>;

struct Folders : ::testing::Test {
  base::testing::TempDir tmp;
  Store store{tmp / "docs"};
  Meta add(const std::string& folder, const std::string& title = "T") {
    NewDoc d;
    d.content = "text";
    d.title = title;
    d.folder = folder;
    auto a = store.add(false, d);
    EXPECT_TRUE(a) << (a ? "" : a.error().text());
    return a ? a->meta : Meta{};
  }
  std::string made() { return base::read_file(tmp / "docs/folders.json").value_or(""); }
};

TEST_F(Folders, ListHoldsMadeAndDerivedWithAncestors) {
  add("a/b/c");
  ASSERT_TRUE(store.MakeFolder("x"));
  EXPECT_EQ(store.Folders(), (Names{"a", "a/b", "a/b/c", "x"}));
  ASSERT_TRUE(store.EnsureCritic());
  ASSERT_TRUE(store.EnsureCritic());
  EXPECT_EQ(store.Folders(), (Names{"a", "a/b", "a/b/c", "critic", "x"}));
  EXPECT_EQ(made(), "[\n  \"critic\",\n  \"x\"\n]");
}

TEST_F(Folders, MakeCleansOnceAndRefuses) {
  EXPECT_EQ(store.MakeFolder("  plans \\ 2025 ").value(), "plans/2025");
  EXPECT_EQ(store.MakeFolder("plans/2025").value(), "plans/2025");
  EXPECT_EQ(made(), "[\n  \"plans/2025\"\n]");
  struct Case {
    const char* name;
    std::string_view refusal;
  } cases[] = {{"", kNotFolder}, {" / ", kNotFolder}, {"a/..", kNotFolder}, {"critic/x", kCritic}};
  for (auto& c : cases) EXPECT_TRUE(store.MakeFolder(c.name).error().is(c.refusal)) << c.name;
}

TEST_F(Folders, RemoveOnlyEmptyAndKeepsPrefixSiblings) {
  add("a/b");
  EXPECT_TRUE(store.RemoveFolder("a").error().is(kNotEmpty));
  EXPECT_TRUE(store.RemoveFolder("zz").error().is(kNoFolder));
  EXPECT_TRUE(store.RemoveFolder("").error().is(kNotFolder));
  Store clean(tmp / "other");
  for (auto n : {"a", "a/b", "ab"}) ASSERT_TRUE(clean.MakeFolder(n));
  ASSERT_TRUE(clean.RemoveFolder("a"));
  EXPECT_EQ(clean.Folders(), (Names{"ab"}));
}

TEST_F(Folders, MoveRefusals) {
  add("a/b/c");
  ASSERT_TRUE(store.MakeFolder("b"));
  EXPECT_EQ(store.MoveFolder("a", "a").value(), 0);
  struct Case {
    const char *from, *to;
    std::string_view refusal;
  } cases[] = {
      {"a", "a/b", kNotFolder},   {"a", "b", kFolderThere},
      {"nope", "n", kNoFolder},   {"critic", "n", kCritic},
      {"a", "critic/a", kCritic}, {"a", "1/2/3/4/5/6/7", kNotFolder},  // 7 + 2 levels below a
      {"", "x", kNotFolder},
  };
  for (auto& c : cases)
    EXPECT_TRUE(store.MoveFolder(c.from, c.to).error().is(c.refusal)) << c.from << " " << c.to;
  EXPECT_EQ(store.MoveFolder("a", "1/2/3/4/5/6").value(), 1);  // 6 + 2 = 8
}

TEST_F(Folders, MoveRewritesDocumentsAndMadeFolders) {
  Meta inner = add("a/x");
  Meta top = add("a");
  ASSERT_TRUE(store.MakeFolder("a/empty"));
  ASSERT_TRUE(store.MakeFolder("ab"));
  EXPECT_EQ(store.MoveFolder("a", "b/c").value(), 2);
  EXPECT_EQ(store.Get(inner.ID)->meta.Folder, "b/c/x");
  EXPECT_EQ(store.Get(top.ID)->meta.Folder, "b/c");
  EXPECT_EQ(store.Get(top.ID)->meta.Version, 1);
  EXPECT_EQ(store.Folders(), (Names{"ab", "b", "b/c", "b/c/empty", "b/c/x"}));
}

TEST_F(Folders, MoveADocument) {
  Meta m = add("a", "Plan");
  auto moved = store.Move(m.ID, "", "");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->Folder, "");
  EXPECT_EQ(moved->Path, "Plan");
  EXPECT_EQ(moved->FileName, m.FileName);
  auto renamed = store.Move(m.ID, "z/y", "New  name");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->Title, "New name");
  EXPECT_EQ(renamed->Path, "z/y/New name");
  EXPECT_NE(renamed->FileName, m.FileName);
  EXPECT_EQ(renamed->Version, 1);
  EXPECT_TRUE(store.Move(m.ID, "critic/x", "").error().is(kCritic));
  EXPECT_TRUE(store.Move("0123456789abcdef01234567", "", "").error().is(kNoDoc));
}

}  // namespace
}  // namespace qv::docs
