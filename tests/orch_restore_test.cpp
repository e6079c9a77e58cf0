// A run through a restart of tmux, end to end: a coordinator (a stand-in
// Claude in a repository) starts two workers in worktrees and a task with
// our real `qv`; the tmux server is killed under them and the share sets it
// up again by itself. Then the run is whole: its record and the panes'
// options name the panes that hold its members now, status, list, tasks,
// mail and the graph work, and a worker's done reaches the coordinator. A
// project saved from that run opens every live worker and the
// coordinator's own conversation on another tmux.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "base/utf8_text.h"
#include "qv/mux/test_server.h"
#include "qv/orch/ids.h"
#include "qv/restore/store.h"
#include "tests/agents_api.h"
#include "tests/orch_verbs_fixture.h"

namespace qv::testing {
namespace {

using base::testing::eventually;

class OrchRestore : public OrchVerbs {
 protected:
  OrchRestore() : OrchVerbs({}, true) {}

  // `qv` as the agent in the pane runs it (tmux gives the windows it opens
  // the PATH of the client that asks).
  Ran as(const std::string& pane, const std::vector<std::string>& args) {
    return qvOutside(args, {"TMUX=" + socket() + ",1,0", "TMUX_PANE=" + pane,
                            "HOME=" + share.user_home.path(), "PATH=" + StandInPath::path()});
  }

  // A list of an answer, held (a range over a part of a temporary answer
  // would outlive it).
  static json listOf(const Ran& r, const char* key) {
    json a = r.answer();
    return a.is_object() && a.contains(key) ? a[key] : json::array();
  }

  // Pane key -> pane id, of every pane of the server.
  std::map<std::string, std::string> byKey() {
    std::map<std::string, std::string> out;
    for (const auto& line :
         lines(share.tmux({"list-panes", "-a", "-F", "#{@qv-key}\t#{pane_id}"}))) {
      size_t tab = line.find('\t');
      if (tab != 0 && tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
  }

  // A stand-in Claude in a window "lead" in the folder, once at rest: its
  // pane; and a run it starts: the run's id.
  std::string leadIn(const std::string& dir) {
    std::string lead = share.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", "lead", "-c",
                                   dir, "-t", "=default:", "exec " + (bin / "claude")});
    while (!lead.empty() && lead.back() == '\n') lead.pop_back();
    EXPECT_TRUE(claudeAtRest(lead)) << screen(lead);
    return lead;
  }
  std::string startRun(const std::string& lead, const std::string& objective) {
    auto started = as(lead, {"--json", "orch", "start", "--objective", objective});
    EXPECT_EQ(started.status, 0) << started.all();
    return started.answer().value("run", "");
  }

  bool claudeAtRest(const std::string& pane) {
    return eventually(
        [&] {
          json p = servedPane(agents(), pane, nullptr);
          return p.is_object() && p["agent"] == "claude" &&
                 (p["state"] == "idle" || p["state"] == "done");
        },
        90s);
  }

  // Whether a snapshot comes to hold every key with its conversation and no
  // pane of the keys `gone` (members stopped since); a window closed through
  // the share makes the keeper save at once.
  bool savedWith(const std::map<std::string, std::string>& convByKey,
                 const std::set<std::string>& gone = {}) {
    qv::restore::Store store(share.home / "snapshots");
    return eventually(
        [&] {
          std::string w =
              share.tmux({"new-window", "-d", "-t", "=default:", "-P", "-F", "#{window_id}"});
          while (!w.empty() && w.back() == '\n') w.pop_back();
          call("DELETE", "/api/windows?session=default&window=" + w);
          return eventually(
              [&] {
                auto latest = store.Latest();
                if (!latest) return false;
                std::map<std::string, std::string> got;
                std::set<std::string> keyed;
                for (const auto& s : latest->sessions)
                  for (const auto& win : s.windows)
                    for (const auto& p : win.panes) {
                      if (!p.key.empty()) keyed.insert(p.key);
                      if (!p.key.empty() && p.agent) got[p.key] = p.agent->id;
                    }
                for (const auto& [key, conv] : convByKey)
                  if (got[key] != conv) return false;
                return std::none_of(gone.begin(), gone.end(),
                                    [&](const std::string& k) { return keyed.contains(k); });
              },
              5s);
        },
        120s);
  }

