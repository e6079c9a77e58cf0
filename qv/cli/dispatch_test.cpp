// The dispatcher, run as the real qv program.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/run.h"
#include "base/testing/testing.h"
#include "qv/cli/help.h"
#include "qv/cli/verbs.h"

namespace {

using base::testing::TempDir;
using namespace std::chrono_literals;

struct Home {
  // tmux has a folder of its own too: a verb that wrongly went on to start a
  // share must not reach the user's own tmux server.
  TempDir user, tmux;
  base::RunResult qv(std::vector<std::string> args) {
    std::vector<std::string> argv = {base::testing::program("qv")};
    argv.insert(argv.end(), args.begin(), args.end());
    base::RunOptions run;
    run.argv = argv;
    run.timeout = 60s;
    // The default home, so the help texts read word for word.
    run.env_set = {"QUORVEL_HOME=" + user / ".quorvel", "HOME=" + user.path(),
                   "TMUX_TMPDIR=" + tmux.path()};
    run.env_unset = {"TMUX", "TMUX_PANE", "QUORVEL_TOKEN"};
    auto r = base::run(run);
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : base::RunResult{};
  }
};

std::vector<std::string> args_with(std::vector<std::string> args, const std::string& more) {
  args.push_back(more);
  return args;
}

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
      {{"--session", "--version"}, 0, version},         // even as a flag's value
      {{"worker", "--help", "-v"}, 0, version},         // before help
      {{"help"}, 0, qv::cli::mainHelp()},
      {{"--help"}, 0, qv::cli::mainHelp()},
      {{"help", "attach"}, 0, qv::cli::commandHelp("attach")},
      {{"ls", "--help"}, 0, qv::cli::commandHelp("ls")},
      {{"list-sessions", "--help"}, 0, qv::cli::commandHelp("ls")},
      {{"worker", "start", "--help"}, 0, qv::cli::workerVerbHelp("start")},
      {{"hooks", "-h"}, 0, *qv::cli::verbHelp("hooks")},
      {{"-h"}, 0, qv::cli::mainHelp()},
      {{"help", "--x"}, 0, qv::cli::mainHelp()},
      {{"attach", "--help"}, 0, qv::cli::commandHelp("attach")},
      {{"stop", "-h"}, 0, qv::cli::commandHelp("exit")},
      {{"update", "--help"}, 0, qv::cli::commandHelp("upgrade")},
      {{"worker", "send", "--help"}, 0, qv::cli::workerVerbHelp("send")},
      {{"worker", "--help"}, 0, qv::cli::orchHelp()},
      {{"worker", "nosuch", "--help"}, 0, qv::cli::orchHelp()},
      {{"frobnicate", "--help"}, 1, ""},  // said as the slip it is (below)
      {{"set", "--help"}, 0, *qv::cli::verbHelp("set")},
      {{"status", "-h"}, 0, *qv::cli::verbHelp("status")},
      {{"ptys", "--help"}, 0, *qv::cli::verbHelp("ptys")},
  };
  for (auto& c : cases) {
    auto r = home.qv(c.args);
    EXPECT_EQ(r.exit_code, c.status) << name(c.args) << r.err;
    EXPECT_EQ(r.out, c.out) << name(c.args);
  }
}

TEST(Dispatch, AWordThatNamesNoVerbIsSaidWithTheVerbItMostLikelyMeant) {
  Home home;
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      // byte-exact: no verb, but the one it looks like
      {{"Ls"}, "qv: unknown command \"Ls\"\n  did you mean qv ls?\n"},
      {{"atach", "work"}, "qv: unknown command \"atach\"\n  did you mean qv attach?\n"},
      {{"--no-tunnel", "stauts"}, "qv: unknown command \"stauts\"\n  did you mean qv status?\n"},
      {{"workers"}, "qv: unknown command \"workers\"\n  did you mean qv worker?\n"},
      {{"frobnicate"}, "qv: unknown command \"frobnicate\"\n"},
      {{"xy"}, "qv: unknown command \"xy\"\n"},
      // a hidden verb is never offered
      {{"__handovr"}, "qv: unknown command \"__handovr\"\n"},
      // outside text reaches the terminal without its control characters
      {{"l\033]0;x\007s"}, "qv: unknown command \"l]0;xs\"\n"},
      // help asked of a word that names no verb names the slip all the same
      {{"help", "atach"}, "qv: unknown command \"atach\"\n  did you mean qv attach?\n"},
      {{"atach", "--help"}, "qv: unknown command \"atach\"\n  did you mean qv attach?\n"},
      {{"atach", "work", "-h"}, "qv: unknown command \"atach\"\n  did you mean qv attach?\n"},
      {{"--no-tunnel", "help", "stauts"},
       "qv: unknown command \"stauts\"\n  did you mean qv status?\n"},
      {{"frobnicate", "--help"}, "qv: unknown command \"frobnicate\"\n"},
  };
  for (auto& c : cases) {
    auto r = home.qv(c.args);
    EXPECT_EQ(r.exit_code, 1) << name(c.args);
    EXPECT_EQ(r.out, "") << name(c.args);
    EXPECT_EQ(r.err, c.err + "  qv --help lists every command\n") << name(c.args);
  }
  auto json = home.qv({"atach", "--json"});
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_EQ(json.out,
            "{\"command\":\"atach\",\"error\":\"unknown command \\\"atach\\\"\",\"ok\":false,"
            "\"suggestion\":\"attach\"}\n");
}

