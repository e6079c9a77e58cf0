// Links in a terminal grid: a hyperlink a program attached to cells
// (OSC 8), or a URL in the text, within a line, across soft-wrapped lines,
// or across the rows of a box a text interface drew with vertical bars; and
// the checks of a link to a local Markdown file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/terminal/vt/term.h"

namespace desktop::terminal {

struct TerminalLink {
  std::string text;
  std::vector<Point> cells;  // reading order
  bool openable = false;
  friend bool operator==(const TerminalLink&, const TerminalLink&) = default;
};

// The link at a cell of the terminal (whose lock the caller holds).
std::optional<TerminalLink> link_at_cell(const Term& term, bool allow_file, uint32_t column,
                                         int32_t line);

struct UrlSpan {
  size_t start = 0, end = 0;  // characters, end exclusive
  std::u32string text;
};
std::optional<UrlSpan> scan_url(const std::u32string& chars, size_t position);

struct FramedSpan {
  size_t start = 0, end = 0;
  bool reaches_right = false;
};
std::optional<FramedSpan> framed_span(const std::u32string& row);
// The URL goes on from row r into row r + 1 of `rows`.
bool link_continues(const std::vector<std::u32string>& rows, size_t r);

bool is_openable_url(std::string_view text, bool allow_file);
// A file: address: the system's program for it would run whatever the file
// is, so one that is not a document is opened only once asked.
bool is_file_url(std::string_view text);
// A link the window opens as a document rather than handing it to the
// browser: a Markdown file (".md", ".markdown") named by a path (absolute,
// "~/" or relative to the shell's folder) or by a file:// address.
bool is_document_link(std::string_view text);
// The path of a document link ("file://host/a%20b.md" gives "/a b.md"), or
// none for a file:// address of another host than "", "localhost" or
// `hostname`.
std::optional<std::string> document_link_path(std::string_view text, std::string_view hostname);

enum class LinkPathError { NotLocal, NoBase, NoHome };
std::variant<std::filesystem::path, LinkPathError> resolve_link_path(
    std::string_view text, bool is_local, const std::optional<std::filesystem::path>& base,
    const std::optional<std::filesystem::path>& home);
// The file's size, or the reason it cannot be opened as a document.
std::variant<uint64_t, std::string> check_markdown_file(const std::filesystem::path& path);

}  // namespace desktop::terminal
