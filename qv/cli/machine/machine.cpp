// This machine: version, help, ptys, the dashboard, status and settings (the
// upgrade verbs: upgrade_cmd.cpp, upgrade_job.cpp).
#include <algorithm>
#include <cstdio>

#include "qv/cli/help.h"
#include "qv/cli/machine/status.h"
#include "qv/cli/out.h"
#include "qv/cli/running.h"
#include "qv/cli/verbs.h"
#include "qv/ui/ui.h"

namespace qv::cli {

std::span<const Verb> machineVerbs() {
  static const std::vector<Verb> t = {
      {.name = "version", .run = versionCommand},
      {.name = "ptys", .run = ptysCommand, .flags = {{"--all", false}, {"--yes", false}}},
      {.name = "ui", .run = uiCommand, .afterVerb = true, .ownWords = true},
      {.name = "set", .run = setCommand, .flags = {{"--reset", false}}},
      {.name = "status", .run = statusCommand, .flags = {{"--exact", false}}},
      {.name = "awake", .run = awakeCommand, .afterVerb = true},
      {.name = "help", .run = helpCommand},
  };
  return t;
}

int versionCommand(const Args&) {
  std::printf("%s\n", Version().c_str());
  return 0;
}

int ptysCommand(const Args& args) {
  // Terminals nobody can use any more are not looked for here: clean would
  // end nothing, and says so rather than seem to have done it.
  if (std::find(args.begin(), args.end(), "clean") != args.end()) {
    std::fputs("  ghost ptys are not looked for on this system, so none are ended\n", stderr);
    return 1;
  }
  std::string line = ptysLine(health::ReadPtys(), colours(stdout));
  std::fwrite(line.data(), 1, line.size(), stdout);
  return 0;
}

int helpCommand(const Args&) {
  std::string text = withHome(mainHelp());
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

int uiCommand(const Args& args) {
  state::Agent share = requireAgent();
  return ui::Run(share, args);
}

}  // namespace qv::cli
