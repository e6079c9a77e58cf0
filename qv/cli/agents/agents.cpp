// The agents family: the coding agents' hooks, usage and history, the
// guides and plug-in, and the CI runs they wait on.
#include "qv/cli/agents/hooks.h"
#include "qv/cli/verbs.h"

namespace qv::cli {

std::span<const Verb> agentsVerbs() {
  static const std::vector<Verb> t = {
      {"ci",
       ciCommand,
       false,
       {{"--job", true}, {"--failed", false}, {"--follow", false}, {"--all", false}, {"-R", true}}},
      {"hooks", hooksCommand, true, {{"--usage", false}}, hooksSubs()},
      {"usage", usageCommand, true},
      {"history", historyCommand, false, {{"--agent", true}, {"--cwd", true}}},
      {"skills", skillsCommand},
      {"plugin", pluginCommand},
  };
  return t;
}

}  // namespace qv::cli
