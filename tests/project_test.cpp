// Project files end to end: a run whose panes live in one private tmux
// server is saved, shown and archived by our real qv, then opened into a
// fresh home and another tmux server whose new panes note what is typed
// into them (the agents themselves are not run).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "qv/mux/test_server.h"
#include "qv/orch/archive.h"
#include "qv/orch/store.h"

namespace qv::project {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using json = nlohmann::json;
using mux::testing::TmuxServer;
using ::testing::HasSubstr;

// The run's id is also the name of its folder under orch/ in the qv home, and the checks below
// build their paths from it.
constexpr const char* kRun = "r-00c0ffee";
// The conversation's id names its transcript, a .jsonl file under ~/.claude/projects, and is what
// `claude --resume` is given when the coordinator comes back.
constexpr const char* kConv = "aaaaaaaa-1111-2222-3333-444444444444";

// A home for qv and a user home around it.
struct Machine {
  // Both homes lie side by side in one temporary folder. SetUp makes just home(), so on the
  // machine that opens a project the qv home starts out missing, and the check that a stopped open
  // left no run folder means something.
  TempDir dir;
  std::string qvHome() const { return dir / "qv"; }
  std::string home() const { return dir / "home"; }
};

class Projects : public ::testing::Test {
 protected:
  // The two machines are told apart by their homes and tmux servers alone. They share one disk, so
  // a folder removed from `work` is gone for both, and a file saved by one can be read by the
  // other at the same path.
  Machine here, there;
  TmuxServer tmuxHere, tmuxThere;
  TempDir work;  // folders the agents worked in, and the files

  struct Ran {
    // Stays -1 when the program could not be run at all, so that case matches none of the exit
    // codes the tests expect.
    int status = -1;
    std::string out, err;
    // With exceptions turned off, output that is no JSON gives a discarded value in place of a
    // throw.
    json answer() const { return json::parse(out, nullptr, false); }
  };

  // Runs the built qv as if typed in a pane of server `t` on machine `m`. TMUX has tmux's own
  // form, socket path, then two numbers, so tmux commands reach the private server. The variables
  // taken away would otherwise leak in from the shell that runs the tests, such as its pane or
  // another agent configuration folder. The working folder is `work`, so `-o plain` writes
  // work/plain.quorvel.
  Ran qv(const Machine& m, const TmuxServer& t, std::vector<std::string> args) {
    args.insert(args.begin(), base::testing::program("qv-dev"));
    auto r = base::run({.argv = args,
                        .timeout = std::chrono::seconds(60),
                        .env_set = {"QUORVEL_HOME=" + m.qvHome(), "HOME=" + m.home(),
                                    "TMUX=" + t.socket() + ",1,0", "QUORVEL_TMUX_BIN=tmux"},
                        .env_unset = {"TMUX_PANE", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "QV_RUN"},
                        .cwd = work.path()});
    Ran out;
    if (r) out = {r->exit_code, r->out, r->err};
    return out;
  }

  // A window in `dir` keyed for a member; its pane id.
  std::string pane(const std::string& window, const std::string& dir, const std::string& key) {
    // The first call finds no session and makes "work"; later calls add windows to it. The "="
    // asks for exactly that name, as tmux otherwise also accepts the start of a longer one.
    std::vector<std::string> at = tmuxHere.run({"has-session", "-t", "=work"}).ok()
                                      ? std::vector<std::string>{"new-window", "-t", "work:"}
                                      : std::vector<std::string>{"new-session", "-d", "-s", "work"};
    // -P with -F prints the new pane's id, which is what the caller gets back. The sleep replaces
    // the shell and keeps the pane alive for the length of the test.
    at.insert(at.end(), {"-n", window, "-c", dir, "-P", "-F", "#{pane_id}", "exec sleep 3600"});
    std::string id = tmuxHere.out(at);
    // The key is kept as an option on the pane itself. The same string goes into the run's record
    // in SetUp, and panes() reads it back.
    tmuxHere.run({"set-option", "-p", "-t", id, "@qv-key", key});
    return id;
  }

