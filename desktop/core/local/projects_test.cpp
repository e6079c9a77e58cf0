// Project files through qv: the answers read from what qv printed, the
// file names and folders the flows suggest, the agents' lines after an
// open, and qv run for real (our qv's help, a stand-in that shows what it
// was given and one that outlives its limit).
#include "desktop/core/local/projects.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "desktop/core/net/testing.h"
#include "desktop/core/views/project_summary.h"

namespace desktop::core {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using testing::QueueThread;
using testing::run_task;

// A reply as one line: "answer <what>", "missing <dir>:<members>;...",
// "failed <text>".
template <class T>
std::string shape(const ProjectReply<T>& r, std::function<std::string(const T&)> what) {
  // Only an answer goes through what; the two other outcomes have a fixed form, so each test says
  // just which fields of its record count.
  if (auto* a = std::get_if<T>(&r)) return "answer " + what(*a);
  if (auto* m = std::get_if<MissingFolders>(&r)) {
    std::string out = "missing";
    for (auto& d : m->dirs) {
      out += " " + d.dir + ":";
      // The comma follows each member, the last one too, which is why the expected text ends in
      // "w1,w2,".
      for (auto& n : d.members) out += n + ",";
    }
    return out;
  }
  // The other two alternatives are ruled out by now, so this get finds the one it asks for.
  return "failed " + std::get<ProjectFailed>(r).text;
}

TEST(ProjectReplies, WhatQvPrintedBecomesAnAnswerFoldersOrALine) {
  struct Case {
    std::string name, out, err;
    int code;
    std::string want;
  };
  // The exit codes are set against the output on purpose: 3 goes with a good answer, 0 with
  // answers that do not read. Only the two cases with blank streams show the code in their text.
  std::vector<Case> cases = {
      {"JSON decides over the exit code", R"({"ok":true,"run":"r-1","label":"L"})", "", 3,
       "answer r-1/L"},
      {"missing wins over error",
       R"({"ok":false,"error":"folders missing","missing":[{"dir":"/a","members":["w1","w2"]}]})",
       "", 3, "missing /a:w1,w2,"},
      {"empty missing gives the error", R"({"ok":false,"error":"it broke","missing":[]})", "", 1,
       "failed it broke"},
      {"no error at all", R"({"ok":false})", "", 1, "failed qv did not say why"},
      {"empty error", R"({"ok":false,"error":""})", "", 1, "failed qv did not say why"},
      {"missing that does not read", R"({"ok":false,"error":"e","missing":[{"dir":5}]})", "", 1,
       "failed e"},
      {"ok not a boolean reads the record", R"({"ok":"no","run":"r"})", "", 0, "answer r/"},
      {"output then another line", "{\"run\":\"r\"}\nmore\n", "\n  oops: it failed  \r\nnext\n", 1,
       "failed oops: it failed"},
      {"stdout's line when stderr is blank", "{\"run\":\"r\"}\nmore\n", " \n\t\n", 1,
       "failed {\"run\":\"r\"}"},
      {"blank streams, exit 1", "\n\n", "  \n", 1, "failed qv stopped with 1 and said nothing"},
      {"blank streams, a signal", "", "", -1, "failed qv stopped with -1 and said nothing"},
      {"not the record", R"({"run":5})", "", 0,
       "failed qv's answer did not read: invalid type: integer `5`, expected a string"},
      {"a value that is no object", "[\"f\",\"r\",\"L\"]", "", 0, "answer r/L"},
      {"a string is no record", "\"x\"", "", 0,
       "failed qv's answer did not read: invalid type: string \"x\", expected struct Saved"},
  };
  for (auto& c : cases) {
    // The template argument names the record to read, as nothing in the call's arguments could
    // tell it.
    auto r = read_project_reply<records::ProjectSaved>(c.out, c.err, c.code);
    EXPECT_EQ(shape<records::ProjectSaved>(
                  r, [](const records::ProjectSaved& s) { return s.run + "/" + s.label; }),
              c.want)
        << c.name;
  }
  // A null for missing has to read as an empty list, and a reply without ok is taken for the
  // record.
  auto shown = read_project_reply<records::ProjectShown>(
      R"({"manifest":{"label":"Ship"},"members":[],"missing":null})", "", 0);
  EXPECT_EQ(shape<records::ProjectShown>(shown,
                                         [](const records::ProjectShown& s) {
                                           return s.manifest.label + " " +
                                                  std::to_string(s.missing.size());
                                         }),
            "answer Ship 0");
  // Blank lines in front are skipped and the ends trimmed, while the blank inside the line stays.
  EXPECT_EQ(first_text_line("\r\n  \n a b \r\n"), std::optional<std::string>("a b"));
  EXPECT_EQ(first_text_line(" \n\t"), std::nullopt);
  // 0xff is never valid in UTF-8, so it comes back as the replacement character and the line does
  // not count as blank.
  EXPECT_EQ(first_text_line("\xff\n"), std::optional<std::string>("\uFFFD"));
}

TEST(ProjectReplies, CommandLines) {
  using V = std::vector<std::string>;
  EXPECT_EQ(project_save_args("r-1", "/f.quorvel", false, false),
            (V{"project", "save", "r-1", "-o", "/f.quorvel", "--json"}));
  // Archiving changes the verb alone. The conversations flag goes between the file and --json.
  EXPECT_EQ(project_save_args("r-1", "/f.quorvel", true, true),
            (V{"project", "archive", "r-1", "-o", "/f.quorvel", "--with-conversations", "--json"}));
  EXPECT_EQ(project_save_limit(false).count(), 180);
  EXPECT_EQ(project_save_limit(true).count(), 1800);
  EXPECT_EQ(project_show_args("/f"), (V{"project", "show", "/f", "--json"}));
  EXPECT_EQ(project_open_args("/f", {}), (V{"project", "open", "/f", "--json"}));
  // Each pair is two arguments, in the order given. The blank in "/x y" is not quoted and the "="
  // in "/b=c" is not escaped.
  EXPECT_EQ(project_open_args("/f", {{"/a", "/x y"}, {"/b=c", "/d"}}),
            (V{"project", "open", "/f", "--map", "/a=/x y", "--map", "/b=c=/d", "--json"}));
}

TEST(ProjectNames, Slugify) {
  struct Case {
    std::string name, fallback, want;
  };
  // 100 ASCII letters, cycling through the alphabet so that a cut at the wrong place shows in the
  // comparison.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>('a' + i % 26);
  std::string cyrillic;
  // 85 letters of two bytes each, 170 bytes in all. A limit counted in bytes would leave 40 of
  // them instead of the 80 expected.
  for (int i = 0; i < 85; ++i) cyrillic += "\u0416";
  // A separator inside the name turns into "-" while the blank after it stays, hence "Fix-
  // parser-lexer". ":" becomes "-", which the trim removes, so the fallback "r/1" takes over and
  // gives "r-1". Where the fallback too is trimmed to nothing, as with "..", the name is
  // "project".
  std::vector<Case> cases = {
      {"Fix: parser/lexer", "r-1", "Fix- parser-lexer.quorvel"},
      {"a::b", "r", "a-b.quorvel"},
      {"...", "r-00c0ffee", "r-00c0ffee.quorvel"},
      {"", "", "project.quorvel"},
      {"  -. ", "", "project.quorvel"},
      {hundred, "r", hundred.substr(0, 80) + ".quorvel"},
      {std::string(79, 'x') + " y", "r", std::string(79, 'x') + ".quorvel"},
      {cyrillic, "r",
       [&] {
         std::string s;
         for (int i = 0; i < 80; ++i) s += "\u0416";
         return s + ".quorvel";
       }()},
      {"Über Ärger 日本語", "r", "Über Ärger 日本語.quorvel"},
      {"tab\there\x01", "r", "tab-here.quorvel"},
      {"a<b>c?d*e|f\\g\"h", "r", "a-b-c-d-e-f-g-h.quorvel"},
      // The run id stands in for the label only once cleaned: it never
      // leads out of the projects folder.
      {"", "../../etc/passwd", "etc-passwd.quorvel"},
      {":", "r/1", "r-1.quorvel"},
      {"", "..", "project.quorvel"},
  };
  for (auto& c : cases) EXPECT_EQ(slugify(c.name, c.fallback), c.want) << c.name;
}

TEST(ProjectNames, FreeFilePathsAndExtensions) {
  TempDir dir;
  std::string d = dir.path();
  ASSERT_TRUE(base::write_file(dir / "plan.quorvel", "x", 0600));
  EXPECT_EQ(free_file_path(d, "new.quorvel"), d + "/new.quorvel");
  // Numbering starts at 2, and once "plan 2" exists as well the next free number is 3.
  EXPECT_EQ(free_file_path(d, "plan.quorvel"), d + "/plan 2.quorvel");
  ASSERT_TRUE(base::write_file(dir / "plan 2.quorvel", "x", 0600));
  EXPECT_EQ(free_file_path(d, "plan.quorvel"), d + "/plan 3.quorvel");
  ASSERT_TRUE(base::write_file(dir / "notes", "x", 0600));
  // Without a dot there is no extension, so the number goes at the very end.
  EXPECT_EQ(free_file_path(d, "notes"), d + "/notes 2");
  ASSERT_TRUE(base::write_file(dir / ".quorvel", "x", 0600));
  // The leading dot belongs to the stem, so the number follows the whole name instead of going in
  // front of ".quorvel".
  EXPECT_EQ(free_file_path(d, ".quorvel"), d + "/.quorvel 2");
  // The link's target does not exist, so a check that followed links would call the name free.
  ASSERT_EQ(::symlink("/nowhere/at/all", (dir / "gone.quorvel").c_str()), 0);
  EXPECT_EQ(free_file_path(d, "gone.quorvel"), d + "/gone 2.quorvel") << "a dangling link is taken";
  // A folder that ends in a slash gets no second one.
  EXPECT_EQ(free_file_path(d + "/", "new.quorvel"), d + "/new.quorvel");

  struct Ext {
    std::string path;
    bool project;
    std::string name;
  };
  // Each path goes through both functions, which differ on "/a/x.quorvel/": the name is found
  // behind the slash, yet it is no project file. The extension must match in case, and an invalid
  // byte in front of it does no harm to the match but is replaced in the name.
  for (auto& e : std::vector<Ext>{{"/a/Plan.QUORVEL", false, "Plan.QUORVEL"},
                                  {"/a/.quorvel", false, ".quorvel"},
                                  {"/a/a.b.quorvel", true, "a.b.quorvel"},
                                  {"/a/notes.txt", false, "notes.txt"},
                                  {"/a/x.quorvel/", false, "x.quorvel"},
                                  {"/a/..", false, ".."},
                                  {"plain.quorvel", true, "plain.quorvel"},
                                  {"/a/b\xff.quorvel", true, "b\uFFFD.quorvel"}}) {
    EXPECT_EQ(is_project_file(e.path), e.project) << e.path;
    EXPECT_EQ(path_file_name(e.path), e.name) << e.path;
  }
}

TEST(ProjectNames, TheProjectsFolder) {
  TempDir home;
  ScopedEnv h("HOME", home.path());
  // Set along with HOME, since a value from the surrounding environment would otherwise choose
  // which user-dirs.dirs is read.
  ScopedEnv cfg("XDG_CONFIG_HOME", home / ".config");
  // Each step below adds one folder or file and leaves the earlier ones in place, so every
  // expectation also shows which choice goes before which.
  EXPECT_EQ(projects_folder(""), home.path()) << "no Documents: the home folder";
  ASSERT_TRUE(base::make_dirs(home / "Documents", 0700));
  EXPECT_EQ(projects_folder(""), home / "Documents");
  ASSERT_TRUE(base::make_dirs(home / "Papers", 0700));
  ASSERT_TRUE(base::make_dirs(home / ".config", 0700));
  ASSERT_TRUE(base::write_file(home / ".config/user-dirs.dirs",
                               "# x\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", 0600));
  // Documents still exists here; the entry in user-dirs.dirs comes before it. The "# x" line above
  // the entry has to be skipped.
  EXPECT_EQ(projects_folder(""), home / "Papers");
  ASSERT_TRUE(base::make_dirs(home / "work", 0700));
  EXPECT_EQ(projects_folder(home / "work"), home / "work");
  ASSERT_TRUE(base::write_file(home / "file", "x", 0600));
  EXPECT_EQ(projects_folder(home / "file"), home / "Papers") << "a file is no folder";
  EXPECT_EQ(projects_folder(home / "deleted"), home / "Papers");
  // Only the folder has to exist: no x.quorvel is ever written there.
  EXPECT_EQ(project_folder_of(home / "work/x.quorvel"), std::optional<std::string>(home / "work"));
  EXPECT_EQ(project_folder_of(home / "nope/x.quorvel"), std::nullopt);
  // A bare file name has no folder part, and the current directory is not put in its place.
  EXPECT_EQ(project_folder_of("x.quorvel"), std::nullopt);
}

TEST(ProjectLines, OpenedMembers) {
  // With this HOME the context path "/home/u/.qv/ctx/w.md" is expected shortened to
  // "~/.qv/ctx/w.md".
  ScopedEnv h("HOME", "/home/u");
  // Gives the four outcomes a lookup can have: a name of its own for m2, the word itself for same,
  // an empty name for blank, and none for the rest. Only the first should change the text.
  MachineNameLookup names = [](std::string_view word) -> std::optional<std::string> {
    if (word == "m2") return "Studio Mac";
    if (word == "same") return "same";
    if (word == "blank") return "";
    return std::nullopt;
  };
  // Session, window, pane and context are the same for every case, so "work:2", "%4" and the
  // context path in the expected texts come from here.
  auto m = [](std::string conversation, std::string why, std::string conv = "") {
    records::OpenedMember o;
    o.conversation = std::move(conversation);
    o.why = std::move(why);
    o.conv = std::move(conv);
    o.session = "work";
    o.window = "2";
    o.pane = "%4";
    o.context = "/home/u/.qv/ctx/w.md";
    return o;
  };
  struct Case {
    records::OpenedMember member;
    OpenedLine want;
  };
  std::vector<Case> cases = {
      {m("resumed", "", "aaaaaaaa-1111-2222-3333-444444444444"),
       {"went on with its conversation (aaaaaaaa) in work:2", "RESUMED", OpenedKind::Resumed}},
      {m("resumed", "", "abcdef"),
       {"went on with its conversation (abcdef) in work:2", "RESUMED", OpenedKind::Resumed}},
      {m("resumed", "", "abcdefg\u00e9x"),
       {"went on with its conversation (abcdefg\u00e9x) in work:2", "RESUMED",
        OpenedKind::Resumed}},
      {m("new", "its conversation is not on this machine"),
       {"in work:2: its conversation is not on this machine, so it was given what qv kept of its "
        "part (~/.qv/ctx/w.md)",
        "NEW CONVERSATION", OpenedKind::NewConversation}},
      {m("open", ""),
       {"open already in %4: left as it is", "OPEN ALREADY", OpenedKind::OpenAlready}},
      {m("skipped", "it runs on m2, so open it there"),
       {"not opened: it runs on Studio Mac (m2), so open it there", "NOT OPENED",
        OpenedKind::NotOpened}},
      {m("skipped", "it runs on m3 only"),
       {"not opened: it runs on m3 only", "NOT OPENED", OpenedKind::NotOpened}},
      {m("skipped", "it runs on same"),
       {"not opened: it runs on same", "NOT OPENED", OpenedKind::NotOpened}},
      {m("skipped", "it runs on blank"),
       {"not opened: it runs on blank", "NOT OPENED", OpenedKind::NotOpened}},
      {m("skipped", "it runs on "),
       {"not opened: it runs on ", "NOT OPENED", OpenedKind::NotOpened}},
      {m("skipped", "its pane was closed"),
       {"not opened: its pane was closed", "NOT OPENED", OpenedKind::NotOpened}},
      {m("Resumed", "odd"), {"Resumed: odd", "?", OpenedKind::Other}},
  };
  for (auto& c : cases) {
    OpenedLine got = opened_member_line(c.member, names);
    EXPECT_EQ(got.text, c.want.text) << c.member.conversation << " " << c.member.why;
    EXPECT_EQ(got.label, c.want.label) << c.member.conversation;
    EXPECT_EQ(got.kind, c.want.kind) << c.member.conversation;
  }
}

// A stand-in qv that writes what it was run with and how, then does as
// its first argument says.
std::string stand_in(const TempDir& dir) {
  std::string path = dir / "qv";
  // The arguments go one to a line, so an argument with blanks stays visible as one. Both files
  // are overwritten on each run and hold the last one only. ${TMUX-unset} prints "unset" only for
  // a variable that does not exist; an empty one would print as empty. The case looks for its
  // words anywhere in the joined arguments, so "fail" also works as the run of a save.
  base::write_file(path,
                   "#!/bin/sh\n"
                   "printf '%s\\n' \"$@\" > '" +
                       (dir / "args") +
                       "'\n"
                       "echo \"tmux=${TMUX-unset} pane=${TMUX_PANE-unset} path=$PATH\" > '" +
                       (dir / "env") +
                       "'\n"
                       "case \"$*\" in\n"
                       "  *slow*) echo $$ > '" +
                       (dir / "pid") + "'; sleep 600 & echo $! > '" + (dir / "child") +
                       "'; wait ;;\n"
                       "  *fail*) echo 'no such run' >&2; exit 2 ;;\n"
                       "  *) echo '{\"run\":\"r-1\"}' ;;\n"
                       "esac\n",
                   0755)
      .value();
  return path;
}

bool alive(const std::string& pid_file) {
  auto text = base::read_file(pid_file);
  if (!text) return false;
  int pid = std::atoi(text->c_str());
  // atoi gives 0 for text without a number, and kill with 0 would ask about the test's own process
  // group instead of one process.
  if (pid <= 1) return false;
  // Signal 0 delivers nothing and only asks whether the process can be signalled.
  if (::kill(pid, 0) != 0) return false;
  // A zombie counts as gone.
  auto stat = base::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  // The command name stands in parentheses and may itself hold blanks or ")", so the last ")" is
  // the one to count from. In "123 (sh) S" it is at index 7 and the state letter two further, at
  // 9.
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(ProjectRuns, QvRunsFromItsArgumentsWithoutTheMultiplexersVariables) {
  TempDir dir;
  QueueThread ui;
  // Set in the test's own environment, so "unset" in the child's env file shows that they were
  // removed on the way.
  ScopedEnv tmux("TMUX", "/tmp/sock,1,0");
  ScopedEnv pane("TMUX_PANE", "%9");
  // The third field is the PATH the child is to see, and the env file has to show exactly this
  // value.
  QvProgram qv{stand_in(dir), "9.9", std::string("/opt/only:/usr/bin:/bin")};
  auto out = run_task(ui, [qv] {
    // The shell characters in these arguments have to arrive untouched: "a b; rm -rf x" as one
    // line of args and "$(id)" unexpanded.
    return run_qv_command(qv, {"show", "a b; rm -rf x", "$(id)"}, std::chrono::seconds(20));
  });
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->out, "{\"run\":\"r-1\"}\n");
  EXPECT_EQ(base::read_file(dir / "args").value_or(""), "show\na b; rm -rf x\n$(id)\n");
  EXPECT_EQ(base::read_file(dir / "env").value_or(""),
            "tmux=unset pane=unset path=/opt/only:/usr/bin:/bin\n");

  // The run is called "fail", so the script prints nothing on stdout and exits with 2. An empty
  // stdout is no JSON, and the reply is the first line of stderr.
  auto failed = run_task(ui, [qv] { return project_save_task(qv, "fail", "/f", false, false); });
  EXPECT_EQ(std::get<ProjectFailed>(failed).text, "no such run");
  // There is no file at this path, so the run itself gives an error instead of an exit code. Only
  // the start of its text is compared.
  QvProgram missing{dir / "none", "1", std::nullopt};
  auto gone =
      run_task(ui, [missing] { return run_qv_command(missing, {}, std::chrono::seconds(5)); });
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().text().starts_with("could not run qv: ")) << gone.error().text();
}

