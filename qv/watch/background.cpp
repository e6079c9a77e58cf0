// Background Claude sessions: their hook events carry no pane, so the pane is
// found by the job's name, which the pane's title shows.
#include "base/fs.h"
#include "qv/watch/hook_intake.h"
#include "qv/watch/pane_book.h"
#include "qv/watch/pane_state.h"

namespace qv::watch {

using namespace std::chrono_literals;

std::string HookIntake::bgSessionName(const std::string& sessionID, const std::string& configDir) {
  std::vector<std::string> dirs;
  {
    Hold l(book_.lock());
    auto it = bgNames_(l).find(sessionID);
    if (it != bgNames_(l).end() && book_.now() - it->second.at < 10s) return it->second.name;
    if (!configDir.empty()) dirs.push_back(configDir);
    dirs.insert(dirs.end(), book_.claudeDirs(l).begin(), book_.claudeDirs(l).end());
  }
  std::string name;
  for (const auto& dir : dirs) {
    name = readBgName(
        base::join(base::join(base::join(dir, "jobs"), sessionID.substr(0, 8)), "state.json"),
        sessionID);
    if (!name.empty()) break;
  }
  Hold l(book_.lock());
  if (bgNames_(l).size() > 256) bgNames_(l).clear();
  bgNames_(l)[sessionID] = {name, book_.now()};
  return name;
}

std::string HookIntake::bgPane(const std::string& sessionID, const std::string& configDir) {
  if (sessionID.size() <= 7 || sessionID.find_first_of("/\\.") != std::string::npos) return {};
  std::string name = bgSessionName(sessionID, configDir);
  if (name.empty()) return {};
  Hold l(book_.lock());
  std::string found;
  for (const auto& [id, ps] : book_.panes(l)) {
    if (ps->m.agent != "claude" || titleText(ps->title) != name) continue;
    if (!found.empty()) return {};  // two panes show the job: neither is named
    found = id;
  }
  return found;
}

}  // namespace qv::watch
