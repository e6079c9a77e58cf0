// CI runs of the panes' checkouts through a real share on a private tmux
// server, with the gh stand-in on the share's PATH.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/testing/eventually.h"
#include "qv/actions/gh_fixture.h"
#include "qv/orch/store.h"
#include "tests/agents_api.h"
#include "tests/share_fixture.h"

namespace {

using nlohmann::json;
using qv::actions::testing::FakeGitHub;
using qv::actions::testing::restJob;
using qv::actions::testing::restRun;
using namespace std::chrono_literals;

// The share gets this value as QUORVEL_TOKEN in its environment and call() sends it back as the
// x-quorvel-token header, so both ends must use this one constant.
constexpr const char* kToken = "actions-test-token";

class ActionsShare : public ::testing::Test {
 protected:
  // Made first: the share inherits its PATH and answers.
  FakeGitHub gh;
  // Must stay above dir: prepare() assigns it while dir is being initialised. Declared below dir,
  // it would be constructed after that assignment and end up empty.
  std::string sha;
  // Signing in and making the checkout happen here, in an initialiser, so that both are done
  // before the share below starts.
  std::string dir = prepare();
  // The command line asks for port 0, so requests must go to share.port, never to a fixed number.
  // The session name "main" is the one pane() and the window count rely on.
  qv::testing::ShareProcess share{{"--port", "0", "--mux", "tmux", "--session", "main"},
                                  {std::string("QUORVEL_TOKEN=") + kToken}};

  // The two remotes differ in form on purpose: the ssh address of origin has to come out as o/n
  // and the https address of upstream as up/n.
  std::string prepare() {
    gh.signIn();
    std::string d = gh.checkout(
        "app", {{"origin", "git@github.com:o/n.git"}, {"upstream", "https://github.com/up/n"}});
    // The full hash is kept for the canned run; boards show only its first seven characters, which
    // the tests compare with substr(0, 7).
    sha = gh.head(d);
    return d;
  }

  // Runs once the share is up but before the test body sends any request. If the port check fails,
  // GoogleTest skips the test body, so no request goes to a port that is not there.
  void SetUp() override {
    ASSERT_GT(share.port, 0);
    json ci = restRun(11, 3, "CI", "completed", "failure", sha);
    // An answer's key is the gh call with its parts, slashes of the API path included, joined by
    // ~: repos/o/n/actions/runs/11 turns into repos~o~n~actions~runs~11.
    gh.answerJSON("api~github.com~repos~o~n~actions~runs~11", ci);
    // The tab inside the job name is deliberate: the window opened for this job must show it as a
    // space.
    gh.answerJSON(
        "api~github.com~repos~o~n~actions~runs~11~jobs",
        {{"jobs", {restJob(21, "build\tall", "completed", "failure", json::array(), 11)}}});
    gh.answerJSON("api~github.com~repos~o~n~actions~runs~branch=main", {{"workflow_runs", {ci}}});
    gh.answer("run-list~o~n~30", R"([{"databaseId":11,"workflowName":"CI","status":"completed"}])");
    // One raw log line holds job, step and text, split by tabs. The text starts with a timestamp
    // and carries colour codes, both of which must be gone from the log route's answer.
    gh.answer("run-view~11", "build\tmake\t2026-01-02T10:00:00Z \033[31merror\033[0m: x\n");
    // The share turns this message into a 409 with wording and a state of its own, unlike the two
    // HTTP failures below, whose text reaches the client unchanged.
    gh.fail("run-view~12", "run 12 is still in progress");
    gh.answer("run-rerun~11~failed", "");
    gh.answer("run-cancel~11", "");
    gh.fail("api~github.com~repos~o~n~actions~runs~404",
            "HTTP 404: Not Found (https://api.github.com/x)");
    gh.fail("api~github.com~repos~o~n~actions~runs~502", "HTTP 502: Bad Gateway");
  }

