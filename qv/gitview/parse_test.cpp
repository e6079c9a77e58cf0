/*
 * Feeds hand-written git output to the parsers and checks the records they return, with no git
 * program or file system involved. The cases sit at the edges: malformed fields, escapes, names
 * with spaces, and inputs just at and just over the limits. Two checks also compare the JSON text,
 * which pins the key order and which empty fields are left out.
 */
#include <gtest/gtest.h>

#include <string>

#include "qv/gitview/gitview.h"

namespace qv::gitview {
namespace {

using namespace std::string_literals;

TEST(ParseStatus, HeadersAndEntries) {
  // The s suffix keeps the embedded NULs, where a plain literal would end at the first. An entry
  // that begins with a digit starts a new literal, because "\01" would be read as one octal
  // escape.
  std::string out =
      "# branch.oid 0123456789abcdef\0# branch.head main\0# branch.upstream origin/main\0"
      "# branch.ab +2 -3\0"
      "1 .M N... 100644 100644 100644 aaa bbb dir/a file.txt\0"
      "2 R. N... 100644 100644 100644 aaa bbb R100 new name.txt\0old name.txt\0"
      "u UU N... 100644 100644 100644 100644 aaa bbb ccc both.txt\0"
      "? untracked file\0"
      "! ignored\0"s;
  RepoStatus s = ParseStatus(out);
  EXPECT_EQ(s.Head, "0123456");
  EXPECT_EQ(s.Branch, "main");
  EXPECT_FALSE(s.Detached);
  EXPECT_EQ(s.Upstream, "origin/main");
  EXPECT_EQ(s.Ahead, 2);
  EXPECT_EQ(s.Behind, 3);
  // Five entries give four files: the ignored one is dropped, and the old name is used up by its
  // rename entry.
  ASSERT_EQ(s.Files.size(), 4u);
  EXPECT_EQ(s.Files[0].Path, "dir/a file.txt");
  EXPECT_EQ(s.Files[0].Staged, "");
  EXPECT_EQ(s.Files[0].Unstaged, "M");
  EXPECT_EQ(s.Files[1].Path, "new name.txt");
  EXPECT_EQ(s.Files[1].From, "old name.txt");
  EXPECT_EQ(s.Files[1].Staged, "R");
  EXPECT_TRUE(s.Files[2].Conflict);
  EXPECT_EQ(s.Files[2].Path, "both.txt");
  EXPECT_TRUE(s.Files[3].Untracked);
  EXPECT_EQ(s.Files[3].Path, "untracked file");
  // Empty strings and false flags are left out of the JSON, so unstaged, untracked and conflict
  // are missing here.
  EXPECT_EQ(toJSON(s.Files[1]).dump(),
            R"({"path":"new name.txt","from":"old name.txt","staged":"R"})");
}

TEST(ParseStatus, InitialAndDetachedAndLimits) {
  // The last header has no value and must be skipped without harm to the others.
  RepoStatus s = ParseStatus("# branch.oid (initial)\0# branch.head (detached)\0# x\0"s);
  EXPECT_EQ(s.Head, "");
  EXPECT_TRUE(s.Detached);
  EXPECT_EQ(s.Branch, "(detached)");
  EXPECT_TRUE(s.Files.empty());

  // 500 entries fill the list without a cut; the 501st sets Truncated and isn't stored.
  for (size_t n : {500u, 501u}) {
    std::string out = "# branch.head main\0"s;
    for (size_t i = 0; i < n; ++i) out += "? f" + std::to_string(i) + '\0';
    RepoStatus t = ParseStatus(out);
    EXPECT_EQ(t.Files.size(), 500u) << n;
    EXPECT_EQ(t.Truncated, n > 500) << n;
  }
}

TEST(ParseHunkHeader, Fields) {
  // A missing count reads as 1, a field that isn't a number as 0, and a line without its closing
  // mark leaves all four at 0.
  struct Case {
    std::string line;
    int64_t os, ol, ns, nl;
  } cases[] = {
      {"@@ -1,3 +1,4 @@ int main()", 1, 3, 1, 4},
      {"@@ -5 +7 @@", 5, 1, 7, 1},
      {"@@ -0,0 +1,2 @@", 0, 0, 1, 2},
      {"@@ -x,y +1 @@", 0, 0, 1, 1},
      {"@@ -1,3 +1,4", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Hunk h = parseHunkHeader(c.line);
    // The header keeps the whole line, even when its ranges can't be read.
    EXPECT_EQ(h.header, c.line);
    EXPECT_EQ(h.oldStart, c.os) << c.line;
    EXPECT_EQ(h.oldLines, c.ol) << c.line;
    EXPECT_EQ(h.newStart, c.ns) << c.line;
    EXPECT_EQ(h.newLines, c.nl) << c.line;
  }
}

TEST(Unquote, Escapes) {
  // Raw strings pass the backslashes on as git writes them. A lone quote is too short to be a
  // quoted name, and \09 isn't three octal digits, so it loses just its backslash.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\"", "\""},
      {R"("a\tb")", "a\tb"},
      {R"("q\"uote\\")", "q\"uote\\"},
      {R"("caf\303\251")", "caf\xc3\xa9"},
      {R"("\09x")", "09x"},
      {R"("end\")", "end\\"},
      {R"("\a\b\f\n\r\v")", "\a\b\f\n\r\v"},
  };
  for (const auto& c : cases) EXPECT_EQ(unquote(c.in), c.out) << c.in;
}

TEST(DiffPath, Forms) {
  EXPECT_EQ(diffPath("a/x.txt", "a/"), "x.txt");
  EXPECT_EQ(diffPath("/dev/null", "a/"), "");
  // The closing tab is git's mark after a name with spaces, not part of the name.
  EXPECT_EQ(diffPath("b/x y.txt\t", "b/"), "x y.txt");
  EXPECT_EQ(diffPath("b/x\tjunk", "b/"), "x");
  // The escaped tab is decoded only after the cut at real tabs, so it stays in the name.
  EXPECT_EQ(diffPath(R"("b/t\tab")", "b/"), "t\tab");
}

TEST(GitHeaderPaths, Forms) {
  // In the second case a cut at the first " b/" would give "x" and "y b/x b/y"; only the split
  // into equal halves finds the right name.
  struct Case {
    std::string rest, a, b;
  } cases[] = {
      {"a/x.txt b/x.txt", "x.txt", "x.txt"},
      {"a/x b/y b/x b/y", "x b/y", "x b/y"},
      {"a/old b/new", "old", "new"},
      {R"("a/t\tab" "b/t\tab")", "t\tab", "t\tab"},
      {R"(a/plain "b/q\"uote")", "plain", "q\"uote"},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    auto [a, b] = gitHeaderPaths(c.rest);
    EXPECT_EQ(a, c.a) << c.rest;
    EXPECT_EQ(b, c.b) << c.rest;
  }
}

