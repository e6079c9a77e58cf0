#include "desktop/workspace/shell_links.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "base/utf8_text.h"
#include "desktop/terminal/view/links.h"

namespace desktop::workspace {

namespace {

constexpr size_t kDocumentLimit = 1048576;

// The whole file, none when it cannot be read or grew past the limit since
// it was checked (the check's size is not trusted). A link at the end is
// not followed.
std::optional<std::string> read_bounded(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kDocumentLimit) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

std::string tilde_path(const std::filesystem::path& path,
                       const std::optional<std::filesystem::path>& home) {
  std::string p = path.string();
  if (home && !home->empty()) {
    std::string h = home->string();
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    if (p == h) return "~";
    if (p.starts_with(h + "/")) return "~/" + p.substr(h.size() + 1);
  }
  return p;
}

std::variant<ShellLink, std::string> open_shell_link(
    std::string_view link, const std::optional<std::filesystem::path>& home) {
  return open_document_link(link, std::nullopt, home);
}

std::variant<ShellLink, std::string> open_document_link(
    std::string_view link, const std::optional<std::filesystem::path>& folder,
    const std::optional<std::filesystem::path>& home) {
  char host[256] = {};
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
  auto text = read_bounded(path);
  if (!text || !base::utf8_is_valid(*text)) return fmt::format("{}: not text", shown);
  return ShellLink{path, std::move(*text)};
}

}  // namespace desktop::workspace
