// The agents family: the coding agents' hooks, usage and history, the
// guides and plug-in, and the CI runs they wait on.
#include "qv/cli/agents/hooks.h"
#include "qv/cli/verbs.h"

namespace qv::cli {

std::span<const Verb> agentsVerbs() {
  static const std::vector<Verb> t = {
      {.name = "ci",
       .run = ciCommand,
       .flags = {{"--job", true},
                 {"--failed", false},
                 {"--follow", false},
                 {"--all", false},
                 {"-R", true}}},
      {.name = "hooks",
       .run = hooksCommand,
       .afterVerb = true,
       .flags = {{"--usage", false}},
       .subs = hooksSubs()},
      {.name = "usage", .run = usageCommand, .afterVerb = true, .json = true},
      {.name = "history", .run = historyCommand, .flags = {{"--agent", true}, {"--cwd", true}}},
      {.name = "skills", .run = skillsCommand},
      {.name = "plugin", .run = pluginCommand},
  };
  return t;
}

}  // namespace qv::cli