TEST(Dispatch, NearestVerb) {
  using qv::cli::nearestVerb;
  const std::pair<const char*, const char*> cases[] = {
      {"sl", "ls"},
      {"LS", "ls"},
      {"exti", "exit"},
      {"attch", "attach"},
      {"upgrdae", "upgrade"},
      {"verison", "version"},
      {"restat", "restart"},
      {"z", ""},
      {"lsx", "ls"},
      {"banana", ""},
      {"", ""},
      {"__agent", ""},
  };
  for (auto [typed, want] : cases) EXPECT_EQ(nearestVerb(typed), want) << typed;
}

TEST(Dispatch, HiddenVerbsGetNoHelp) {
  Home home;
  auto r = home.qv({"__relay", "--help"});
  EXPECT_EQ(r.out.find("qv <command> --help"), std::string::npos) << r.out;
}

TEST(Dispatch, WrongFlagsFailInBothForms) {
  Home home;
  const std::string hint =
      "--deps: dependencies are qv task create's: qv task create <name> --deps a,b, then qv task "
      "start <name>";
  auto plain = home.qv({"worker", "start", "--agent", "claude", "--deps", "a,b"});
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err, "  " + hint + "\n");

  auto json = home.qv({"--json", "worker", "start", "--deps", "a,b"});
  EXPECT_EQ(json.exit_code, 1);
  // Compact, keys in order, "<" and ">" escaped as the JSON writer does.
  EXPECT_EQ(json.out,
            "{\"error\":\"--deps: dependencies are qv task create's: qv task create "
            "\\u003cname\\u003e --deps a,b, "
            "then qv task start \\u003cname\\u003e\",\"ok\":false}\n");
  EXPECT_EQ(json.err, "");

  auto task = home.qv({"task", "start", "x", "--frob"});
  EXPECT_EQ(task.exit_code, 1);
  EXPECT_EQ(task.err,
            "  --frob is not a flag of this command (it takes --agent --cwd --split --worktree)\n");

  auto project = home.qv({"project", "open", "f.quorvel", "--json", "--map=a=b", "-x"});
  EXPECT_EQ(project.exit_code, 1);
  EXPECT_EQ(project.out,
            "{\"error\":\"-x is not a flag of this command (it takes --force --map "
            "--with-conversations -o)\","
            "\"ok\":false}\n");
}

// Every file and folder under the two homes, with its size: what a verb
// would leave behind.
std::map<std::string, uintmax_t> contents(const Home& home) {
  std::map<std::string, uintmax_t> seen;
  for (const std::string& root : {home.user / ".quorvel", home.user.path()}) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code size_ec;
      uintmax_t size = it->is_regular_file(size_ec) ? it->file_size(size_ec) : 0;
      seen[it->path().string()] = size;
    }
  }
  return seen;
}

// The version is told before the runtime is unpacked: the flags leave the
// homes as they were, while a verb that needs the runtime unpacks it there.
TEST(Dispatch, TheVersionFlagsAnswerWithoutUnpackingTheRuntime) {
  Home home;
  auto unpacked = [&] {
    for (const auto& [path, size] : contents(home))
      if (path.find("/runtime") != std::string::npos) return true;
    return false;
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"-v"}, {"ls", "--version"}}) {
    auto r = home.qv(args);
    EXPECT_EQ(r.exit_code, 0) << name(args) << r.err;
    EXPECT_TRUE(r.out.ends_with("\n")) << name(args);
    EXPECT_FALSE(unpacked()) << name(args) << " unpacked the runtime";
  }
  ASSERT_EQ(home.qv({"ptys"}).exit_code, 0);
  EXPECT_TRUE(unpacked()) << "a verb that needs it unpacks the runtime in this home";
}

