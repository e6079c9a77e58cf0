/*
 * Text and folder helpers that work on their arguments and keep no state. Line ranges are cut into
 * views that keep their line feeds, so untouched lines are copied back byte for byte. The folder
 * tree is built in two phases: folders and items are inserted first, then one recursive pass sorts
 * all levels. Items are held as indexes, so a tree is useful only beside the list it was built
 * from.
 */
#include "desktop/vault/md/note_text.h"

#include <algorithm>

#include "base/fs.h"
#include "base/runes.h"
#include "desktop/vault/md/text_rules.h"

namespace desktop::vault {

namespace {

// Pieces: the text cut after each "\n", each keeping its line feed.
std::vector<std::string_view> pieces(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// Characters are decoded first because bytes 0x80 to 0x9f also occur inside ordinary multi-byte
// letters.
bool has_control(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    base::runes::Rune r = base::runes::decode(s.substr(i));
    if (r.cp <= 0x1f || (r.cp >= 0x7f && r.cp <= 0x9f)) return true;
    i += r.len;
  }
  return false;
}

// Titles that match without regard to case put the newest item first. The stable sorts leave full
// ties, such as the folders "Docs" and "docs", in insertion order. lowered_titles is indexed like
// items and must be as long.
void order_tree(FileTreeNode& n, std::span<const TreeItem> items,
                const std::vector<std::string>& lowered_titles) {
  std::stable_sort(
      n.children.begin(), n.children.end(),
      [](const FileTreeNode& a, const FileTreeNode& b) { return lower(a.name) < lower(b.name); });
  std::stable_sort(n.items.begin(), n.items.end(), [&](size_t a, size_t b) {
    if (lowered_titles[a] != lowered_titles[b]) return lowered_titles[a] < lowered_titles[b];
    return items[a].modified > items[b].modified;
  });
  for (FileTreeNode& c : n.children) order_tree(c, items, lowered_titles);
}

}  // namespace

std::vector<OutlineEntry> heading_outline(const std::vector<MdBlock>& blocks) {
  std::vector<OutlineEntry> out;
  for (size_t i = 0; i < blocks.size(); ++i) {
    // Just the top-level blocks are looked at, so a heading held inside another block is not
    // listed. The stored index counts all blocks, not headings.
    if (auto* h = std::get_if<MdHeading>(&blocks[i].v)) out.push_back({h->text, h->level, i});
  }
  return out;
}

std::optional<std::string> heading_section(std::string_view text, std::string_view name) {
  std::string want = lower(trim(name));
  std::optional<std::string> out;
  unsigned level = 0;
  bool done = false;
  for_each_line(text, [&](size_t, std::string_view line) {
    if (done) return;
    auto h = heading_level(line);
    if (!out) {
      // The heading's words are compared as plain text, so "# **Setup**" answers to "setup". The
      // first match wins.
      if (h && lower(trim(inline_text(h->words).text)) == want) {
        out = std::string(line) + "\n";
        level = h->level;
      }
      return;
    }
    // A deeper heading belongs to the section: under "# A" a "## B" is kept, since 2 > 1, and "#
    // C" ends it. From then on `done` makes the remaining lines pass without effect.
    if (h && h->level <= level) {
      done = true;
      return;
    }
    *out += line;
    *out += '\n';
  });
  return out;
}

std::string line_range_text(std::string_view text, size_t start, size_t end) {
  std::vector<std::string_view> ps = pieces(text);
  // Clamping makes a range past the end, or one with start after end, give an empty text.
  start = std::min(start, ps.size());
  end = std::min(end, ps.size());
  std::string out;
  for (size_t i = start; i < end; ++i) out += ps[i];
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string replace_line_range(std::string_view text, size_t start, size_t end,
                               std::string_view replacement) {
  std::vector<std::string_view> ps = pieces(text);
  size_t n = ps.size();
  // With start 2 and end 1 this becomes the empty range at 2, so no line is copied twice.
  end = std::max(start, end);
  std::string out;
  for (size_t i = 0; i < std::min(start, n); ++i) out += ps[i];
  out += replacement;
  // A line feed is added just when lines follow, so that the replacement does not run into them.
  // An empty replacement gets none, which makes it a plain deletion.
  if (end < n && !replacement.empty() && replacement.back() != '\n') out += '\n';
  for (size_t i = end; i < n; ++i) out += ps[i];
  return out;
}

std::optional<std::string> normalize_folder_path(std::string_view typed) {
  // The parts below are views into this copy, so it must stay alive and unchanged until `out` is
  // built.
  std::string s(typed);
  std::replace(s.begin(), s.end(), '\\', '/');
  std::vector<std::string_view> parts;
  for (std::string_view p : base::path_parts(s)) {
    std::string_view t = trim(p);
    // Parts are trimmed before they are checked and counted: " .. " is refused like "..", and
    // blank parts do not count towards the eight. If nothing is left the result is an empty path,
    // not a refusal.
    if (!t.empty()) parts.push_back(t);
  }
  if (parts.size() > 8) return std::nullopt;
  std::string out;
  for (std::string_view p : parts) {
    if (p == "." || p == ".." || base::runes::count(p) > 64 || has_control(p)) return std::nullopt;
    if (!out.empty()) out += '/';
    out += p;
  }
  if (out.size() >= 256) return std::nullopt;
  return out;
}

std::vector<std::string> folder_ancestors(std::string_view path) {
  std::vector<std::string> out;
  std::string run;
  for (std::string_view p : base::path_parts(path)) {
    if (!run.empty()) run += '/';
    run += p;
    out.push_back(run);
  }
  return out;
}

// Finds or creates the node for a path, matching names exactly, case included; an empty path
// returns the node itself. The new paths are built from `path` alone, so they are full paths only
// when starting at the root. A later insertion can move nodes in their vectors, so use the
// returned reference before inserting again.
FileTreeNode& tree_insert_path(FileTreeNode& node, std::string_view path) {
  FileTreeNode* at = &node;
  std::string run;
  for (std::string_view p : base::path_parts(path)) {
    if (!run.empty()) run += '/';
    run += p;
    auto it = std::find_if(at->children.begin(), at->children.end(),
                           [&](const FileTreeNode& c) { return c.name == p; });
    if (it == at->children.end()) {
      at->children.push_back({run, std::string(p), {}, {}});
      at = &at->children.back();
    } else {
      at = &*it;
    }
  }
  return *at;
}

FileTreeNode build_file_tree(std::span<const TreeItem> items,
                             std::span<const std::string> folders) {
  FileTreeNode root;
  // Inserting the folders first keeps those without items in the tree. A folder named just by an
  // item is created in the next loop.
  for (const std::string& f : folders) {
    if (!f.empty()) tree_insert_path(root, f);
  }
  std::vector<std::string> lowered;
  lowered.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    tree_insert_path(root, items[i].folder).items.push_back(i);
    lowered.push_back(lower(items[i].title));
  }
  order_tree(root, items, lowered);
  return root;
}

}  // namespace desktop::vault
