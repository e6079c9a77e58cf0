// A link clicked in a local shell, opened as a document: an absolute path
// or one under "~/" (a local shell has no known folder), a Markdown file
// of at most 1 MB, read whole as UTF-8. Runs on the network runtime.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace desktop::workspace {

struct ShellLink {
  std::filesystem::path path;
  std::string text;
};

// The file, or why it did not open ("~/notes/a.md: no such file").
std::variant<ShellLink, std::string> open_shell_link(
    std::string_view link, const std::optional<std::filesystem::path>& home);

// "~/a/b" for a path under the home, else the path as it is.
std::string tilde_path(const std::filesystem::path& path,
                       const std::optional<std::filesystem::path>& home);

}  // namespace desktop::workspace
