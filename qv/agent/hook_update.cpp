#include "qv/agent/hook_update.h"

#include "qv/hooks/prefs.h"

namespace qv::agent {

void updateHooks(std::FILE* out) {
  auto [changes, st] = hooks::AutoUpdate(hooks::DefaultEnv());
  // What did change is said even when another set could not be updated.
  for (auto& c : changes)
    std::fprintf(out, "  agent watch: %s hooks updated from v%d to v%d (backup %s)\n",
                 c.Name.c_str(), c.From, c.To, c.Backup.c_str());
  if (!st)
    std::fprintf(out, "  agent watch: could not update outdated hooks: %s\n",
                 st.error().text().c_str());
  std::fflush(out);
}

}  // namespace qv::agent