  // Kills the tmux server (its socket as the share names it, unless given)
  // and waits until it is gone; when it was killed.
  int64_t killTmux(std::string sock = "") {
    if (sock.empty()) sock = socket();
    const auto killedAt = qv::orch::Now();
    share.tmux({"kill-server"});
    EXPECT_TRUE(eventually(
        [&] {
          auto r = base::run({.argv = {"tmux", "-S", sock, "list-sessions"}, .timeout = 5s});
          return r && !r->ok();
        },
        10s, 20ms));
    return killedAt;
  }

  // Waits until the share set tmux up again after a kill: every key in a
  // pane tagged with the run. Member name -> pane of now.
  std::map<std::string, std::string> cameBack(int64_t killedAt,
                                              const std::map<std::string, std::string>& keys,
                                              const std::string& run) {
    qv::restore::Store store(share.home / "snapshots");
    EXPECT_TRUE(eventually(
        [&] {
          auto m = store.GetMarker();
          return m && m->at >= killedAt && !m->sessions.empty();
        },
        90s))
        << share.log();
    std::map<std::string, std::string> now;
    EXPECT_TRUE(eventually(
        [&] {
          auto panes = byKey();
          for (const auto& [name, key] : keys) now[name] = panes[key];
          return std::all_of(now.begin(), now.end(), [&](const auto& n) {
            return !n.second.empty() && opt(n.second, "@qv-run") == run;
          });
        },
        60s))
        << share.log()
        << share.tmux({"list-panes", "-a", "-F", "#{pane_id} #{@qv-key} #{@qv-run}"});
    // The panes carry their options back before the run's record is saved
    // with them: the record names them, and the new server, once its
    // rebinding is written. (The restore may give a pane its old id, so the
    // ids alone do not tell.)
    const std::string server(
        base::trim_space(share.tmux({"display-message", "-p", "#{pid}:#{start_time}"})));
    EXPECT_TRUE(eventually(
        [&] {
          json r = record(run);
          if (r.value("server", "") != server) return false;
          if (r.value("coordinator", "") != now["coordinator"]) return false;
          for (const auto& w : r.value("workers", json::array()))
            if (now.count(w.value("name", "")) && w.value("id", "") != now[w.value("name", "")])
              return false;
          return true;
        },
        30s))
        << record(run).dump();
    return now;
  }

  // The run's live members with their keys, once the record holds each
  // one's conversation; a snapshot with all of them is saved.
  std::map<std::string, std::string> keysSaved(const std::string& run, const std::string& lead,
                                               const std::set<std::string>& gone = {}) {
    std::map<std::string, std::string> keys, convByKey;
    EXPECT_TRUE(eventually(
        [&] {
          json r = record(run);
          keys = {{"coordinator", opt(lead, "@qv-key")}};
          convByKey = {{keys["coordinator"], r.value("coordinatorConv", "")}};
          for (const auto& w : r["workers"]) {
            if (!w.value("live", false)) continue;
            keys[w["name"]] = w.value("key", "");
            convByKey[w.value("key", "")] = w.value("conv", "");
          }
          return std::none_of(convByKey.begin(), convByKey.end(),
                              [](const auto& c) { return c.first.empty() || c.second.empty(); });
        },
        120s))
        << record(run).dump();
    EXPECT_TRUE(savedWith(convByKey, gone)) << share.log();
    return keys;
  }

  // The task rows by name.
  std::map<std::string, json> taskRows(const std::string& pane) {
    auto listed = as(pane, {"--json", "task", "list"});
    EXPECT_EQ(listed.status, 0) << listed.all();
    std::map<std::string, json> out;
    for (const auto& t : listOf(listed, "tasks")) out[t["name"]] = t;
    return out;
  }

  std::string git(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", dir, "-c", "user.email=t@example.com", "-c",
                               "user.name=t", "-c", "init.defaultBranch=main"});
    auto r = base::run({.argv = args, .timeout = 30s});
    EXPECT_TRUE(r && r->ok()) << (r ? r->err : r.error().text());
    return r ? r->out : "";
  }
};

