#include "qv/hooks/statusline.h"

#include "qv/hooks/settings.h"

namespace qv::hooks {

bool isOurStatus(const Value& v) {
  if (!v.is_object()) return false;
  const Value* cmd = v.get("command");
  if (!cmd || !cmd->is_string()) return false;
  std::string_view text = trimmed(cmd->text);
  if (!text.ends_with(" statusline")) return false;
  text.remove_suffix(11);
  return endsWithQvProgram(text);
}

bool StatuslineOn(const Env& env) {
  auto loaded = loadSettings(env.ClaudeSettings());
  if (!loaded) return false;
  const Value* s = loaded->doc.get("statusLine");
  return s && isOurStatus(*s);
}

namespace {
std::pair<Result, base::Status> not_here(const Env& env) {
  Result r;
  r.File = env.ClaudeSettings();
  return {r, base::fail("this qv cannot change Claude's status line yet; " + r.File +
                        " was left alone")};
}
}  // namespace

std::pair<Result, base::Status> InstallStatusline(const Env& env) {
  return not_here(env);
}
std::pair<Result, base::Status> UninstallStatusline(const Env& env) {
  return not_here(env);
}

}  // namespace qv::hooks