  // Opens a detached window in the folder and returns the id of its pane, as printed by -P with
  // the given format. The trailing newline is cut because the id goes into query strings and is
  // compared with ids in answers.
  std::string pane(const std::string& folder) {
    std::string out =
        share.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "main", "-c", folder});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // A null body is sent as an empty one, not as the text "null", so a GET carries nothing and a
  // POST without a body can be tested too.
  base::HttpAnswer call(const std::string& method, const std::string& target,
                        const json& body = nullptr) {
    return qv::testing::callShare(share.port, method, target, body.is_null() ? "" : body.dump(),
                                  {{"x-quorvel-token", kToken}}, 40s);
  }
  // A pane id starts with a percent sign, which a query string would take for an escape: %5 is
  // sent as %255 and decodes back to %5. Only a leading sign is handled, which is enough for the
  // ids pane() returns.
  static std::string enc(const std::string& p) { return p[0] == '%' ? "%25" + p.substr(1) : p; }
};

TEST_F(ActionsShare, RoutesAndErrors) {
  auto version = json::parse(call("GET", "/api/version").body);
  EXPECT_EQ(version["actions"], 1);
  EXPECT_EQ(version["actionsBoard"], 1);
  EXPECT_EQ(version["actionsBoards"], 2);

  // The second pane sits in a folder that is no checkout, for the not-git answers further down.
  std::string p = pane(dir), plain = pane(gh / "home");
  std::string q = "?pane=" + enc(p);
  auto list = call("GET", "/api/actions" + q);
  ASSERT_EQ(list.status, 200) << list.body;
  json l = json::parse(list.body);
  EXPECT_EQ(l["state"], "ok");
  EXPECT_EQ(l["repo"], "o/n");
  EXPECT_EQ(l["cwd"], dir);
  EXPECT_EQ(l["runs"][0]["id"], 11);

  auto board = call("GET", "/api/actions/board" + q);
  ASSERT_EQ(board.status, 200) << board.body;
  // The board has to shorten the hash itself, since the canned run holds the full one.
  EXPECT_EQ(json::parse(board.body)["sha"], sha.substr(0, 7));

  auto run = json::parse(call("GET", "/api/actions/run" + q + "&id=11").body);
  EXPECT_EQ(run["repo"], "o/n");
  EXPECT_EQ(run["run"]["jobs"][0]["id"], 21);

  auto log = json::parse(call("GET", "/api/actions/log" + q + "&id=11").body);
  // The canned line build, make, timestamp, red "error", ": x" becomes three fields; with the
  // timestamp and the colour codes dropped, the text is "error: x".
  EXPECT_EQ(log["lines"][0], (json{{"job", "build"}, {"step", "make"}, {"text", "error: x"}}));
  EXPECT_EQ(log["truncated"], false);

  EXPECT_EQ(call("POST", "/api/actions/rerun", {{"pane", p}, {"id", 11}, {"failed", true}}).body,
            "{\"ok\":true}\n");
  EXPECT_EQ(gh.count("run\trerun\t11\t-R\to/n\t--failed"), 1);
  EXPECT_EQ(call("POST", "/api/actions/cancel", {{"pane", p}, {"id", 11}}).status, 200);

  // Ids are checked before gh is asked: twenty nines exceed even an unsigned 64-bit integer and
  // give 400, while 404 is a valid id that gh itself fails on. Likewise pane x1 is malformed
  // (400), but %25999 decodes to the well-formed %999, which no pane has (404).
  struct Case {
    std::string method, target;
    json body;
    int status;
    // The state is a short word beside the error text, expected where a 409 needs a reason:
    // in-progress, upstream or not-git. An empty string here expects no state.
    std::string error, state;
  } cases[] = {
      {"GET", "/api/actions?pane=x1", nullptr, 400, "bad pane", ""},
      {"GET", "/api/actions?pane=" + std::string(65, 'a') + ":%251", nullptr, 400, "bad pane", ""},
      {"GET", "/api/actions?pane=%25999", nullptr, 404, "no such pane", ""},
      {"POST", "/api/actions" + q, nullptr, 405, "method not allowed", ""},
      {"GET", "/api/actions/run" + q + "&id=0", nullptr, 400, "bad id", ""},
      {"GET", "/api/actions/run" + q + "&id=-1", nullptr, 400, "bad id", ""},
      {"GET", "/api/actions/run" + q + "&id=1a", nullptr, 400, "bad id", ""},
      {"GET", "/api/actions/run" + q + "&id=" + std::string(20, '9'), nullptr, 400, "bad id", ""},
      {"GET", "/api/actions/log" + q + "&id=11&job=x", nullptr, 400, "bad job", ""},
      {"GET", "/api/actions/log" + q + "&id=12", nullptr, 409, "the run is still in progress",
       "in-progress"},
      {"GET", "/api/actions/run" + q + "&id=404", nullptr, 404,
       "HTTP 404: Not Found (https://api.github.com/x)", ""},
      {"GET", "/api/actions/run" + q + "&id=502", nullptr, 502, "HTTP 502: Bad Gateway", ""},
      {"GET", "/api/actions" + q + "&branch=-x", nullptr, 400, "bad branch", ""},
      {"GET", "/api/actions" + q + "&branch=a%20b", nullptr, 400, "bad branch", ""},
      {"GET", "/api/actions" + q + "&root=/tmp", nullptr, 400, "bad root", ""},
      {"GET", "/api/actions" + q + "&remote=nope", nullptr, 400, "bad remote", ""},
      {"POST", "/api/actions/rerun", {{"pane", p}}, 400, "bad id", ""},
      // A body that is no object is refused before its pane is looked at.
      {"POST", "/api/actions/rerun", nullptr, 400, "bad body", ""},
      {"POST", "/api/actions/open", json::array({p}), 400, "bad body", ""},
      {"POST", "/api/actions/board", {{"pane", p}}, 405, "method not allowed", ""},
      {"POST",
       "/api/actions/cancel",
       {{"pane", p}, {"id", 11}, {"remote", "upstream"}},
       409,
       "an upstream is read only here",
       "upstream"},
      {"POST",
       "/api/actions/open",
       {{"pane", p}, {"run", 0}, {"job", 21}},
       400,
       "bad run or job",
       ""},
      {"POST",
       "/api/actions/open",
       {{"pane", p}, {"run", 11}, {"job", 22}},
       404,
       "no such job in that run",
       ""},
      {"GET", "/api/actions/run?pane=" + enc(plain) + "&id=11", nullptr, 409,
       "no repository gh can read", "not-git"},
  };
  for (const auto& c : cases) {
    // Names the failing row in the output, as all rows share the same expectations.
    SCOPED_TRACE(c.method + " " + c.target);
    auto a = c.method == "POST" && c.body.is_null()
                 ? qv::testing::callShare(share.port, "POST", c.target, "",
                                          {{"x-quorvel-token", kToken}}, 40s)
                 : call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    json j = json::parse(a.body, nullptr, false);
    // A missing key reads as "", so a row with an empty error or state also fails if the share
    // sends an unexpected one.
    EXPECT_EQ(j.value("error", ""), c.error);
    EXPECT_EQ(j.value("state", ""), c.state);
  }
  // A body over 4 KiB is refused whole, however good its keys.
  auto big = call("POST", "/api/actions/cancel",
                  {{"pane", p}, {"id", 11}, {"pad", std::string(4096, 'x')}});
  // The padding alone is 4096 characters, so the other keys and the JSON punctuation push the body
  // past the limit.
  EXPECT_EQ(big.status, 400) << big.body;
  EXPECT_EQ(json::parse(big.body, nullptr, false).value("error", ""), "bad body");
  // For a folder outside any repository the list route reports a state and the folder, whereas the
  // run route refuses the same pane with 409.
  auto notGit = json::parse(call("GET", "/api/actions?pane=" + enc(plain)).body);
  EXPECT_EQ(notGit["state"], "not-git");
  EXPECT_EQ(notGit["cwd"], gh / "home");
  // Paths of their own below /api/actions are not this service's.
  EXPECT_EQ(call("GET", "/api/actions/other" + q).status, 404);
}

