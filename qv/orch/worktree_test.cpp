// Workers' worktrees against real git: where they go and start, the files
// ".worktreeinclude" brings along, merging, removing, and snapshot
// worktrees of folders outside git.
#include "qv/orch/worktree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"

namespace qv::orch {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;

class Worktrees : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv home{"HOME", tmp.path()};
  ScopedEnv qvHome{"QUORVEL_HOME", tmp / "qv"};
  ScopedEnv noSystem{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv noEmail{"EMAIL", std::nullopt};
  ScopedEnv noCommitter{"GIT_COMMITTER_EMAIL", std::nullopt};
  ScopedEnv noAuthor{"GIT_AUTHOR_EMAIL", std::nullopt};

  // Runs a shell line in a folder; its output.
  static std::string sh(const std::string& dir, const std::string& line) {
    auto r = base::run({.argv = {"sh", "-c", line}, .cwd = dir});
    EXPECT_TRUE(r && r->ok()) << line << ": " << (r ? r->err : r.error().text());
    return r ? r->out : "";
  }
  static void put(const std::string& path, const std::string& text) {
    ASSERT_TRUE(base::make_dirs(base::dirname(path), 0755));
    ASSERT_TRUE(base::write_file(path, text, 0644));
  }
  static std::string get(const std::string& path) {
    return base::read_file(path).value_or("<none>");
  }

  // A repository with one commit (made with an identity given on the
  // command line, so that the repository itself has none).
  std::string repo(const std::string& name) {
    std::string dir = tmp / name;
    put(dir + "/a.txt", "one\n");
    put(dir + "/web/app/main.c", "int main;\n");
    sh(dir,
       "git init -q -b main . && git add -A && "
       "git -c user.name=t -c user.email=t@t commit -qm start");
    return dir;
  }
  // A record that never reaches git: `Sound` refuses it, saying `says`,
  // and so does every operation.
  static void refused(const Worktree& t, const std::string& what, const std::string& says) {
    auto sound = t.Sound();
    ASSERT_FALSE(sound) << what;
    EXPECT_NE(sound.error().text().find(says), std::string::npos)
        << what << ": " << sound.error().text();
    EXPECT_FALSE(t.Changes(false)) << what;
    EXPECT_FALSE(t.Dirty()) << what;
    EXPECT_FALSE(t.Commit("x")) << what;
    EXPECT_TRUE(t.Merge(false).second) << what;
    EXPECT_FALSE(t.Remove(true, false)) << what;
  }
  static std::string commitIn(const std::string& dir, const std::string& file,
                              const std::string& text) {
    put(dir + "/" + file, text);
    return sh(dir, "git add -A && git -c user.name=t -c user.email=t@t commit -qm change");
  }
};

TEST_F(Worktrees, PlaceStartFolderAndIncludedFiles) {
  std::string top = repo("proj");
  std::string outside = tmp / "secret";
  put(outside + "/key.txt", "secret\n");
  put(top + "/.env", "LOCAL=1\n");
  put(top + "/conf/local.json", "{}\n");
  put(top + "/conf/dev.json", "{\"dev\":1}\n");
  put(tmp / "up.txt", "up\n");
  std::filesystem::create_symlink(outside + "/key.txt", top + "/key-link.txt");
  std::filesystem::create_symlink(outside, top + "/linked");
  sh(top,
     "printf 'secret\\nlinked\\n' > .gitignore && git add .gitignore && "
     "git -c user.name=t -c user.email=t@t commit -qm ignore");
  put(top + "/a.txt", "changed locally, not committed\n");
  ASSERT_EQ(::mkfifo((top + "/conf/pipe.json").c_str(), 0600), 0);
  put(top + "/.worktreeinclude",
      "# local files\n.env\nconf/*.json\n../up.txt\na.txt\nkey-link.txt\nlinked/*\n\n");

  auto t = MakeWorktreeWith(top + "/web/app", "r-0000000a", "one", false);
  ASSERT_TRUE(t) << t.error().err.text();
  EXPECT_EQ(t->Path, worktreeParent(top) + "/r-0000000a-one");
  EXPECT_TRUE(t->Path.starts_with(tmp / "qv/worktrees/proj-"));
  EXPECT_EQ(t->Dir, t->Path + "/web/app");
  EXPECT_EQ(t->Branch, "qv/r-0000000a/one");
  EXPECT_EQ(t->TreeID(), "r-0000000a/one");
  EXPECT_EQ(t->BaseKind(), "commit");
  EXPECT_EQ(t->BaseLine(), "from commit " + t->Base.substr(0, 8));

  struct Case {
    const char* file;
    std::string want;
  } cases[] = {
      {".env", "LOCAL=1\n"},                       // a dot-file by name
      {"conf/local.json", "{}\n"},                 // a pattern in a subfolder
      {"conf/dev.json", "{\"dev\":1}\n"},          //
      {"a.txt", "one\n"},                          // checked out by git: never overwritten
      {"../up.txt", get(t->Path + "/../up.txt")},  // ".." lines are skipped
      {"key-link.txt", "<none>"},                  // a link out of the repository
      {"linked/key.txt", "<none>"},                // a pattern through a linked folder
      {"conf/pipe.json", "<none>"},                // not a plain file: never opened
  };
  for (const auto& c : cases) EXPECT_EQ(get(t->Path + "/" + c.file), c.want) << c.file;
  EXPECT_EQ(get(t->Path + "/../up.txt"), "<none>");

  // Through a link to the start folder the start place is the same.
  std::filesystem::create_symlink(top + "/web", tmp / "weblink");
  auto two = MakeWorktreeWith(tmp / "weblink/app", "r-0000000a", "two", false);
  ASSERT_TRUE(two) << two.error().err.text();
  EXPECT_EQ(two->Dir, two->Path + "/web/app");
  EXPECT_EQ(base::dirname(two->Path), base::dirname(t->Path));

  // Another repository of the same name gets a parent folder of its own.
  std::string other = tmp / "elsewhere";
  ASSERT_TRUE(base::make_dirs(other, 0755));
  std::string same = repo("elsewhere/proj");
  auto three = MakeWorktreeWith(same, "r-0000000a", "three", false);
  ASSERT_TRUE(three) << three.error().err.text();
  EXPECT_NE(base::dirname(three->Path), base::dirname(t->Path));
  EXPECT_EQ(three->Dir, three->Path);

  // A branch of that name exists already: git's own error.
  auto again = MakeWorktreeWith(top, "r-0000000a", "one", false);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().err.text().starts_with("git worktree: ")) << again.error().err.text();

