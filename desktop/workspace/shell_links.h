// A link clicked in a terminal of this machine, opened as a document: a
// path (absolute, under "~/", or relative to the folder given: a local
// shell has none, a tmux pane its current one) or a file:// address of
// this host, naming a Markdown file of at most 1 MB, read whole as UTF-8.
// Runs on the network runtime.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/docs/docs_model.h"

namespace desktop::workspace {

struct ShellLink {
  std::filesystem::path path;
  std::string text;
};

// The file, or why it did not open ("~/notes/a.md: no such file").
std::variant<ShellLink, std::string> open_shell_link(
    std::string_view link, const std::optional<std::filesystem::path>& home);
std::variant<ShellLink, std::string> open_document_link(
    std::string_view link, const std::optional<std::filesystem::path>& folder,
    const std::optional<std::filesystem::path>& home);

using docs::tilde_path;

}  // namespace desktop::workspace
