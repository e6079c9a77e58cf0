// Project files without a multiplexer: names, the archive written and read
// back, files refused, folder maps and the context of a reopened agent.
#include "qv/project/project.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/orch/events.h"
#include "qv/project/zip.h"

namespace qv::project {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using ::testing::HasSubstr;

// zipOf's hand-made manifests and records carry this same ID, so a case meant to fail later gets
// past the check that both name one run.
constexpr const char* kRun = "r-0000beef";
constexpr const char* kConv = "11111111-2222-3333-4444-555555555555";

// No multiplexer: no live panes.
Tmux noTmux() {
  return [](const base::Context&, const std::vector<std::string>&) -> base::Result<std::string> {
    return base::fail("no tmux");
  };
}

// Members are built in the order declared, so tmp has to stay first: the lines after it take their
// paths from it. They are destroyed in reverse, so the directory goes last.
class ProjectFile : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv home{"QUORVEL_HOME", tmp / "qv"};
  ScopedEnv user{"HOME", tmp.path()};
  // putRun writes the transcript under .claude in HOME. A CLAUDE_CONFIG_DIR taken over from the
  // developer's shell could point the search elsewhere.
  ScopedEnv claude{"CLAUDE_CONFIG_DIR", std::nullopt};
  ScopedEnv codex{"CODEX_HOME", std::nullopt};

  // The workers differ on purpose. Alpha has a key, a summary and a task file but no conversation;
  // beta has a conversation but sits on machine m2; gamma has neither key nor place and names its
  // parent by alpha's pane ID, "%3". The coordinator's conversation is thus the one that can be
  // found here, which is why the tests expect a single ref.
  orch::Run run() {
    orch::Run r{.ID = kRun, .Objective = "\n  Fix the parser: a/b  \nmore", .Session = "work"};
    r.CoordinatorKey = "k-c00000000000";
    r.CoordinatorConv = kConv;
    r.CoordinatorLive = true;
    r.CoordinatorPlace = "work:coord";
    orch::Worker a{
        .ID = "%3", .Name = "alpha", .Agent = "claude", .Task = orch::RunDir(kRun) + "/alpha.md"};
    a.Key = "k-a00000000000";
    a.Live = true;
    a.Summary = "parser fixed\nsecond line";
    // In milliseconds; the summary test expects it as 2023-11-14T22:13:20Z.
    a.Ended = 1700000000000;
    a.About = "the parser";
    a.Place = "work:alpha";
    orch::Worker b{.ID = "m2/%9", .Name = "beta", .Agent = "codex", .Machine = "m2"};
    b.Place = "far:beta";
    b.Conv = "b0b";
    orch::Worker c{.ID = "%4", .Name = "gamma", .Agent = "claude", .Parent = "%3"};
    c.Brief = "keeps the tests";
    r.Workers = {a, b, c};
    return r;
  }

  // The run on disk with a task file, sent messages, events and the
  // coordinator's transcript (ending in a partial line).
  void putRun(const orch::Run& r, bool events = true) {
    // ASSERT_ macros need a function returning void, as this one is; save() below returns a value
    // and so uses EXPECT_TRUE.
    ASSERT_TRUE(r.Save());
    std::string dir = orch::RunDir(kRun);
    ASSERT_TRUE(base::write_file(dir + "/alpha.md", "do the parser", 0600));
    ASSERT_TRUE(base::make_dirs(dir + "/sent", 0700));
    // Written in the opposite order to the one the test expects from under("sent"), so a sorted
    // list cannot come from the order of creation.
    ASSERT_TRUE(base::write_file(dir + "/sent/2-b.md", "second", 0600));
    ASSERT_TRUE(base::write_file(dir + "/sent/1-a.md", "first", 0600));
    // Tests that count events or want an empty history pass false, since this one more send would
    // change their numbers.
    if (events) {
      ASSERT_TRUE(orch::AppendEvent({.Run = kRun,
                                     .Kind = "send",
                                     .FromName = "coordinator",
                                     .ToName = "alpha",
                                     .File = "1-a.md",
                                     .Title = "the plan"}));
    }
    ASSERT_TRUE(base::make_dirs(tmp / ".claude/projects/-w", 0700));
    ASSERT_TRUE(base::write_file(tmp / (std::string(".claude/projects/-w/") + kConv + ".jsonl"),
                                 "{\"cwd\":\"/w/app\"}\n{\"b\":1}\n{\"partial", 0600));
  }

