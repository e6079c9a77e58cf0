// A pane's screen and scrollback as a client draws it without attaching.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/wire/panes.h"

namespace qv::mux {

struct PaneHistory {
  std::string pane;  // as the caller gave it
  int width = 0;
  int height = 0;
  bool alt = false;     // the alternate screen is shown
  bool mouse = false;   // the program asked for mouse events
  bool inMode = false;  // copy mode or another mode
  int historySize = 0;
  int cursorX = 0;
  int cursorY = 0;
  std::string text;  // the captured lines with their escape sequences

  // "%3 80x24 alt=false mouse=true history=120"
  std::string String() const;
};

void to_json(nlohmann::ordered_json& j, const PaneHistory& h);

// The answer of the state probe: eight decimal integers (width, height,
// alternate screen, mouse, mode, history size, cursor x, cursor y).
std::optional<PaneHistory> parseHistoryState(std::string_view answer);

// Whether a line of the text, trimmed, equals the word.
bool hasLine(std::string_view text, std::string_view word);

}  // namespace qv::mux

template <>
struct base::records::Decl<qv::mux::PaneHistory> {
  static constexpr auto fields = base::wire::pane_history_share_fields<qv::mux::PaneHistory>();
};
