// What the real qv says to the mistakes and questions of a first hour: the
// help names the home in force, a family given no word gives its help with
// status 0, texts into a pipe carry no styles, and a sign-in without an
// account service says which setting names it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run.h"
#include "base/testing/testing.h"

namespace {

using namespace std::chrono_literals;
using base::testing::program;

struct Row {
  const char* name;
  std::vector<std::string> args;
  int status;
  // Found in standard output, or in standard error when `err` is set.
  std::string said;
  bool err = false;
  // Found in neither stream.
  std::vector<std::string> never = {};
};

TEST(CliTexts, MistakesAndQuestionsOfAFirstHour) {
  base::testing::TempDir user;
  const std::string home = user / "elsewhere";
  const std::vector<Row> rows = {
      {"the main help names the home in force",
       {"--help"},
       0,
       "~/elsewhere/upgrade-channel",
       false,
       {"~/.quorvel"}},
      {"and so does a verb's", {"doc", "--help"}, 0, "~/elsewhere/docs", false, {"~/.quorvel"}},
      {"a family without a word gives its help", {"worker"}, 0, "qv worker start"},
      {"every family the same", {"plugin"}, 0, "qv plugin install | status | uninstall"},
      {"a word it does not know is a mistake", {"plugin", "remove"}, 1, "qv plugin install"},
      {"usage into a pipe has no styles", {"usage"}, 0, "", false, {"\x1b["}},
      {"usage guard too", {"usage", "guard"}, 0, "guard", false, {"\x1b["}},
      {"sign-in with the reserved issuer names the setting",
       {"login"},
       1,
       "the account service is not set (QUORVEL_ISSUER names it)",
       true,
       {"resolve"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> argv = r.args;
    argv.insert(argv.begin(), program("qv-dev"));
    auto ran = base::run({.argv = argv,
                          .timeout = 30s,
                          .env_set = {"HOME=" + user.path(), "QUORVEL_HOME=" + home,
                                      "PATH=/usr/bin:/bin", "TMUX_TMPDIR=" + user.path()},
                          .env_unset = {"TMUX", "TMUX_PANE", "NO_COLOR", "QUORVEL_ISSUER"}});
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exit_code, r.status) << ran->out << ran->err;
    const std::string& where = r.err ? ran->err : ran->out;
    EXPECT_NE(where.find(r.said), std::string::npos) << where;
    for (const std::string& n : r.never) {
      EXPECT_EQ(ran->out.find(n), std::string::npos) << ran->out;
      EXPECT_EQ(ran->err.find(n), std::string::npos) << ran->err;
    }
  }
}

}  // namespace