TEST_F(OrchRestore, ARunIsWholeAfterTmuxIsKilledAndItsProjectOpensElsewhere) {
  const std::string repo = scratch / "repo";
  ASSERT_TRUE(base::make_dirs(repo, 0700));
  git(repo, {"init", "-q"});
  ASSERT_TRUE(base::write_file(repo + "/README.md", "# repro\n", 0644));
  git(repo, {"add", "README.md"});
  git(repo, {"commit", "-q", "-m", "start"});

  const std::string lead = leadIn(repo);
  const std::string run = startRun(lead, "repro run");
  ASSERT_FALSE(HasFailure());
  const std::string task = taskFile("# Look around\n\nSay what is there.\n");
  std::map<std::string, std::string> ids;  // name -> pane before
  for (const std::string name : {"one", "two"}) {
    auto w = as(lead, {"--json", "worker", "start", "--agent", "claude", "--task", task, "--name",
                       name, "--worktree"});
    ASSERT_EQ(w.status, 0) << w.all() << share.log();
    ids[name] = w.answer().value("id", "");
  }
  auto created = as(lead, {"task", "create", "first-task", "--task", task});
  ASSERT_EQ(created.status, 0) << created.all();
  type(lead, "hello");
  for (const auto& [name, id] : ids) ASSERT_TRUE(claudeAtRest(id)) << name << screen(id);
  ASSERT_TRUE(claudeAtRest(lead));

  // Every member carries a key, and its record keeps it beside the pane
  // id, with the conversation its agent holds.
  std::map<std::string, std::string> keys = {{"coordinator", opt(lead, "@qv-key")}};
  for (const auto& [name, id] : ids) keys[name] = opt(id, "@qv-key");
  std::map<std::string, std::string> convs;
  ASSERT_TRUE(eventually(
      [&] {
        json r = record(run);
        convs = {{"coordinator", r.value("coordinatorConv", "")}};
        for (const auto& w : r["workers"]) {
          EXPECT_EQ(w["id"], ids[w["name"].get<std::string>()]);
          EXPECT_EQ(w["key"], keys[w["name"].get<std::string>()]) << w;
          EXPECT_EQ(w.value("live", false), true) << w;
          convs[w["name"].get<std::string>()] = w.value("conv", "");
        }
        return convs.size() == 3 && std::none_of(convs.begin(), convs.end(),
                                                 [](const auto& c) { return c.second.empty(); });
      },
      120s))
      << record(run).dump();
  EXPECT_EQ(record(run)["coordinatorKey"], keys["coordinator"]);
  std::map<std::string, std::string> convByKey;
  for (const auto& [name, key] : keys) {
    ASSERT_TRUE(key.starts_with("k-")) << name;
    convByKey[key] = convs[name];
  }
  ASSERT_TRUE(savedWith(convByKey)) << share.log();

  // tmux dies; the share sets it up again by itself.
  std::map<std::string, std::string> now = cameBack(killTmux(), keys, run);  // name -> pane after
  ASSERT_FALSE(HasFailure());
  const std::string coord = now["coordinator"];

  // The record and the panes name the members where they are now.
  json rec = record(run);
  EXPECT_EQ(rec["coordinator"], coord) << rec;
  for (const auto& w : rec["workers"]) {
    const std::string name = w["name"];
    EXPECT_EQ(w["id"], now[name]) << w;
    EXPECT_EQ(w.value("live", false), true) << w;
    EXPECT_EQ(opt(now[name], "@qv-role"), "worker");
    EXPECT_EQ(opt(now[name], "@qv-name"), name);
    EXPECT_EQ(opt(now[name], "@qv-parent"), coord);
  }
  EXPECT_EQ(opt(coord, "@qv-role"), "coordinator");

  // Each agent went on with its own conversation.
  for (const auto& [name, pane] : now) ASSERT_TRUE(claudeAtRest(pane)) << name << screen(pane);

  // Status and list: both workers, none lost.
  auto status = as(coord, {"--json", "orch", "status"});
  ASSERT_EQ(status.status, 0) << status.all();
  std::set<std::string> listed;
  for (const auto& w : listOf(status, "workers")) {
    EXPECT_NE(w["status"], "lost") << w;
    EXPECT_EQ(w["id"], now[w["name"].get<std::string>()]) << w;
    listed.insert(w["name"].get<std::string>());
  }
  EXPECT_EQ(listed, (std::set<std::string>{"one", "two"})) << status.all();
  EXPECT_EQ(as(coord, {"worker", "list"}).out, as(coord, {"orch", "status"}).out);

  // Tasks.
  auto tasks = as(coord, {"task", "list"});
  EXPECT_EQ(tasks.status, 0) << tasks.all();
  EXPECT_NE(tasks.out.find("first-task"), std::string::npos) << tasks.all();

  // Mail: a send by name reaches the worker's new pane.
  auto sent = as(coord, {"worker", "send", "one", "carry on"});
  EXPECT_EQ(sent.status, 0) << sent.all();
  EXPECT_NE(sent.out.find("(" + now["one"] + ") (delivered: true)"), std::string::npos)
      << sent.all();
  EXPECT_TRUE(eventually([&] {
    return as(coord, {"worker", "read", "one"}).out.find("echo: carry on") != std::string::npos;
  })) << screen(now["one"]);

  // The graph's edges from the coordinator to its workers.
  EXPECT_TRUE(eventually([&] {
    json g = jsonOf(call("GET", "/api/graph?session=default"));
    int edges = 0;
    for (const auto& e : g["edges"])
      if (e["from"] == coord && e["kind"] == "orch" &&
          (e["to"] == now["one"] || e["to"] == now["two"]))
        ++edges;
    return edges == 2;
  })) << call("GET", "/api/graph?session=default").body;

  // A worker's done reaches the coordinator.
  ASSERT_TRUE(claudeAtRest(now["two"]));
  auto done = as(now["two"], {"worker", "done", "--summary", "looked around"});
  EXPECT_EQ(done.status, 0) << done.all();
  EXPECT_NE(done.out.find("is told between its turns"), std::string::npos) << done.all();
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& l : typedInto(coord))
          if (l.find("two") != std::string::npos && l.find("done") != std::string::npos)
            return true;
        return false;
      },
      90s))
      << share.log();

  // A project saved from the run: every member live, with its conversation.
  const std::string file = scratch / "run.quorvel";
  auto saved = as(coord, {"--json", "project", "save", "-o", file, "--with-conversations"});
  ASSERT_EQ(saved.status, 0) << saved.all();
  std::map<std::string, std::string> savedConv;
  for (const auto& m : listOf(saved, "members")) {
    EXPECT_EQ(m.value("live", false), true) << m;
    savedConv[m["name"].get<std::string>()] = m.value("conv", "");
  }
  EXPECT_EQ(savedConv.size(), 3u) << saved.all();
  for (const auto& [name, conv] : savedConv) EXPECT_FALSE(conv.empty()) << name;
  // Shown here, where every member's pane is open: left as it is, as
  // opening here would.
  auto shown = as(coord, {"--json", "project", "show", file});
  ASSERT_EQ(shown.status, 0) << shown.all();
  for (const auto& m : listOf(shown, "members")) EXPECT_EQ(m["open"], "open") << m;
  auto openedHere = as(coord, {"--json", "project", "open", file});
  ASSERT_EQ(openedHere.status, 0) << openedHere.all();
  for (const auto& m : listOf(openedHere, "members")) EXPECT_EQ(m["conversation"], "open") << m;

  // Opened on another tmux and home while the members still run here: two
  // agents would go on with one conversation, so opening refuses, naming
  // each member and where it runs; shown, each says so.
  qv::mux::testing::TmuxServer elsewhere;
  base::testing::TempDir other;
  auto ranThere = [&](std::vector<std::string> args) {
    args.insert(args.begin(), base::testing::program("qv-dev"));
    auto r = base::run({.argv = args,
                        .timeout = 60s,
                        .env_set = {"QUORVEL_HOME=" + (other / "qv"), "HOME=" + (other / "home"),
                                    "TMUX=" + elsewhere.socket() + ",1,0", "QUORVEL_TMUX_BIN=tmux"},
                        .env_unset = {"TMUX_PANE", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "QV_RUN"}});
    Ran out;
    if (r) out = {r->exit_code, r->out, r->err};
    return out;
  };
  ASSERT_TRUE(base::make_dirs(other / "home", 0700));
  auto refusedShow = ranThere({"--json", "project", "show", file});
  ASSERT_EQ(refusedShow.status, 0) << refusedShow.all();
  for (const auto& m : listOf(refusedShow, "members")) {
    EXPECT_EQ(m["open"], "elsewhere") << m;
    EXPECT_NE(m.value("why", "").find("(" + now[m.value("name", "")] + " of "), std::string::npos)
        << m;
  }
  auto refused = ranThere({"project", "open", file});
  EXPECT_NE(refused.status, 0) << refused.all();
  for (const auto& [name, pane] : now)
    EXPECT_NE(refused.all().find(name + ": it runs in another tmux on this machine (" + pane),
              std::string::npos)
        << refused.all();
  EXPECT_EQ(elsewhere.run({"list-panes", "-a", "-F", "#{@qv-key}"}).out.find_first_not_of("\n"),
            std::string::npos);
  EXPECT_FALSE(base::exists(other / ("qv/orch/" + run)));

  // Once they no longer run here, every worker and the coordinator go on
  // with their own conversations there.
  for (const auto& [name, pane] : now) share.tmux({"kill-pane", "-t", pane});
  auto shownThere = ranThere({"--json", "project", "show", file});
  ASSERT_EQ(shownThere.status, 0) << shownThere.all();
  for (const auto& m : listOf(shownThere, "members")) EXPECT_EQ(m["open"], "resumed") << m;
  auto opened = ranThere({"--json", "project", "open", file});
  ASSERT_EQ(opened.status, 0) << opened.all();
  std::set<std::string> resumed;
  for (const auto& m : listOf(opened, "members")) {
    EXPECT_EQ(m["conversation"], "resumed") << m;
    EXPECT_EQ(m["conv"], savedConv[m["name"].get<std::string>()]) << m;
    if (m["conversation"] == "resumed") resumed.insert(m["name"].get<std::string>());
  }
  EXPECT_EQ(resumed, (std::set<std::string>{"coordinator", "one", "two"})) << opened.all();

  // On this machine the workers' worktrees stay theirs in the record there:
  // git lists each for the repository on the worker's branch.
  auto trees = ranThere({"--json", "worker", "trees"});
  ASSERT_EQ(trees.status, 0) << trees.all();
  std::set<std::string> treeIDs;
  for (const auto& t : listOf(trees, "trees")) treeIDs.insert(t.value("id", ""));
  EXPECT_EQ(treeIDs, (std::set<std::string>{run + "/one", run + "/two"})) << trees.all();
  auto diff = ranThere({"worker", "diff", run + "/one"});
  EXPECT_EQ(diff.status, 0) << diff.all();
  EXPECT_NE(diff.out.find("on qv/" + run + "/one"), std::string::npos) << diff.all();
}

