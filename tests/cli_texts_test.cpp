// What the real qv says to the mistakes and questions of a first hour: the
// help names the home in force and pages that are there, every word a
// family takes, and what a verb does on this system; a family given no word
// gives its help with status 0, texts into a pipe carry no styles, and a
// sign-in without an account service says which setting names it; a doc
// word mistyped is said to be one; --json answers where the help promises
// it and is refused elsewhere; and without a share every verb says so in
// one sentence.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/fs.h"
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

// A snapshot of one session whose pane ran a program, as the share keeps
// them: something for the restore verb to list and to try.
void writeSnapshot(const std::string& home) {
  const int64_t now = base::now_ms();
  nlohmann::json pane = {{"index", 0}, {"id", "%0"},         {"active", true},
                         {"cwd", "/"}, {"command", "sleep"}, {"args", "sleep 600"}};
  nlohmann::json window = {
      {"index", 0}, {"name", "w"}, {"layout", ""}, {"active", true}, {"panes", {pane}}};
  nlohmann::json snapshot = {
      {"v", 1},
      {"id", "100"},
      {"taken", now},
      {"first", now},
      {"server", {{"pid", 1}, {"start", 1}}},
      {"sessions", {{{"name", "main"}, {"created", 1}, {"windows", {window}}}}}};
  std::filesystem::create_directories(home + "/snapshots");
  ASSERT_TRUE(base::write_file(home + "/snapshots/100.json", snapshot.dump(), 0600));
}