  // The time is fixed, so the manifest's "saved" can be compared exactly: 1741064767000 ms is
  // 2025-03-04T05:06:07Z. A failed save yields an empty Saved, which the size checks in the tests
  // then stop on.
  Saved save(bool conversations, const std::string& name = "p.quorvel") {
    auto s =
        Save({}, run(), false, tmp / name, conversations, noTmux(), "host1", "9.9", 1741064767000);
    EXPECT_TRUE(s) << (s ? "" : s.error().text());
    return s ? *s : Saved{};
  }
};

TEST(ProjectNames, LabelsAndFileNames) {
  // The label is the first line with text, trimmed and cut: 81 characters become 79 and an
  // ellipsis, 80 in total. The file name replaces what does not belong in one, and a run of such
  // characters gives one hyphen, so \x01, \x02 and the colon together become "-". When nothing
  // usable is left, as with "..//..", the run's ID takes its place, while the label keeps the text
  // as it was.
  struct Case {
    std::string objective, label, file;
  } cases[] = {
      {"", "r-0000beef", "r-0000beef.quorvel"},
      {"\n \n  Fix the parser: a/b \nnext", "Fix the parser: a/b", "Fix the parser- a-b.quorvel"},
      {std::string(81, 'x'), std::string(79, 'x') + "…", std::string(79, 'x') + "….quorvel"},
      {"..//..", "..//..", "r-0000beef.quorvel"},
      {"a\x01\x02:b", "a\x01\x02:b", "a-b.quorvel"},
  };
  for (const auto& c : cases) {
    orch::Run r{.ID = kRun, .Objective = c.objective};
    EXPECT_EQ(Label(r), c.label) << c.objective;
    EXPECT_EQ(FileName(r), c.file) << c.objective;
  }
}

TEST_F(ProjectFile, SavedWithConversationsReadsBackWhole) {
  putRun(run());
  Saved s = save(true);
  EXPECT_EQ(s.label, "Fix the parser: a/b");
  // The coordinator comes first, then the three workers in the order of the record; the indexes
  // below rely on that.
  ASSERT_EQ(s.members.size(), 4u);
  const Member& c = s.members[0];
  EXPECT_EQ(c.agent, "claude");  // found by its conversation
  EXPECT_EQ(c.dir, "/w/app");    // the folder its transcript names
  EXPECT_EQ(c.window, "coord");
  EXPECT_EQ(s.members[1].summary, "summaries/alpha.md");
  // Alpha's record names no parent, so it belongs to the coordinator and gets the coordinator's
  // key.
  EXPECT_EQ(s.members[1].parentKey, "k-c00000000000");
  EXPECT_EQ(s.members[2].window, "beta");  // a remote member keeps its place
  EXPECT_EQ(s.members[2].session, "far");
  EXPECT_EQ(s.members[3].parent, "alpha");  // by pane id
  // Gamma has no place recorded and no live pane to ask, so its window falls back to its name.
  EXPECT_EQ(s.members[3].window, "gamma");
  ASSERT_EQ(s.refs.size(), 1u);  // the remote member has none
  EXPECT_TRUE(s.refs[0].included);
  // The two whole lines take 17 and 8 bytes. The 9 bytes of the unfinished third are left out,
  // since an agent may still be writing that line.
  EXPECT_EQ(s.refs[0].bytes, 25);  // through the last line break
  EXPECT_EQ(s.refs[0].path, std::string("conversations/claude/-w/") + kConv + ".jsonl");

  auto p = Read(s.file);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ((*p)->manifest.saved, "2025-03-04T05:06:07Z");
  EXPECT_EQ((*p)->manifest.host, "host1");
  EXPECT_EQ((*p)->manifest.warning, kWarning);
  EXPECT_EQ((*p)->run.Workers.size(), 3u);
  EXPECT_EQ((*p)->under("sent"), (std::vector<std::string>{"1-a.md", "2-b.md"}));
  EXPECT_EQ((*p)->bytes("tasks/alpha.md").value_or(""), "do the parser");
  // The summary's parts depend on what the worker has: alpha gives its subject and its last
  // summary with the time, gamma below just its brief. An absent entry would show up here as a
  // mismatch with "".
  EXPECT_EQ((*p)->bytes("summaries/alpha.md").value_or(""),
            "# alpha\n\nthe parser\n\n## Last summary (2023-11-14T22:13:20Z)\n\nparser fixed\n"
            "second line\n\n");
  EXPECT_EQ((*p)->bytes("summaries/gamma.md").value_or(""),
            "# gamma\n\n## Brief\n\nkeeps the tests\n");
  EXPECT_EQ((*p)->bytes(s.refs[0].path).value_or("").size(), 25u);
  // The odd wording is the entry's name, "nothing", put into "no {} in it".
  EXPECT_EQ((*p)->bytes("nothing").error().text(), "no nothing in it");
  EXPECT_EQ((*p)->refs.size(), 1u);
  // The warning is the archive's comment, at its very end.
  std::string file = base::read_file(s.file).value_or("");
  // A zip's comment is the last field of its end record, so the file's bytes end with it.
  EXPECT_TRUE(file.ends_with(std::string(kWarning)));
  EXPECT_EQ(::access(s.file.c_str(), F_OK), 0);
}

