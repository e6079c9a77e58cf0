/*
 * Drives Git against real repositories built by shell commands, so the arguments it passes and the
 * parsing of what git prints are checked together. The fixture makes a fresh repository for each
 * test; a test changes it through sh, write and commitAll, then reads it back through status and
 * diff. Steps inside a test build on one another, since a commit in one step is the base that
 * later changes are measured from.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"
#include "qv/gitview/gitview.h"

namespace qv::gitview {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;

// Temporary repositories made with real git, under a home of their own.
class RealGit : public ::testing::Test {
 protected:
  // Declared first because home and repo are built from its path, and members are initialised in
  // declaration order.
  TempDir tmp;
  // git reads the user's settings from HOME and, with GIT_CONFIG_NOSYSTEM set, skips the
  // system-wide ones, so the machine's own setup doesn't sway the results.
  ScopedEnv home{"HOME", tmp.path()};
  ScopedEnv nosystem{"GIT_CONFIG_NOSYSTEM", "1"};
  std::string repo = tmp / "repo";
  Git git;

  void SetUp() override {
    ASSERT_TRUE(base::make_dirs(repo, 0700));
    sh("git init -q -b main . && git config user.name T && git config user.email t@t");
  }

  // The ASSERT macros return from this helper only: a failed script fails the test, but the test
  // body runs on.
  void sh(const std::string& script, const std::string& dir = "") {
    auto r = base::run({.argv = {"sh", "-c", script}, .cwd = dir.empty() ? repo : dir});
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->ok()) << script << "\n" << r->err;
  }
  void write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(base::make_dirs(base::dirname(repo + "/" + name), 0700));
    ASSERT_TRUE(base::write_file(repo + "/" + name, bytes, 0600));
  }
  // The message goes inside single quotes in the script, so it must hold none itself.
  void commitAll(const std::string& msg = "c") { sh("git add -A && git commit -qm '" + msg + "'"); }

  // The ASSERT macros need a void function, so this one uses EXPECT and falls back to an empty
  // status.
  RepoStatus status() {
    auto s = git.Status(base::Background(), repo);
    EXPECT_TRUE(s) << (s ? "" : s.error().text());
    return s ? *s : RepoStatus{};
  }
  RepoDiff diff(bool staged = false, const std::string& path = "", bool untracked = true) {
    UntrackedReader reader;
    // With untracked false the reader stays an empty std::function, and the diff then lists no
    // untracked files.
    if (untracked)
      reader = [this](const std::string& rel) -> std::pair<std::string, std::string> {
        auto b = base::read_file(repo + "/" + rel);
        return {b ? *b : "", b ? "" : "binary"};
      };
    auto d = git.Diff(base::Background(), repo, staged, path, reader);
    EXPECT_TRUE(d) << (d ? "" : d.error().text());
    return d ? *d : RepoDiff{};
  }
};

TEST_F(RealGit, RootAndOutsideACheckout) {
  ASSERT_TRUE(base::make_dirs(repo + "/sub", 0700));
  EXPECT_EQ(git.Root(base::Background(), repo + "/sub"), repo);
  std::string outside = tmp / "plain";
  ASSERT_TRUE(base::make_dirs(outside, 0700));
  EXPECT_EQ(git.Root(base::Background(), outside), "");
  auto s = git.Status(base::Background(), outside);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), kNotACheckout);
  EXPECT_EQ(Git{.Bin = tmp / "no-git"}.Root(base::Background(), repo), "");
}

TEST_F(RealGit, StatusCases) {
  // No commits yet: no head, the branch still named.
  write("first.txt", "1\n");
  RepoStatus s = status();
  EXPECT_EQ(s.Head, "");
  EXPECT_EQ(s.Branch, "main");
  ASSERT_EQ(s.Files.size(), 1u);
  EXPECT_TRUE(s.Files[0].Untracked);
  EXPECT_EQ(s.Root, repo);

  // A rename and a name with spaces.
  write("with space.txt", "x\n");
  commitAll();
  // git mv stages the rename, while the appended line stays in the work tree, so each column gets
  // its own letter.
  sh("git mv first.txt renamed.txt && echo y >> 'with space.txt'");
  s = status();
  EXPECT_EQ(s.Head.size(), 7u);
  ASSERT_EQ(s.Files.size(), 2u);
  EXPECT_EQ(s.Files[0].Path, "renamed.txt");
  EXPECT_EQ(s.Files[0].From, "first.txt");
  EXPECT_EQ(s.Files[0].Staged, "R");
  EXPECT_EQ(s.Files[1].Path, "with space.txt");
  EXPECT_EQ(s.Files[1].Unstaged, "M");
  EXPECT_EQ(s.Upstream, "");
  commitAll();

  // Ahead and behind a local bare upstream.
  std::string bare = tmp / "bare.git";
  sh("git init -q --bare -b main " + bare + " && git remote add origin " + bare +
     " && git push -q -u origin main");
  // A second clone pushes an empty commit, which gives the upstream one commit that repo lacks.
  sh("git clone -q " + bare + " " + (tmp / "other") + " && cd " + (tmp / "other") +
         " && git -c user.name=O -c user.email=o@o commit -q --allow-empty -m o && git push -q",
     tmp.path());
  write("local.txt", "l\n");
  commitAll();
  // Behind is counted against the local copy of origin/main, so the other clone's commit doesn't
  // show until this fetch.
  sh("git fetch -q");
  s = status();
  EXPECT_EQ(s.Upstream, "origin/main");
  EXPECT_EQ(s.Ahead, 1);
  EXPECT_EQ(s.Behind, 1);

  // A detached head.
  sh("git checkout -q --detach HEAD");
  s = status();
  EXPECT_TRUE(s.Detached);
  EXPECT_EQ(s.Branch, "(detached)");

  // 500 paths fit; the 501st cuts the list.
  sh("mkdir many && cd many && i=0; while [ $i -lt 500 ]; do echo > f$i; i=$((i+1)); done");
  // The tree was clean before, so these are just the new files. Each must be listed by itself, not
  // folded into one entry for the untracked folder.
  s = status();
  EXPECT_EQ(s.Files.size(), 500u);
  EXPECT_FALSE(s.Truncated);
  write("many/extra", "");
  s = status();
  EXPECT_EQ(s.Files.size(), 500u);
  EXPECT_TRUE(s.Truncated);
}

TEST_F(RealGit, DiffCases) {
  std::string big, changed;
  for (int i = 0; i < 5000; ++i) {
    big += "line " + std::to_string(i) + "\n";
    changed += "LINE " + std::to_string(i) + "\n";
  }
  write("keep.txt", "a\nb\nc\nd\ne\nf\ng\n");
  write("gone.txt", "bye\n");
  write("move-me.txt", "one\ntwo\nthree\nfour\nfive\n");
  // The explicit length keeps the NUL bytes, which make git treat the file as binary.
  write("pic.bin", std::string("\x89PNG\0\0\x01\x02", 8));
  write("big.txt", big);
  write("tail.txt", "no newline");
  write("tab\there.txt", "t\n");
  write("quo\"te.txt", "q\n");
  write("caf\xc3\xa9.txt", "c\n");
  commitAll();

  // Only the rename and the new file reach the index; the plain rm stays in the work tree and
  // belongs to the unstaged diff.
  sh("rm gone.txt && git mv move-me.txt moved.txt && echo new > added.txt && git add added.txt");
  write("keep.txt", "a\nb\nc\nD\ne\nf\ng\n");
  write("pic.bin", std::string("\x89PNG\0\0\x03\x04", 8));
  write("big.txt", changed);
  write("tail.txt", "still no newline");
  write("tab\there.txt", "T\n");
  write("quo\"te.txt", "Q\n");
  write("caf\xc3\xa9.txt", "C\n");
  write("untracked.txt", "one\r\ntwo\r\n");

  RepoDiff staged = diff(true);
  EXPECT_TRUE(staged.Staged);
  std::map<std::string, DiffFile> s;
  for (auto& f : staged.Files) s[f.Path] = f;
  ASSERT_TRUE(s.count("moved.txt"));
  EXPECT_EQ(s["moved.txt"].Status, "renamed");
  EXPECT_EQ(s["moved.txt"].From, "move-me.txt");
  EXPECT_EQ(s["added.txt"].Status, "added");
  EXPECT_FALSE(s.count("untracked.txt")) << "a staged diff lists no untracked files";

  RepoDiff d = diff();
  std::map<std::string, DiffFile> m;
  for (auto& f : d.Files) m[f.Path] = f;
  EXPECT_EQ(m["gone.txt"].Status, "deleted");
  EXPECT_EQ(m["keep.txt"].Status, "modified");
  EXPECT_EQ(m["keep.txt"].Additions, 1);
  EXPECT_TRUE(m["pic.bin"].Binary);
  EXPECT_EQ(m["pic.bin"].Hidden, "binary");
  EXPECT_TRUE(m["big.txt"].Truncated);
  EXPECT_EQ(m["big.txt"].Additions, 5000);
  EXPECT_EQ(m["big.txt"].Deletions, 5000);
  // All 5000 deletions and 5000 additions are counted, but the lines stored across the hunks stop
  // at the limit.
  size_t kept = 0;
  for (auto& h : m["big.txt"].Hunks) kept += h.lines.size();
  EXPECT_EQ(kept, 3000u);
  // The no-newline note adds no line.
  ASSERT_EQ(m["tail.txt"].Hunks.size(), 1u);
  EXPECT_EQ(m["tail.txt"].Hunks[0].lines.size(), 2u);
  // git prints these names quoted and escaped, so finding them under their real bytes shows they
  // were decoded.
  for (std::string name : {"tab\there.txt", "quo\"te.txt", "caf\xc3\xa9.txt"}) {
    ASSERT_TRUE(m.count(name)) << name;
    EXPECT_EQ(m[name].Additions, 1) << name;
  }
  ASSERT_TRUE(m.count("untracked.txt"));
  const DiffFile& u = m["untracked.txt"];
  EXPECT_EQ(u.Status, "untracked");
  ASSERT_EQ(u.Hunks.size(), 1u);
  EXPECT_EQ(u.Hunks[0].newStart, 1);
  EXPECT_EQ(u.Hunks[0].newLines, 2);
  EXPECT_EQ(u.Hunks[0].lines[0].text, "one");
  EXPECT_EQ(u.Hunks[0].lines[1].text, "two");

  // Without a reader no untracked files.
  for (auto& f : diff(false, "", false).Files) EXPECT_NE(f.Status, "untracked");
}

TEST_F(RealGit, DiffPathNamesExactlyThatFile) {
  write("*", "star\n");
  write(":x", "colon\n");
  write("a.txt", "a\n");
  write("b.txt", "b\n");
  commitAll();
  for (std::string name : {"*", ":x", "a.txt", "b.txt"}) write(name, "changed\n");
  write("?", "untracked\n");
  // As a pattern, * would match all four changed files and ? would match * as well, while a
  // leading colon opens git's pathspec magic. One result for each shows the path is taken
  // literally.
  for (std::string path : {"*", ":x", "?"}) {
    RepoDiff d = diff(false, path);
    ASSERT_EQ(d.Files.size(), 1u) << path;
    EXPECT_EQ(d.Files[0].Path, path);
  }
}

TEST_F(RealGit, ManyUntrackedFilesAreCut) {
  write("t.txt", "t\n");
  commitAll();
  sh("i=0; while [ $i -lt 250 ]; do echo $i > u$i; i=$((i+1)); done");
  RepoDiff d = diff();
  // 250 untracked files meet a limit of 200; the committed t.txt is unchanged and adds nothing.
  EXPECT_EQ(d.Files.size(), 200u);
  EXPECT_TRUE(d.Truncated);
}

}  // namespace
}  // namespace qv::gitview
