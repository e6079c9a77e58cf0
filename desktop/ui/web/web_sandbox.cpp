// The web engine's sandbox and root. The engine's sandbox cannot start for
// root, and the engine then ends the whole process with one line on the
// standard error; a view is refused instead, with the reason, and the
// program turns the sandbox off for root before the engine starts.
#include <unistd.h>

#include <cstdlib>

#include "base/log.h"
#include "desktop/ui/web/web_view.h"

namespace desktop::ui {

namespace {

constexpr std::string_view kLog = "quorvel_terminal::web_view";

std::string_view env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

bool running_as_root() {
  return ::getuid() == 0 || ::geteuid() == 0;
}

}  // namespace

std::optional<std::string> web_engine_start_problem(bool root, std::string_view disable_sandbox,
                                                    std::string_view chromium_flags) {
  if (!root || !disable_sandbox.empty()) return std::nullopt;
  // The flag as a word of its own, not part of another.
  for (size_t at = chromium_flags.find("--no-sandbox"); at != std::string_view::npos;
       at = chromium_flags.find("--no-sandbox", at + 1)) {
    size_t end = at + std::string_view("--no-sandbox").size();
    bool starts = at == 0 || chromium_flags[at - 1] == ' ';
    bool ends = end == chromium_flags.size() || chromium_flags[end] == ' ';
    if (starts && ends) return std::nullopt;
  }
  return std::string(
      "the web engine cannot start as root with its sandbox on; start the program as a normal "
      "user, or set QTWEBENGINE_DISABLE_SANDBOX=1");
}

std::optional<std::string> web_engine_start_problem() {
  return web_engine_start_problem(running_as_root(), env_or_empty(kDisableSandboxEnv),
                                  env_or_empty("QTWEBENGINE_CHROMIUM_FLAGS"));
}

void prepare_web_engine_for_root() {
  if (!web_engine_start_problem()) return;
  ::setenv(kDisableSandboxEnv, "1", 1);
  base::log::warn(kLog,
                  "running as root: web views start without the engine's sandbox, which cannot "
                  "work for root");
}

}  // namespace desktop::ui