TEST(CliTexts, MistakesAndQuestionsOfAFirstHour) {
  base::testing::TempDir user;
  const std::string home = user / "elsewhere";
  writeSnapshot(home);
  // A text `qv doc` left while no share ran.
  std::filesystem::create_directories(home + "/outbox");
  ASSERT_TRUE(base::write_file(home + "/outbox/20261230-231907-a51f3363.md", "# Plan\n", 0600));
  ASSERT_TRUE(base::write_file(home + "/outbox/20261230-231907-a51f3363.md.json",
                               R"({"title":"Plan","name":"plan.md"})", 0600));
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
      {"the snapshots into a pipe have no styles",
       {"restore", "--list"},
       0,
       "qv restore --from <id> [--dry-run]",
       false,
       {"\x1b["}},
      {"nor has a dry run of one", {"restore", "--dry-run"}, 0, "(--dry-run)", false, {"\x1b["}},
      {"the goal's help names the page of the usage guard",
       {"goal", "--help"},
       0,
       "(docs/agents-and-hooks.md)"},
      {"the hooks' help names every word they take",
       {"hooks", "--help"},
       0,
       "  qv hooks auto [on|off]"},
      {"ptys counts the ptys as status does",
       {"ptys"},
       0,
       " ptys in use (",
       false,
       {"no pseudo-terminal limit"}},
      {"and its help says so",
       {"ptys", "--help"},
       0,
       "terminals line of qv status",
       false,
       {"clean"}},
      {"clean has nothing to end here",
       {"ptys", "clean", "--all"},
       1,
       "ghost ptys are not looked for on this system, so none are ended",
       true},
      {"sign-in with the reserved issuer names the setting",
       {"login"},
       1,
       "the account service is not set (QUORVEL_ISSUER names it)",
       true,
       {"resolve"}},
      {"a slip of a doc word is no file to send",
       {"doc", "lsit"},
       1,
       "  did you mean qv doc ls?\n",
       true,
       {"stat lsit"}},
      {"nor is a doubled letter", {"doc", "lss"}, 1, "  did you mean qv doc ls?\n", true},
      {"usage answers in JSON, as its help says", {"usage", "--json"}, 0, "\"levels\": ["},
      {"and so does its guard", {"usage", "guard", "status", "--json"}, 0, "\"on\": false"},
      {"and its poller", {"usage", "poll", "--json"}, 0, "{\n  \"poll\": \"on\"\n}\n"},
      {"a verb without JSON refuses --json",
       {"ls", "--json"},
       1,
       "  --json is not a flag of this command (it takes --plain)\n",
       true},
      {"so does status", {"status", "--json"}, 1, "--json is not a flag of this command", true},
      {"and the snapshots' list", {"restore", "--list", "--json"}, 1, "goes with --pending", true},
      {"history's help names its flags",
       {"history", "--help"},
       0,
       "  qv history --agent <name>   one agent's only: claude or codex\n"},
      {"the main help names every project word",
       {"--help"},
       0,
       "  qv project save | show | open | archive\n"},
      {"hooks without agents name those qv knows and the way on",
       {"hooks", "install"},
       0,
       "  qv hooks claude, codex, gemini, opencode, pi, kimi, qwen: once one is installed,\n"
       "  run qv hooks install again (qv hooks install claude writes its hooks ahead)\n"},
      // No share: one sentence, whichever verb finds none.
      {"doc ls without a share",
       {"doc", "ls"},
       1,
       "not sharing \u2014 run qv first\n",
       true,
       {"qv is not running"}},
      {"in JSON too",
       {"doc", "ls", "--json"},
       1,
       "{\"error\":\"not sharing \u2014 run qv first\",\"ok\":false}\n"},
      {"doc cat", {"doc", "cat", "x"}, 1, "not sharing \u2014 run qv first\n", true},
      {"ls", {"ls"}, 1, "not sharing \u2014 run qv first\n", true},
      {"url", {"url"}, 1, "not sharing \u2014 run qv first\n", true},
      {"attach", {"attach"}, 1, "not sharing \u2014 run qv first\n", true},
      {"ui", {"ui"}, 1, "not sharing \u2014 run qv first\n", true},
      // Those that work without a share say what they keep, and nothing of
      // a share that does not answer.
      {"relay shows what the next start takes",
       {"relay"},
       0,
       "  via      a Cloudflare quick tunnel (the default)\n",
       false,
       {"not answering", "not sharing"}},
      {"so does route",
       {"route"},
       0,
       "  via      a Cloudflare quick tunnel\n",
       false,
       {"not answering"}},
      {"and awake", {"awake"}, 0, "  awake  off", true, {"not answering"}},
      {"and set",
       {"set"},
       0,
       "  via          a Cloudflare quick tunnel\n",
       false,
       {"not answering"}},
      {"service status says it as status does",
       {"service", "status"},
       0,
       "  share: not sharing (qv starts it)\n",
       false,
       {"not answering"}},
      // Last: it makes the vault.
      {"migrate names what still waits in the outbox, and when it moves",
       {"doc", "migrate"},
       0,
       "  1 document waits in " + home + "/outbox: \"Plan\"\n  it moves into " + home +
           "/vault/machine when qv starts next, not now\n",
       false,
       {"nothing to move"}},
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

TEST(CliTexts, EveryPageTheHelpNamesIsThere) {
  base::testing::TempDir user;
  for (const std::string verb :
       {"", "doc", "gate", "task", "restore", "relay", "set", "status", "ptys", "ci", "worker",
        "skills", "plugin", "project", "restart", "hooks", "usage", "goal", "route"}) {
    std::vector<std::string> argv = {program("qv-dev"), "--help"};
    if (!verb.empty()) argv.insert(argv.begin() + 1, verb);
    auto ran = base::run(
        {.argv = argv, .timeout = 30s, .env_set = {"HOME=" + user.path(), "PATH=/usr/bin:/bin"}});
    ASSERT_TRUE(ran);
    const std::string text = ran->out + ran->err;
    for (size_t at = 0; (at = text.find("docs/", at)) != std::string::npos; ++at) {
      // A page of this project, not a folder of the home.
      if (at > 0 && text[at - 1] != ' ' && text[at - 1] != '(') continue;
      size_t end = text.find_first_of(" )\n", at);
      const std::string page = text.substr(at, end - at);
      EXPECT_TRUE(std::filesystem::exists(base::testing::source_dir() + "/" + page))
          << verb << " --help names " << page;
    }
  }
}

}  // namespace
