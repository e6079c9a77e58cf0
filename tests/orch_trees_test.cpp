// Workers' worktrees on a real share with stand-in Claude agents: the list,
// questions to a reading agent in a marked pane, one worker's changes with
// its fan, and the pick of one member of a fan of three. And the routes
// that other machines call when this machine hosts their workers.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/run.h"
#include "base/testing/testing.h"
#include "orch_fixture.h"
#include "qv/orch/ids.h"
#include "qv/orch/store.h"
#include "qv/orch/worktree.h"

namespace {

using qv::testing::json;
using namespace std::chrono_literals;
using base::testing::eventually;
using base::testing::program;
using base::testing::ScopedEnv;
using base::testing::TempDir;

// Shared by the record, the worktree folders and the branch names, so paths such as
// orch/r-0000f00d/run.json can be written out in the tests.
constexpr const char* kRun = "r-0000f00d";

// Runs a shell line in a folder and returns its output. A command that cannot start and one that
// exits with an error both fail the test without stopping it, and the result is then empty or
// whatever was printed.
std::string sh(const std::string& dir, const std::string& line) {
  auto r = base::run({.argv = {"sh", "-c", line}, .cwd = dir});
  EXPECT_TRUE(r && r->ok()) << line << ": " << (r ? r->err : r.error().text());
  return r ? r->out : "";
}

// The answer's body as JSON, whatever its status.
json bodyOf(const base::HttpAnswer& a) {
  // A body that is not JSON becomes a discarded value instead of an exception here, so a check
  // that prints or compares it still reports something useful.
  return json::parse(a.body, nullptr, false);
}

// Compares names exactly and takes the first match, so callers pass them in lower case. An absent
// header gives an empty string.
std::string header(const base::HttpAnswer& a, const std::string& name) {
  for (const auto& [k, v] : a.headers)
    if (k == name) return v;
  return {};
}

// A folder whose "claude" runs the stand-in, put first on the share's PATH
// (tmux takes a new pane's PATH from the command that opens it), so that
// "claude --permission-mode plan" and a hosted worker's "claude" start it.
struct StandInBin {
  TempDir dir;
  StandInBin() {
    EXPECT_TRUE(base::write_file(dir / "claude",
                                 "#!/bin/sh\nexec env QV_BIN=" + program("qv-dev") + " " +
                                     base::testing::source_dir() + "/tests/fakes/claude \"$@\"\n",
                                 0755));
  }
  // The folder goes in front so that its "claude" wins over an installed one; the rest of the PATH
  // stays, since git and tmux are still looked up there.
  std::string path() const { return "PATH=" + dir.path() + ":" + std::getenv("PATH"); }
};

// The share with the stand-in on its PATH.
class StandInShare : private StandInBin, public qv::testing::OrchShare {
 protected:
  // Bases are built in the order the class lists them. StandInBin has to come first, because its
  // folder must exist when path() is called to start the share, and it is also destroyed after the
  // share.
  StandInShare() : StandInBin(), OrchShare({StandInBin::path()}) {}
};

class OrchTrees : public StandInShare {
 protected:
  TempDir repoDir;
  std::string repo = repoDir / "proj";
  // The helpers below call the orch library in this process, so it must use the share's home or
  // the share would never see the saved run. The share is a base and thus already built.
  ScopedEnv home{"QUORVEL_HOME", share.home.path()};
  // Keeps the machine's system-wide git settings from changing how the test's repositories behave.
  ScopedEnv noSystem{"GIT_CONFIG_NOSYSTEM", "1"};