// Tasks that wait for one another, started and finished on both sides of
// two restores of tmux: each keeps the worker that took it whatever ids the
// new servers give; a notice written just before a kill names the pane of
// now; a send by name while tmux is set up again waits for it.
TEST_F(OrchRestore, TasksMailAndSendsFollowTheirWorkersThroughRestores) {
  const std::string lead = leadIn(scratch.path());
  const std::string run = startRun(lead, "a parser");
  ASSERT_FALSE(HasFailure());
  const std::string text = taskFile("# Do your part\n");
  std::map<std::string, std::string> ids;
  for (const std::string name : {"alpha", "beta", "gamma"}) {
    auto w = as(lead,
                {"--json", "worker", "start", "--agent", "claude", "--task", text, "--name", name});
    ASSERT_EQ(w.status, 0) << w.all() << share.log();
    ids[name] = w.answer().value("id", "");
  }
  for (const std::vector<std::string>& create : {std::vector<std::string>{"lexer"},
                                                 {"parser", "--deps", "lexer"},
                                                 {"review", "--deps", "lexer,parser"}}) {
    std::vector<std::string> args = {"task", "create"};
    args.insert(args.end(), create.begin(), create.end());
    args.insert(args.end(), {"--task", text, "--agent", "claude"});
    auto c = as(lead, args);
    ASSERT_EQ(c.status, 0) << c.all();
  }
  ASSERT_EQ(as(lead, {"worker", "stop", "beta", "--yes"}).status, 0);
  auto lexer = as(lead, {"--json", "task", "start", "lexer"});
  ASSERT_EQ(lexer.status, 0) << lexer.all();
  ids["lexer"] = lexer.answer().value("id", "");
  ASSERT_TRUE(claudeAtRest(ids["lexer"]));
  ASSERT_EQ(as(ids["lexer"], {"worker", "done", "--summary", "lexed"}).status, 0);
  auto parser = as(lead, {"--json", "task", "start", "parser"});
  ASSERT_EQ(parser.status, 0) << parser.all();
  ids["parser"] = parser.answer().value("id", "");
  for (const auto& [name, id] : ids) {
    if (name != "beta") {
      ASSERT_TRUE(claudeAtRest(id)) << name << screen(id);
    }
  }
  auto before = taskRows(lead);
  EXPECT_EQ(before["lexer"]["state"], "done");
  EXPECT_EQ(before["parser"]["state"], "running");

  // tmux dies with beta's pane gone: the panes after it are numbered anew.
  auto keys = keysSaved(run, lead);
  ASSERT_EQ(keys.size(), 5u);
  auto now = cameBack(killTmux(), keys, run);
  ASSERT_FALSE(HasFailure());
  auto after = taskRows(now["coordinator"]);
  EXPECT_EQ(after["lexer"]["state"], "done") << after["lexer"];
  EXPECT_EQ(after["lexer"]["worker"], now["lexer"]);
  EXPECT_EQ(after["parser"]["state"], "running") << after["parser"];
  EXPECT_EQ(after["parser"]["worker"], now["parser"]);
  EXPECT_EQ(after["review"]["state"], "waiting");
  EXPECT_EQ(after["review"]["waitingFor"], json::array({"parser"}));

  // The parser's worker reports done in its new pane: review can start.
  ASSERT_TRUE(claudeAtRest(now["parser"]));
  ASSERT_EQ(as(now["parser"], {"worker", "done", "--summary", "parsed"}).status, 0);
  EXPECT_EQ(taskRows(now["coordinator"])["parser"]["state"], "done");
  auto review = as(now["coordinator"], {"--json", "task", "start", "review"});
  ASSERT_EQ(review.status, 0) << review.all();
  ASSERT_TRUE(claudeAtRest(review.answer().value("id", "")));
  ASSERT_EQ(as(now["coordinator"], {"worker", "stop", "lexer", "--yes"}).status, 0);

  // Review is done just before tmux dies; the coordinator is busy, so the
  // notice is typed only after the restore. A send by name meanwhile.
  // The stopped lexer's pane is out of the snapshot, so the panes the
  // restore makes are numbered anew.
  keys = keysSaved(run, now["coordinator"], {keys["lexer"]});
  ASSERT_EQ(keys.size(), 5u);
  const std::string reviewBefore = review.answer().value("id", "");
  type(now["coordinator"], "work");
  ASSERT_TRUE(agentIs(now["coordinator"], "working"));
  ASSERT_EQ(as(reviewBefore, {"worker", "done", "--summary", "reviewed"}).status, 0);
  const int64_t killedAt = killTmux();
  auto sent = as(now["coordinator"], {"worker", "send", "gamma", "hi"});
  auto again = cameBack(killedAt, keys, run);
  ASSERT_FALSE(HasFailure());
  EXPECT_NE(again["review"], reviewBefore) << "the panes were not numbered anew";
  EXPECT_EQ(sent.status, 0) << sent.all();
  EXPECT_NE(sent.out.find("(" + again["gamma"] + ")"), std::string::npos) << sent.all();
  const std::string notice = "worker review (" + again["review"] + ") is done: reviewed -- qv " +
                             "worker read " + again["review"];
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& l : typedInto(again["coordinator"]))
          if (l.find(notice) != std::string::npos) return true;
        return false;
      },
      90s))
      << share.log() << base::read_file(bin / ("typed-" + again["coordinator"])).value_or("");
  auto last = taskRows(again["coordinator"]);
  for (const char* name : {"lexer", "parser", "review"})
    EXPECT_EQ(last[name]["state"], "done") << name << last[name];
  // The stopped lexer's task keeps its worker's result and names no pane:
  // its old id may be another member's now.
  EXPECT_EQ(last["lexer"]["summary"], "lexed") << last["lexer"];
  EXPECT_EQ(last["lexer"].value("worker", ""), "") << last["lexer"];
  auto listed = as(again["coordinator"], {"task", "list"});
  for (const auto& [name, pane] : again)
    EXPECT_EQ(listed.out.find(" " + pane + " lexed"), std::string::npos) << listed.all();
  EXPECT_EQ(last["review"]["worker"], again["review"]);
  auto waited = as(again["coordinator"], {"task", "wait", "--timeout", "5s"});
  EXPECT_EQ(waited.status, 0) << waited.all();
  EXPECT_NE(waited.out.find("all done"), std::string::npos) << waited.all();
}