TEST_F(ActionsShare, BoardsOfAPaneAndItsCheckouts) {
  // The default branch given here decides which runs are asked for next: trunk leads to the
  // branch=trunk answer below. Having no workflows and no runs still counts as state "ok".
  gh.answerJSON("api~github.com~repos~up~n",
                {{"full_name", "up/n"}, {"default_branch", "trunk"}, {"archived", false}});
  gh.answerJSON("api~github.com~repos~up~n~actions~workflows", {{"workflows", json::array()}});
  gh.answerJSON("api~github.com~repos~up~n~actions~runs~branch=trunk",
                {{"workflow_runs", json::array()}});
  std::string two = gh / "work/two";
  // These checkouts have no remotes, so their boards come out as not-github. They must exist
  // before a pane is opened in their parent folder.
  for (const char* n : {"two/a", "two/b"}) gh.checkout(n, {});
  std::string p = pane(dir), below = pane(two), plain = pane(gh / "home");

  auto a = call("GET", "/api/actions/boards?pane=" + enc(p));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(std::find(a.headers.begin(), a.headers.end(),
                      std::pair<std::string, std::string>("cache-control", "no-store")),
            a.headers.end());
  // A loaded machine can take longer than the answer's own wait: ask again
  // until both checkouts are read.
  json b = json::parse(a.body);
  auto read = [](const json& g) { return g.value("state", "") != "loading"; };
  EXPECT_TRUE(base::testing::eventually(
      [&] {
        // Tests the answer in hand first and fetches a new one only if a group is still loading;
        // the next turn then looks at it. The size check comes first because indexing past the end
        // of a non-const json array would append nulls to it.
        if (b["groups"].size() == 2 && read(b["groups"][0]) && read(b["groups"][1])) return true;
        b = json::parse(call("GET", "/api/actions/boards?pane=" + enc(p)).body);
        return false;
      },
      60s))
      << b.dump();
  EXPECT_EQ(b["pane"], p);
  EXPECT_EQ(b["skipped"], json::array());
  ASSERT_EQ(b["groups"].size(), 2u) << b.dump();
  const json& own = b["groups"][0];
  EXPECT_EQ(own["repo"], "o/n");
  EXPECT_EQ(own["state"], "ok");
  EXPECT_EQ(own["sha"], sha.substr(0, 7));
  // The owner's name is empty because no orchestration run names this pane; "cwd" says the
  // checkout was found from the pane's own folder.
  EXPECT_EQ(own["owners"], (json{{{"name", ""}, {"pane", p}, {"how", "cwd"}}}));
  EXPECT_EQ(own["polledAt"].is_string(), true);
  const json& up = b["groups"][1];
  EXPECT_EQ(up["repo"], "up/n");
  EXPECT_EQ(up["state"], "ok") << up.dump();
  EXPECT_EQ(up["branch"], "trunk");
  EXPECT_EQ(up["remote"], "upstream");
  // Ties the upstream's board to the checkout whose remote it is, as it has no folder of its own.
  EXPECT_EQ(up["upstreamOf"], dir);

  // Checkouts below a pane's folder; one of them is a root the other routes
  // take.
  json twoBoards = json::parse(call("GET", "/api/actions/boards?pane=" + enc(below)).body);
  ASSERT_EQ(twoBoards["groups"].size(), 2u) << twoBoards.dump();
  EXPECT_EQ(twoBoards["groups"][1]["root"], two + "/b");
  EXPECT_EQ(twoBoards["groups"][1]["state"], "not-github");
  EXPECT_EQ(twoBoards["groups"][1]["owners"][0]["how"], "below");
  // The root is given with a trailing slash and must come back without it.
  json atRoot =
      json::parse(call("GET", "/api/actions?pane=" + enc(below) + "&root=" + two + "/b/").body);
  EXPECT_EQ(atRoot["state"], "not-github");
  EXPECT_EQ(atRoot["root"], two + "/b");
  // A real checkout is still refused as root when it does not belong to the pane asked about.
  EXPECT_EQ(call("GET", "/api/actions?pane=" + enc(below) + "&root=" + dir).status, 400);

  json none = json::parse(call("GET", "/api/actions/boards?pane=" + enc(plain)).body);
  EXPECT_EQ(none["groups"], json::array());
  // A pane that yields no board is listed with the reason instead of being dropped silently.
  EXPECT_EQ(none["skipped"], (json{{{"name", ""}, {"pane", plain}, {"why", "not-git"}}}));
  EXPECT_EQ(call("GET", "/api/actions/boards?pane=%25999").status, 404);
  EXPECT_EQ(call("POST", "/api/actions/boards?pane=" + enc(p)).status, 405);
}

