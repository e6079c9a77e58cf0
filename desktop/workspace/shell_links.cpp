/*
 * Turns a clicked link into a path on this machine, checks the file there and reads it, giving
 * back either the path with its text or a sentence that says which step stopped it. Each step ends
 * the call when it fails, so the file is read only after its path was resolved and checked. The
 * call without a folder is the same work with no base for relative paths.
 */
#include "desktop/workspace/shell_links.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "desktop/terminal/view/links.h"

namespace desktop::workspace {

std::variant<ShellLink, std::string> open_shell_link(
    std::string_view link, const std::optional<std::filesystem::path>& home) {
  return open_document_link(link, std::nullopt, home);
}

std::variant<ShellLink, std::string> open_document_link(
    std::string_view link, const std::optional<std::filesystem::path>& folder,
    const std::optional<std::filesystem::path>& home) {
  char host[256] = {};
  // One byte of the zeroed buffer is held back, so the name stays terminated even when it fills
  // the rest; a failed call leaves an empty host name.
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  auto named = terminal::document_link_path(link, host);
  if (!named) return fmt::format("{}: not a file of this machine", link);
  auto resolved = terminal::resolve_link_path(*named, true, folder, home);
  if (const auto* e = std::get_if<terminal::LinkPathError>(&resolved)) {
    switch (*e) {
      case terminal::LinkPathError::NoHome:
        return std::string("no home folder");
      case terminal::LinkPathError::NoBase:
        return std::string(folder ? "the pane's folder is not known"
                                  : "the shell's folder is not known");
      case terminal::LinkPathError::NotLocal:
        return std::string("not a file of this machine");
    }
  }
  const auto& path = std::get<std::filesystem::path>(resolved);
  std::string shown = tilde_path(path, home);
  auto checked = terminal::check_markdown_file(path);
  if (const auto* why = std::get_if<std::string>(&checked))
    return fmt::format("{}: {}", shown, *why);
  auto text = docs::read_markdown_file(path);
  // The first alternative is the text; whatever else the reader returns is reported as not being
  // text.
  if (text.index() != 0) return fmt::format("{}: not text", shown);
  return ShellLink{path, std::move(std::get<0>(text))};
}

}  // namespace desktop::workspace
