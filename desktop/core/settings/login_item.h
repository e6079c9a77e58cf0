// Starting the program at login: the user's XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/quorvel.desktop), whose Exec= is this copy's
// path quoted and escaped by the Desktop Entry rules, and whose Hidden=true
// or X-GNOME-Autostart-enabled=false means the desktop's startup
// applications turned it off. The system is the authority; the settings'
// startAtLogin only mirrors it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace desktop::core {

inline constexpr std::string_view kLoginItemPlace = "the desktop's Startup Applications";
inline constexpr std::string_view kBuildFolderRefusal =
    "This copy runs from a build folder. Only an installed Quorvel can start at login.";

struct LoginItemState {
  enum class Kind { On, Off, TurnedOffIn, Elsewhere, Unavailable };
  Kind kind = Kind::Off;
  std::string text;  // the place, the other program, or the reason

  bool counts_on() const { return kind == Kind::On || kind == Kind::Elsewhere; }
  friend bool operator==(const LoginItemState&, const LoginItemState&) = default;
};

// "On", "Off", or the name with its text in quotes and parentheses
// ("Elsewhere(\"/opt/q\")"), backslashes and quotes escaped.
std::string debug_text(const LoginItemState& state);

// <config>/autostart/quorvel.desktop, <config> being XDG_CONFIG_HOME when
// absolute, else ~/.config.
std::string config_home();
std::string autostart_entry_path();

// This copy's path, or why it cannot start at login (a development build).
base::Result<std::string> login_item_command();
// The same rule over given facts (tests).
base::Result<std::string> login_item_command_of(bool development, const std::string& exe);

// Exec='s value for one program: the path in double quotes, `"`, "`", "$"
// and "\" escaped inside them, "%" doubled, then the value's own escapes.
std::string exec_value_of(const std::string& program);
// The program of an Exec= value: its first argument, unescaped.
std::string exec_program_of(std::string_view value);
// The entry's text for this program.
std::string autostart_entry_text(const std::string& program);

// The state an entry's text (none: no entry) gives for this copy's path.
LoginItemState classify_login_item(const std::optional<std::string>& entry, const std::string& app);

// Reads the entry: no file is Off; a file that cannot be read is
// Unavailable with the reason.
LoginItemState login_item_status(const std::string& app);
// Writes the entry (atomically, inside the autostart folder, never through
// a link); a turned-off entry is replaced by one that is on.
base::Status enable_login_item(const std::string& app);
// Removes the entry; none there is success.
base::Status disable_login_item();

// Tests stand in for an installed copy at this path (none: this copy).
void override_login_item_app(std::optional<std::string> path);

LoginItemState query_login_item();
base::Status set_login_item(bool on);
// The note that explains a state, when it has one.
std::optional<std::string> login_item_status_text(const LoginItemState& state);

}  // namespace desktop::core