TEST_F(ActionsShare, BoardsCoverThePanesOrchestrationTeam) {
  // A coordinator found by its pane key, with a worker here and one on
  // another machine: the worker's checkout and the far one join its board.
  std::string p = pane(gh / "home"), worker = pane(dir);
  // Gives the pane the key that the run below stores as CoordinatorKey. The stored id %999 matches
  // no pane here, so the key is the only link between the two.
  share.tmux({"set-option", "-p", "-t", p, "@qv-key", "k-00000000000a"});
  // Points this test process at the share's home, so that Save() writes the run where the share
  // reads it. It must be set before Save().
  base::testing::ScopedEnv home{"QUORVEL_HOME", share.home.path()};
  qv::orch::Run r;
  r.ID = "r-0000000a";
  r.Coordinator = "%999";  // an id from before a restart: the key holds
  r.CoordinatorKey = "k-00000000000a";
  qv::orch::Worker w;
  w.ID = worker;
  w.Name = "tests";
  r.Workers.push_back(w);
  // The same object is reused, since push_back copied the first worker. A worker on another
  // machine has that machine's name in front of its pane id.
  w.ID = "far/%3";
  w.Name = "docs";
  w.Machine = "far";
  r.Workers.push_back(w);
  ASSERT_TRUE(r.Save());

  // A pane's folder shows once its shell runs.
  ASSERT_TRUE(base::testing::eventually([&] {
    // tmux ends the printed path with a newline, hence the one added to dir. Asking for boards
    // before the path is right could miss the worker's checkout.
    return share.tmux({"display-message", "-p", "-t", worker, "#{pane_current_path}"}) ==
           dir + "\n";
  }));
  json b = json::parse(call("GET", "/api/actions/boards?pane=" + enc(p)).body);
  // Finds a board by content, so the test does not depend on the order of groups. With no match it
  // returns null, whose "owners" is null too, and the expectation fails with the dump.
  auto group = [&](const char* key, const char* value) {
    for (const auto& g : b["groups"])
      if (g.value(key, "") == value) return g;
    return json();
  };
  EXPECT_EQ(group("repo", "o/n")["owners"],
            (json{{{"name", "tests"}, {"pane", worker}, {"how", "cwd"}}}))
      << b.dump();
  EXPECT_EQ(group("machine", "far")["owners"],
            (json{{{"name", "docs"}, {"pane", "far/%3"}, {"how", "remote"}}}))
      << b.dump();
  // The coordinator's own folder is no checkout, so it is reported as skipped while its workers'
  // boards still appear.
  EXPECT_EQ(b["skipped"], (json{{{"name", "coordinator"}, {"pane", p}, {"why", "not-git"}}}));
}