  // Builds the run that all the tests start from: a live coordinator, and three workers of which
  // just alpha can be opened elsewhere. The panes come first because the record needs the
  // coordinator's pane id.
  void SetUp() override {
    for (auto* m : {&here, &there}) ASSERT_TRUE(base::make_dirs(m->home(), 0700));
    for (auto d : {"coord", "alpha"}) ASSERT_TRUE(base::make_dirs(work / d, 0700));
    std::string coord = pane("coord", work / "coord", "k-c00000000001");
    pane("alpha", work / "alpha", "k-a00000000001");

    // Save() runs in the test's own process, not in a child started by qv(), so the home has to be
    // set in this environment too.
    ScopedEnv qvHome{"QUORVEL_HOME", here.qvHome()};
    orch::Run r{
        .ID = kRun, .Objective = "Ship the parser", .Coordinator = coord, .Session = "work"};
    r.CoordinatorKey = "k-c00000000001";
    r.CoordinatorConv = kConv;
    r.CoordinatorLive = true;
    orch::Worker a{.ID = "%1", .Name = "alpha", .Agent = "claude"};
    a.Key = "k-a00000000001";
    a.Live = true;
    // No transcript is written for this id, while the coordinator's is written below. That gives
    // "1 of 2 conversations" in the saved file and a new conversation for alpha when it is opened.
    a.Conv = "bbbbbbbb-0000";  // not on this machine
    a.About = "the parser";
    // A worktree that git does not know, so that opening has one to drop: the opened record is
    // expected to have none.
    a.Worktree = orch::Worktree{.Repo = "/etc", .Path = "/etc/x", .Branch = "main"};
    // An agent that is a bare shell: it is saved with the others, but opening skips it because qv
    // does not start that kind.
    orch::Worker rogue{.ID = "%7", .Name = "rogue", .Agent = "sh"};
    rogue.Live = true;
    rogue.Place = "work:rogue";
    // A worker on a third machine, m2, which opening skips with that as the reason.
    orch::Worker far{.ID = "m2/%2", .Name = "far", .Agent = "codex", .Machine = "m2"};
    far.Live = true;
    // This order fixes the indexes used below: in `members` the coordinator is 0, alpha 1, rogue 2
    // and far 3, while in the run's Workers alpha is 0.
    r.Workers = {a, rogue, far};
    // A task alpha took, and one that waits for it, not started.
    const std::string tasks = here.qvHome() + "/orch/" + kRun + "/tasks";
    // lexer names alpha by its old pane id, %1, which has to change when the pane is made anew.
    // review has no worker and depends on lexer, so it stays "waiting".
    r.Tasks = {orch::Task{.Name = "lexer", .File = tasks + "/lexer.md", .Worker = "%1"},
               orch::Task{.Name = "review", .Deps = {"lexer"}, .File = tasks + "/review.md"}};
    ASSERT_TRUE(base::make_dirs(tasks, 0700));
    for (const auto& t : r.Tasks)
      ASSERT_TRUE(base::write_file(t.File, "# " + t.Name + "\n\nall of it\n", 0600));
    ASSERT_TRUE(r.Save());
    // The folder is named after the conversation's working folder with other characters than
    // letters and digits turned into dashes: "/w" becomes "-w". Opening has to file it under a new
    // name, made from the folder of the coordinator's pane.
    std::string t = here.home() + "/.claude/projects/-w";
    ASSERT_TRUE(base::make_dirs(t, 0700));
    ASSERT_TRUE(base::write_file(t + "/" + kConv + ".jsonl", "{\"cwd\":\"/w\"}\n", 0600));
  }

  // Every pane of a server: key -> window name, folder, session, pane id.
  std::map<std::string, std::vector<std::string>> panes(const TmuxServer& t) {
    std::map<std::string, std::vector<std::string>> out;
    std::string list =
        t.out({"list-panes", "-a", "-F",
               "#{@qv-key}|#{window_name}|#{pane_current_path}|#{session_name}|#{pane_id}"});
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> f;
      std::istringstream ls(line);
      for (std::string x; std::getline(ls, x, '|');) f.push_back(x);
      // A pane without a key is left out, which keeps the recorder's own "base" session out of the
      // counts. The values are 0 window, 1 folder, 2 session and 3 pane id.
      if (f.size() == 5 && !f[0].empty()) out[f[0]] = {f[1], f[2], f[3], f[4]};
    }
    return out;
  }

