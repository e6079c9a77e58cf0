#include <gtest/gtest.h>

#include <future>

#include "base/testing/eventually.h"
#include "qv/actions/actions.h"
#include "qv/actions/gh_fixture.h"

namespace qv::actions {
namespace {

using Kinds = std::vector<std::string>;

TEST(ParseWorkflow, RunnerKinds) {
  struct Case {
    std::string name, text;
    std::string title;
    Kinds kinds;
  } cases[] = {
      {"hosted image",
       "name: \"Build it\"\njobs:\n  a:\n    runs-on: ubuntu-latest\n",
       "Build it",
       {"hosted"}},
      {"self-hosted list", "jobs:\n  a:\n    runs-on: [self-hosted, linux]\n", "", {"self-hosted"}},
      {"other label", "jobs:\n  a:\n    runs-on: big-box\n", "", {"self-hosted"}},
      {"expression", "jobs:\n  a:\n    runs-on: ${{ matrix.os }}\n", "", {"unknown"}},
      {"group only", "jobs:\n  a:\n    runs-on: { group: fast }\n", "", {"unknown"}},
      {"flow labels",
       "jobs:\n  a:\n    runs-on: { group: g, labels: [ubuntu-22.04] }\n",
       "",
       {"hosted"}},
      {"block of images",
       "jobs:\n  a:\n    runs-on:\n      - ubuntu-22.04\n      - windows-2022\n",
       "",
       {"hosted"}},
      {"block mixing an expression",
       "jobs:\n  a:\n    runs-on:\n      - ${{ x }}\n      - macos-14\n",
       "",
       {"hosted"}},
      {"block group", "jobs:\n  a:\n    runs-on:\n      group: big\n", "", {"unknown"}},
      {"two jobs",
       "jobs:\n  a:\n    runs-on: ${{ x }}\n  b:\n    runs-on: windows-latest\n",
       "",
       {"hosted", "unknown"}},
      {"reusable only", "jobs:\n  a:\n    uses: o/r/.github/workflows/x.yml@v1\n", "", {}},
      {"job name leaves the title",
       "name: 'CI'\njobs:\n  a:\n    name: other\n    runs-on: ubuntu-latest # a comment\n",
       "CI",
       {"hosted"}},
      {"nested runs-on ignored",
       "jobs:\n  a:\n    strategy:\n      runs-on: big-box\n    runs-on: ubuntu-latest\n",
       "",
       {"hosted"}},
      {"CR LF", "name: W\r\njobs:\r\n  a:\r\n    runs-on: ubuntu-latest\r\n", "W", {"hosted"}},
  };
  for (const auto& c : cases) {
    auto p = parseWorkflow(c.text);
    EXPECT_EQ(p.name, c.title) << c.name;
    EXPECT_EQ(runnerKinds(p.runsOn), c.kinds) << c.name;
  }
  EXPECT_EQ(stripComment("a: \"x # y\" # z"), "a: \"x # y\"");
  EXPECT_EQ(stripComment("a: x#y"), "a: x#y");
  EXPECT_EQ(stripComment("# all"), "");
}

TEST(ReadWorkflows, FolderAndFiles) {
  base::testing::TempDir d;
  (void)base::make_dirs(d / ".github/workflows/sub.yml", 0755);
  auto put = [&](const std::string& name, const std::string& text) {
    std::ofstream(d / (".github/workflows/" + name)) << text;
  };
  put("ci.yml", "name: CI\njobs:\n  a:\n    runs-on: ubuntu-latest\n");
  put("LINT.YAML", "jobs: {}\n");
  put("notes.md", "x");
  put("big.yaml", std::string(300 * 1024, '#'));
  auto wfs = ReadWorkflows(d.path());
  std::vector<Workflow> want = {{"big.yaml", "big.yaml", {"unknown"}},
                                {"ci.yml", "CI", {"hosted"}}};
  EXPECT_EQ(wfs, want);
  EXPECT_TRUE(ReadWorkflows(d / "none").empty());
  EXPECT_EQ(toJSON(wfs[1]).dump(), R"({"file":"ci.yml","name":"CI","runners":["hosted"]})");
}

TEST(ApiWorkflows, ActiveOnly) {
  auto list = nlohmann::json::array(
      {{{"name", "Z"}, {"path", ".github/workflows/z.yml"}, {"state", "active"}},
       {{"name", "Off"}, {"path", ".github/workflows/off.yml"}, {"state", "disabled_manually"}},
       {{"name", "Pages"}, {"path", "dynamic/pages/pages-build"}, {"state", "active"}},
       {{"name", ".github/workflows/a.yml"},
        {"path", ".github/workflows/a.yml"},
        {"state", "active"}}});
  std::vector<Workflow> want = {{"a.yml", "a.yml", {}}, {"z.yml", "Z", {}}};
  EXPECT_EQ(apiWorkflows(list), want);
}

TEST(UpWhere, SharedFetchCanonicalNameAndStates) {
  testing::FakeGitHub gh;
  gh.signIn();
  std::string dir = gh.checkout("fork", {{"origin", "git@github.com:me/tool.git"},
                                         {"upstream", "https://github.com/Old/Tool.git"}});
  gh.answerJSON(
      "api~github.com~repos~Old~Tool",
      {{"full_name", "new-owner/Tool"}, {"default_branch", "trunk"}, {"archived", false}});
  gh.write("gh/api~github.com~repos~Old~Tool.delay", "1");
  gh.answerJSON("api~github.com~repos~Old~Tool~actions~workflows",
                {{"workflows",
                  {{{"name", "CI"}, {"path", ".github/workflows/ci.yml"}, {"state", "active"}}}}});
  Actions a;
  Where w = a.Locate(base::Background(), dir);
  ASSERT_EQ(w.others.size(), 1u);
  auto up = [&] { return a.upWhere(base::Background(), nullptr, w, w.others[0]); };
  auto first = std::async(std::launch::async, up);
  auto second = std::async(std::launch::async, up);
  Where u = first.get();
  second.get();
  EXPECT_EQ(u.State, "ok");
  EXPECT_EQ(u.repo, (Repo{"github.com", "new-owner", "Tool"}));
  EXPECT_EQ(u.Branch, "trunk");
  EXPECT_EQ(u.remote, "upstream");
  EXPECT_EQ(u.upstreamOf, w.Root);
  ASSERT_EQ(u.wfs.size(), 1u);
  up();
  EXPECT_EQ(gh.count("api\t--hostname\tgithub.com\t-X\tGET\trepos/Old/Tool\t"), 0);
  EXPECT_EQ(gh.count("api\t--hostname\tgithub.com\t-X\tGET\trepos/Old/Tool"), 2)
      << "one repository read and one workflow read";

  // A wait that is stopped answers "loading" while the read goes on.
  std::string other = gh.checkout(
      "fork2", {{"origin", "git@github.com:me/t2.git"}, {"upstream", "https://github.com/up/t2"}});
  gh.answerJSON("api~github.com~repos~up~t2", {{"default_branch", "main"}, {"archived", true}});
  gh.write("gh/api~github.com~repos~up~t2.delay", "1");
  gh.answerJSON("api~github.com~repos~up~t2~actions~workflows",
                {{"workflows", nlohmann::json::array()}});
  Where w2 = a.Locate(base::Background(), other);
  auto stop = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(a.upWhere(base::Background(), stop, w2, w2.others[0]).State, "loading");
  EXPECT_TRUE(base::testing::eventually(
      [&] { return a.upWhere(base::Background(), stop, w2, w2.others[0]).State == "archived"; }));
}

TEST(UpWhere, ErrorsLimitsAndSignIn) {
  testing::FakeGitHub gh;
  gh.signIn();
  gh.signOut("ghe.example.com");
  std::string dir = gh.checkout("f", {{"origin", "git@github.com:me/x.git"},
                                      {"upstream", "https://github.com/up/x"},
                                      {"corp", "https://ghe.example.com/corp/x"}});
  gh.fail("api~github.com~repos~up~x", "HTTP 403: API rate limit exceeded for user ID 1.");
  Actions a;
  Where w = a.Locate(base::Background(), dir);
  ASSERT_EQ(w.others.size(), 2u);
  EXPECT_EQ(a.upWhere(base::Background(), nullptr, w, w.others[1]).State, "no-auth");
  EXPECT_EQ(gh.count("api"), 0);
  EXPECT_EQ(a.upWhere(base::Background(), nullptr, w, w.others[0]).State, "limited");
  ASSERT_TRUE(a.limitedUntil("github.com"));
  // No read reaches a host before its time.
  EXPECT_EQ(a.upWhere(base::Background(), nullptr, w, w.others[0]).State, "limited");
  EXPECT_EQ(gh.count("api"), 1);

  a.clearLimit("github.com");
  gh.fail("api~github.com~repos~up~x",
          "\nHTTP 404: Not Found (https://api.github.com/repos/up/x)\n");
  Where e = a.upWhere(base::Background(), nullptr, w, w.others[0]);
  EXPECT_EQ(e.State, "error");
  EXPECT_EQ(e.Detail, "HTTP 404: Not Found (https://api.github.com/repos/up/x)");
}

}  // namespace
}  // namespace qv::actions