  // A repository without a commit.
  std::string empty = tmp / "empty";
  ASSERT_TRUE(base::make_dirs(empty, 0755));
  sh(empty, "git init -q .");
  auto none = MakeWorktreeWith(empty, "r-0000000a", "four", false);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().err.text().starts_with("the repository has no commit to start from: "));
}

TEST_F(Worktrees, MergeAndRemove) {
  std::string top = repo("proj");
  auto make = [&](const std::string& name) {
    auto t = MakeWorktreeWith(top, "r-0000000b", name, false);
    EXPECT_TRUE(t) << t.error().err.text();
    return *t;
  };
  Worktree clean = make("clean"), clash = make("clash"), idle = make("idle"),
           squash = make("squash");

  put(clean.Path + "/new.txt", "new\n");
  ASSERT_TRUE(clean.Dirty().value());
  auto ch = clean.Changes(false);
  ASSERT_TRUE(ch);
  EXPECT_NE(ch->status.find("?? new.txt"), std::string::npos);
  ASSERT_TRUE(clean.Commit("qv worker clean"));
  EXPECT_FALSE(clean.Dirty().value());
  EXPECT_EQ(sh(clean.Path, "git log -1 --format=%cn"), std::string(kWorkerIdentity.name) + "\n");
  ch = clean.Changes(true);
  ASSERT_TRUE(ch);
  EXPECT_NE(ch->diff.find("new.txt"), std::string::npos);

  put(clash.Path + "/a.txt", "theirs\n");
  ASSERT_TRUE(clash.Commit("qv worker clash"));
  commitIn(top, "a.txt", "ours\n");
  put(squash.Path + "/sq.txt", "sq\n");
  ASSERT_TRUE(squash.Commit("qv worker squash"));

  struct Case {
    const char* what;
    const Worktree* tree;
    bool squash, dirtyTarget;
    bool merged;
    std::vector<std::string> conflicts;
    std::string err;
  } cases[] = {
      {"clean", &clean, false, false, true, {}, ""},
      {"conflicting", &clash, false, false, false, {"a.txt"}, ""},
      {"nothing new",
       &idle,
       false,
       false,
       false,
       {},
       "qv/r-0000000b/idle has no commits that main does not have"},
      {"target not committed",
       &squash,
       false,
       true,
       false,
       {},
       "main has changes not committed (" + top +
           "): commit them or put them aside, then merge again"},
      {"squash", &squash, true, false, true, {}, ""},
  };
  for (const auto& c : cases) {
    if (c.dirtyTarget) put(top + "/a.txt", "work in progress\n");
    auto [m, err] = c.tree->Merge(c.squash);
    EXPECT_EQ(m.Merged, c.merged) << c.what;
    EXPECT_EQ(m.Conflicts, c.conflicts) << c.what;
    EXPECT_EQ(m.Into, "main") << c.what;
    EXPECT_EQ(err ? err->text() : "", c.err) << c.what;
    // Nothing is left half merged, and work not committed stays.
    EXPECT_FALSE(base::exists(top + "/.git/MERGE_HEAD")) << c.what;
    if (c.dirtyTarget) {
      EXPECT_EQ(get(top + "/a.txt"), "work in progress\n");
      sh(top, "git checkout -q -- a.txt");
    }
  }
  EXPECT_EQ(get(top + "/new.txt"), "new\n");  // merged without an identity in the repository
  EXPECT_EQ(get(top + "/sq.txt"), "sq\n");    // squashed: staged, not committed
  EXPECT_EQ(sh(top, "git log -1 --format=%ce"), std::string(kSnapshotIdentity.email) + "\n");

  auto branch = [&](const Worktree& t) {
    return !sh(top, "git branch --list " + t.Branch).empty();
  };
  // A plain remove of a worktree with changes fails and keeps everything.
  put(idle.Path + "/dirt.txt", "x\n");
  auto plain = idle.Remove(false, false);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().text().starts_with("git worktree: ")) << plain.error().text();
  EXPECT_TRUE(base::exists(idle.Path));
  EXPECT_TRUE(branch(idle));
  struct RemoveCase {
    const Worktree* tree;
    bool force, keep, branchAfter;
  } removes[] = {
      {&idle, true, false, false},    // forced: folder and branch go
      {&clash, true, true, true},     // branch kept
      {&clean, false, false, false},  // plain, merged branch
  };
  for (const auto& c : removes) {
    ASSERT_TRUE(c.tree->Remove(c.force, c.keep)) << c.tree->Branch;
    EXPECT_FALSE(base::exists(c.tree->Path)) << c.tree->Branch;
    EXPECT_EQ(branch(*c.tree), c.branchAfter) << c.tree->Branch;
  }
  // A record written before ids were kept.
  Worktree old{.Branch = "qv/r-0000000b/old"};
  EXPECT_EQ(old.TreeID(), "r-0000000b/old");
}