  // The server over there types into a recorder in place of a shell.
  void recordTyping() {
    // A session has to exist before the option can be set, as that starts the server. Its own pane
    // keeps the ordinary shell; panes made later without a command get the recorder.
    tmuxThere.run({"new-session", "-d", "-s", "base"});
    // The single quotes close before "$TMUX_PANE", so the shell in each new pane fills in its own
    // id and pane %5 writes typed-%5.
    tmuxThere.run({"set-option", "-g", "default-command",
                   "exec cat >> '" + work.path() + "/typed-'\"$TMUX_PANE\""});
  }
  // What was typed into a pane, once it ends with a newline; the terminal hands `cat` a line when
  // Enter comes. If the wait runs out, whatever has arrived is returned, so the caller's
  // comparison fails and shows it.
  std::string typed(const std::string& pane) {
    std::string got;
    base::testing::eventually([&] {
      got = base::read_file(work / ("typed-" + pane)).value_or("");
      return got.ends_with("\n");
    });
    return got;
  }
};

// The steps build on each other: full.quorvel is saved while the run is still live, then the run
// is archived, and the other machine opens that earlier file.
TEST_F(Projects, SavedShownArchivedAndOpenedOnAnotherMachine) {
  // Saved without and with the conversations.
  Ran plain = qv(here, tmuxHere, {"project", "save", kRun, "-o", "plain", "--json"});
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  json p = plain.answer();
  EXPECT_EQ(p["file"], work / "plain.quorvel");
  EXPECT_EQ(p["members"][0]["dir"], work / "coord");  // from its live pane
  EXPECT_EQ(p["members"][1]["window"], "alpha");
  // The transcript is there but was not asked for, so it is found and not included. alpha's is not
  // found at all.
  EXPECT_EQ(p["refs"][0]["found"], true);
  EXPECT_EQ(p["refs"][0]["included"], false);
  EXPECT_EQ(p["refs"][1]["found"], false);
  Ran full =
      qv(here, tmuxHere, {"project", "save", kRun, "-o", "full.quorvel", "--with-conversations"});
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_THAT(full.err, HasSubstr("warning:"));
  EXPECT_THAT(full.out, HasSubstr("full.quorvel: \"Ship the parser\", 4 agents, "));
  EXPECT_THAT(full.out, HasSubstr("with 1 of 2 conversations"));

  Ran shown = qv(there, tmuxThere, {"project", "show", work / "full.quorvel", "--json"});
  ASSERT_EQ(shown.status, 0) << shown.out;
  json s = shown.answer();
  std::vector<std::string> opens;
  for (const auto& m : s["members"]) opens.push_back(m["open"]);
  EXPECT_EQ(opens, (std::vector<std::string>{"resumed", "new", "skipped", "skipped"}));
  EXPECT_THAT(s["members"][2]["why"].get<std::string>(),
              HasSubstr("its agent sh is not one qv starts"));
  EXPECT_EQ(s["members"][3]["why"], "it runs on m2");
  EXPECT_TRUE(s["missing"].is_null());

  // Archived: the run is retired, and archiving it again is refused.
  Ran arch = qv(here, tmuxHere, {"project", "archive", kRun, "-o", "arch", "--json"});
  ASSERT_EQ(arch.status, 0) << arch.out;
  EXPECT_EQ(arch.answer()["archived"], true);
  // Archiving takes run.json out of the run's live folder, which is why the second archive is
  // refused while a save still works.
  EXPECT_FALSE(base::exists(here.qvHome() + "/orch/" + kRun + "/run.json"));
  Ran again = qv(here, tmuxHere, {"project", "archive", kRun, "--json"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.answer()["error"], std::string(kRun) + " is archived already: qv project save " +
                                         kRun + " writes its file");
  EXPECT_EQ(again.answer()["run"], kRun);

  // A plain save of the archived run writes its file from the archive.
  Ran fromArchive = qv(here, tmuxHere, {"project", "save", kRun, "-o", "again"});
  EXPECT_EQ(fromArchive.status, 0) << fromArchive.err;
  EXPECT_THAT(fromArchive.out, HasSubstr(std::string("  ") + kRun +
                                         " is retired (qv project open again.quorvel, or qv orch "
                                         "unarchive " +
                                         kRun + ", brings it back)"));

  // Over there, a folder that is missing stops opening before anything is done.
  recordTyping();
  ASSERT_TRUE(base::remove_all(work / "alpha"));
  Ran stopped = qv(there, tmuxThere, {"project", "open", work / "full.quorvel", "--json"});
  // Missing folders have an exit code of their own, 3, where refusals such as the second archive
  // end with 1. The answer names each folder with the members that worked in it.
  EXPECT_EQ(stopped.status, 3) << stopped.out << stopped.err;
  EXPECT_EQ(stopped.answer()["missing"],
            json::parse(R"([{"dir":")" + work / "alpha" + R"(","members":["alpha"]}])"));
  EXPECT_TRUE(panes(tmuxThere).empty());
  EXPECT_FALSE(base::exists(there.qvHome() + "/orch/" + kRun));

  ASSERT_TRUE(base::make_dirs(work / "alpha2", 0700));
  Ran opened = qv(there, tmuxThere,
                  {"project", "open", work / "full.quorvel", "--map",
                   work / "alpha" + "=" + work / "alpha2", "--json"});
  ASSERT_EQ(opened.status, 0) << opened.out << opened.err;
  json o = opened.answer();
  // "file" says that the record was taken from the project file, as this home had none. The second
  // opening below finds it and says "here".
  EXPECT_EQ(o["record"], "file");
  std::string slug = work / "coord";
  // The same renaming as for "-w" in SetUp: /tmp/x.1/coord gives -tmp-x-1-coord. The cast matters
  // because isalnum is undefined for negative values, which a plain char can hold.
  for (char& c : slug)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  EXPECT_EQ(o["installed"],
            json::array({there.home() + "/.claude/projects/" + slug + "/" + kConv + ".jsonl"}));
  json c = o["members"][0], a = o["members"][1];
  EXPECT_EQ(c["conversation"], "resumed");
  EXPECT_EQ(a["conversation"], "new");
  EXPECT_EQ(a["why"], "its conversation bbbbbbbb is not on this machine");
  EXPECT_EQ(o["members"][2]["conversation"], "skipped");
  EXPECT_EQ(o["members"][3]["conversation"], "skipped");

  // The windows carry the keys of the run here, in the folders asked for.
  ScopedEnv qvHome{"QUORVEL_HOME", there.qvHome()};
  auto run = orch::Load(kRun);
  ASSERT_TRUE(run) << run.error().text();
  auto live = panes(tmuxThere);
  // Checked before the lookup, since operator[] on a map would add an empty entry for a missing
  // key, and live.size() is compared at the end.
  ASSERT_TRUE(live.contains(run->CoordinatorKey));
  EXPECT_EQ(live[run->CoordinatorKey],
            (std::vector<std::string>{"coord", work / "coord", "work", c["pane"]}));
  // Goes from alpha's key to its pane, then from the pane's id back to a worker, which shows that
  // the record now holds the new pane id and not the old one.
  const orch::Worker* w = run->worker(live[run->Workers[0].Key][3]);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Name, "alpha");
  EXPECT_EQ(live[w->Key][1], work / "alpha2");
  EXPECT_FALSE(w->Worktree.has_value());  // git here lists no such worktree: not placed
  EXPECT_TRUE(w->Live);
  // The file was saved before the run was archived, so the opened run is not retired.
  EXPECT_EQ(run->Retired, 0);
  // Every task's text came with the file, started or not; the started one
  // follows its worker to its pane here.
  ASSERT_EQ(run->Tasks.size(), 2u);
  for (const auto& t : run->Tasks) {
    EXPECT_EQ(t.File, there.qvHome() + "/orch/" + kRun + "/tasks/" + t.Name + ".md");
    EXPECT_EQ(base::read_file(t.File).value_or(""), "# " + t.Name + "\n\nall of it\n");
  }
  EXPECT_EQ(run->Tasks[0].Worker, w->ID);
  EXPECT_EQ(run->Tasks[0].WorkerKey, w->Key);
  EXPECT_EQ(run->TaskState(run->Tasks[1]), "waiting");

  // The coordinator goes on with its conversation; the worker is pointed at its context.
  EXPECT_EQ(typed(c["pane"]), std::string("claude --resume ") + kConv + "\n");
  std::string context = a["context"];
  EXPECT_EQ(context, there.qvHome() + "/orch/" + kRun + "/restore/alpha.md");
  EXPECT_THAT(typed(a["pane"]),
              HasSubstr("claude 'qv opened this project again on this machine, but "
                        "your earlier conversation is not here, so this is a new one. Read " +
                        context + ": it is what qv kept"));
  EXPECT_THAT(base::read_file(context).value_or(""), HasSubstr("You were here for: the parser."));

  // Opened again: every live member is open already and left alone.
  Ran twice = qv(there, tmuxThere,
                 {"project", "open", work / "full.quorvel",
                  "--map=" + work / "alpha" + "=" + work / "alpha2", "--json"});
  ASSERT_EQ(twice.status, 0) << twice.out;
  EXPECT_EQ(twice.answer()["record"], "here");
  EXPECT_EQ(twice.answer()["members"][0]["conversation"], "open");
  EXPECT_EQ(twice.answer()["members"][1]["conversation"], "open");
  // The same number of keyed panes as after the first opening: nothing was opened a second time.
  EXPECT_EQ(panes(tmuxThere).size(), live.size());
}

