// The program's entry: the login-item command line, the desktop folder and
// its log (emptied when over 1 MiB), the fatal-error hook, the start record
// and the clean-up after a self-update. main.cpp runs these in order, then
// hands the thread to the UI.
#pragma once

#include <ostream>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/version.h"

namespace desktop::app {

inline constexpr const char* kLogTarget = "quorvel_terminal";
inline constexpr const char* kStartRecord = "quorvel terminal " QUORVEL_VERSION " starting";
inline constexpr long kLogLimit = 1048576;

// <home>: QUORVEL_HOME when set and not empty, else ".quorvel" in the
// user's profile folder, else ".quorvel" in the current folder.
std::string home_dir();
std::string desktop_dir();

struct LoginItemOutcome {
  bool handled = false;
  int exit_code = 0;
};
// "--login-item status|on|off" as the first argument; anything else is not
// handled and prints nothing.
LoginItemOutcome login_item_command_line(const std::vector<std::string>& args, std::ostream& out,
                                         std::ostream& err);

// Why the window system cannot start here, or empty: Qt ends the program
// with abort() when its platform finds no display, so the entry asks first.
// The platform is QT_QPA_PLATFORM's (a list: one that can start is enough),
// else X11 or Wayland by DISPLAY and WAYLAND_DISPLAY.
inline constexpr const char* kNoDisplay = "no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen";
std::string display_problem();

// Creates the folder, deletes desktop.log when it is over 1 MiB and opens
// it as the logger's destination at level info. False when no logger could
// be installed (the program runs on without one).
bool prepare_log(const std::string& folder);

// The fatal-error reporter: one error record "panic: panicked at
// FILE:LINE:COLUMN:\nMESSAGE". Installed for uncaught exceptions.
void report_fatal_error(std::string_view file, unsigned line, unsigned column,
                        std::string_view message);
void install_fatal_error_hook();

// An internal error that abandons the current operation: reported once,
// then unwinds as an exception.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace desktop::app