TEST_F(ProjectFile, SavedWithoutConversationsOnlyRefersToThem) {
  putRun(run(), false);
  Saved s = save(false);
  // The transcript is still looked up and listed, so the reader learns that it existed; the empty
  // path says that no entry holds it.
  ASSERT_EQ(s.refs.size(), 1u);
  EXPECT_TRUE(s.refs[0].found);
  EXPECT_FALSE(s.refs[0].included);
  EXPECT_TRUE(s.refs[0].path.empty());
  auto p = Read(s.file);
  ASSERT_TRUE(p) << p.error().text();
  // The fallback "x" tells an absent entry from an empty one: with no events the history must be
  // there and hold nothing.
  EXPECT_EQ((*p)->bytes("history.jsonl").value_or("x"), "");
  EXPECT_FALSE((*p)->entries.contains(std::string("conversations/claude/-w/") + kConv + ".jsonl"));
  std::string file = base::read_file(s.file).value_or("");
  // With no comment the file ends in the comment's length, two zero bytes. The explicit length 2
  // is needed because a plain literal would end at the first zero.
  EXPECT_EQ(file.substr(file.size() - 2), std::string("\0\0", 2));  // no comment
  // A run with nothing to save refers to none.
  orch::Run bare{.ID = "r-0000cafe"};
  // No workers and no coordinator conversation: refs.json is still written, as an empty list, and
  // the file still opens.
  ASSERT_TRUE(bare.Save());
  auto b = Save({}, bare, false, tmp / "bare.quorvel", false, noTmux(), "", "", 0);
  ASSERT_TRUE(b);
  EXPECT_EQ(base::read_file(tmp / "bare.quorvel").has_value(), true);
  EXPECT_EQ((*Read(b->file))->bytes("refs.json").value_or(""), "[]\n");
}

// A zip of the given entries, through the same writer.
std::string zipOf(const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& entries) {
  // Entries go in as given, unchecked, which lets the tests build archives that Save would not
  // produce. finish has to come before close, as the writer works on this descriptor.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto z = ZipWriter::open(fd);
  for (const auto& [n, b] : entries) EXPECT_TRUE(z->add(n, b, 0));
  EXPECT_TRUE(z->finish(""));
  ::close(fd);
  return path;
}