// Names in a project file may hold tmux's format syntax. If tmux expanded them, the window would
// carry the host's name in place of the text "#{host}win".
TEST_F(Projects, OutsideNamesReachTmuxAsPlainText) {
  {
    ScopedEnv qvHome{"QUORVEL_HOME", here.qvHome()};
    auto r = orch::Load(kRun);
    ASSERT_TRUE(r);
    // The record is changed in its own block, so that the environment is put back before qv runs.
    r->Session = "#{session_name}";
    // A place is session:window. Here the session part is a format and the window part another;
    // the worker below has a session with a semicolon in it.
    r->CoordinatorPlace = "#{pane_id}:#{host}win";
    r->CoordinatorConv.clear();
    // Keeps alpha alone, so exactly two keyed panes are expected after opening.
    r->Workers.resize(1);
    r->Workers[0].Place = "x;y:alpha";
    ASSERT_TRUE(r->Save());
  }
  tmuxHere.run({"kill-server"});  // no live panes: the places stand
  Ran saved = qv(here, tmuxHere, {"project", "save", kRun, "-o", "odd", "--json"});
  ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
  EXPECT_EQ(saved.answer()["members"][0]["window"], "#{host}win");
  recordTyping();
  Ran opened = qv(there, tmuxThere, {"project", "open", work / "odd.quorvel", "--json"});
  ASSERT_EQ(opened.status, 0) << opened.out << opened.err;
  auto live = panes(tmuxThere);
  ASSERT_EQ(live.size(), 2u);
  std::set<std::vector<std::string>> where;
  // Window name and session are compared; folders and pane ids are left out.
  for (auto& [key, f] : live) where.insert({f[0], f[2]});
  // Sessions that are no plain names fall back to "qv"; window names stay text.
  EXPECT_EQ(where, (std::set<std::vector<std::string>>{{"#{host}win", "qv"}, {"alpha", "qv"}}));
}