// Records read from files drive git only when they are ones qv made: a
// branch or base that git would read as an option, a folder elsewhere.
TEST_F(Worktrees, ForeignRecordsNeverReachGit) {
  std::string dir = repo("mine");
  auto good = MakeWorktreeWith(dir, "r-0000000d", "good", false);
  ASSERT_TRUE(good) << good.error().err.text();
  ASSERT_TRUE(good->Sound());
  put(good->Path + "/new.txt", "x\n");
  const std::string top = tmp / "qv/worktrees";
  struct Case {
    const char* what;
    std::function<void(Worktree&)> spoil;
    const char* says;
  } cases[] = {
      {"an option as branch", [](Worktree& t) { t.Branch = "--upload-pack=touch /tmp/x"; },
       "is not one qv made"},
      {"another branch", [](Worktree& t) { t.Branch = "main"; }, "is not one qv made"},
      {"a folder elsewhere", [&](Worktree& t) { t.Path = dir; }, "is not in"},
      {"a folder that climbs out", [&](Worktree& t) { t.Path = top + "/../../mine"; }, "is not in"},
      {"an option as base", [](Worktree& t) { t.Base = "--output=/tmp/x"; }, "not a commit id"},
      {"a shadow elsewhere", [&](Worktree& t) { t.Shadow = dir + "/.git"; }, "is not in"},
  };
  for (const auto& c : cases) {
    Worktree t = *good;
    c.spoil(t);
    refused(t, c.what, c.says);
  }
  // None of them touched the worktree, its branch or the checkout.
  EXPECT_EQ(get(good->Path + "/new.txt"), "x\n");
  EXPECT_FALSE(sh(dir, "git rev-parse --verify -q refs/heads/qv/r-0000000d/good").empty());
  EXPECT_EQ(sh(dir, "git status --porcelain"), "");
}