TEST(Dispatch, EveryVerbRefusesAFlagItDoesNotKnowAndDoesNothing) {
  const std::string start = "--command --mux --no-telemetry --no-tunnel --session";
  // What each verb takes besides the global flags, as the refusal lists it.
  const std::map<std::string, std::string> takes = {
      {"", start + " --skill"},
      {"url", "none"},
      {"ls", "--plain"},
      {"list-sessions", "--plain"},
      {"attach", "--window"},
      {"exit", "--force -f"},
      {"stop", "--force -f"},
      {"login", "--force"},
      {"logout", "none"},
      {"whoami", "none"},
      {"machines", "none"},
      {"rename", "--reset"},
      {"upgrade", "--channel"},
      {"update", "--channel"},
      {"ci", "--all --failed --follow --job -R"},
      {"awake", "none"},
      {"version", "none"},
      {"ptys", "--all --yes"},
      {"doc", "--by --folder --here --title --tree --undo"},
      {"set", "--reset"},
      {"status", "--exact"},
      {"hooks", "--usage"},
      {"usage", "none"},
      {"history", "--agent --cwd"},
      {"restore", "--decline --dry-run --from --list --no-resume-agents --pending -n"},
      {"restart", "--command --mux --no-telemetry --no-tunnel --session --yes -y"},
      {"service", start},
      {"__restart", "none"},
      {"__handover", "none"},
      {"__keepalive", start},
      {"__preflight", "none"},
      {"orch", "--all --depth --limit --objective --run"},
      {"worker",
       "--ack --ack-all --agent --all --any --any-size --brief --check-in --clear --commit --cwd "
       "--depth --doc --fan "
       "--file --for --force --keep --keep-branch --machine --name --no-brief --outcome --owns "
       "--parent --peek "
       "--resume --role --root --split --squash --stat --summary --task --timeout --title --wait "
       "--worktree --yes"},
      {"task", "--agent --cwd --deps --owns --ready --split --task --timeout --worktree"},
      {"gate", "--all --option --text --title"},
      {"goal", "--file --pane"},
      {"skills", "none"},
      {"plugin", "none"},
      {"project", "--force --map --with-conversations -o"},
      {"relay", "--token"},
      {"route", "none"},
      {"__relay", "--to"},
      {"__tailscale", "--to"},
      {"rollback", "none"},
      {"__upgrade", "--id"},
  };
  // Every verb of the table has its row, so a new verb cannot go untested.
  for (const qv::cli::Verb& v : qv::cli::verbTable())
    if (v.name != "help" && !v.ownWords) {
      EXPECT_TRUE(takes.contains(std::string(v.name))) << "no row for " << v.name;
    }

  Home home;
  ASSERT_EQ(home.qv({"version"}).exit_code, 0);  // unpacks the runtime first
  const auto before = contents(home);
  auto refused = [&](std::vector<std::string> args, const std::string& want) {
    auto r = home.qv(args);
    EXPECT_EQ(r.exit_code, 1) << name(args) << r.out << r.err;
    EXPECT_EQ(r.out, "") << name(args);
    EXPECT_EQ(r.err, "  " + want + "\n") << name(args);
  };
  for (auto& [verb, list] : takes) {
    std::vector<std::string> args;
    if (!verb.empty()) args.push_back(verb);
    refused(args_with(args, "--bogus"),
            "--bogus is not a flag of this command (it takes " + list + ")");
    // Before the verb and with a value, it is the same flag.
    if (!verb.empty())
      refused({"--bogus=1", verb}, "--bogus is not a flag of this command (it takes " + list + ")");
  }
  // Sub-verbs with tables of their own.
  refused({"worker", "start", "--agent", "x", "--wait"},
          "--wait is not a flag of this command (it takes --agent --any-size --cwd --fan --machine "
          "--name --owns "
          "--split --task --worktree)");
  refused({"task", "list", "--timeout", "5"},
          "--timeout is not a flag of this command (it takes --ready)");
  refused({"task", "wait", "--ready"},
          "--ready is not a flag of this command (it takes --timeout)");
  // Nothing was started, stopped or written.
  EXPECT_EQ(contents(home), before);

  // A flag that takes a value, given without one, is refused the same way
  // by every verb, whatever comes before it.
  auto lacking = [&](const qv::cli::FlagSpec& flags, std::vector<std::string> head, bool json) {
    for (auto& [flag, takesValue] : flags) {
      if (!takesValue) continue;
      refused(args_with(head, flag), flag + " needs a value");
      refused(args_with(head, flag + "="), flag + " needs a value");
      // Before the verb, with a global flag where its value would be (a
      // flag the command line knows to take a value would take the verb).
      if (head.size() == 1 && !qv::cli::isValueFlag(flag)) {
        std::vector<std::string> before = {flag};
        before.insert(before.end(), head.begin(), head.end());
        before.push_back("--json");
        auto r = home.qv(before);
        EXPECT_EQ(r.exit_code, 1) << name(before);
        // In JSON where the verb answers in it, else in its words.
        if (json)
          EXPECT_EQ(r.out, "{\"error\":\"" + flag + " needs a value\",\"ok\":false}\n")
              << name(before);
        else
          EXPECT_EQ(r.err, "  " + flag + " needs a value\n") << name(before);
      }
    }
  };
  int checked = 0;
  for (const qv::cli::Verb& v : qv::cli::verbTable()) {
    if (v.ownWords || v.name == "help") continue;
    lacking(v.flags, {std::string(v.name)}, v.json);
    for (const auto& sub : v.subs)
      lacking(sub.flags, {std::string(v.name), std::string(sub.name)}, v.json);
    ++checked;
  }
  lacking(qv::cli::noVerb().flags, {}, false);
  EXPECT_GT(checked, 40);
  // --json where a verb has no answer in JSON is refused like any flag it
  // does not take, before anything runs; never passed over.
  for (const qv::cli::Verb& v : qv::cli::verbTable()) {
    if (v.json || v.ownWords || v.name == "help") continue;
    auto r = home.qv({std::string(v.name), "--json"});
    EXPECT_EQ(r.exit_code, 1) << v.name;
    EXPECT_EQ(r.out, "") << v.name;
    EXPECT_NE(r.err.find("  --json is not a flag of this command"), std::string::npos)
        << v.name << ": " << r.err;
  }
  EXPECT_EQ(contents(home), before);

  // The dashboard reads its own words: a dash word is passed over there, not
  // refused here (without a share it ends for want of one).
  auto ui = home.qv({"ui", "-x", "agents"});
  EXPECT_EQ(ui.exit_code, 1);
  EXPECT_EQ(ui.err.find("is not a flag"), std::string::npos) << ui.err;
  EXPECT_NE(ui.err.find("qv"), std::string::npos) << ui.err;

  // help is the help lookup's, whatever follows it.
  auto help = home.qv({"help", "--bogus"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out, qv::cli::mainHelp());
}

// A sub-verb takes its own flags only: one that another sub-verb of the same
// verb takes is refused before anything runs.
TEST(Dispatch, EverySubVerbRefusesTheFlagsOfItsSiblings) {
  Home home;
  ASSERT_EQ(home.qv({"version"}).exit_code, 0);
  const auto before = contents(home);
  auto r = home.qv({"worker", "read", "%1", "--squash"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "  --squash is not a flag of this command (it takes --brief)\n");
  // The same when flags stand before the sub-verb.
  auto flagsFirst = home.qv({"worker", "--json", "read", "%1", "--squash"});
  EXPECT_EQ(flagsFirst.exit_code, 1) << flagsFirst.out << flagsFirst.err;
  EXPECT_EQ(
      flagsFirst.out,
      "{\"error\":\"--squash is not a flag of this command (it takes --brief)\",\"ok\":false}\n");
  int checked = 0;
  for (const qv::cli::Verb& v : qv::cli::verbTable()) {
    for (const auto& sub : v.subs) {
      // The first flag a sibling takes that this sub-verb does not.
      std::optional<std::string> other;
      for (const auto& sibling : v.subs)
        for (const auto& [flag, takesValue] : sibling.flags)
          if (!other && !sub.flags.contains(flag)) other = takesValue ? flag + "=1" : flag;
      if (!other) continue;
      std::vector<std::string> args = {std::string(v.name), std::string(sub.name), *other};
      auto got = home.qv(args);
      EXPECT_EQ(got.exit_code, 1) << name(args) << got.out << got.err;
      EXPECT_EQ(got.out, "") << name(args);
      // Refused by name, as not its flag or with a hint to the sub-verb that
      // takes it.
      const std::string flag = other->substr(0, other->find('='));
      EXPECT_TRUE(got.err.starts_with("  " + flag + " ") || got.err.starts_with("  " + flag + ":"))
          << name(args) << got.err;
      ++checked;
    }
  }
  EXPECT_GE(checked, 30);  // orch's, worker's and task's sub-verbs
  EXPECT_EQ(contents(home), before);
}

}  // namespace