TEST_F(ProjectFile, FilesThatAreNotProjectsAreRefused) {
  // Read checks the manifest, then run.json, then tree.json, and stops at the first failure. A
  // case therefore has valid entries up to the one it is about; "newer" needs no run.json because
  // the version is refused first. In "inflated" the manifest is followed by 9 MiB of blanks, which
  // JSON allows, so size is the one thing wrong with it.
  std::string man = R"({"format":"quorvel-project","version":1,"run":"r-0000beef"})";
  std::string rec = R"({"id":"r-0000beef"})";
  auto tree = [](const std::string& member) { return R"({"members":[)" + member + "]}"; };
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string reason;
  } cases[] = {
      {"other", {{"manifest.json", R"({"format":"zip"})"}}, "it says it is \"zip\""},
      {"newer",
       {{"manifest.json", R"({"format":"quorvel-project","version":2})"}},
       "it is version 2, and this qv reads 1 (qv upgrade)"},
      {"norecord", {{"manifest.json", man}}, "no run.json in it"},
      {"otherrun",
       {{"manifest.json", man}, {"run.json", R"({"id":"r-0000cafe"})"}},
       "its record is of run \"r-0000cafe\""},
      {"badjson", {{"manifest.json", man}, {"run.json", rec}, {"tree.json", "{"}}, "tree.json: "},
      {"pathname",
       {{"manifest.json", man}, {"run.json", rec}, {"tree.json", tree(R"({"name":"../x"})")}},
       "member \"../x\""},
      {"agent",
       {{"manifest.json", man},
        {"run.json", rec},
        {"tree.json", tree(R"({"name":"a","agent":"rm -rf"})")}},
       "the agent"},
      {"conv",
       {{"manifest.json", man},
        {"run.json", rec},
        {"tree.json", tree(R"({"name":"a","conv":"x;y"})")}},
       "the conversation"},
      // A small file whose record inflates past its bound.
      {"inflated",
       {{"manifest.json", man + std::string(9 << 20, ' ')}},
       "manifest.json is larger than"},
  };
  for (const auto& c : cases) {
    std::string path = zipOf(tmp / (c.name + ".quorvel"), c.entries);
    auto p = Read(path);
    ASSERT_FALSE(p) << c.name;
    // The path and the common wording are checked apart from the reason, which for bad JSON ends
    // in the parser's own text.
    EXPECT_THAT(p.error().text(), HasSubstr(path + " is not a project file: ")) << c.name;
    EXPECT_THAT(p.error().text(), HasSubstr(c.reason)) << c.name;
  }
  ASSERT_TRUE(base::write_file(tmp / "text.quorvel", "not a zip", 0600));
  EXPECT_FALSE(Read(tmp / "text.quorvel"));
  // Names that would leave a folder are not listed under it.
  std::string path = zipOf(tmp / "names.quorvel", {{"manifest.json", man},
                                                   {"run.json", rec},
                                                   {"tree.json", tree("")},
                                                   {"sent/../x", "1"},
                                                   {"sent/a\\b", "2"},
                                                   {"sent/ok.md", "3"},
                                                   {"sent/sub/y", "4"},
                                                   {"sent/", "5"}});
  auto p = Read(path);
  ASSERT_TRUE(p) << p.error().text();
  // Such names do not make Read refuse the file; they are just missing from the list. "sent/"
  // leaves an empty name, and "sent/sub/y" lies one folder deeper.
  EXPECT_EQ((*p)->under("sent"), std::vector<std::string>{"ok.md"});
}