  // A repository and a run whose three workers form a fan, each in a
  // worktree of its own.
  std::vector<std::string> fan() {
    EXPECT_TRUE(base::make_dirs(repo, 0755));
    EXPECT_TRUE(base::write_file(repo + "/a.txt", "one\n", 0644));
    // Worktrees branch off a commit, so one is needed first. The name and email are given on the
    // command line because the machine may have none set.
    sh(repo,
       "git init -q -b main . && git add -A && "
       "git -c user.name=t -c user.email=t@t commit -qm start");
    qv::orch::Run r{.ID = kRun,
                    .Objective = "try three ways",
                    .Coordinator = "%0",
                    .Session = "default",
                    .Created = qv::orch::Now()};
    std::vector<std::string> panes;
    for (const char* name : {"one", "two", "three"}) {
      std::string pane = agent(name);
      auto t = qv::orch::MakeWorktreeWith(repo, kRun, name, false);
      EXPECT_TRUE(t) << t.error().err.text();
      r.Workers.push_back(qv::orch::Worker{.ID = pane, .Name = name, .Agent = "claude"});
      r.Workers.back().Worktree = *t;
      // The same fan id on all three is what makes them rivals: picking one closes the other two.
      r.Workers.back().Fan = "f-1";
      panes.push_back(pane);
    }
    // Saved once, after the loop, so the record lists all three workers with their worktrees.
    EXPECT_TRUE(r.Save());
    return panes;
  }
  // Returns void because ASSERT needs it. A failure ends this helper and marks the test, but the
  // caller goes on.
  static void put(const std::string& path, const std::string& text) {
    ASSERT_TRUE(base::write_file(path, text, 0644));
  }
  // Repeats the folder naming of MakeWorktreeWith: run id, dash, worker name, as in
  // r-0000f00d-one.
  std::string treePath(const std::string& name) {
    return qv::orch::worktreeParent(repo) + "/" + kRun + "-" + name;
  }
};

// Runs in a fixed order: each pick changes the repository for the next, and the last one removes
// the worktrees that the earlier steps look at.
TEST_F(OrchTrees, ListAskDiffAndPick) {
  json none = bodyOf(call("GET", "/api/orch/trees"));
  EXPECT_EQ(none, json({{"trees", json::array()}}));
  auto panes = fan();

  json trees = bodyOf(call("GET", "/api/orch/trees"));
  ASSERT_EQ(trees["trees"].size(), 3u) << trees;
  EXPECT_EQ(trees["trees"][0]["id"], std::string(kRun) + "/one");
  EXPECT_EQ(trees["trees"][0]["baseKind"], "commit");
  // No one has asked about this tree yet; after the questions below the same field names the
  // reading pane.
  EXPECT_FALSE(trees["trees"][0].contains("asker"));

  // Refusals before any pane is opened.
  struct Refusal {
    json body;
    int status;
    std::string error;
  } refusals[] = {
      {{{"tree", "r-00000000/x"}},
       404,
       "no worktree r-00000000/x on this machine (qv worker trees lists them)"},
      {{{"tree", std::string(kRun) + "/one"}, {"agent", "sh -c reboot"}},
       400,
       "unknown agent sh -c reboot: ask with claude, codex or pi"},
      {{{"tree", std::string(kRun) + "/one"}, {"session", "a:b"}}, 400, "bad session name a:b"},
      {{{"tree", std::string(kRun) + "/one"}, {"question", std::string(5000, 'q')}},
       400,
       "bad body"},
  };
  for (const auto& c : refusals) {
    auto a = post("/api/orch/ask", c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(bodyOf(a)["error"], c.error) << c.body;
  }

  // The first question opens a marked reading pane in the worktree.
  put(treePath("one") + "/b.txt", "by one\n");
  json asked = bodyOf(post("/api/orch/ask", {{"tree", std::string(kRun) + "/one"}}));
  // "deliver" means the pane is open but the question not yet typed; the poll below waits until
  // the stage reaches "asked".
  ASSERT_EQ(asked["stage"], "deliver") << asked;
  EXPECT_EQ(asked["reused"], false);
  EXPECT_EQ(asked["agent"], "claude");
  EXPECT_EQ(asked["session"], "default");
  std::string reader = asked["pane"];
  EXPECT_EQ(opt(reader, "@qv-ask"), std::string(kRun) + "/one");
  // tmux ends its output with a newline, so the expected path has one too.
  EXPECT_EQ(share.tmux({"display-message", "-p", "-t", reader, "#{pane_current_path}"}),
            treePath("one") + "\n");
  std::string file = asked["file"];
  EXPECT_NE(base::read_file(file).value_or("").find("?? b.txt"), std::string::npos) << file;
  EXPECT_TRUE(eventually(
      [&] {
        // The leading percent sign of the pane id is sent as %25, as a URL needs it.
        json s = bodyOf(call("GET", "/api/orch/ask?pane=%25" + reader.substr(1)));
        return s["stage"] == "asked";
      },
      90s))
      << bodyOf(call("GET", "/api/orch/ask?pane=%25" + reader.substr(1))) << screen(reader);
  // The second goes to the same pane.
  json again =
      bodyOf(post("/api/orch/ask", {{"tree", std::string(kRun) + "/one"}, {"question", "why?"}}));
  EXPECT_EQ(again["pane"], reader);
  // The @qv-ask mark ties the pane to its tree, so a second question finds the open reader and no
  // further pane is made.
  EXPECT_EQ(again["reused"], true);
  EXPECT_EQ(call("GET", "/api/orch/ask?pane=%25999").status, 404);
  trees = bodyOf(call("GET", "/api/orch/trees"));
  EXPECT_EQ(trees["trees"][0]["asker"], reader);

  // One worker's changes, with its fan.
  json diff = bodyOf(call("GET", "/api/orch/diff?tree=" + std::string(kRun) + "/one&pane=%25999"));
  EXPECT_EQ(diff["name"], "one") << diff;
  // The answer covers one worker's changes but lists the whole fan, so the three can be compared.
  EXPECT_EQ(diff["members"].size(), 3u);
  EXPECT_NE(diff["status"].get<std::string>().find("b.txt"), std::string::npos);
  EXPECT_EQ(call("POST", "/api/orch/diff").status, 405);
  EXPECT_EQ(call("GET", "/api/orch/pick").status, 405);
  EXPECT_EQ(call("GET", "/api/orch/diff?pane=%25999").status, 404);

  // Two changes a.txt, and so does main: nothing is merged.
  put(treePath("two") + "/a.txt", "two\n");
  // Committed here so that the pick is refused for the conflict and not for uncommitted changes,
  // which is the next case.
  sh(treePath("two"), "git add -A && git -c user.name=t -c user.email=t@t commit -qm two");
  put(repo + "/a.txt", "main\n");
  sh(repo, "git add -A && git -c user.name=t -c user.email=t@t commit -qm main");
  auto clash = post("/api/orch/pick", {{"pane", panes[1]}});
  // A conflict must leave main as it was; the answer names the files and the way out.
  EXPECT_EQ(clash.status, 409);
  json cj = bodyOf(clash);
  EXPECT_EQ(cj["result"]["merge"]["conflicts"], json::array({"a.txt"})) << cj;
  EXPECT_EQ(cj["error"],
            "qv/" + std::string(kRun) +
                "/two conflicts with main in a.txt, so nothing was merged: have the "
                "worker merge main into its branch and resolve them, then merge again");
  // Not committed, and no commit asked for.
  auto dirty = post("/api/orch/pick", {{"pane", panes[0]}});
  EXPECT_EQ(dirty.status, 409);
  EXPECT_EQ(bodyOf(dirty)["error"],
            panes[0] + " has changes not committed: ask it to commit, or pick with commit");
  // Three with keep: merged, nothing else changes.
  put(treePath("three") + "/c.txt", "three\n");
  // The raw text of the record, compared again after the pick: with keep, not one byte of it may
  // change.
  std::string before =
      base::read_file(share.home / (std::string("orch/") + kRun + "/run.json")).value_or("");
  // "commit" lets the pick commit c.txt on the worker's behalf. Without it this would be refused
  // like the case above.
  json kept =
      bodyOf(post("/api/orch/pick", {{"pane", panes[2]}, {"commit", true}, {"keep", true}}));
  EXPECT_EQ(kept["ok"], true) << kept;
  EXPECT_EQ(kept["result"]["merge"]["merged"], true);
  EXPECT_EQ(kept["result"]["removed"], nullptr);
  EXPECT_EQ(base::read_file(share.home / (std::string("orch/") + kRun + "/run.json")).value_or(""),
            before);
  EXPECT_TRUE(base::exists(treePath("two")));
  // One, committed: merged; two and three closed, their worktrees removed,
  // no reader is left on them (one's reader stays).
  json picked = bodyOf(post("/api/orch/pick", {{"pane", panes[0]}, {"commit", true}}));
  EXPECT_EQ(picked["ok"], true) << picked;
  // Three is closed as well, although its work was merged before: the pick with keep left it in
  // the fan. The picked worker itself is not in the list.
  EXPECT_EQ(picked["result"]["closed"], json::array({panes[1], panes[2]}));
  EXPECT_EQ(picked["result"]["removed"], json::array({treePath("two"), treePath("three")}));
  EXPECT_EQ(picked["result"]["trees"],
            json::array({std::string(kRun) + "/two", std::string(kRun) + "/three"}));
  // The merge must reach the files checked out in the main repository, beyond the branch itself.
  EXPECT_EQ(base::read_file(repo + "/b.txt").value_or(""), "by one\n");
  for (const char* gone : {"two", "three"}) EXPECT_FALSE(base::exists(treePath(gone))) << gone;
  EXPECT_TRUE(eventually([&] {
    // The newline after the id keeps %1 from matching inside %10. Polled, since the pane may take
    // a moment to go.
    return share.tmux({"list-panes", "-a", "-F", "#{pane_id}"}).find(panes[1] + "\n") ==
           std::string::npos;
  }));
  json rec = record(kRun);
  // The two others keep their entries and lose only the worktree, so the record still tells who
  // took part.
  EXPECT_TRUE(rec["workers"][0].contains("worktree"));
  EXPECT_FALSE(rec["workers"][1].contains("worktree"));
  EXPECT_FALSE(rec["workers"][2].contains("worktree"));
}

// Requests as another machine sends them: with the login cookie and pin of
// the share's access control and X-Qv-From naming the machine.
class OrchHosting : public StandInShare {
 protected:
  std::string cookie, pin;

  void SetUp() override {
    StandInShare::SetUp();
    // Logs in once with the token in the address, as a browser would; the requests after that
    // carry the cookie and the pin from this answer.
    auto got = qv::testing::callShare(share.port, "GET",
                                      std::string("/api/orch/trees?k=") + qv::testing::kOrchToken,
                                      "", {}, 20s);
    std::string set = header(got, "set-cookie");
    // Keeps the name=value pair and drops the attributes after the first semicolon. Without a
    // semicolon the whole text is kept.
    cookie = set.substr(0, set.find(';'));
    ASSERT_FALSE(cookie.empty()) << got.status;
    // and the login's pin, from the fragment of the address it sends to
    const std::string location = header(got, "location");
    // The min keeps substr within range: with no pin in the address, find gives npos, and substr
    // would throw on that. The result is then empty and the length check below reports it.
    pin = location.substr(std::min(location.find("#qv-pin="), location.size()));
    // Cuts off the 8 characters of "#qv-pin=".
    if (!pin.empty()) pin = pin.substr(8);
    ASSERT_EQ(pin.size(), 32u) << location;
  }
  // The share makes its orch folder as it starts; on a loaded machine the
  // test may come first.
  void acceptRemote() {
    ASSERT_TRUE(base::make_dirs(share.home / "orch", 0700));
    // The running share honours this file without a restart: the first test below is refused,
    // writes it, and is then let in. Callers wrap the call in ASSERT_NO_FATAL_FAILURE, since a
    // failed ASSERT in here would not stop them.
    ASSERT_TRUE(base::write_file(share.home / "orch/accept-remote", "on\n", 0600));
  }
  base::HttpAnswer asMachine(const std::string& method, const std::string& path, const json& body,
                             qv::testing::Headers headers) {
    // A null body is sent as no body at all; dumped, it would arrive as the word "null".
    return qv::testing::callShare(share.port, method, path, body.is_null() ? "" : body.dump(),
                                  std::move(headers), 60s);
  }
  base::HttpAnswer from(const std::string& machine, const std::string& method,
                        const std::string& path, const json& body = nullptr) {
    return asMachine(method, path, body,
                     {{"cookie", cookie}, {"x-quorvel-pin", pin}, {"X-Qv-From", machine}});
  }
};

// Checks two gates in turn: whether this machine takes remote workers at all (403), then whether
// the caller is the machine of the worker's parent (409).
TEST_F(OrchHosting, RefusedUnlessAcceptingAndOnlyForTheParent) {
  // A plain shell is enough, since the routes go by the pane's options. The parent is on box-a, so
  // requests from there are the parent's.
  std::string pane = shell("hosted");
  setOpt(pane, "@qv-run", kRun);
  setOpt(pane, "@qv-role", "worker");
  setOpt(pane, "@qv-parent", "box-a/%3");
  setOpt(pane, "@qv-name", "hosted");
  std::string p = "/api/orch/workers/" + std::string("%25") + pane.substr(1);

  // Not accepting: every route, a malformed id too, with or without a
  // stray token beside the cookie, and without X-Qv-From unless our token
  // check passed.
  struct Case {
    // The headers vary while the answer must not: a stray wrong token or a missing X-Qv-From may
    // not open a way round the switch.
    qv::testing::Headers headers;
    std::string path;
  } refused[] = {
      {{{"cookie", cookie}, {"x-quorvel-pin", pin}, {"X-Qv-From", "box-a"}}, p},
      {{{"cookie", cookie}, {"x-quorvel-pin", pin}, {"X-Qv-From", "box-a"}},
       "/api/orch/workers/abc"},
      {{{"cookie", cookie},
        {"x-quorvel-pin", pin},
        {"X-Qv-From", "box-a"},
        {"x-quorvel-token", "wrong"}},
       p},
      {{{"cookie", cookie}, {"x-quorvel-pin", pin}}, p},
      {{{"cookie", cookie}, {"x-quorvel-pin", pin}, {"x-quorvel-token", "wrong"}}, p + "/stop"},
  };
  for (const auto& c : refused) {
    auto a =
        asMachine("POST", c.path + (c.path == p ? "/about" : ""), json{{"about", "x"}}, c.headers);
    EXPECT_EQ(a.status, 403) << c.path;
    EXPECT_EQ(bodyOf(a)["reason"], "not-accepting") << c.path;
  }
  EXPECT_EQ(opt(pane, "@qv-about"), "");
  // This machine's own command line passes.
  EXPECT_EQ(call("GET", p).status, 200);

  ASSERT_NO_FATAL_FAILURE(acceptRemote());
  // With the switch on, the ordinary answers appear: 405 for a wrong method, 400 for a malformed
  // id. Before, both were hidden behind the 403.
  EXPECT_EQ(from("box-a", "GET", "/api/orch/workers").status, 405);
  EXPECT_EQ(from("box-a", "GET", "/api/orch/workers/abc").status, 400);
  EXPECT_EQ(from("box-a", "POST", p).status, 405);
  // A trailing slash is accepted when reading a worker.
  json read = bodyOf(from("box-a", "GET", p + "/"));
  EXPECT_EQ(read["name"], "hosted") << read;
  EXPECT_EQ(read["parent"], "box-a/%3");

  // Another machine of the account is refused every action on the worker.
  for (const char* action : {"send", "about", "name", "stop", "release"}) {
    // One body holds the fields of all five actions, so each is well formed and can be refused
    // only for who is asking.
    auto a = from("box-b", "POST", p + "/" + action,
                  json{{"text", "hi"}, {"about", "x"}, {"name", "zed"}, {"tell", false}});
    EXPECT_EQ(a.status, 409) << action;
    EXPECT_EQ(bodyOf(a)["reason"], "not-your-worker") << action;
  }
  EXPECT_EQ(opt(pane, "@qv-run"), kRun);
  EXPECT_EQ(opt(pane, "@qv-name"), "hosted");
  // The parent's machine may.
  json about = bodyOf(from("box-a", "POST", p + "/about", json{{"about", "on it"}}));
  EXPECT_EQ(about["about"], "on it");
  EXPECT_EQ(opt(pane, "@qv-about"), "on it");
  // Text of blanks alone is refused even from the parent's machine.
  EXPECT_EQ(from("box-a", "POST", p + "/send", json{{"text", "  "}}).status, 400);
  auto stop = from("box-a", "POST", p + "/stop");
  EXPECT_EQ(stop.status, 200) << stop.body;
}

TEST_F(OrchHosting, ADocumentForAHostedWorker) {
  ASSERT_NO_FATAL_FAILURE(acceptRemote());
  TempDir work;
  std::string repo = work / "proj";
  ASSERT_TRUE(base::make_dirs(repo, 0755));
  sh(repo, "git init -q -b main .");
  std::string pane = agent("hosted", repo), plain = shell("plain");
  ASSERT_TRUE(agentIs(pane, "idle")) << agents();
  for (const auto& p : {pane, plain}) {
    setOpt(p, "@qv-run", kRun);
    setOpt(p, "@qv-role", "worker");
    setOpt(p, "@qv-parent", "box-a/%3");
    setOpt(p, "@qv-name", "hosted");
    // Marks both workers as done beforehand, so that a delivery can be seen to clear the mark and
    // a refused one to leave it.
    setOpt(p, "@qv-done", "1");
  }
  auto path = [](const std::string& p) { return "/api/orch/workers/%25" + p.substr(1) + "/send"; };
  const std::string content = "# Plan\n\nDo the parser first.\n";

  // Refused before anything is kept.
  struct Bad {
    // 1048577 characters is one more than 1 MB, the smallest size refused. The zero-byte row gives
    // its length, because a string built from the literal alone would end at the zero.
    json doc;
    std::string error;
  } bad[] = {
      {{{"title", "t"}, {"content", " \n"}}, "doc: empty"},
      {{{"content", std::string(1048577, 'x')}}, "doc: larger than 1 MB"},
      {{{"content", std::string("a zero \0 byte", 14)}}, "doc: not UTF-8 text"},
  };
  for (const auto& b : bad) {
    json body = {{"text", ""}, {"doc", b.doc}};
    auto a = from("box-a", "POST", path(pane), body);
    EXPECT_EQ(a.status, 400) << b.error;
    EXPECT_EQ(bodyOf(a)["error"], b.error);
  }
  EXPECT_EQ(from("box-a", "POST", path(pane), json{{"text", "hi"}, {"doc", "a text"}}).status, 400);
  // The other machine is refused with 409 even though its document is fine.
  EXPECT_EQ(from("box-b", "POST", path(pane), json{{"doc", {{"content", content}}}}).status, 409);
  // After all the refusals the folder for kept documents must not even have been made.
  EXPECT_FALSE(base::exists(share.home / ("orch/" + std::string(kRun) + "/sent")));

  // Kept, copied into the worker's repository and pointed at; the text is
  // ignored beside a document.
  json doc = {{"title", " "}, {"content", content}, {"from", " the\tlead "}, {"note", "[qv] now"}};
  // The title is blank, so it is taken from the heading, "Plan". The sender " the\\tlead " is
  // trimmed and its tab becomes a space, giving "the lead".
  auto sent = from("box-a", "POST", path(pane), json{{"text", "ignored"}, {"doc", doc}});
  ASSERT_EQ(sent.status, 200) << sent.body;
  json ans = bodyOf(sent);
  EXPECT_EQ(ans["ok"], true);
  std::string kept = ans["file"];
  EXPECT_EQ(base::dirname(kept), share.home / ("orch/" + std::string(kRun) + "/sent"));
  EXPECT_EQ(base::read_file(kept).value_or(""), content);
  // The copy lies inside .git, where the worker can read it from its repository without it showing
  // up as a change there.
  std::string copy = repo + "/.git/qv/" + kRun + "/sent/" + base::basename(kept);
  EXPECT_EQ(base::read_file(copy).value_or(""), content);
  // The whole line the worker gets: the note first, then sender and machine, path, title and size,
  // here 29 B. It is compared for equality, so the ignored text must not appear anywhere in it.
  std::string line = "[qv] now -- A message from the lead on box-a is in " + copy + " (\"Plan\", " +
                     std::to_string(content.size()) + " B). Read it and do it.";
  EXPECT_TRUE(eventually([&] {
    auto t = typed("hosted");
    return std::find(t.begin(), t.end(), line) != t.end();
  })) << base::read_file(typedLog("hosted")).value_or("");
  // New work reopens the worker: the done mark goes and the time or mark of sending is set.
  EXPECT_EQ(opt(pane, "@qv-done"), "");
  EXPECT_NE(opt(pane, "@qv-sent"), "");

  // A delivery refused still keeps the copy and names it; no repository,
  // no copy there.
  auto refused = from("box-a", "POST", path(plain), json{{"doc", {{"content", content}}}});
  EXPECT_NE(refused.status, 200);
  json r = bodyOf(refused);
  // The document is kept before the delivery is tried, so a refusal loses nothing and the sender
  // is still told where it is.
  ASSERT_TRUE(r.contains("file")) << refused.body;
  EXPECT_EQ(base::read_file(r["file"]).value_or(""), content);
  EXPECT_EQ(opt(plain, "@qv-done"), "1");
}

TEST_F(OrchHosting, StartOpensAWindowAndTypesTheTask) {
  ASSERT_NO_FATAL_FAILURE(acceptRemote());
  TempDir work;
  // A valid request that the bad cases copy. Depth 1 and chain 3 are the highest values that still
  // pass, as the new worker is counted one further, at 2 and 4.
  json req = {{"agent", "claude"},    {"task", "Fix the parser\nthen tell"},
              {"parent", "box-a/%3"}, {"run", kRun},
              {"cwd", work.path()},   {"session", "default"},
              {"depth", 1},           {"chain", 3}};
  struct Bad {
    const char* key;
    json value;
    std::string error;
  } bad[] = {
      {"agent", "gemini", "agent: claude, codex, opencode or pi"},
      {"task", " ", "no task"},
      {"parent", "%3", "parent: <machine>/%<pane>"},
      {"run", "r-1", "bad run id"},
      {"depth", 2,
       "too deep: within a team workers start workers at most 2 levels below its "
       "coordinator, and the whole chain is at most 4 long"},
      {"session", "a#{pane_id}", "bad session name"},
      {"cwd", "/nonexistent/x", "no folder /nonexistent/x on this machine"},
  };
  for (const auto& b : bad) {
    // One field is replaced in a fresh copy each time, so each error comes from that field alone.
    // Depth 2 is refused because the new worker would be at 3, past the limit of 2.
    json q = req;
    q[b.key] = b.value;
    auto a = from("box-a", "POST", "/api/orch/workers", q);
    EXPECT_EQ(a.status, 400) << b.key;
    EXPECT_EQ(bodyOf(a)["error"], b.error) << b.key;
  }
  json started = bodyOf(from("box-a", "POST", "/api/orch/workers", req));
  ASSERT_EQ(started["stage"], "deliver") << started;
  // The name comes from the first line of the task, in lower case with dashes: "Fix the parser"
  // becomes fix-the-parser.
  EXPECT_EQ(started["name"], "fix-the-parser");
  std::string pane = started["id"];
  EXPECT_EQ(opt(pane, "@qv-parent"), "box-a/%3");
  EXPECT_EQ(opt(pane, "@qv-role"), "worker");
  std::string pid = share.tmux({"display-message", "-p", "-t", pane, "#{pane_pid}"});
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  // Reads the environment the pane's first process was started with, which Linux lists here as
  // entries ended by zero bytes.
  std::string penv = base::read_file("/proc/" + pid + "/environ").value_or("");
  std::replace(penv.begin(), penv.end(), '\0', '\n');
  // With each entry ended by a newline, the searches match whole values: QV_DEPTH=2 cannot be
  // found inside QV_DEPTH=20. This one covers a last entry without an ending.
  penv += "\n";
  EXPECT_NE(penv.find("QV_DEPTH=2\n"), std::string::npos) << penv;
  EXPECT_NE(penv.find("QV_CHAIN=4\n"), std::string::npos) << penv;
  EXPECT_NE(penv.find("QV_PARENT_PANE=box-a/%3\n"), std::string::npos) << penv;
  EXPECT_NE(penv.find("QV_RUN=" + std::string(kRun) + "\n"), std::string::npos) << penv;
  EXPECT_TRUE(eventually(
      [&] {
        json w = bodyOf(from("box-a", "GET", "/api/orch/workers/%25" + pane.substr(1)));
        return w["stage"] == "started" || w["stage"] == "start";
      },
      90s))
      << bodyOf(from("box-a", "GET", "/api/orch/workers/%25" + pane.substr(1))) << screen(pane);
  json rec = record(kRun);
  // The hosting machine keeps its own record of the run, with the parent on the other machine as
  // coordinator.
  EXPECT_EQ(rec["coordinator"], "box-a/%3");
  EXPECT_EQ(rec["workers"][0]["id"], pane);
}

}  // namespace
