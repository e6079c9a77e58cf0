// Windows beyond one session's listing: the windows of many sessions, a new
// window's pane, a named window found again or opened.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qv/mux/mux.h"

namespace qv::mux {

// A window opened for a client: its first pane and its index.
struct NewPane {
  std::string Pane;
  int Window = 0;
};

// Where a named window is: its session and index.
struct WindowPlace {
  std::string Session;
  int Window = 0;
};

using WindowsBySession = std::map<std::string, std::vector<WindowInfo>>;

// The windows of the listed sessions: one listing for all of them when the
// driver keeps views per client, else ListWindows of at most the first
// `limit` sessions. Sessions without windows are left out.
WindowsBySession AllWindows(const Context& ctx, const Multiplexer& m,
                            const std::vector<SessionInfo>& sessions, size_t limit = 16);

// Parser of the one-run listing: "<session><sep><window fields>" lines.
WindowsBySession parseAllWindows(std::string_view output);

}  // namespace qv::mux
