#include "qv/usage/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/clock.h"
#include "base/fs.h"

namespace qv::usage {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string user_home() {
  if (auto h = env("HOME"); !h.empty()) return h;
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

}  // namespace

Env DefaultEnv(const std::string& stateDir) {
  Env e;
  e.Home = user_home();
  e.StateDir = stateDir;
  e.ClaudeDir = env("CLAUDE_CONFIG_DIR");
  if (e.ClaudeDir.empty()) e.ClaudeDir = base::join(e.Home, ".claude");
  e.CodexDir = env("CODEX_HOME");
  if (e.CodexDir.empty()) e.CodexDir = base::join(e.Home, ".codex");
  return e;
}

int64_t now(const Env& env) {
  return env.Now ? env.Now() : base::now_ms();
}

}  // namespace qv::usage