TEST_F(Projects, AMissingFolderIsAskedForOnATerminal) {
  // Saved while the folder still exists, so the file names a folder that is gone by the time it is
  // opened.
  ASSERT_EQ(qv(here, tmuxHere, {"project", "save", kRun, "-o", "p"}).status, 0);
  ASSERT_TRUE(base::remove_all(work / "alpha"));
  ASSERT_TRUE(base::make_dirs(work / "moved", 0700));
  // qv in a pane of the other server: its input and its errors are the terminal.
  std::string script = "export QUORVEL_HOME='" + there.qvHome() + "' HOME='" + there.home() +
                       "'\ncd '" + work.path() + "'\n'" + base::testing::program("qv-dev") +
                       "' project open p.quorvel >out.txt; echo $? >rc.tmp; mv rc.tmp rc\n";
  // The script sends qv's output to out.txt and leaves its input and errors on the pane, where the
  // question appears. The exit code is written to rc.tmp and then renamed, so once rc exists it is
  // complete.
  ASSERT_TRUE(base::write_file(work / "open.sh", script, 0600));
  // The wide window keeps the long question on one line for the search below, and the sleep keeps
  // the pane open after qv ends.
  tmuxThere.run({"new-session", "-d", "-s", "ask", "-x", "200", "-y", "50",
                 "sh " + work / "open.sh; sleep 60"});
  std::string screen;
  ASSERT_TRUE(base::testing::eventually([&] {
    screen = tmuxThere.out({"capture-pane", "-p", "-t", "ask"});
    return screen.find("Where is it now? (Enter stops)") != std::string::npos;
  })) << screen;
  EXPECT_THAT(screen,
              HasSubstr("alpha worked in " + work / "alpha" + ", which is not on this machine."));
  // -l sends the path as literal text and not as key names; Enter has to be a call of its own,
  // because there it must be read as a key.
  tmuxThere.run({"send-keys", "-t", "ask", "-l", work / "moved"});
  tmuxThere.run({"send-keys", "-t", "ask", "Enter"});
  ASSERT_TRUE(base::testing::eventually([&] { return base::exists(work / "rc"); }));
  EXPECT_EQ(base::read_file(work / "rc").value_or(""), "0\n");
  std::string out = base::read_file(work / "out.txt").value_or("");
  EXPECT_THAT(out, HasSubstr(std::string("  opened \"Ship the parser\" (") + kRun +
                             "): its record came with the file\n"));
  // Into a file: the text alone, without the terminal's colours.
  EXPECT_THAT(out, HasSubstr("  alpha          NEW CONVERSATION in work:alpha: its "
                             "conversation bbbbbbbb is not on this machine"));
  // The coordinator is the second one: this file was saved without conversations, and the other
  // home has no transcript of it.
  EXPECT_THAT(out, HasSubstr("  2 of them started new conversations: their own are not"));
  EXPECT_EQ(out.find('\033'), std::string::npos) << out;
  bool inMoved = false;
  for (auto& [key, f] : panes(tmuxThere)) inMoved = inMoved || f[1] == work / "moved";
  EXPECT_TRUE(inMoved);
}

