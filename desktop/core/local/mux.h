// Multiplexer commands the desktop runs itself on the share's tmux server
// (the socket the share's version answer names): a window's layout and
// clients, selecting a pane, setting and unsetting options.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace desktop::core {

struct MuxTarget {
  std::string program;  // the multiplexer's path or name
  std::string socket;   // passed with -S
};

struct WindowLayout {
  std::string id;
  std::string layout;  // the multiplexer's own layout string
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t panes = 0;
  bool zoomed = false;
  uint16_t client_width = 0;  // of the first client; 0 without one
  uint16_t client_height = 0;
};

inline constexpr std::chrono::milliseconds kMuxLimit{5000};

// Runs `<program> -S <socket> <args...>`: its standard output, untrimmed;
// on a failing exit its standard error, trimmed, as the error; after the
// limit "deadline has elapsed" (the command is left running).
boost::asio::awaitable<base::Result<std::string>> run_mux_command(
    MuxTarget target, std::vector<std::string> args, std::chrono::milliseconds limit = kMuxLimit);
// set-option [-u] -t <target> <option> [value]: no value unsets it.
boost::asio::awaitable<base::Status> set_mux_option(MuxTarget target, std::string on,
                                                    std::string option,
                                                    std::optional<std::string> value);
boost::asio::awaitable<base::Status> select_pane(MuxTarget target, std::string pane);
boost::asio::awaitable<base::Result<WindowLayout>> read_window_layout(MuxTarget target,
                                                                      std::string window);

// The layout from the two answers, or "unexpected window line: <line>".
base::Result<WindowLayout> window_layout_from(const std::string& window_line,
                                              const std::string& client_lines);

}  // namespace desktop::core
