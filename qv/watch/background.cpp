// Background Claude sessions: their hook events carry no pane, so the pane is
// found by the job's name, which the pane's title shows.
#include "base/fs.h"
#include "qv/watch/hook_intake.h"
#include "qv/watch/pane_state.h"

namespace qv::watch {

using namespace std::chrono_literals;

std::string HookIntake::bgSessionName(const std::string& sessionID, const std::string& configDir) {
  std::vector<std::string> dirs;
  {
    Hold l(w_.mu_);
    auto it = bgNames_(l).find(sessionID);
    if (it != bgNames_(l).end() && w_.opts_.Now() - it->second.at < 10s) return it->second.name;
    if (!configDir.empty()) dirs.push_back(configDir);
    dirs.insert(dirs.end(), w_.claudeDirs_(l).begin(), w_.claudeDirs_(l).end());
  }
  std::string name;
  for (const auto& dir : dirs) {
    name = readBgName(
        base::join(base::join(base::join(dir, "jobs"), sessionID.substr(0, 8)), "state.json"),
        sessionID);
    if (!name.empty()) break;
  }
  Hold l(w_.mu_);
  if (bgNames_(l).size() > 256) bgNames_(l).clear();
  bgNames_(l)[sessionID] = {name, w_.opts_.Now()};
  return name;
}

std::string HookIntake::bgPane(const std::string& sessionID, const std::string& configDir) {
  if (sessionID.size() <= 7 || sessionID.find_first_of("/\\.") != std::string::npos) return {};
  std::string name = bgSessionName(sessionID, configDir);
  if (name.empty()) return {};
  Hold l(w_.mu_);
  std::string found;
  for (const auto& [id, ps] : w_.panes_(l)) {
    if (ps->m.agent != "claude" || titleText(ps->title) != name) continue;
    if (!found.empty()) return {};  // two panes show the job: neither is named
    found = id;
  }
  return found;
}

}  // namespace qv::watch
