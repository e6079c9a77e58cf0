// Showing a file in the system's file manager: where the desktop offers
// the file-manager service on the session bus (org.freedesktop.FileManager1,
// running or started by the bus) it opens the folder with the file
// selected; without it, or when it refuses, the folder is opened. The path
// reaches the system as a file address, never through a shell. Tests
// answer it themselves.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace desktop::ui {

class App;

void reveal_in_file_manager(App& app, const std::string& path);

// The address of the folder that holds `path` ("file:///a/b" for /a/b/c),
// its characters escaped as an address needs; empty for a relative path.
std::string reveal_folder_url(std::string_view path);
// The file's own address ("file:///a/b/c"); empty for a relative path.
std::string reveal_file_url(std::string_view path);

// While set, every reveal is handed to `answer` instead of the system. An
// empty function restores the system.
void answer_reveals_with(std::function<void(const std::string&)> answer);
// While set, a folder the reveal opens (no file manager, or one that
// refused) is handed to `answer` as its address instead of the system.
void answer_folder_opens_with(std::function<void(const std::string&)> answer);

}  // namespace desktop::ui
