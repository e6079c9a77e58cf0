#include "qv/agent/plugin_refresh.h"

#include "base/fs.h"
#include "qv/orch/plugin.h"

namespace qv::agent {

void refreshPlugin(const std::string& version, std::FILE* out) {
  if (version == "dev") return;
  orch::ClaudeRunner claude;
  if (std::string program = base::look_path("claude", true); !program.empty())
    claude = orch::ClaudeAt(program);
  std::string old = orch::PluginVersion();
  auto changed = orch::RefreshPlugin(version, claude);
  if (!changed) {
    std::fprintf(out, "  plugin: could not update the skills from %s: %s\n", old.c_str(),
                 changed.error().text().c_str());
  } else if (*changed) {
    std::string now = version.starts_with("v") ? version.substr(1) : version;
    std::fprintf(out, "  plugin: skills updated from %s to %s\n", old.c_str(), now.c_str());
  }
  std::fflush(out);
}

}  // namespace qv::agent