TEST(ProjectRuns, AtItsLimitQvAndItsChildrenAreEnded) {
  TempDir dir;
  QueueThread ui;
  QvProgram qv{stand_in(dir), "9.9", std::nullopt};
  // The script sleeps for 600 seconds, so only the limit can end it, and the limit in seconds
  // appears in the error text.
  auto out = run_task(ui, [qv] { return run_qv_command(qv, {"slow"}, std::chrono::seconds(1)); });
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "qv did not finish in 1 s");
  // Polled, because the error can be there before the processes have gone.
  EXPECT_TRUE(base::testing::eventually([&] { return !alive(dir / "pid"); }));
  // This is the sleep the script started. Killing the shell alone would leave it running.
  EXPECT_TRUE(base::testing::eventually([&] { return !alive(dir / "child"); }))
      << "its group ended with it";
}

TEST(ProjectRuns, OurQvHasProjectFilesAndAStandInDoesNot) {
  QueueThread ui;
  TempDir dir;
  ScopedEnv home("HOME", dir.path());
  // stand_in writes its script to this same path further down, so the real program runs first and
  // must not have made a folder here by then.
  ScopedEnv qvhome("QUORVEL_HOME", dir / "qv");
  // The version is not checked against the program; it would only turn up in the text of a
  // refusal.
  QvProgram ours{base::testing::program("qv-dev"), "0.4.0", std::nullopt};
  auto yes = run_task(ui, [ours] { return check_project_support_of(ours); });
  ASSERT_TRUE(yes) << yes.error().text();
  EXPECT_EQ(yes->path, ours.path);
  // Asked for "project --help", the script answers with its usual JSON and exit code 0. The
  // refusal therefore rests on the missing "qv project save" in the output, not on a failed run.
  QvProgram old{stand_in(dir), "0.1.0", std::nullopt};
  auto no = run_task(ui, [old] { return check_project_support_of(old); });
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().text(), "qv 0.1.0 has no project files: update qv");
  // With no program given, the answer comes before anything is run.
  auto none = run_task(ui, [] { return check_project_support_of(std::nullopt); });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "qv was not found on this machine");
}

}  // namespace
}  // namespace desktop::core