// A project of a run whose task waits for another, opened while the share
// runs into its tmux (which has panes of its own) on a home that never held
// the run: the task that was never started starts there, in a worker of the
// run here, and finishes.
TEST_F(OrchRestore, AnUnstartedTaskStartsWhereItsProjectOpens) {
  const std::string lead = leadIn(scratch.path());
  const std::string run = startRun(lead, "a lexer and its review");
  ASSERT_FALSE(HasFailure());
  for (const std::vector<std::string>& create :
       {std::vector<std::string>{"lexer", "--task", taskFile("# Write the lexer\n")},
        {"review", "--deps", "lexer", "--task", taskFile("# Review the lexer\n\nclosely\n")}}) {
    std::vector<std::string> args = {"task", "create"};
    args.insert(args.end(), create.begin(), create.end());
    args.insert(args.end(), {"--agent", "claude"});
    auto c = as(lead, args);
    ASSERT_EQ(c.status, 0) << c.all();
  }
  auto lexer = as(lead, {"--json", "task", "start", "lexer"});
  ASSERT_EQ(lexer.status, 0) << lexer.all();
  const std::string lexerPane = lexer.answer().value("id", "");
  ASSERT_TRUE(claudeAtRest(lexerPane)) << screen(lexerPane);
  ASSERT_EQ(as(lexerPane, {"worker", "done", "--summary", "lexed"}).status, 0);
  ASSERT_EQ(taskRows(lead)["lexer"]["state"], "done");
  ASSERT_EQ(taskRows(lead)["review"]["state"], "ready");
  keysSaved(run, lead);  // the conversations are in the record
  const std::string file = scratch / "lexer.quorvel";
  auto saved = as(lead, {"--json", "project", "save", "-o", file, "--with-conversations"});
  ASSERT_EQ(saved.status, 0) << saved.all();

  // The run's panes close and its folder goes: this home never had it.
  for (const auto& pane : {lead, lexerPane}) share.tmux({"kill-pane", "-t", pane});
  ASSERT_TRUE(base::remove_all(base::join(share.home / "orch", run)));
  const std::string opener = caller("opener");
  auto opened = as(opener, {"--json", "project", "open", file});
  ASSERT_EQ(opened.status, 0) << opened.all();
  EXPECT_EQ(opened.answer().value("record", ""), "file") << opened.all();
  std::map<std::string, std::string> panes;  // member -> its pane here
  for (const auto& m : listOf(opened, "members")) panes[m["name"]] = m.value("pane", "");
  const std::string coord = panes["coordinator"];
  ASSERT_TRUE(coord.starts_with("%")) << opened.all();
  ASSERT_TRUE(panes["lexer"].starts_with("%")) << opened.all();
  ASSERT_TRUE(claudeAtRest(coord)) << screen(coord);
  ASSERT_TRUE(eventually([&] { return opt(coord, "@qv-run") == run; })) << share.log();

  auto rows = taskRows(coord);
  EXPECT_EQ(rows["lexer"]["state"], "done") << rows["lexer"];
  EXPECT_EQ(rows["lexer"]["worker"], panes["lexer"]) << rows["lexer"];
  EXPECT_EQ(rows["review"]["state"], "ready") << rows["review"];
  auto review = as(coord, {"--json", "task", "start", "review"});
  ASSERT_EQ(review.status, 0) << review.all();
  const std::string reviewer = review.answer().value("id", "");
  ASSERT_TRUE(reviewer.starts_with("%")) << review.all();
  ASSERT_TRUE(claudeAtRest(reviewer)) << screen(reviewer);
  // Its text came with the file, into the run here.
  const std::string text = base::join(base::join(share.home / "orch", run), "tasks/review.md");
  EXPECT_EQ(base::read_file(text).value_or(""), "# Review the lexer\n\nclosely\n");
  rows = taskRows(coord);
  EXPECT_EQ(rows["review"]["state"], "running") << rows["review"];
  EXPECT_EQ(rows["review"]["worker"], reviewer) << rows["review"];
  ASSERT_EQ(as(reviewer, {"worker", "done", "--summary", "reviewed"}).status, 0);
  EXPECT_EQ(taskRows(coord)["review"]["state"], "done");
  auto waited = as(coord, {"task", "wait", "--timeout", "5s"});
  EXPECT_EQ(waited.status, 0) << waited.all();
  EXPECT_NE(waited.out.find("all done"), std::string::npos) << waited.all();
}

