#include "qv/agent/hook_update.h"

#include <string>

#include "qv/hooks/prefs.h"

namespace qv::agent {

void updateHooks(std::FILE* out) {
  auto [changes, st] = hooks::AutoUpdate(hooks::DefaultEnv());
  // What did change is said even when another set could not be updated.
  for (auto& c : changes) {
    // A set written into a file that was not there before has no backup.
    std::string backup = c.Backup.empty() ? "" : " (backup " + c.Backup + ")";
    std::fprintf(out, "  agent watch: %s hooks updated from v%d to v%d%s\n", c.Name.c_str(), c.From,
                 c.To, backup.c_str());
  }
  if (!st)
    std::fprintf(out, "  agent watch: could not update outdated hooks: %s\n",
                 st.error().text().c_str());
  std::fflush(out);
}

}  // namespace qv::agent
