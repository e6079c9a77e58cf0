#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>

#include "base/clock.h"
#include "base/testing/eventually.h"
#include "qv/actions/actions.h"
#include "qv/actions/gh_fixture.h"

namespace qv::actions {
namespace {

using nlohmann::json;
using testing::restRun;
using namespace std::chrono_literals;

const std::string kRunsMain = "api~github.com~repos~o~n~actions~runs~branch=main";
const std::string kRunsCall =
    "api\t--hostname\tgithub.com\t-i\t-X\tGET\trepos/o/n/actions/runs\t-F\tper_page=50\t-f\t"
    "branch=main";

TEST(SplitHTTP, StatusHeadersBody) {
  struct Case {
    std::string name, out;
    int status;
    std::map<std::string, std::string> headers;
    std::string body;
  } cases[] = {
      {"answer with CR LF",
       "HTTP/2.0 200 OK\r\nEtag:  W/\"a1\" \r\nX-Thing: 1\r\n\r\n{\"x\":1}\r\n",
       200,
       {{"etag", "W/\"a1\""}, {"x-thing", "1"}},
       "{\"x\":1}\r\n"},
      {"later header replaces",
       "HTTP/1.1 403 Forbidden\nA: 1\nnot a header\na: 2\n\nbody",
       403,
       {{"a", "2"}},
       "body"},
      {"head without body", "HTTP/2.0 304 Not Modified\r\nEtag: x\r\n", 304, {{"etag", "x"}}, ""},
      {"status is no number", "HTTP/2.0 abc\r\n\r\nb", 0, {}, "b"},
      {"one field", "HTTP/2.0\r\n\r\nb", 0, {}, "HTTP/2.0\r\n\r\nb"},
      {"no status line", "{\"x\":1}", 0, {}, "{\"x\":1}"},
      {"nothing", "", 0, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPAnswer a = splitHTTP(c.out);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.headers, c.headers);
    EXPECT_EQ(a.body, c.body);
  }
}

class Overview : public ::testing::Test {
 protected:
  void SetUp() override {
    gh.signIn();
    a.Now = [this] { return std::chrono::system_clock::now() + std::chrono::seconds(skew.load()); };
  }

  // A checkout of o/n (or the given remotes) with a workflow file.
  std::string repo(const std::string& name,
                   std::vector<std::pair<std::string, std::string>> remotes = {
                       {"origin", "git@github.com:o/n.git"}}) {
    std::string dir = gh.checkout(name, remotes);
    (void)base::make_dirs(dir + "/.github/workflows", 0755);
    gh.write("work/" + name + "/.github/workflows/ci.yml",
             "name: CI\njobs:\n  a:\n    runs-on: ubuntu-latest\n");
    return dir;
  }
  json runs(int64_t id) {
    return {{"workflow_runs", {restRun(id, 1, "CI", "completed", "success", "")}}};
  }

  json boards(const std::vector<Member>& members, Actions* with = nullptr) {
    Actions& on = with ? *with : a;
    return json::parse(toJSON(on.Boards(base::Background(), members[0].Pane, members,
                                        [this](const base::Context&, const std::string& p) {
                                          auto it = folders.find(p);
                                          return it == folders.end()
                                                     ? std::nullopt
                                                     : std::optional<std::string>(it->second);
                                        }))
                           .dump());
  }
  json boardsOf(const std::string& pane) { return boards({{"", pane, ""}}); }