TEST_F(ActionsShare, OpenFollowsAJobInAWindowOnce) {
  std::string p = pane(dir);
  auto a = call("POST", "/api/actions/open", {{"pane", p}, {"run", 11}, {"job", 21}});
  ASSERT_EQ(a.status, 200) << a.body;
  json o = json::parse(a.body);
  EXPECT_EQ(o["session"], "main");
  // Built from the workflow "CI" in lower case and the job name "build\tall" with its tab turned
  // into a space.
  EXPECT_EQ(o["name"], "ci:ci/build all");
  auto again =
      json::parse(call("POST", "/api/actions/open", {{"pane", p}, {"run", 11}, {"job", 21}}).body);
  // A second request for the same job must return the window already open.
  EXPECT_EQ(again["window"], o["window"]);
  std::string windows = share.tmux({"list-windows", "-t", "main", "-F", "#{window_name}"});
  // One newline per window: the session's first window, the one pane() made and a single one for
  // the job. A duplicate would make it four.
  EXPECT_EQ(std::count(windows.begin(), windows.end(), '\n'), 3) << windows;
  // The window runs qv ci log --follow for that job.
  EXPECT_TRUE(base::testing::eventually([&] {
    // The command in the window starts on its own time, after the answer, so its first request for
    // job 21 is waited for.
    return gh.count("api\t--hostname\tgithub.com\t-X\tGET\trepos/o/n/actions/jobs/21") > 0;
  }));
}

