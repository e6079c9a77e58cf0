// What `qv plugin status`, `install` and `uninstall` print, as the state of
// the orchestration skills and the sentences the settings page shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace desktop::settings {

struct SkillsInstallState {
  enum class Claude { Installed, NotInstalled, NotFound };
  bool plugin_files = false;
  bool codex_skills = false;
  Claude claude = Claude::NotFound;
  friend bool operator==(const SkillsInstallState&, const SkillsInstallState&) = default;
};

// "a", "a and b", "a, b and c".
std::string join_with_and(const std::vector<std::string>& words);
std::vector<std::string> missing_plugin_parts(const SkillsInstallState& state);
std::string plugin_status_text(const SkillsInstallState& state);
// The first non-blank line of the error output, else of the output, else
// "qv stopped with N and said nothing".
std::string qv_failure_text(std::string_view out, std::string_view err,
                            std::optional<int> exit_code);

// A state, or the text that says why there is none (an older qv, or the
// run's failure).
using PluginStatus = std::variant<SkillsInstallState, std::string>;
PluginStatus parse_plugin_status(std::string_view out, std::string_view err,
                                 std::optional<int> exit_code, std::string_view qv_version);

// What asking qv found: its status, a qv that answered without one (the
// text asks for an update), or a run that failed (with why).
struct SkillsCheck {
  enum class Kind { Status, Unsupported, Failed };
  Kind kind = Kind::Failed;
  SkillsInstallState status;  // Status only
  std::string text;           // the others
  friend bool operator==(const SkillsCheck&, const SkillsCheck&) = default;
};
SkillsCheck read_plugin_status(std::string_view out, std::string_view err,
                               std::optional<int> exit_code, std::string_view qv_version);
PluginStatus plugin_status_of(const SkillsCheck& check);
// "Status { files: true, codex: false, claude: none }", "Failed(\"…\")".
std::string skills_check_debug(const SkillsCheck& check);

struct PluginChange {
  std::string text;
  bool ok = false;
  friend bool operator==(const PluginChange&, const PluginChange&) = default;
};
PluginChange plugin_change_result(bool uninstall, std::string_view out, std::string_view err,
                                  std::optional<int> exit_code, const PluginStatus& after);

}  // namespace desktop::settings
