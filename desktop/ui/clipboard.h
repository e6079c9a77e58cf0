// The system clipboard, plain text.
#pragma once

#include <optional>
#include <string>

namespace desktop::ui {

void write_clipboard(const std::string& text);
std::optional<std::string> read_clipboard();
// Opens an address in the user's browser; false when nothing could open it.
bool open_url(const std::string& url);

}  // namespace desktop::ui
