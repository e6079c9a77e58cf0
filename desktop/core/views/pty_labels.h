// The texts of a machine's terminal slots: the metrics view's label, the
// terminal view's no-free-terminal panel and the ghost shells view's line
// for an empty list. No state; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/records/ptys.h"

namespace desktop::core {

struct PtysLabel {
  std::string text;
  bool mentions_ghosts = false;
};
// "PTY ~12 of 64 · 3 ghost shells".
PtysLabel ptys_label(const records::Ptys& p);

struct PtyExhausted {
  std::string title, detail;
  bool offer_review = false;
};
// "<machine> is out of terminals", the slots held and whether ghost shells
// may be what holds them (then the review is offered).
PtyExhausted pty_exhausted_text(std::string_view machine, const std::optional<records::Ptys>& p);

std::string no_ghosts_text(const std::optional<records::Ptys>& p);

// The first character in its full upper-case form ("ß" gives "SS").
std::string capitalize_first_char(std::string_view s);

}  // namespace desktop::core
