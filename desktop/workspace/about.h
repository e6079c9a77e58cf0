// The About dialog: the program's version, this machine's multiplexer and
// host when its share is found, and who makes it.
#pragma once

#include <string_view>

#include "desktop/workspace/close_text.h"

namespace desktop::workspace {

// `mux` empty: the share is not found (or names none), and the machine's
// line is left out.
PromptText about_prompt(std::string_view version, std::string_view mux, std::string_view host);

}  // namespace desktop::workspace
