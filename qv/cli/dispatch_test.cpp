// The dispatcher, run as the real qv program.
#include <gtest/gtest.h>

#include "base/run.h"
#include "base/testing/testing.h"
#include "qv/cli/help.h"

namespace {

using base::testing::TempDir;
using namespace std::chrono_literals;

struct Home {
  TempDir dir;
  base::RunResult qv(std::vector<std::string> args) {
    std::vector<std::string> argv = {base::testing::program("qv")};
    argv.insert(argv.end(), args.begin(), args.end());
    base::RunOptions run;
    run.argv = argv;
    run.timeout = 60s;
    run.env_set = {"QUORVEL_HOME=" + dir.path()};
    auto r = base::run(run);
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : base::RunResult{};
  }
};

std::string name(const std::vector<std::string>& args) {
  std::string n;
  for (auto& a : args) n += "[" + a + "]";
  return n;
}

TEST(Dispatch, VersionHelpAndUnknownVerbs) {
  Home home;
  const std::string version = home.qv({"--version"}).out;
  ASSERT_FALSE(version.empty());
  ASSERT_TRUE(version.ends_with("\n"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"-v"}, 0, version},
      {{"version"}, 0, version},
      {{"upgrade", "--version", "9.9.9"}, 0, version},  // looked for in the whole list
      {{"--session", "--version"}, 0, version},          // even as a flag's value
      {{"worker", "--help", "-v"}, 0, version},           // before help
      {{"help"}, 0, qv::cli::mainHelp()},
      {{"--help"}, 0, qv::cli::mainHelp()},
      {{"help", "attach"}, 0, qv::cli::commandHelp("attach")},
      {{"ls", "--help"}, 0, qv::cli::commandHelp("ls")},
      {{"list-sessions", "--help"}, 0, qv::cli::commandHelp("ls")},
      {{"worker", "start", "--help"}, 0, qv::cli::workerVerbHelp("start")},
      {{"hooks", "-h"}, 0, *qv::cli::verbHelp("hooks")},
      {{"Ls"}, 1, qv::cli::mainHelp()},  // byte-exact: no verb
      {{"frobnicate"}, 1, qv::cli::mainHelp()},
      {{"ptys"}, 0, "  no pseudo-terminal limit to run into on this system\n"},
  };
  for (auto& c : cases) {
    auto r = home.qv(c.args);
    EXPECT_EQ(r.exit_code, c.status) << name(c.args) << r.err;
    EXPECT_EQ(r.out, c.out) << name(c.args);
  }
}

TEST(Dispatch, HiddenVerbsGetNoHelp) {
  Home home;
  auto r = home.qv({"__relay", "--help"});
  EXPECT_EQ(r.out.find("qv <command> --help"), std::string::npos) << r.out;
}

TEST(Dispatch, WrongFlagsFailInBothForms) {
  Home home;
  const std::string hint =
      "--deps: dependencies are qv task create's: qv task create <name> --deps a,b, then qv task start <name>";
  auto plain = home.qv({"worker", "start", "--agent", "claude", "--deps", "a,b"});
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err, "  " + hint + "\n");

  auto json = home.qv({"--json", "worker", "start", "--deps", "a,b"});
  EXPECT_EQ(json.exit_code, 1);
  // Compact, keys in order, "<" and ">" escaped as the JSON writer does.
  EXPECT_EQ(json.out,
            "{\"error\":\"--deps: dependencies are qv task create's: qv task create \\u003cname\\u003e --deps a,b, "
            "then qv task start \\u003cname\\u003e\",\"ok\":false}\n");
  EXPECT_EQ(json.err, "");

  auto task = home.qv({"task", "start", "x", "--frob"});
  EXPECT_EQ(task.exit_code, 1);
  EXPECT_EQ(task.err, "  --frob is not a flag of this command (it takes --agent --cwd --split --worktree)\n");

  auto project = home.qv({"project", "open", "f.quorvel", "--json", "--map=a=b", "-x"});
  EXPECT_EQ(project.exit_code, 1);
  EXPECT_EQ(project.out,
            "{\"error\":\"-x is not a flag of this command (it takes --force --map --with-conversations -o)\","
            "\"ok\":false}\n");
}

}  // namespace