// A project opened in another home of this machine names worktrees made
// under the first home's folder: git's own list makes one the worker's, and
// nothing else does (a link to it, a linked folder on the way, a folder git
// does not list, the checkout itself, another worker's branch, another
// repository, a worker's folder outside the worktree).
TEST_F(Worktrees, AWorktreeGitListsIsTheWorkersFromAnyHome) {
  std::string dir = repo("proj");
  auto made = MakeWorktreeWith(dir, "r-0000000e", "gamma", false);
  ASSERT_TRUE(made) << made.error().err.text();
  auto other = MakeWorktreeWith(dir, "r-0000000e", "delta", false);
  ASSERT_TRUE(other) << other.error().err.text();
  put(made->Path + "/new.txt", "x\n");
  sh(dir, "git branch qv/r-0000000e/main");
  ASSERT_TRUE(base::make_dirs(tmp / "plain", 0700));
  std::filesystem::create_symlink(made->Path, tmp / "link");
  std::filesystem::create_symlink(tmp.path(), tmp / "up");
  const std::string second = repo("second");

  ScopedEnv elsewhere{"QUORVEL_HOME", tmp / "other-home"};
  ASSERT_FALSE(made->Path.starts_with(WorktreesDir() + "/"));
  ASSERT_TRUE(made->Sound()) << made->Sound().error().text();
  EXPECT_TRUE(made->Listed());
  auto changes = made->Changes(false);
  ASSERT_TRUE(changes) << changes.error().text();
  EXPECT_NE(changes->status.find("new.txt"), std::string::npos) << changes->status;

  struct Case {
    const char* what;
    std::function<void(Worktree&)> spoil;
    const char* says;
  } cases[] = {
      {"a link to the worktree", [&](Worktree& t) { t.Path = t.Dir = tmp / "link"; },
       "git does not list it"},
      {"a linked folder on the way",
       [&](Worktree& t) { t.Path = t.Dir = tmp / "up" + t.Path.substr(tmp.path().size()); },
       "git does not list it"},
      {"a folder git does not list", [&](Worktree& t) { t.Path = t.Dir = tmp / "plain"; },
       "git does not list it"},
      {"the checkout itself",
       [&](Worktree& t) {
         t.Path = t.Dir = dir;
         t.Branch = "qv/r-0000000e/main";
       },
       "git does not list it"},
      {"another worker's branch", [&](Worktree& t) { t.Branch = other->Branch; },
       "git does not list it"},
      {"another repository", [&](Worktree& t) { t.Repo = second; }, "git does not list it"},
      {"a worker's folder outside it", [&](Worktree& t) { t.Dir = dir; }, "is not in its worktree"},
  };
  for (const auto& c : cases) {
    Worktree t = *made;
    c.spoil(t);
    refused(t, c.what, c.says);
  }
  EXPECT_EQ(get(made->Path + "/new.txt"), "x\n");
  EXPECT_EQ(sh(dir, "git status --porcelain"), "");
  EXPECT_TRUE(base::is_dir(other->Path));

  // The worker's own worktree goes with its branch, from this home too.
  ASSERT_TRUE(made->Remove(true, false));
  EXPECT_FALSE(base::exists(made->Path));
  EXPECT_TRUE(sh(dir, "git branch --list " + made->Branch).empty());
}

