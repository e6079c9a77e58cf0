// This machine: version, help, ptys, the dashboard, status and settings (the
// upgrade verbs: upgrade_cmd.cpp, upgrade_job.cpp).
#include <cstdio>

#include "qv/cli/help.h"
#include "qv/cli/out.h"
#include "qv/cli/running.h"
#include "qv/cli/verbs.h"
#include "qv/ui/ui.h"

namespace qv::cli {

std::span<const Verb> machineVerbs() {
  static const std::vector<Verb> t = {
      {"version", versionVerb},
      {"ptys", ptysVerb, false, {{"--all", false}, {"--yes", false}}},
      {"ui", uiVerb, true, {}, {}, true},
      {"set", setCommand, false, {{"--reset", false}}},
      {"status", statusCommand, false, {{"--exact", false}}},
      {"awake", awakeCommand, true},
      {"help", helpVerb},
  };
  return t;
}

int versionVerb(const Args&) {
  std::printf("%s\n", Version().c_str());
  return 0;
}

int ptysVerb(const Args&) {
  std::fputs("  no pseudo-terminal limit to run into on this system\n", stdout);
  return 0;
}

int helpVerb(const Args&) {
  std::string text = withHome(mainHelp());
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

int uiVerb(const Args& args) {
  state::Agent share = requireAgent();
  return ui::Run(share, args);
}

}  // namespace qv::cli
