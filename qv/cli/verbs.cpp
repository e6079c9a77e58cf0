#include "qv/cli/verbs.h"

#include <array>

namespace qv::cli {

namespace {

constexpr std::array kVerbs = {
    Verb{"url", printURL},
    Verb{"ls", list},
    Verb{"list-sessions", list},
    Verb{"attach", attach},
    Verb{"exit", stop},
    Verb{"stop", stop},
    Verb{"login", login},
    Verb{"logout", logout},
    Verb{"whoami", whoami},
    Verb{"machines", listMachines},
    Verb{"rename", rename},
    Verb{"upgrade", upgradeCommand},
    Verb{"update", upgradeCommand},
    Verb{"ci", ciCommand},
    Verb{"awake", awakeCommand, true},
    Verb{"version", versionVerb},
    Verb{"ptys", ptysVerb},
    Verb{"ui", uiVerb, true},
    Verb{"doc", docCommand},
    Verb{"set", setCommand},
    Verb{"status", statusCommand},
    Verb{"hooks", hooksCommand, true},
    Verb{"usage", usageCommand, true},
    Verb{"history", historyCommand},
    Verb{"restore", restoreCommand},
    Verb{"restart", restartShare},
    Verb{"service", serviceCommand},
    Verb{"__restart", restartNow},
    Verb{"__handover", handover},
    Verb{"__keepalive", keepalive},
    Verb{"__preflight", preflightCommand},
    Verb{"orch", orchCommand},
    Verb{"worker", workerCommand},
    Verb{"task", taskCommand},
    Verb{"gate", gateCommand},
    Verb{"goal", goalCommand, true},
    Verb{"skills", skillsCommand},
    Verb{"plugin", pluginCommand},
    Verb{"project", projectCommand},
    Verb{"relay", relayCommand},
    Verb{"route", routeCommand},
    Verb{"__relay", relayChild},
    Verb{"__tailscale", tailscaleChild},
    Verb{"rollback", rollback},
    Verb{"__upgrade", remoteUpgrade},
    Verb{"help", helpVerb},
};

}  // namespace

std::span<const Verb> verbTable() { return kVerbs; }

const Verb* lookupVerb(std::string_view name) {
  for (const Verb& v : kVerbs)
    if (v.name == name) return &v;
  return nullptr;
}

}  // namespace qv::cli
