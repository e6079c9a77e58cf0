// Signs of work on a captured pane screen, and the pane titles that name a
// background Claude job. Pure functions; the compiled patterns are shared
// read-only.
#pragma once

#include <string>
#include <string_view>

namespace qv::watch {

struct ScreenSigns {
  bool busy = false;       // the agent draws its progress line or footer
  bool stopHooks = false;  // a Claude progress line says its stop hooks run
  bool boxSeen = false;    // Claude's input box is drawn
  // Claude's interrupt mark ("⎿  Interrupted") is the last line above its
  // input box: the turn was cut short, and no hook tells of that.
  bool interrupted = false;
  bool operator==(const ScreenSigns&) const = default;
};

// Reads the last 15 lines of a screen for the agent's signs of work.
ScreenSigns readScreen(std::string_view screen, std::string_view title, std::string_view agent);

// A title that Claude marks as working ("◐", "◑").
bool busyTitle(std::string_view title);

// The title without a leading status mark and its space ("✳ name" → "name").
std::string titleText(std::string_view title);

// The job name in a Claude job state file when it belongs to the session;
// empty on any failure or for a file over 4 MiB.
std::string readBgName(const std::string& path, const std::string& sessionID);

}  // namespace qv::watch
