/*
 * Turns the targets written in links into vault paths, and builds the link graph and backlinks on
 * top of that. A resolver makes its lower-cased tables from the vault once; resolve then tries
 * exact paths for targets with a slash, then names, then aliases. The tables point into the vault,
 * so a resolver is good only while the vault stays in place and unchanged. Backlinks also read the
 * linking notes from disk, because the index holds no text.
 */
#include "desktop/vault/store/links.h"

#include <fcntl.h>

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/fs.h"
#include "desktop/vault/md/text_rules.h"

namespace desktop::vault {

namespace {

bool ends_with_md_lower(std::string_view lowered) {
  return lowered.size() >= 3 && lowered.substr(lowered.size() - 3) == ".md";
}

// The binary search needs v.others sorted by bytes, as rescan leaves it.
bool is_known(const Vault& v, const std::string& p) {
  return v.notes.contains(p) || std::binary_search(v.others.begin(), v.others.end(), p);
}

// A candidate matches a whole path or its tail after a '/': "b/c.md" matches "a/b/c.md" but not
// "ab/c.md".
bool name_matches(std::string_view lowered_path, const std::vector<std::string>& cands) {
  for (const std::string& c : cands) {
    if (lowered_path == c) return true;
    if (lowered_path.size() > c.size() && lowered_path.ends_with(c) &&
        lowered_path[lowered_path.size() - c.size() - 1] == '/') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> normalize_note_path(std::string_view path) {
  return base::clean_relative(path);
}

namespace {

std::string_view last_part(std::string_view p) {
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

LinkResolver::LinkResolver(const Vault& v) : v_(v) {
  paths_.reserve(v.notes.size() + v.others.size());
  // Notes go in first, in map order, so a note's index equals its position in v.notes; the alias
  // loop below counts on that.
  for (const auto& [p, r] : v.notes) paths_.push_back(&p);
  for (const std::string& p : v.others) paths_.push_back(&p);
  lowered_.reserve(paths_.size());
  for (size_t i = 0; i < paths_.size(); ++i) {
    lowered_.push_back(lower(*paths_[i]));
    by_name_[std::string(last_part(lowered_.back()))].push_back(i);
  }
  size_t i = 0;
  for (const auto& [p, r] : v.notes) {
    for (const std::string& a : r.aliases) {
      auto& list = by_alias_[lower(a)];
      // An alias a note gives twice, perhaps in different case, is entered once.
      if (list.empty() || list.back() != i) list.push_back(i);
    }
    ++i;
  }
}

std::optional<std::string> LinkResolver::resolve(const NoteLink& link,
                                                 std::string_view from) const {
  std::string_view t = trim(link.target);
  if (t.empty()) {
    if (v_.notes.contains(std::string(from))) return std::string(from);
    return std::nullopt;
  }
  while (!t.empty() && t.front() == '/') t.remove_prefix(1);
  std::string tl = lower(t);
  std::vector<std::string> cands;
  if (ends_with_md_lower(tl)) {
    cands.emplace_back(t);
  } else {
    // The note is tried before a file of the exact name: "plan" gives "plan.md", then "plan".
    cands.push_back(std::string(t) + ".md");
    cands.emplace_back(t);
  }
  std::string from_folder = folder_of(from);
  // Such a target is taken from the root, then from the linking note's folder, in exact case. In
  // "x/n.md", "../b/c" is tried as "../b/c.md" and then as "b/c.md".
  if (t.find('/') != std::string_view::npos) {
    for (const std::string& c : cands) {
      if (is_known(v_, c)) return c;
      auto rel = normalize_note_path(from_folder.empty() ? c : from_folder + "/" + c);
      if (rel && is_known(v_, *rel)) return rel;
    }
  }
  // by_name_ narrows the search to equal last parts, and name_matches checks the folders written
  // before them. Hits of both candidates are pooled, so the key below picks the winner, not the
  // candidates' order.
  std::vector<size_t> hits;
  for (const std::string& c : cands) {
    std::string lc = lower(c);
    auto it = by_name_.find(std::string(last_part(lc)));
    if (it == by_name_.end()) continue;
    for (size_t i : it->second) {
      if (name_matches(lowered_[i], {lc}) && std::find(hits.begin(), hits.end(), i) == hits.end())
        hits.push_back(i);
    }
  }
  if (hits.empty()) {
    if (auto it = by_alias_.find(tl); it != by_alias_.end()) hits = it->second;
  }
  if (hits.empty()) return std::nullopt;
  // The smallest key wins: the linking note's own folder first (false sorts before true), then the
  // shorter path, then byte order. From "x/n.md", "x/a.md" beats "a.md".
  auto key = [&](size_t i) {
    const std::string& p = *paths_[i];
    return std::tuple(folder_of(p) != from_folder, p.size(), std::string_view(p));
  };
  size_t best = *std::min_element(hits.begin(), hits.end(),
                                  [&](size_t a, size_t b) { return key(a) < key(b); });
  return *paths_[best];
}

std::optional<std::string> resolve_link(const Vault& v, const NoteLink& link,
                                        std::string_view from) {
  return LinkResolver(v).resolve(link, from);
}

std::vector<NoteLink> links_to_note(const Vault& v, std::string_view note,
                                    const std::vector<NoteLink>& links, std::string_view target) {
  std::vector<NoteLink> out;
  LinkResolver resolver(v);
  for (const NoteLink& l : links) {
    if (l.target.empty()) continue;
    auto r = resolver.resolve(l, note);
    if (r && *r == target) out.push_back(l);
  }
  return out;
}

LinkGraph link_graph(const Vault& v) {
  LinkGraph g;
  // The keys are views into g.nodes, which must not change once they are made.
  std::unordered_map<std::string_view, size_t> index;
  g.nodes.reserve(v.notes.size());
  for (const auto& [p, r] : v.notes) g.nodes.push_back(p);
  for (size_t i = 0; i < g.nodes.size(); ++i) index.emplace(g.nodes[i], i);
  LinkResolver resolver(v);
  // Edges already made, by their pair: a vault of 10,000 notes has some
  // 100,000 edges, too many for a walk of the list per link.
  std::unordered_set<uint64_t> seen;
  size_t i = 0;
  for (const auto& [p, r] : v.notes) {
    for (const NoteLink& l : r.links) {
      auto to = resolver.resolve(l, p);
      if (!to) continue;
      auto it = index.find(*to);
      // Files that are not notes have no node, and a note's link to itself makes no edge.
      if (it == index.end() || it->second == i) continue;
      // The pair is packed into one number, from 1 to 2 being 4294967298, so both indexes must
      // stay below 2^32. Direction counts: links both ways make two edges.
      if (seen.insert((static_cast<uint64_t>(i) << 32) | it->second).second)
        g.edges.emplace_back(i, it->second);
    }
    ++i;
  }
  return g;
}

std::vector<NoteBacklink> backlinks_with_context(const Vault& v, std::string_view path) {
  std::vector<NoteBacklink> out;
  base::Fd root(::open(v.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Made only when a link may reach the note.
  std::optional<LinkResolver> resolver;
  // A link reaches the note only by its name (the last part, with or
  // without ".md"), by one of its aliases, or through a last part of ".",
  // ".." or nothing; the rest is not resolved at all (a vault has far more
  // links than a note has backlinks).
  std::string name(last_part(lower(path)));
  std::unordered_set<std::string> aliases;
  if (auto it = v.notes.find(std::string(path)); it != v.notes.end())
    for (const std::string& a : it->second.aliases) aliases.insert(lower(a));
  auto may_reach = [&](const NoteLink& l) {
    std::string_view t = trim(l.target);
    if (t.empty()) return false;  // the linking note itself
    std::string_view raw = last_part(t);
    if (raw.empty() || raw == "." || raw == "..") return true;
    // '/' is never part of a longer character: the last part lowers alone,
    // and ASCII keeps its length.
    bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return (c & 0x80) == 0; });
    // A cheap length test before lowering: for "plan.md" only ASCII parts of 7 or 4 bytes can
    // match. Other text may change its length when lowered, so it is lowered regardless.
    if (!ascii || raw.size() == name.size() || raw.size() + 3 == name.size()) {
      std::string last = lower(raw);
      if (last == name) return true;
      if (last.size() + 3 == name.size() && name.starts_with(last) && name.ends_with(".md"))
        return true;
    }
    if (aliases.empty()) return false;
    while (!t.empty() && t.front() == '/') t.remove_prefix(1);
    // The target is trimmed, stripped and lowered as in resolve; if the two drifted apart, real
    // backlinks would be filtered out here.
    return aliases.contains(lower(t));
  };
  for (const auto& [p, r] : v.notes) {
    if (p == path) continue;
    std::vector<size_t> lines;
    for (const NoteLink& l : r.links) {
      if (!may_reach(l)) continue;
      if (!resolver) resolver.emplace(v);
      auto to = resolver->resolve(l, p);
      if (!to || *to != path) continue;
      // Links are stored in line order, so a look at the last entry is enough to list a line with
      // several links once.
      if (lines.empty() || lines.back() != l.line) lines.push_back(l.line);
    }
    if (lines.empty()) continue;
    std::string text;
    // If the root or the note cannot be read, the backlink is still reported, with empty text.
    if (root) {
      if (auto t = read_capped(root.get(), p)) text = std::move(*t);
    }
    std::vector<std::string_view> all;
    // The same splitter as in extract_links keeps the line numbers in agreement. The file may have
    // become shorter since it was indexed, hence the bounds check below.
    for_each_line(text, [&](size_t, std::string_view l) { all.push_back(l); });
    for (size_t n : lines)
      out.push_back({p, n, n < all.size() ? std::string(trim(all[n])) : std::string()});
  }
  return out;
}

}  // namespace desktop::vault