  testing::FakeGitHub gh;
  std::map<std::string, std::string> folders;
  std::atomic<int> skew{0};
  Actions a;
};

TEST_F(Overview, CheckoutsOfAFolder) {
  std::string own = repo("own");
  for (const char* n : {"three/b", "three/a", "three/c"}) gh.checkout(n, {});
  gh.checkout("hidden/.x", {});
  (void)base::make_dirs(gh / "work/gitfile/sub", 0755);
  gh.write("work/gitfile/sub/.git", "gitdir: ../../own/.git\n");
  for (int i = 0; i < 9; ++i) gh.checkout("nine/c" + std::to_string(i), {});

  struct Case {
    std::string folder;
    std::vector<std::string> roots;
    std::string how, why;
  } cases[] = {
      {own, {own}, "cwd", ""},
      {own + "/.github", {own}, "cwd", ""},
      {gh / "work/three",
       {gh / "work/three/a", gh / "work/three/b", gh / "work/three/c"},
       "below",
       ""},
      {gh / "work/hidden", {}, "", "not-git"},
      {gh / "work/gitfile", {}, "", "not-git"},
      {gh / "work/nine", {}, "", "too-many"},
      {gh / "work/missing", {}, "", "not-git"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto [found, why] = a.checkouts(base::Background(), c.folder);
    EXPECT_EQ(why, c.why);
    std::vector<std::string> roots;
    for (const auto& f : found) {
      roots.push_back(f.w.Root);
      EXPECT_EQ(f.how, c.how);
    }
    EXPECT_EQ(roots, c.roots);
  }

  // A root names the same folder, however it is written.
  ASSERT_EQ(::symlink((gh / "work/three/b").c_str(), (gh / "link").c_str()), 0);
  struct RootCase {
    std::string folder, root;
    bool found;
    std::string want;
  } roots[] = {
      {gh / "work/three", gh / "link", true, gh / "work/three/b"},
      {gh / "work/three", gh / "work/three/c/", true, gh / "work/three/c"},
      {own, own, true, own},
      {gh / "work/three", gh / "work/own", false, ""},
      {gh / "work/three", "work/three/a", false, ""},
      {gh / "work/three", "", false, ""},
      {gh / "work/three", gh / "work/three/zz", false, ""},
  };
  for (const auto& c : roots) {
    SCOPED_TRACE(c.root);
    auto [w, found] = a.AtRoot(base::Background(), c.folder, c.root);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(w.Root, c.want);
  }
}

TEST_F(Overview, GroupsOwnersAndOrder) {
  std::string app = repo("app");
  gh.answerJSON(kRunsMain, runs(11));
  for (const char* n : {"multi/x", "multi/y"}) gh.checkout(n, {});
  (void)base::make_dirs(gh / "work/plain", 0755);
  folders = {{"%1", gh / "work/multi"}, {"%2", app + "/.github"},  {"%3", app},
             {"%4", gh / "work/plain"}, {"%5", "relative/folder"}, {"%6", gh / "work/multi/y"}};
  json b = boards({{"", "%1", ""},
                   {"coordinator", "%2", ""},
                   {"w-remote", "%9", "m2"},
                   {"w1", "%3", ""},
                   {"w2", "%4", ""},
                   {"w3", "%5", ""},
                   {"w4", "%7", ""},
                   {"w5", "%8", "m2"},
                   {"w6", "%6", ""}});
  EXPECT_EQ(b["pane"], "%1");
  EXPECT_FALSE(b["polledAt"].get<std::string>().empty());
  std::vector<std::string> order;
  for (const auto& g : b["groups"]) order.push_back(g["project"]);
  // The panes' own checkouts first, in the order found; below-folder
  // checkouts after; other machines last.
  EXPECT_EQ(order, (std::vector<std::string>{"n", "y", "x", ""}));

  const json& own = b["groups"][0];
  EXPECT_EQ(own["state"], "ok");
  EXPECT_EQ(own["repo"], "o/n");
  EXPECT_EQ(own["root"], app);
  EXPECT_EQ(own["pane"], "%2");
  EXPECT_EQ(own["pushed"], false);
  EXPECT_EQ(own["url"], "https://github.com/o/n/actions");
  EXPECT_EQ(own["owners"], (json{{{"name", "coordinator"}, {"pane", "%2"}, {"how", "cwd"}},
                                 {{"name", "w1"}, {"pane", "%3"}, {"how", "cwd"}}}));
  EXPECT_EQ(own["stale"], false);
  EXPECT_EQ(own["workflows"][0]["file"], "ci.yml");
  EXPECT_EQ(own["workflows"][0]["run"]["id"], 11);
  EXPECT_TRUE(own["workflows"][0]["run"]["jobs"].is_null());

  // Below one pane's folder and another pane's own: it counts as own.
  EXPECT_EQ(b["groups"][1]["owners"], (json{{{"name", ""}, {"pane", "%1"}, {"how", "below"}},
                                            {{"name", "w6"}, {"pane", "%6"}, {"how", "cwd"}}}));
  EXPECT_EQ(b["groups"][1]["state"], "not-github");
  EXPECT_FALSE(b["groups"][1].contains("pushed"));
  EXPECT_EQ(b["groups"][2]["owners"], (json{{{"name", ""}, {"pane", "%1"}, {"how", "below"}}}));
  EXPECT_EQ(b["groups"][3], (json{{"project", ""},
                                  {"state", "remote"},
                                  {"machine", "m2"},
                                  {"owners",
                                   {{{"name", "w-remote"}, {"pane", "%9"}, {"how", "remote"}},
                                    {{"name", "w5"}, {"pane", "%8"}, {"how", "remote"}}}},
                                  {"stale", false}}));
  EXPECT_EQ(b["skipped"], (json{{{"name", "w2"}, {"pane", "%4"}, {"why", "not-git"}},
                                {{"name", "w3"}, {"pane", "%5"}, {"why", "no-pane"}},
                                {{"name", "w4"}, {"pane", "%7"}, {"why", "no-pane"}}}));
  EXPECT_EQ(gh.count(kRunsCall), 1);
}

TEST_F(Overview, SixteenGroupsAtMost) {
  std::vector<Member> members;
  for (int p = 0; p < 3; ++p) {
    std::string folder = gh / ("work/p" + std::to_string(p));
    for (int i = 0; i < (p < 2 ? 8 : 1); ++i) {
      std::string dir = folder + "/c" + std::to_string(i);
      (void)base::make_dirs(dir, 0755);
      gh.git(dir, {"init", "-q"});
    }
    std::string pane = "%" + std::to_string(p + 1);
    folders[pane] = folder;
    members.push_back({"", pane, ""});
  }
  json b = boards(members);
  EXPECT_EQ(b["groups"].size(), 16u);
  EXPECT_EQ(b["skipped"], (json{{{"name", "c0"}, {"pane", "%3"}, {"why", "too-many-checkouts"}}}));
}

TEST_F(Overview, ReadsAreSharedConditionalAndLate) {
  std::string app = repo("app");
  folders = {{"%1", app}, {"%2", app}};
  gh.answerJSON(kRunsMain, runs(11));
  gh.etag(kRunsMain, "W/\"v1\"");
  json first = boardsOf("%1");
  const json& g = first["groups"][0];
  ASSERT_EQ(g["state"], "ok") << first.dump();
  EXPECT_EQ(g["stale"], false);
  std::string polled = g["polledAt"];
  // Another pane within the time-to-live: the same read.
  EXPECT_EQ(boardsOf("%2")["groups"][0]["polledAt"], polled);
  EXPECT_EQ(gh.count(kRunsCall), 1);

  // 40 s on: the held runs come at once, stale, while a read asks whether
  // they changed; a 304 keeps them and moves polledAt alone.
  gh.delay(kRunsMain, 2);
  skew = 40;
  json held = boardsOf("%1");
  EXPECT_EQ(held["groups"][0]["state"], "ok");
  EXPECT_EQ(held["groups"][0]["stale"], true);
  EXPECT_EQ(held["groups"][0]["polledAt"], polled);
  EXPECT_EQ(held["groups"][0]["workflows"], g["workflows"]);
  ASSERT_TRUE(
      base::testing::eventually([&] { return boardsOf("%1")["groups"][0]["stale"] == false; }));
  json later = boardsOf("%1")["groups"][0];
  EXPECT_NE(later["polledAt"], polled);
  EXPECT_EQ(later["workflows"], g["workflows"]);
  EXPECT_EQ(gh.count(kRunsCall + "\t-H\tIf-None-Match: W/\"v1\""), 1);
  EXPECT_EQ(gh.count(kRunsCall), 2);

  // A first read that takes longer than the answer may wait.
  std::string slow = repo("slow", {{"origin", "git@github.com:o/slow.git"}});
  folders["%3"] = slow;
  const std::string key = "api~github.com~repos~o~slow~actions~runs~branch=main";
  gh.answerJSON(key, runs(12));
  gh.delay(key, 6);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(boardsOf("%3")["groups"][0]["state"], "loading");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  ASSERT_TRUE(base::testing::eventually(
      [&] { return boardsOf("%3")["groups"][0]["state"] == "ok"; }, 20s, 500ms));
  json done = boardsOf("%3")["groups"][0];
  EXPECT_EQ(done["stale"], false);
  EXPECT_EQ(done["workflows"][0]["run"]["id"], 12);
  EXPECT_EQ(gh.count("api\t--hostname\tgithub.com\t-i\t-X\tGET\trepos/o/slow/actions/runs"), 1);
}

TEST_F(Overview, RateLimitAndErrors) {
  std::string app = repo("app");
  std::string other = repo("other", {{"origin", "git@github.com:o/other.git"}});
  std::string third = repo("third", {{"origin", "git@github.com:o/third.git"}});
  folders = {{"%1", app}, {"%2", other}, {"%3", third}};
  gh.answerJSON(kRunsMain, runs(11));
  ASSERT_EQ(boardsOf("%1")["groups"][0]["state"], "ok");

  int64_t reset = base::now_ms() / 1000 + 3600;
  gh.answerHTTP("api~github.com~repos~o~other~actions~runs~branch=main", "403 Forbidden",
                {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", std::to_string(reset)}},
                R"({"message":"API rate limit exceeded"})");
  json limited = boardsOf("%2")["groups"][0];
  EXPECT_EQ(limited["state"], "limited");
  EXPECT_EQ(limited["limitedUntil"], base::rfc3339_local(reset * 1000));
  int calls = gh.count("api\t--hostname\tgithub.com\t-i");

  // No read of that host starts before the reset: a new checkout waits as
  // "limited", one with data is served stale.
  gh.answerJSON("api~github.com~repos~o~third~actions~runs~branch=main", runs(13));
  EXPECT_EQ(boardsOf("%3")["groups"][0]["state"], "limited");
  skew = 40;
  json held = boardsOf("%1")["groups"][0];
  EXPECT_EQ(held["state"], "ok");
  EXPECT_EQ(held["stale"], true);
  EXPECT_EQ(held["limitedUntil"], base::rfc3339_local(reset * 1000));
  EXPECT_EQ(held["workflows"][0]["run"]["id"], 11);
  EXPECT_EQ(gh.count("api\t--hostname\tgithub.com\t-i"), calls);

  // Once it ends, reads go on.
  a.backOff("github.com", 0s, std::chrono::system_clock::now() - 1s);
  EXPECT_EQ(boardsOf("%3")["groups"][0]["state"], "ok");
}

TEST_F(Overview, WhatAReadAnswers) {
  folders["%1"] = repo("app");
  // Each case's times count from its own start, not the test's.
  int64_t now = base::now_ms();
  struct Case {
    std::string name;
    std::function<void()> answer;
    std::string state, detail;
    int64_t until;  // ms from now; 0: not limited
  } cases[] = {
      {"403 with the limit spent until a reset time",
       [&] {
         gh.answerHTTP(kRunsMain, "403 Forbidden",
                       {{"X-RateLimit-Remaining", "0"},
                        {"X-RateLimit-Reset", std::to_string(now / 1000 + 600)}},
                       "{}");
       },
       "limited", "", 600'000},
      {"429 with a wait",
       [&] {
         gh.answerHTTP(kRunsMain, "429 Too Many Requests", {{"Retry-After", "30"}}, "{}");
       },
       "limited", "", 30'000},
      {"403 spent without a reset time",
       [&] {
         gh.answerHTTP(kRunsMain, "403 Forbidden",
                       {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "soon"}}, "{}");
       },
       "limited", "", 60'000},
      {"gh says so without an answer",
       [&] { gh.fail(kRunsMain, "gh: API rate limit exceeded for user ID 1. (HTTP 403)"); },
       "limited", "", 60'000},
      {"403 that is no limit",
       [&] {
         gh.answerHTTP(kRunsMain, "403 Forbidden", {{"X-RateLimit-Remaining", "12"}},
                       R"({"message":"Resource not accessible by integration"})");
       },
       "error", "gh: HTTP 403", 0},
      {"server failure", [&] { gh.answerHTTP(kRunsMain, "502 Bad Gateway", {}, "{}"); }, "error",
       "gh: HTTP 502", 0},
      {"gh fails", [&] { gh.fail(kRunsMain, "\ngh: connection refused\nmore\n"); }, "error",
       "gh: connection refused", 0},
      {"something else", [&] { gh.answer(kRunsMain, "[]"); }, "error",
       "gh printed something else: no workflow_runs in the answer", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    now = base::now_ms();
    for (const char* stale : {".http", ".err", ""})
      std::remove((gh / ("gh/" + kRunsMain + stale)).c_str());
    c.answer();
    Actions fresh;
    json g = boards({{"", "%1", ""}}, &fresh)["groups"][0];
    EXPECT_EQ(g["state"], c.state);
    EXPECT_EQ(g.value("detail", ""), c.detail);
    EXPECT_FALSE(g.contains("workflows"));
    if (c.until == 0) {
      EXPECT_FALSE(g.contains("limitedUntil"));
      continue;
    }
    auto until = base::parse_rfc3339(g.value("limitedUntil", ""));
    ASSERT_TRUE(until) << g.dump();
    EXPECT_NEAR(double(*until - now), double(c.until), 10'000.0);
  }
}

TEST_F(Overview, UpstreamsShareReads) {
  std::string fork = repo("fork", {{"origin", "git@github.com:me/n.git"},
                                   {"upstream", "https://github.com/o/n"},
                                   {"gone", "https://github.com/o/gone"}});
  std::string fork2 = repo("fork2", {{"origin", "git@github.com:you/n.git"},
                                     {"upstream", "https://github.com/o/n.git"}});
  std::string local = repo("local");
  folders = {{"%1", fork}, {"%2", local}, {"%3", fork2}};
  gh.answerJSON("api~github.com~repos~o~n",
                {{"full_name", "o/n"}, {"default_branch", "main"}, {"archived", false}});
  gh.answerJSON("api~github.com~repos~o~n~actions~workflows",
                {{"workflows",
                  {{{"name", "CI"}, {"path", ".github/workflows/ci.yml"}, {"state", "active"}}}}});
  gh.answerJSON(kRunsMain, runs(11));
  for (const char* who : {"me", "you"}) {
    gh.answerJSON("api~github.com~repos~" + std::string(who) + "~n~actions~runs~branch=main",
                  runs(21));
  }

  // The answer waits for GitHub a few seconds; on a loaded machine a read
  // may take longer, and the next answer has it.
  json b;
  ASSERT_TRUE(base::testing::eventually([&] {
    b = boards({{"", "%1", ""}, {"w", "%2", ""}, {"v", "%3", ""}});
    return b.dump().find("\"loading\"") == std::string::npos;
  }));
  std::vector<std::string> order;
  for (const auto& g : b["groups"])
    order.push_back(g.value("repo", "") + " " + g["state"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"me/n ok", "o/n ok", "o/gone error", "o/n ok",
                                             "you/n ok", "o/n ok"}))
      << b.dump();
  const json& up = b["groups"][1];
  EXPECT_EQ(up["upstreamOf"], fork);
  EXPECT_EQ(up["root"], fork);
  EXPECT_EQ(up["remote"], "upstream");
  EXPECT_EQ(up["branch"], "main");
  EXPECT_EQ(up["pane"], "%1");
  EXPECT_EQ(up["owners"], json::array());
  EXPECT_FALSE(up.contains("pushed"));
  EXPECT_EQ(up["workflows"][0]["run"]["id"], 11);
  EXPECT_EQ(b["groups"][2]["remote"], "gone");
  EXPECT_FALSE(b["groups"][2]["detail"].get<std::string>().empty());
  // The local checkout of o/n on main and both upstreams are one read.
  EXPECT_EQ(up["polledAt"], b["groups"][3]["polledAt"]);
  EXPECT_EQ(b["groups"][5]["polledAt"], b["groups"][3]["polledAt"]);
  EXPECT_EQ(gh.count(kRunsCall), 1);
  // Two checkouts of forks of one repository: one metadata fetch.
  auto calls = gh.calls();
  EXPECT_EQ(
      std::count(calls.begin(), calls.end(), "api\t--hostname\tgithub.com\t-X\tGET\trepos/o/n"), 1);
}

}  // namespace
}  // namespace qv::actions