// A POST's key of another type reads as none: a text as "", a number that
// is no integer the member holds as 0 (then refused), a flag as false.
TEST_F(ActionsShare, BodyKeysOfAnotherTypeReadAsNone) {
  // SetUp only answers the rerun with --failed; this adds the plain rerun that the flag cases
  // below must lead to.
  gh.answer("run-rerun~11", "");
  std::string p = pane(dir);
  struct Case {
    std::string target;
    // The value 1 << 63 is 9223372036854775808, one more than a signed 64-bit integer holds, so it
    // reads as 0 and is refused. 21.0 is refused as well, because JSON keeps it as a
    // floating-point number. A root of 5 or a remote of true reads as "", the same as leaving the
    // key out, so those cancels succeed.
    json body;
    int status;
    std::string error;
  } cases[] = {
      {"/api/actions/cancel", {{"pane", 7}, {"id", 11}}, 400, "bad pane"},
      {"/api/actions/cancel", {{"pane", json::array({p})}, {"id", 11}}, 400, "bad pane"},
      {"/api/actions/cancel", {{"pane", p}, {"id", 11.5}}, 400, "bad id"},
      {"/api/actions/cancel", {{"pane", p}, {"id", "11"}}, 400, "bad id"},
      {"/api/actions/cancel", {{"pane", p}, {"id", -11}}, 400, "bad id"},
      {"/api/actions/cancel", {{"pane", p}, {"id", uint64_t(1) << 63}}, 400, "bad id"},
      {"/api/actions/cancel", {{"pane", p}, {"id", nullptr}}, 400, "bad id"},
      {"/api/actions/cancel", {{"pane", p}, {"id", 11}, {"root", 5}}, 200, ""},
      {"/api/actions/cancel", {{"pane", p}, {"id", 11}, {"remote", true}}, 200, ""},
      {"/api/actions/open", {{"pane", p}, {"run", "11"}, {"job", 21}}, 400, "bad run or job"},
      {"/api/actions/open", {{"pane", p}, {"run", 11}, {"job", 21.0}}, 400, "bad run or job"},
      {"/api/actions/open", {{"pane", p}, {"run", 11}}, 400, "bad run or job"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body.dump());
    auto a = call("POST", c.target, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(json::parse(a.body, nullptr, false).value("error", ""), c.error) << a.body;
  }
  // None of these is a JSON boolean, so each must count as false, even "yes" and 1.
  for (const json& failed : {json("yes"), json(1), json(nullptr)}) {
    SCOPED_TRACE(failed.dump());
    EXPECT_EQ(
        call("POST", "/api/actions/rerun", {{"pane", p}, {"id", 11}, {"failed", failed}}).body,
        "{\"ok\":true}\n");
  }
  // One plain rerun for each of the three values; the next check makes sure none of them carried
  // --failed.
  EXPECT_EQ(gh.count("run\trerun\t11\t-R\to/n"), 3);
  EXPECT_EQ(gh.count("run\trerun\t11\t-R\to/n\t--failed"), 0);
}

}  // namespace
