// The system clipboard, plain text.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace desktop::ui {

void write_clipboard(const std::string& text);
std::optional<std::string> read_clipboard();
// Opens an address in the user's browser; false when nothing could open it.
bool open_url(const std::string& url);

// What open_url hands addresses to instead of the system, while set (tests:
// testing/opened_urls.h); an empty function gives the system back. UI
// thread only.
void set_url_opener(std::function<bool(const std::string&)> opener);

}  // namespace desktop::ui
