#include "qv/cli/verbs.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace qv::cli;

TEST(VerbTable, EveryVerbOnceWithItsHandler) {
  struct Case {
    const char* verb;
    Handler run;
    bool afterVerb;
  } cases[] = {
      {"url", urlCommand, false},
      {"ls", listCommand, false},
      {"list-sessions", listCommand, false},
      {"attach", attachCommand, false},
      {"exit", stopCommand, false},
      {"stop", stopCommand, false},
      {"login", loginCommand, false},
      {"logout", logoutCommand, false},
      {"whoami", whoamiCommand, false},
      {"machines", machinesCommand, false},
      {"rename", renameCommand, false},
      {"upgrade", upgradeCommand, false},
      {"update", upgradeCommand, false},
      {"ci", ciCommand, false},
      {"awake", awakeCommand, true},
      {"version", versionCommand, false},
      {"ptys", ptysCommand, false},
      {"ui", uiCommand, true},
      {"doc", docCommand, false},
      {"set", setCommand, false},
      {"status", statusCommand, false},
      {"hooks", hooksCommand, true},
      {"usage", usageCommand, true},
      {"history", historyCommand, false},
      {"restore", restoreCommand, false},
      {"restart", restartCommand, false},
      {"service", serviceCommand, false},
      {"__restart", restartNowCommand, false},
      {"__handover", handoverCommand, false},
      {"__keepalive", keepaliveCommand, false},
      {"__preflight", preflightCommand, false},
      {"orch", orchCommand, false},
      {"worker", workerCommand, false},
      {"task", taskCommand, false},
      {"gate", gateCommand, false},
      {"goal", goalCommand, true},
      {"skills", skillsCommand, false},
      {"plugin", pluginCommand, false},
      {"project", projectCommand, false},
      {"relay", relayCommand, false},
      {"route", routeCommand, false},
      {"__relay", relayChildCommand, false},
      {"__tailscale", tailscaleCommand, false},
      {"rollback", rollbackCommand, false},
      {"__upgrade", upgradeJobCommand, false},
      {"help", helpCommand, false},
  };
  for (auto& c : cases) {
    const Verb* v = lookupVerb(c.verb);
    ASSERT_NE(v, nullptr) << c.verb;
    EXPECT_EQ(v->run, c.run) << c.verb;
    EXPECT_EQ(v->afterVerb, c.afterVerb) << c.verb;
  }
  std::set<std::string_view> names;
  for (const Verb& v : verbTable()) EXPECT_TRUE(names.insert(v.name).second) << "twice: " << v.name;
  EXPECT_EQ(names.size(), std::size(cases));
}

TEST(VerbTable, MatchesByteForByte) {
  for (const char* other :
       {"Ls", "LS", "ls ", " ls", "", "hel", "helpx", "__agent", "hook", "statusline", "-h"})
    EXPECT_EQ(lookupVerb(other), nullptr) << other;
}

TEST(VerbTable, TheSubVerbIsTheFirstWordThatIsNoFlagNorAFlagsValue) {
  struct Case {
    Args args;
    const char* sub;  // "" for none
  } cases[] = {
      {{"worker", "read", "%1"}, "read"},
      {{"--json", "worker", "--json", "read"}, "read"},
      {{"task", "--agent", "start", "list"}, "list"},  // a value flag's value is no sub-verb
      {{"task", "--agent=x", "start"}, "start"},
      {{"gate", "--title", "list", "ask"}, "ask"},
      {{"worker", "nosuch", "read"}, ""},  // only the first word counts
      {{"worker"}, ""},
      {{"doc", "-", "ls"}, ""},  // a lone dash is standard input, a word
      {{"hooks", "--usage", "install"}, "install"},
      {{"version"}, ""},
  };
  for (auto& c : cases) {
    size_t at = 0;
    while (c.args[at].starts_with("-")) ++at;
    const Verb* v = lookupVerb(c.args[at]);
    ASSERT_NE(v, nullptr) << c.args[at];
    const SubVerb* sub = subVerbRow(*v, c.args, at);
    EXPECT_EQ(sub ? std::string(sub->name) : "", c.sub) << c.args[at] << " " << c.args.back();
  }
}

}  // namespace