TEST(ParseDiff, HeadersHunksAndNotes) {
  std::string text =
      "diff --git a/old.txt b/new.txt\n"
      "similarity index 90%\n"
      "rename from old.txt\n"
      "rename to new.txt\n"
      "--- a/old.txt\n"
      "+++ b/new.txt\n"
      "@@ -1,2 +1,2 @@ ctx\n"
      " same\n"
      "-gone\n"
      "+came\n"
      "\\ No newline at end of file\n"
      "diff --git a/added b/added\n"
      "new file mode 100644\n"
      "--- /dev/null\n"
      "+++ b/added\n"
      "@@ -0,0 +1 @@\n"
      "+x\n"
      "diff --git a/gone b/gone\n"
      "deleted file mode 100644\n"
      "--- a/gone\n"
      "+++ /dev/null\n"
      "@@ -1 +0,0 @@\n"
      "-y\n"
      "diff --git a/img.png b/img.png\n"
      "Binary files a/img.png and b/img.png differ\n";
  RepoDiff d = ParseDiff(text);
  ASSERT_EQ(d.Files.size(), 4u);
  const DiffFile& r = d.Files[0];
  EXPECT_EQ(r.Status, "renamed");
  EXPECT_EQ(r.From, "old.txt");
  EXPECT_EQ(r.Path, "new.txt");
  ASSERT_EQ(r.Hunks.size(), 1u);
  // The no-newline note is neither stored nor counted.
  ASSERT_EQ(r.Hunks[0].lines.size(), 3u);
  EXPECT_EQ(r.Hunks[0].lines[1].kind, "del");
  // The context line took number 1 on both sides, so the deleted line is old 2 and the added one
  // new 2.
  EXPECT_EQ(r.Hunks[0].lines[1].old, 2);
  EXPECT_EQ(r.Hunks[0].lines[2].new_, 2);
  EXPECT_EQ(r.Additions, 1);
  EXPECT_EQ(r.Deletions, 1);
  EXPECT_EQ(d.Files[1].Status, "added");
  // /dev/null on the old side isn't taken for a former name.
  EXPECT_EQ(d.Files[1].From, "");
  EXPECT_EQ(d.Files[2].Status, "deleted");
  // The new side is /dev/null, so the path comes from the "diff --git" line.
  EXPECT_EQ(d.Files[2].Path, "gone");
  EXPECT_TRUE(d.Files[3].Binary);
  EXPECT_EQ(d.Files[3].Hidden, "binary");
  EXPECT_TRUE(d.Files[3].Hunks.empty());
  // The added line has no "old" key because its 0 is left out, while the zeros of the hunk and of
  // deletions are written.
  EXPECT_EQ(
      toJSON(d.Files[1]).dump(),
      R"({"path":"added","status":"added","additions":1,"deletions":0,"hunks":[{"header":"@@ -0,0 +1 @@","oldStart":0,"oldLines":0,"newStart":1,"newLines":1,"lines":[{"kind":"add","new":1,"text":"x"}]}]})");
}

