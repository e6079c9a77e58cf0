// Copies of run files inside the agents' repositories, against real git: where
// they land, what the exclude file gets, and that archiving removes and
// restores only what the notes soundly name.
#include "qv/orch/copies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"
#include "qv/orch/store.h"

namespace qv::orch {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;

// Has the form IsRun accepts; the cases below use "r-1" as one it refuses.
constexpr const char* kRun = "r-00c0b1e5";

// Gives each test a fresh repository with one linked worktree, the two layouts ProjectCopy tells
// apart. The variables point the run folders and git's user settings into the temporary folder, so
// a developer's own runs and git configuration play no part.
class Copies : public ::testing::Test {
 protected:
  // Declared first because the members below are built from its path; being destroyed last, it
  // also outlasts them.
  TempDir tmp;
  ScopedEnv home{"QUORVEL_HOME", tmp / "qv"};
  ScopedEnv user{"HOME", tmp.path()};
  ScopedEnv noSystem{"GIT_CONFIG_NOSYSTEM", "1"};
  std::string repo = tmp / "repo";
  std::string linked = tmp / "linked";

  // The linked worktree needs a commit to check out, hence the empty one. Its author is given on
  // the command line because the temporary HOME holds no git settings.
  void SetUp() override {
    ASSERT_TRUE(base::make_dirs(repo + "/sub", 0755));
    sh(repo,
       "git init -q -b main . && git -c user.name=t -c user.email=t@t commit -q "
       "--allow-empty -m start && git worktree add -q " +
           linked + " -b other");
  }
  // A failed assertion here returns from this helper alone, but it is a fatal failure, so when
  // SetUp meets one the test body does not run.
  static void sh(const std::string& dir, const std::string& line) {
    auto r = base::run({.argv = {"sh", "-c", line}, .cwd = dir});
    ASSERT_TRUE(r && r->ok()) << line << ": " << (r ? r->err : r.error().text());
  }
  std::string exclude() const {
    return base::read_file(repo + "/.git/info/exclude").value_or("<none>");
  }
  // Writes the run's own file, the one removeCopies compares a copy with and restoreCopies writes
  // it from.
  std::string runFile(const std::string& rel, const std::string& text) {
    std::string path = RunDir(kRun) + "/" + rel;
    EXPECT_TRUE(base::make_dirs(base::dirname(path), 0700));
    EXPECT_TRUE(base::write_file(path, text, 0600));
    return path;
  }
};

TEST_F(Copies, WhereACopyLands) {
  // The last pattern has no line end on purpose: the check on the whole file below shows that
  // "*.log" stays a line of its own.
  ASSERT_TRUE(base::write_file(repo + "/.git/info/exclude", "# git's own\n*.log", 0644));
  std::string outside = tmp / "plain";
  ASSERT_TRUE(base::make_dirs(outside, 0755));
  struct Case {
    std::string folder, run, rel, want;
  } cases[] = {
      {repo + "/sub", kRun, "task.md", repo + "/.git/qv/" + kRun + "/task.md"},
      {linked, kRun, "sent/a.md", linked + "/.qv/" + kRun + "/sent/a.md"},
      {linked, kRun, "ask/b.md", linked + "/.qv/" + kRun + "/ask/b.md"},
      {outside, kRun, "task.md", ""},
      {"", kRun, "task.md", ""},
      {repo, "r-1", "task.md", ""},
      {repo, kRun, "", ""},
      {repo, kRun, "../task.md", ""},
      {repo, kRun, "sent/..x.md", ""},
      {repo, kRun, "/etc/task.md", ""},
  };
  // An empty want stands for a refusal: a folder outside any repository, no folder, a bad run or
  // an unsound rel. The first case starts in a subfolder and still lands at the top's git folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " " + c.rel);
    EXPECT_EQ(ProjectCopy(c.folder, c.run, c.rel, "text of " + c.rel), c.want);
    if (!c.want.empty()) {
      EXPECT_EQ(base::read_file(c.want).value_or(""), "text of " + c.rel);
      struct stat st {};
      ASSERT_EQ(::stat(c.want.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
  // The linked worktree's exclude entry (the common exclude file), once, after
  // a line end the file lacked.
  EXPECT_EQ(exclude(),
            "# git's own\n*.log\n# qv: copies of workers' tasks, inside their worktree "
            "(qv worker start)\n/.qv/\n");
  // The three copies made are noted in the order of the calls; the seven refused cases leave no
  // note.
  auto notes = readCopies(RunDir(kRun));
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[1].path, linked + "/.qv/" + kRun + "/sent/a.md");
  EXPECT_EQ(notes[1].rel, "sent/a.md");
  // The path is the first key of a written note.
  EXPECT_EQ(base::read_file(RunDir(kRun) + "/copies.jsonl").value_or("").substr(0, 9),
            "{\"path\":\"");
  // A refused run id must not leave a folder behind either.
  EXPECT_FALSE(base::exists(tmp / "qv/orch/r-1"));
}

// No files are needed here, as copyBase judges the text of a note alone. Each refused case breaks
// one of its rules, and a refusal returns an empty base along with false.
TEST_F(Copies, OnlySoundNotesNameABase) {
  struct Case {
    std::string path, rel, base;
  } cases[] = {
      {"/r/.qv/" + std::string(kRun) + "/task.md", "task.md", "/r/.qv"},
      {"/r/.git/qv/" + std::string(kRun) + "/sent/a.md", "sent/a.md", "/r/.git/qv"},
      {"/r/qv/" + std::string(kRun) + "/task.md", "task.md", ""},      // "qv" outside .git
      {"/r/src/" + std::string(kRun) + "/task.md", "task.md", ""},     // any other folder
      {"/r/.qv/r-00000000/task.md", "task.md", ""},                    // another run
      {"/r/.qv/" + std::string(kRun) + "/task.md", "other.md", ""},    // another file
      {"/r/.qv/../" + std::string(kRun) + "/task.md", "task.md", ""},  // not clean
      {"r/.qv/" + std::string(kRun) + "/task.md", "task.md", ""},      // relative
      {"/r/.qv/" + std::string(kRun) + "/../x", "../x", ""},
      {"/" + std::string(kRun) + "/task.md", "task.md", ""},
  };
  for (const auto& c : cases) {
    auto [base, ok] = copyBase(c.path, c.rel, kRun);
    EXPECT_EQ(ok, !c.base.empty()) << c.path;
    EXPECT_EQ(base, c.base) << c.path;
  }
}

// Two of the nine lines count. A missing key, a number, a null, an array, broken JSON and an empty
// line are passed over without ending the read, while an extra key and another key order do no
// harm.
TEST_F(Copies, NotesOfAnotherShapeAreSkipped) {
  runFile("copies.jsonl", R"({"path":"/r/.qv/a.md","rel":"a.md"})"
                          "\n"
                          R"({"path":"/r/.qv/b.md"})"
                          "\n"
                          R"({"path":3,"rel":"c.md"})"
                          "\n"
                          R"({"path":"/r/.qv/d.md","rel":null})"
                          "\n"
                          R"(["/r/.qv/e.md","e.md"])"
                          "\n"
                          "not json\n"
                          "\n"
                          R"({"path":"/r/.qv/a.md","rel":"again.md"})"
                          "\n"
                          R"({"rel":"f.md","path":"/r/.qv/f.md","more":1})"
                          "\n");
  auto notes = readCopies(RunDir(kRun));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].path, "/r/.qv/a.md");
  EXPECT_EQ(notes[0].rel, "a.md") << "the first note of a path counts";
  EXPECT_EQ(notes[1].path, "/r/.qv/f.md");
  EXPECT_EQ(notes[1].rel, "f.md");
}

TEST_F(Copies, ArchivingRemovesWhatNobodyChangedAndRestoresIt) {
  runFile("task.md", "the task\n");
  runFile("sent/a.md", "a doc\n");
  runFile("sent/b.md", "b doc\n");
  std::string task = ProjectCopy(linked, kRun, "task.md", "the task\n");
  std::string a = ProjectCopy(linked, kRun, "sent/a.md", "a doc\n");
  std::string b = ProjectCopy(repo, kRun, "sent/b.md", "b doc\n");
  ASSERT_FALSE(task.empty() || a.empty() || b.empty());
  // The copy now differs from the run's own "sent/a.md", so removal has to leave it.
  ASSERT_TRUE(base::write_file(a, "edited by the agent\n", 0600));
  // Notes someone added: a path outside any copy folder holding the same
  // bytes, a link in place of a copy, and a second note of one path.
  std::string stray = tmp / ("elsewhere/" + std::string(kRun) + "/task.md");
  ASSERT_TRUE(base::make_dirs(base::dirname(stray), 0700));
  ASSERT_TRUE(base::write_file(stray, "the task\n", 0600));
  noteCopy(kRun, "task.md", stray);
  // The second note of this path is dropped by readCopies, so the file is handled once.
  noteCopy(kRun, "sent/b.md", b);
  std::string link = linked + "/.qv/" + kRun + "/sent/b.md";
  ASSERT_EQ(::symlink(b.c_str(), link.c_str()), 0);
  noteCopy(kRun, "sent/b.md", link);

  // The notes are taken in file order, so b is deleted before the link that points to it is looked
  // at.
  removeCopies(kRun, RunDir(kRun));
  EXPECT_FALSE(base::exists(task));
  EXPECT_EQ(base::read_file(a).value_or(""), "edited by the agent\n");
  EXPECT_FALSE(base::exists(b));
  EXPECT_FALSE(base::exists(repo + "/.git/qv"));  // emptied folders go, the base too
  EXPECT_TRUE(base::is_dir(repo + "/.git"));
  // Equal bytes are not enough: the stray's folder is neither ".qv" nor "qv" inside ".git", so
  // copyBase refuses its note.
  EXPECT_TRUE(base::exists(stray));
  struct stat st {};
  // lstat is needed to see the link, because its target was removed above and stat would fail.
  EXPECT_EQ(::lstat(link.c_str(), &st), 0);

  // Back: the missing copies are written again, the edited one is left; a
  // repository that is gone gets nothing.
  ASSERT_TRUE(base::remove_all(linked + "/.qv"));
  restoreCopies(kRun);
  EXPECT_EQ(base::read_file(task).value_or(""), "the task\n");
  // The whole ".qv" folder was removed with the edited copy in it, so this text comes from the
  // run's own file.
  EXPECT_EQ(base::read_file(a).value_or(""), "a doc\n");
  EXPECT_EQ(base::read_file(b).value_or(""), "b doc\n");
  ASSERT_TRUE(base::remove_all(repo + "/.git/qv"));
  ASSERT_TRUE(base::remove_all(linked));
  ASSERT_TRUE(base::remove_all(repo));
  // Both copies' parents, the ".git" folder and the linked worktree, are gone now, so nothing may
  // be created in their place.
  restoreCopies(kRun);
  EXPECT_FALSE(base::exists(repo));
  EXPECT_FALSE(base::exists(linked));
}

}  // namespace
}  // namespace qv::orch
