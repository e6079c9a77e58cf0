// Whether a config.toml is TOML at all, before qv edits it as text: tables
// appended to a broken file would leave it broken for the agent.
#include <toml++/toml.h>

#include <sstream>

#include "qv/hooks/toml.h"

namespace qv::hooks {

base::Status tomlReadable(const std::string& path, std::string_view text) {
  try {
    (void)toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    std::ostringstream why;
    why << e.description();
    if (e.source().begin.line > 0) why << " at line " << e.source().begin.line;
    return base::fail(path + " is not valid TOML (" + why.str() + "); it was left alone");
  }
  return {};
}

}  // namespace qv::hooks