TEST(ProjectMaps, FoldersMapByTheLongestKey) {
  // The slash at the end of "/w/app/" matters: that key covers what lies below the folder, so
  // "/w/app/src" goes to "/apps/app/src", while "/w/app" itself falls to "/w" and becomes
  // "/here/app". Keys match whole path parts, so "/w" leaves "/work" alone.
  std::map<std::string, std::string> map = {
      {"/w", "/here"}, {"/w/app/", "/apps/app"}, {"/x", "/y"}};
  struct Case {
    std::string dir, want;
  } cases[] = {
      {"/w", "/here"},         {"/w/lib/a", "/here/lib/a"},
      {"/w/app", "/here/app"}, {"/w/app/src", "/apps/app/src"},
      {"/work", "/work"},      {"/x/", "/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(mapDir(c.dir, map), c.want) << c.dir;
}

TEST(ProjectNames, OutsideSessionAndWindowNamesAreMadeSafe) {
  // A colon or dot would split a tmux target into session, window and pane, and "#{" starts a tmux
  // format, so such a session name is dropped whole instead of repaired.
  EXPECT_EQ(safeSession("work_1-a"), "work_1-a");
  for (std::string bad :
       std::vector<std::string>{"#{pane_id}", "a:b", "a.b", "", std::string(65, 'a')})
    EXPECT_EQ(safeSession(bad), "") << bad;
  // The escape and the tab go, but "[31m" is printable and stays.
  EXPECT_EQ(safeWindow("ed\x1b[31m\tit"), "ed[31mit");
  EXPECT_EQ(safeWindow(std::string(70, 'w')), std::string(64, 'w'));
  EXPECT_EQ(safeWindow("#{host}"), "#{host}");  // doubled where it reaches tmux
}

TEST_F(ProjectFile, ContextTellsAnAgentWhatWasKeptOfItsPart) {
  orch::Run r = run();
  putRun(r, false);
  // Odd numbers go to alpha by name, 23 of 45. The second goes to "other" but carries alpha's key,
  // which makes 24.
  for (int i = 1; i <= 45; ++i) {
    std::string f = "d" + std::to_string(i) + ".md";
    ASSERT_TRUE(base::write_file(orch::RunDir(kRun) + "/sent/" + f, "x", 0600));
    ASSERT_TRUE(orch::AppendEvent({.TS = 1000 + i,
                                   .Run = kRun,
                                   .Kind = "send",
                                   .FromName = "coordinator",
                                   .ToName = i % 2 ? "alpha" : "other",
                                   .File = f,
                                   .ToKey = i == 2 ? "k-a00000000000" : ""}));
  }
  // The same file named twice is listed once.
  ASSERT_TRUE(orch::AppendEvent({.TS = 5000,
                                 .Run = kRun,
                                 .Kind = "send",
                                 .FromName = "x",
                                 .ToName = "alpha",
                                 .File = "d1.md"}));
  Saved s = save(false);
  auto p = Read(s.file);
  ASSERT_TRUE(p);
  (*p)->manifest.host.clear();
  auto events = orch::ReadEvents(kRun);
  const Member& alpha = (*p)->tree.members[1];
  auto docs = docsOf(r, events, alpha);
  EXPECT_EQ(docs.size(), 24u);  // odd ones, and the second by its key
  std::string coord = contextText(r, **p, events, "p.quorvel", (*p)->tree.members[0]);
  EXPECT_THAT(coord, HasSubstr("# You are coordinator, opened again from a project file\n\n"));
  EXPECT_THAT(coord, HasSubstr("(p.quorvel, saved "));
  EXPECT_THAT(coord,
              HasSubstr(") on this machine.\nYour conversation from then (" + std::string(kConv)));
  // Just the first line of alpha's summary is shown. Beta is marked with its machine and gamma
  // with its parent.
  EXPECT_THAT(coord,
              HasSubstr("\n## The team\n\n- alpha (claude): the parser\n  last: parser fixed\n"
                        "- beta (codex), on m2\n- gamma (claude), under alpha\n"));
  // 45 counts the files named by events: 1-a.md and 2-b.md also lie in the folder, but no event
  // names them here.
  EXPECT_THAT(coord, HasSubstr("The newest 40 of 45, oldest first; all of them are in " +
                               orch::RunDir(kRun) + "/sent.\n\n- "));
  // 45 less 40 drops the five oldest, d1 to d5, so d6 is the first one listed. The "d" in the
  // pattern keeps d15.md from matching "d5.md".
  EXPECT_THAT(coord, HasSubstr("d6.md\n"));
  EXPECT_THAT(coord, ::testing::Not(HasSubstr("d5.md\n")));
  const Member& gamma = (*p)->tree.members[3];
  std::string g = contextText(r, **p, events, "p.quorvel", gamma);
  EXPECT_THAT(
      g, HasSubstr("qv had no conversation of yours, so this is a new conversation.\n"
                   "This is what qv kept of your part.\n\nRole: a worker of this run; your "
                   "parent is alpha. Report with qv worker done --summary \"…\" as before.\n"));
  // No event was sent by or to gamma, so the section stays and says so.
  EXPECT_THAT(g,
              HasSubstr("\n## Your brief\n\nkeeps the tests\n\n## Handoff documents\n\nNone were "
                        "handed to or by you.\n\nWhen unsure"));
  auto path = writeContext(r, **p, events, "p.quorvel", gamma);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, ContextDir(kRun) + "/gamma.md");
}

}  // namespace
}  // namespace qv::project