TEST(ParseDiff, LineCapKeepsCounting) {
  // The pairs of deleted and added lines reach the limit after 1500 of them, in the middle of the
  // first hunk.
  std::string text = "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,5000 +1,5000 @@\n";
  for (int i = 0; i < 5000; ++i)
    text += "-o" + std::to_string(i) + "\n+n" + std::to_string(i) + "\n";
  text += "@@ -6000 +6000 @@\n+later\n";
  RepoDiff d = ParseDiff(text);
  ASSERT_EQ(d.Files.size(), 1u);
  const DiffFile& f = d.Files[0];
  EXPECT_TRUE(f.Truncated);
  // The second hunk comes after the cut: its one line is counted, making 5001, but no hunk is
  // stored for it.
  EXPECT_EQ(f.Additions, 5001);
  EXPECT_EQ(f.Deletions, 5000);
  ASSERT_EQ(f.Hunks.size(), 1u);
  EXPECT_EQ(f.Hunks[0].lines.size(), 3000u);
}

TEST(ParseDiff, FileCapAndEmptyContextLine) {
  std::string text;
  // Headers alone are enough to make files, so the 501st shows the cut without any hunks.
  for (int i = 0; i < 501; ++i)
    text += "diff --git a/f" + std::to_string(i) + " b/f" + std::to_string(i) + "\n";
  RepoDiff d = ParseDiff(text);
  EXPECT_EQ(d.Files.size(), 500u);
  EXPECT_TRUE(d.Truncated);

  // The first empty line has text after it and is an empty context line; the one at the very end
  // just closes the text. With the added line that makes two.
  RepoDiff e = ParseDiff("diff --git a/f b/f\n@@ -1,2 +1,2 @@\n\n+x\n\n");
  ASSERT_EQ(e.Files.size(), 1u);
  ASSERT_EQ(e.Files[0].Hunks[0].lines.size(), 2u);
  EXPECT_EQ(e.Files[0].Hunks[0].lines[0].kind, "context");
  EXPECT_EQ(e.Files[0].Hunks[0].lines[0].old, 1);
}

TEST(AddedFile, Forms) {
  // Carriage returns are dropped from the lines, and the closing newline adds no third one.
  DiffFile crlf = AddedFile("w.txt", "one\r\ntwo\r\n", "");
  EXPECT_EQ(crlf.Status, "untracked");
  ASSERT_EQ(crlf.Hunks.size(), 1u);
  EXPECT_EQ(crlf.Hunks[0].header, "@@ -0,0 +1,2 @@");
  EXPECT_EQ(crlf.Hunks[0].newLines, 2);
  EXPECT_EQ(crlf.Hunks[0].lines[0].text, "one");
  EXPECT_EQ(crlf.Hunks[0].lines[1].text, "two");
  EXPECT_EQ(crlf.Additions, 2);

  // An empty file gives no hunk at all, not a hunk with one empty line.
  DiffFile empty = AddedFile("e", "", "");
  EXPECT_TRUE(empty.Hunks.empty());
  EXPECT_EQ(empty.Additions, 0);

  DiffFile bin = AddedFile("b", "", "binary");
  EXPECT_TRUE(bin.Binary);
  // Both reasons hide the content, but only "binary" sets the Binary flag.
  DiffFile large = AddedFile("l", "", "large");
  EXPECT_FALSE(large.Binary);
  EXPECT_EQ(large.Hidden, "large");

  std::string many;
  for (int i = 0; i < 3500; ++i) many += "l\n";
  DiffFile big = AddedFile("m", many, "");
  EXPECT_TRUE(big.Truncated);
  EXPECT_EQ(big.Hunks[0].lines.size(), 3000u);
  // The hunk still tells the full length, though only 3000 of the lines are stored.
  EXPECT_EQ(big.Hunks[0].newLines, 3500);
}

}  // namespace
}  // namespace qv::gitview