TEST_F(Worktrees, Snapshots) {
  std::string folder = tmp / "notes";
  put(folder + "/a.txt", "one\n");
  put(folder + "/sub/b.txt", "two\n");
  put(folder + "/node_modules/x.js", "x\n");
  put(folder + "/deep/dist/out.js", "x\n");
  put(folder + "/.qv/skip.txt", "x\n");
  auto first = MakeWorktreeWith(folder, "r-0000000c", "first", false);
  ASSERT_TRUE(first) << first.error().err.text();
  EXPECT_EQ(first->BaseKind(), "snapshot");
  EXPECT_EQ(first->Shadow, shadowOf(realPath(folder)));
  EXPECT_GT(first->Snapshot, 0);
  EXPECT_FALSE(base::exists(folder + "/.git"));
  EXPECT_EQ(get(first->Path + "/sub/b.txt"), "two\n");
  for (const char* left : {"node_modules/x.js", "deep/dist/out.js", ".qv/skip.txt"})
    EXPECT_FALSE(base::exists(first->Path + "/" + left)) << left;
  EXPECT_TRUE(first->BaseLine().starts_with("from qv's snapshot of " + realPath(folder) + " at "));

  auto commits = [&] {
    return sh(folder, "git --git-dir=" + first->Shadow + " rev-list --count main");
  };
  // Unchanged: the same base and no new commit; from a subfolder, the same
  // shadow repository and the matching start place.
  auto second = MakeWorktreeWith(folder + "/sub", "r-0000000c", "second", false);
  ASSERT_TRUE(second) << second.error().err.text();
  EXPECT_EQ(second->Base, first->Base);
  EXPECT_EQ(second->Shadow, first->Shadow);
  EXPECT_EQ(second->Dir, second->Path + "/sub");
  EXPECT_EQ(commits(), "1\n");
  // Changed: a new snapshot commit.
  put(folder + "/c.txt", "three\n");
  auto third = MakeWorktreeWith(folder, "r-0000000c", "third", false);
  ASSERT_TRUE(third) << third.error().err.text();
  EXPECT_NE(third->Base, first->Base);
  EXPECT_EQ(commits(), "2\n");

  // Merged back: the worker's change lands in the folder itself.
  put(third->Path + "/a.txt", "by the worker\n");
  ASSERT_TRUE(third->Commit("qv worker third"));
  auto [m, err] = third->Merge(false);
  EXPECT_FALSE(err) << err->text();
  EXPECT_TRUE(m.Merged);
  EXPECT_EQ(m.Into, realPath(folder));
  EXPECT_EQ(get(folder + "/a.txt"), "by the worker\n");
  // A folder changed by hand since is not merged into.
  put(second->Path + "/sub/b.txt", "second\n");
  ASSERT_TRUE(second->Commit("qv worker second"));
  put(folder + "/sub/b.txt", "edited by hand\n");
  auto [m2, err2] = second->Merge(false);
  EXPECT_FALSE(m2.Merged);
  ASSERT_TRUE(err2);
  EXPECT_EQ(get(folder + "/sub/b.txt"), "edited by hand\n");

  // The last removal takes the shadow repository with it.
  for (const auto* t : {&*first, &*second}) ASSERT_TRUE(t->Remove(true, false));
  EXPECT_TRUE(base::exists(first->Shadow));
  ASSERT_TRUE(third->Remove(true, false));
  EXPECT_FALSE(base::exists(base::dirname(first->Shadow)));
  EXPECT_TRUE(base::exists(folder + "/a.txt"));

  // An empty folder still gives a snapshot and a worktree.
  ASSERT_TRUE(base::make_dirs(tmp / "empty", 0755));
  auto empty = MakeWorktreeWith(tmp / "empty", "r-0000000c", "empty", false);
  ASSERT_TRUE(empty) << empty.error().err.text();
  EXPECT_TRUE(base::exists(empty->Path));

  auto missing = MakeWorktreeWith(tmp / "nothing", "r-0000000c", "x", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().err.text(), "no folder " + (tmp / "nothing"));
}

TEST_F(Worktrees, SnapshotLimit) {
  std::string folder = tmp / "many";
  ASSERT_TRUE(base::make_dirs(folder, 0755));
  sh(folder, "seq 1 20000 | sed 's/^/f/' | xargs touch");
  struct Case {
    int files;
    bool anySize, tooBig;
  } cases[] = {{20000, false, false}, {20001, false, true}, {20001, true, false}};
  for (const auto& c : cases) {
    if (c.files > 20000) put(folder + "/extra", "");
    // A fresh home each time, so that every case counts the whole folder.
    TempDir h;
    ScopedEnv qv{"QUORVEL_HOME", h.path()};
    auto t = MakeWorktreeWith(folder, "r-0000000d", "w", c.anySize);
    ASSERT_EQ(!t, c.tooBig) << c.files;
    if (!c.tooBig) continue;
    ASSERT_TRUE(t.error().tooBig);
    EXPECT_EQ(t.error().tooBig->Files, 20001);
    EXPECT_EQ(t.error().err.text(),
              realPath(folder) +
                  " is not in a git repository, so qv would snapshot it to make the worktree: "
                  "that is 20,001 files, 0 B, more than the 20,000 files or 2.0 GiB it takes "
                  "unasked. Start in a smaller folder, leave things out with a .gitignore there, "
                  "or add --any-size");
    EXPECT_FALSE(
        base::exists(h / "shadow/" + base::basename(base::dirname(shadowOf(realPath(folder))))));
  }
}

TEST(WorktreeNumbers, CountAndBytes) {
  struct Case {
    int64_t n;
    const char* count;
    const char* bytes;
  } cases[] = {{999, "999", "999 B"},
               {1536, "1,536", "1.5 KiB"},
               {20000, "20,000", "19.5 KiB"},
               {1234567, "1,234,567", "1.2 MiB"},
               {2147483648, "2,147,483,648", "2.0 GiB"}};
  for (const auto& c : cases) {
    EXPECT_EQ(count(c.n), c.count);
    EXPECT_EQ(Bytes(c.n), c.bytes);
  }
}

}  // namespace
}  // namespace qv::orch
