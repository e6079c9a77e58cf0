// qv goal: shows, sets and clears the goal of a tmux pane. The goal text is a
// file under <home>/goals that the pane's @qv-goal names; the Stop hook of
// Claude Code (qv hook claude) finds it there and keeps the pane's turns
// going until it is cleared. Needs a pane of this tmux server, no share.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/runes.h"
#include "qv/cli/agents/usage.h"
#include "qv/cli/help.h"
#include "qv/cli/help_texts.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/out.h"
#include "qv/cli/verbs.h"
#include "qv/home/home.h"
#include "qv/hookclient/guards.h"

namespace qv::cli {

namespace {

struct GoalArgs {
  std::string pane, file;
  bool fileSet = false;
  std::vector<std::string> words;  // the sub-verb first
};

// "--pane" and "--file" take the next argument (or their "=value"); one
// standing last is a word.
GoalArgs scanGoalArgs(const Args& args) {
  GoalArgs g;
  for (size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--pane" || args[i] == "--file") && i + 1 < args.size()) {
      (args[i] == "--pane" ? g.pane : g.file) = args[i + 1];
      if (args[i] == "--file") g.fileSet = true;
      ++i;
    } else if (args[i].starts_with("--pane=")) {
      g.pane = args[i].substr(7);
    } else if (args[i].starts_with("--file=")) {
      g.file = args[i].substr(7);
      g.fileSet = true;
    } else {
      g.words.push_back(args[i]);
    }
  }
  return g;
}

[[noreturn]] void goalFail(const std::string& text, int status = 1) {
  std::fprintf(stderr, "%s\n", text.c_str());
  throw Exit{status};
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string trimmed(std::string_view text) {
  return std::string(base::runes::trim(text));
}

int showGoal(const std::string& pane, const std::string& path) {
  const std::string goal = hookclient::ReadGoal(path);
  if (goal.empty()) {
    const Palette& c = colours(stdout);
    std::printf("  %s%s has no goal%s\n", c.dim, pane.c_str(), c.reset);
    return 0;
  }
  // The file and the option may have been written by an agent: nothing in
  // them moves the cursor.
  std::printf("  %s's goal (%s):\n\n%s\n", pane.c_str(), base::runes::printable(path).c_str(),
              base::runes::printable(goal, true).c_str());
  return 0;
}

int setGoal(const GoalArgs& g, const std::string& pane, const std::string& old) {
  std::string text;
  if (g.fileSet) {
    auto r = base::read_file(g.file);
    if (!r) goalFail("qv goal: " + r.error().text());
    text = trimmed(*r);
  } else {
    std::string joined;
    for (size_t i = 1; i < g.words.size(); ++i) joined += (i > 1 ? " " : "") + g.words[i];
    text = trimmed(joined);
  }
  if (text.empty()) goalFail("usage: qv goal set <text…> | --file <f>", 2);

  const std::string dir = home::Dir() + "/goals";
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const std::string path = dir + "/" + std::to_string(ns) + ".md";
  if (auto s = base::make_dirs(dir, 0700); !s) goalFail("qv goal: " + s.error().text());
  if (auto s = base::write_file(path, text + "\n", 0600); !s)
    goalFail("qv goal: " + s.error().text());
  if (auto s = setPaneOpts(pane, {"@qv-goal", path}); !s) {
    (void)::unlink(path.c_str());
    goalFail("qv goal: " + s.error().text());
  }
  if (!old.empty() && old != path) (void)::unlink(old.c_str());

  const Palette& c = colours(stdout);
  const std::string guard =
      usageGuardOn()
          ? " (the usage guard is on)"
          : std::string(c.dim) + " (the usage guard is off: qv usage guard on)" + c.reset;
  std::printf("  %s has a goal: its turns go on until qv goal clear%s\n", pane.c_str(),
              guard.c_str());
  return 0;
}

int clearGoal(const std::string& pane, const std::string& old) {
  (void)tx({"set-option", "-pu", "-t", pane, "@qv-goal"});
  if (!old.empty()) (void)::unlink(old.c_str());
  std::printf("  %s has no goal\n", pane.c_str());
  return 0;
}

}  // namespace

int goalCommand(const Args& args) {
  const GoalArgs g = scanGoalArgs(args);
  const std::string sub = g.words.empty() ? "" : g.words.front();
  if (!sub.empty() && sub != "set" && sub != "clear") {
    std::fputs(withHome(*verbHelp("goal")).c_str(), stderr);
    return 2;
  }
  const std::string pane = g.pane.empty() ? env("TMUX_PANE") : g.pane;
  if (env("TMUX").empty() || pane.empty())
    goalFail("qv goal: run this inside a tmux pane (or --pane %N from one on the same server)");
  if (!paneAlive(pane)) goalFail("qv goal: no pane " + pane + " on this tmux server");
  const std::string old = paneOpt(pane, "@qv-goal");
  if (sub.empty()) return showGoal(pane, old);
  if (sub == "set") return setGoal(g, pane, old);
  return clearGoal(pane, old);
}

}  // namespace qv::cli