TEST_F(Projects, VerbsAnswerUsageAndRefuseBadWords) {
  std::string help = "qv project -- a run of agents as one .quorvel file\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // parts of what is printed
  } cases[] = {
      {{"project"}, 0, help, ""},
      {{"project", "--help"}, 0, help, ""},
      {{"project", "frob"}, 1, help, ""},
      {{"project", "save"},
       1,
       "",
       "which run? qv project save r-… (qv orch history --all lists them), or run it in a pane of "
       "one"},
      {{"project", "save", "r-00000000", "--json"},
       1,
       "no run r-00000000 on this machine (qv orch history --all lists them)",
       ""},
      {{"project", "save", kRun, "--all"}, 1, "", "--all is not a flag of this command"},
      {{"project", "save", kRun, "-o", "run"}, 0, work / "run.quorvel", ""},
      {{"project", "save", kRun, "-o", "RUN.QUORVEL"}, 0, work / "RUN.QUORVEL.quorvel", ""},
      {{"project", "save", kRun}, 0, work / "Ship the parser.quorvel", ""},
      {{"project", "save", kRun, "--json"},
       1,
       "Ship the parser.quorvel is there already: -o \\u003cfile\\u003e (or --force) to write over "
       "it",
       ""},
      {{"project", "save", kRun, "--force"}, 0, work / "Ship the parser.quorvel", ""},
      {{"project", "show", "--json"},
       1,
       "which file? qv project open \\u003cfile\\u003e.quorvel",
       ""},
      {{"project", "show", "run.quorvel", "--map", "src"},
       1,
       "",
       "--map <folder as saved>=<folder here>, not \"src\""},
      // Its pane is open here: opening would leave it as it is, and so says show.
      {{"project", "show", "run.quorvel"}, 0, "  alpha          worker      open already in %", ""},
      {{"project", "show", "run.quorvel", "--map", work / "alpha" + "=~", "--json"},
       0,
       "\"dirNow\": \"" + here.home() + "\"",
       ""},
      {{"project", "show", "text.quorvel"}, 1, "", "text.quorvel is not a project file: "},
  };
  // Has the right ending but is no archive, for the last case, which must fail on the content.
  ASSERT_TRUE(base::write_file(work / "text.quorvel", "not a zip", 0600));
  for (const auto& c : cases) {
    Ran r = qv(here, tmuxHere, c.args);
    // Names the case in a failure, with both outputs, as the loop's checks all stand on the same
    // lines.
    std::string what = ::testing::PrintToString(c.args) + "\n" + r.out + r.err;
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_THAT(r.out, HasSubstr(c.out)) << what;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << what;
  }
}

}  // namespace
}  // namespace qv::project