// The share stopped, tmux killed, the share started again: it sets the
// server up at its start, and the run follows its members to their panes.
TEST_F(OrchRestore, AShareStartedAfterTmuxDiedBindsTheRunAgain) {
  const std::string lead = leadIn(scratch.path());
  const std::string run = startRun(lead, "after a stop");
  ASSERT_FALSE(HasFailure());
  auto w = as(lead, {"--json", "worker", "start", "--agent", "claude", "--task",
                     taskFile("# Look around\n"), "--name", "solo"});
  ASSERT_EQ(w.status, 0) << w.all() << share.log();
  const std::string worker = w.answer().value("id", "");
  type(lead, "hello");
  ASSERT_TRUE(claudeAtRest(worker));
  ASSERT_TRUE(claudeAtRest(lead));
  const std::string leadKey = opt(lead, "@qv-key"), workerKey = opt(worker, "@qv-key");
  std::string conv;
  ASSERT_TRUE(eventually(
      [&] {
        json r = record(run);
        conv = r["workers"][0].value("conv", "");
        return !conv.empty() && !r.value("coordinatorConv", "").empty();
      },
      120s))
      << record(run).dump();
  ASSERT_TRUE(savedWith({{workerKey, conv}}));

  const std::string sock = socket();
  share.stop();
  killTmux(sock);
  share.restart();
  ASSERT_GT(share.port, 0) << share.log();
  share.recordForHooks(kOrchToken);
  std::string coord, solo;
  ASSERT_TRUE(eventually(
      [&] {
        auto panes = byKey();
        coord = panes[leadKey];
        solo = panes[workerKey];
        return !coord.empty() && !solo.empty() && opt(solo, "@qv-run") == run &&
               opt(solo, "@qv-parent") == coord;
      },
      90s))
      << share.log();
  json rec = record(run);
  EXPECT_EQ(rec["coordinator"], coord);
  EXPECT_EQ(rec["workers"][0]["id"], solo);
  EXPECT_EQ(opt(coord, "@qv-run"), run);
  auto status = as(coord, {"--json", "orch", "status"});
  ASSERT_EQ(status.status, 0) << status.all();
  json rows = listOf(status, "workers");
  ASSERT_EQ(rows.size(), 1u) << status.all();
  EXPECT_EQ(rows[0]["id"], solo);
  EXPECT_NE(rows[0]["status"], "lost");
  // The snapshots of the new server keep the worker's conversation.
  qv::restore::Store store(share.home / "snapshots");
  EXPECT_TRUE(eventually(
      [&] {
        auto latest = store.Latest();
        if (!latest) return false;
        for (const auto& x : latest->sessions)
          for (const auto& win : x.windows)
            for (const auto& p : win.panes)
              if (p.id == solo) return p.agent && p.agent->id == conv;
        return false;
      },
      60s));
}

}  // namespace
}  // namespace qv::testing
