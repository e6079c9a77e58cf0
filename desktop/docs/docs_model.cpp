/*
 * Keeps the state and rules behind a documents view, apart from any drawing. A tree of nodes holds
 * the pane layout and is edited in place. A loaded document goes through record_change,
 * due_after_pause, begin_save and apply_save, where a generation number tells whether the text
 * moved on since a save began. The remaining functions are mostly helpers that turn paths, times
 * and queries into texts, targets or matches; a few also read the disk or the environment.
 */
#include "desktop/docs/docs_model.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/utf8_text.h"
#include "desktop/core/share/api.h"
#include "desktop/terminal/view/links.h"
#include "desktop/vault/md/text_rules.h"

namespace desktop::docs {

std::string_view pane_mode_label(PaneMode mode) {
  switch (mode) {
    case PaneMode::Live:
      return "Live";
    case PaneMode::Source:
      return "Source";
    case PaneMode::Reading:
      break;
  }
  return "Reading";
}

float clamp_split_ratio(float ratio) {
  // NaN is unequal to itself and fails both comparisons in clamp, so it would pass through to the
  // layout.
  if (!(ratio == ratio)) return 0.5f;  // NaN
  return std::clamp(ratio, kMinSplitRatio, kMaxSplitRatio);
}

bool PaneNode::split_leaf(uint64_t p, SplitDirection d, uint64_t new_pane, uint64_t split_id) {
  if (leaf) {
    if (pane != p) return false;
    // The old leaf is copied out before this node turns into the split. The node itself stays in
    // place, so its parent needs no change; the old pane becomes the first kid and the new one the
    // second.
    PaneNode old = leaf_of(pane);
    leaf = false;
    direction = d;
    ratio = 0.5f;
    split = split_id;
    kids = {std::move(old), leaf_of(new_pane)};
    return true;
  }
  for (PaneNode& k : kids)
    if (k.split_leaf(p, d, new_pane, split_id)) return true;
  return false;
}

bool PaneNode::remove_leaf(uint64_t p) {
  // A root that is a leaf ends here, which is what keeps the last pane from being removed.
  if (leaf) return false;
  for (size_t i = 0; i < 2 && i < kids.size(); ++i) {
    if (kids[i].leaf && kids[i].pane == p) {
      // The sibling goes through a local because it lives inside this node's kids: assigning it
      // straight to *this would overwrite the storage it is being read from. It takes this node's
      // place, so the split disappears together with the removed leaf.
      PaneNode other = std::move(kids[1 - i]);
      *this = std::move(other);
      return true;
    }
  }
  for (PaneNode& k : kids)
    if (k.remove_leaf(p)) return true;
  return false;
}

// Depth first, first kid before second, so the front id is the leftmost or topmost pane.
std::vector<uint64_t> PaneNode::pane_ids() const {
  if (leaf) return {pane};
  std::vector<uint64_t> out;
  for (const PaneNode& k : kids) {
    auto sub = k.pane_ids();
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

bool PaneNode::set_split_ratio(uint64_t split_id, float r) {
  if (leaf) return false;
  if (split == split_id) {
    ratio = clamp_split_ratio(r);
    // True says that the split was found, even when the clamped ratio equals the old one.
    return true;
  }
  for (PaneNode& k : kids)
    if (k.set_split_ratio(split_id, r)) return true;
  return false;
}

std::optional<SplitDirection> PaneNode::split_direction_of(uint64_t split_id) const {
  if (leaf) return std::nullopt;
  if (split == split_id) return direction;
  for (const PaneNode& k : kids)
    if (auto d = k.split_direction_of(split_id)) return d;
  return std::nullopt;
}

std::optional<std::string_view> save_state_label(const SaveState& s) {
  switch (s.kind) {
    case SaveState::Kind::Clean:
      return std::nullopt;
    case SaveState::Kind::Edited:
    case SaveState::Kind::Saving:
      return "saving\u2026";
    case SaveState::Kind::Saved:
      return "saved";
    case SaveState::Kind::Conflict:
      return "changed on the computer";
    case SaveState::Kind::Failed:
      return "not saved";
  }
  return std::nullopt;
}

uint64_t text_hash(std::string_view text) {
  // FNV-1a: cheap, and only compared with itself.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // Two texts of different length that reach the same h still get different results, as the length
  // is mixed in last.
  return h ^ text.size();
}

std::shared_ptr<const ParsedDoc> parse_doc(std::string_view text) {
  auto out = std::make_shared<ParsedDoc>();
  vault::FrontMatter fm = vault::parse_front_matter(text);
  out->front_matter = std::move(fm.entries);
  out->blocks = vault::parse_blocks(fm.body);
  // The tag and outline readers take plain blocks, so the first half of each pair is copied out.
  std::vector<vault::MdBlock> bare;
  bare.reserve(out->blocks.size());
  for (const auto& b : out->blocks) bare.push_back(b.first);
  // Read from out, since the entries were moved out of fm above.
  out->tags = vault::note_tags(out->front_matter, bare);
  out->outline = vault::heading_outline(bare);
  out->front_matter_lines = vault::front_matter_line_count(text);
  return out;
}

LoadedDoc LoadedDoc::of(Doc doc) {
  LoadedDoc d;
  d.version = doc.meta.version;
  d.doc = std::move(doc);
  return d;
}

bool LoadedDoc::record_change(std::string text) {
  // Setting the same text again is no edit: the generation stays, and a pause being waited for
  // remains valid.
  if (text == doc.content) return false;
  doc.content = std::move(text);
  ++generation;
  // A conflict outlasts further typing. The text and generation move on, but the state does not
  // become Edited, so due_after_pause stays false and no save starts from a pause.
  if (save_state.kind != SaveState::Kind::Conflict) save_state = {SaveState::Kind::Edited};
  return true;
}

// g is the generation at the start of the pause. If the text changed at 5 and again at 6, the
// check for 5 fails and the one for 6 passes, so a burst of typing leads to one save.
bool LoadedDoc::due_after_pause(uint64_t g) const {
  return generation == g && save_state.kind == SaveState::Kind::Edited && !in_flight;
}

// One save runs at a time, and a document with a local key gets none. A given v is sent in place
// of the loaded version, which itself stays as it was until apply_save. The generation travels
// with the request and must come back to apply_save as g.
std::optional<SaveRequest> LoadedDoc::begin_save(std::optional<uint64_t> v) {
  if (in_flight || is_local_key(doc.meta.id)) return std::nullopt;
  save_state = {SaveState::Kind::Saving};
  in_flight = true;
  return SaveRequest{doc.meta.id, doc.content, v.value_or(version), generation};
}

bool LoadedDoc::apply_save(uint64_t g, const SaveOutcome& outcome) {
  // Cleared for every outcome, as begin_save would otherwise refuse each later save.
  in_flight = false;
  switch (outcome.kind) {
    // A failure or a conflict leaves the text and version alone, so a later begin_save can send
    // the text again.
    case SaveOutcome::Kind::Failed:
      save_state = {SaveState::Kind::Failed, std::nullopt, outcome.message};
      return false;
    case SaveOutcome::Kind::Conflict:
      save_state = {SaveState::Kind::Conflict, outcome.meta, {}};
      return false;
    case SaveOutcome::Kind::Saved:
      break;
  }
  // Taken out before the meta is replaced: the folder and path already loaded are kept over those
  // in the outcome.
  std::string folder = std::move(doc.meta.folder), path = std::move(doc.meta.path);
  doc.meta = outcome.meta;
  doc.meta.folder = std::move(folder);
  doc.meta.path = std::move(path);
  version = outcome.meta.version;
  // If a save began at generation 3 and typing has raised it to 4, the new version is taken but
  // the state returns to Edited. True then tells the caller that newer text still has to be saved.
  if (generation == g) {
    save_state = {SaveState::Kind::Saved};
    return false;
  }
  save_state = {SaveState::Kind::Edited};
  return true;
}

void LoadedDoc::refresh_from(Doc fresh) {
  // Read before the move below empties fresh.
  version = fresh.meta.version;
  doc = std::move(fresh);
  save_state = {};
  // A pause that began on the old text no longer matches after this.
  ++generation;
}

std::shared_ptr<const ParsedDoc> LoadedDoc::parsed_form() {
  uint64_t h = text_hash(doc.content);
  // The hash stands for the text, so unchanged content is not parsed again. Whoever holds the
  // earlier result keeps it alive through the shared pointer when a new one replaces it.
  if (parsed && parsed_hash == h) return parsed;
  parsed = parse_doc(doc.content);
  parsed_hash = h;
  return parsed;
}

FolderNode build_doc_tree(const std::vector<DocMeta>& docs,
                          const std::optional<std::vector<std::string>>& folders) {
  std::vector<vault::TreeItem> items;
  items.reserve(docs.size());
  // A negative creation time counts as 0; cast to unsigned as it is, it would become a huge
  // number.
  for (const DocMeta& d : docs)
    items.push_back({d.title, d.folder, static_cast<uint64_t>(std::max<int64_t>(d.createdAt, 0))});
  static const std::vector<std::string> kNone;
  return vault::build_file_tree(items, folders ? *folders : kNone);
}

// The machine label keeps equal folder paths on two machines apart.
std::string open_folder_key(std::string_view machine_label, std::string_view path) {
  return fmt::format("{}/{}", machine_label, path);
}

// A time ahead of now gives a negative difference and reads "just now". The limits fall one
// millisecond short of a minute, an hour and a day, so no unit shows as 0: 60,000 ms is "1m ago"
// and 5,400,000 ms is "1h ago".
std::string time_ago(int64_t ms, int64_t now) {
  int64_t diff = now - ms;
  if (diff <= 59'999) return "just now";
  int64_t s = diff / 1000;
  if (diff <= 3'599'999) return fmt::format("{}m ago", s / 60);
  if (diff <= 86'399'999) return fmt::format("{}h ago", s / 3600);
  return fmt::format("{}d ago", s / 86'400);
}

std::string doc_row_tooltip(const DocMeta& d, int64_t now) {
  std::string out = d.path.empty() ? d.title : d.path;
  if (!d.session.empty()) out += " \u00b7 " + d.session;
  if (!d.agent.empty()) out += " \u00b7 " + d.agent;
  out += " \u00b7 " + time_ago(std::max(d.createdAt, d.updatedAt), now);
  return out;
}

std::string docs_vault_hint(std::string_view machine_label) {
  return fmt::format(
      "Not in a vault yet. To move them into one, on {}: qv stop, then qv doc migrate, then "
      "start qv again (quit the desktop app too: it runs qv).",
      machine_label);
}

// The caller lowers the filter beforehand; only the title and path are lowered here. An empty
// filter matches every document.
bool docs_filter_matches(const DocMeta& d, std::string_view lowered_filter) {
  if (vault::lower(d.title).find(lowered_filter) != std::string::npos) return true;
  return vault::lower(d.path).find(lowered_filter) != std::string::npos;
}

std::string shorten_folder(std::string_view folder, float room,
                           const std::function<float(std::string_view)>& width) {
  std::vector<std::string_view> pieces;
  size_t at = 0;
  while (true) {
    size_t slash = folder.find('/', at);
    pieces.push_back(folder.substr(at, slash == std::string_view::npos ? folder.npos : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  std::string kept;
  // Pieces are added from the end while the text with its leading "…/" fits. With a width of 1 a
  // character and room for 5, "a/b/c" tries "…/c" (3), "…/b/c" (5) and "…/a/b/c" (7), and gives
  // "…/b/c". The ellipsis is there even when all pieces fit, so this suits a folder known to be
  // too wide.
  for (size_t i = pieces.size(); i-- > 0;) {
    std::string candidate =
        kept.empty() ? std::string(pieces[i]) : fmt::format("{}/{}", pieces[i], kept);
    if (width("\u2026/" + candidate) > room) break;
    kept = std::move(candidate);
  }
  return kept.empty() ? std::string("\u2026") : "\u2026/" + kept;
}

std::pair<std::string, std::string> split_local_path(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

std::string file_stem(std::string_view name) {
  // The last dot of ".." is at 1, so the cut below would leave ".". A dot at 0 begins a hidden
  // file's name and is kept, and "a.tar.gz" gives "a.tar".
  if (name == "..") return std::string(name);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

// Both alternatives are strings, so the index tells them apart: 0 holds the text, 1 the reason it
// could not be read. For the same cause each result is built by index and not by type.
std::variant<std::string, std::string> read_markdown_file(const std::filesystem::path& path) {
  using Out = std::variant<std::string, std::string>;
  auto checked = terminal::check_markdown_file(path);
  if (auto* why = std::get_if<std::string>(&checked)) return Out(std::in_place_index<1>, *why);
  // The path may change between the check and this call; O_NOFOLLOW makes the open fail if its
  // last part is a symbolic link by then.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return Out(std::in_place_index<1>, base::errno_text(errno));
  std::string text;
  char buf[65536];
  // Stops once past the limit, so a huge file costs at most one buffer more than kMaxDocBytes. A
  // text of exactly that size is accepted.
  while (text.size() <= kMaxDocBytes) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      int err = errno;
      ::close(fd);
      return Out(std::in_place_index<1>, base::errno_text(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (text.size() > kMaxDocBytes)
    return Out(std::in_place_index<1>, fmt::format("{:.1f} MB, over the 1 MB a document holds",
                                                   static_cast<double>(text.size()) / 1048576.0));
  if (!base::utf8_is_valid(text)) return Out(std::in_place_index<1>, "not UTF-8 text");
  return Out(std::in_place_index<0>, std::move(text));
}

std::string tilde_path(const std::filesystem::path& path,
                       const std::optional<std::filesystem::path>& home) {
  std::string p = path.string();
  if (home && !home->empty()) {
    std::string h = home->string();
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    if (p == h) return "~";
    // The added slash keeps "/home/ab/x" from counting as inside "/home/a".
    if (p.starts_with(h + "/")) return "~/" + p.substr(h.size() + 1);
  }
  return p;
}

std::string tilde_path(const std::filesystem::path& path) {
  const char* h = std::getenv("HOME");
  return tilde_path(path, h && *h ? std::optional<std::filesystem::path>(h) : std::nullopt);
}

std::string save_copy_folder() {
  const char* xdg = std::getenv("XDG_DOWNLOAD_DIR");
  if (xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return "";
  // With an error code, a missing or unreadable Downloads folder does not throw and the home
  // folder is used.
  std::error_code ec;
  std::filesystem::path downloads = std::filesystem::path(home) / "Downloads";
  if (std::filesystem::is_directory(downloads, ec)) return downloads.string();
  return home;
}

std::string save_copy_name(const DocMeta& meta) {
  return meta.fileName.empty() ? meta.title + ".md" : meta.fileName;
}

std::optional<std::string> kept_copy_shown_text(const std::optional<std::string>& reason) {
  if (!reason) return std::nullopt;
  return fmt::format("The document was {}: this is the copy qv kept when it was sent.", *reason);
}

// The prefix and cause are joined with nothing between them, so the prefix brings its own
// separator.
std::string kept_copy_unread_text(const std::optional<std::string>& reason, std::string_view prefix,
                                  std::string_view cause) {
  if (reason)
    return fmt::format("The document was {}, and its copy could not be read ({}{}).", *reason,
                       prefix, cause);
  return fmt::format("Could not read it ({}{}).", prefix, cause);
}

std::string kept_copy_run_failed_text(const std::optional<std::string>& reason,
                                      std::string_view file, std::string_view error) {
  if (reason)
    return fmt::format("The document was {}, and its copy could not be read ({}: {}).", *reason,
                       file, error);
  return fmt::format("Could not read it ({}: {}).", file, error);
}

bool tag_matches(std::string_view query_tag, std::string_view tag) {
  // An empty tag matches nothing, so a query of "#" alone finds no note. Case is ignored for ASCII
  // letters.
  return !query_tag.empty() && base::ascii_lower(query_tag) == base::ascii_lower(tag);
}

bool note_matches_query(const Doc& doc, std::string_view query) {
  // After "#" a whole tag must match: "#pro" does not find a note tagged "project". Any other
  // query is looked for anywhere in the raw content, front matter included.
  if (query.starts_with('#')) {
    std::string_view tag = query.substr(1);
    vault::FrontMatter fm = vault::parse_front_matter(doc.content);
    std::vector<std::string> tags = vault::note_tags(fm.entries, vault::parse_markdown(fm.body));
    return std::ranges::any_of(tags, [&](const std::string& t) { return tag_matches(tag, t); });
  }
  return vault::lower(doc.content).find(vault::lower(query)) != std::string::npos;
}

WriteItTarget write_it_target(std::string_view link_target, std::string_view from_folder) {
  // "plans/a" gives folder "plans" and name "a"; a bare "a" goes into the folder of the note that
  // links to it.
  size_t slash = link_target.rfind('/');
  if (slash == std::string_view::npos) return {std::string(from_folder), std::string(link_target)};
  return {std::string(link_target.substr(0, slash)), std::string(link_target.substr(slash + 1))};
}

std::optional<std::string> folder_rename_target(std::string_view from, std::string_view typed) {
  // A blank name would land the folder on its parent's path.
  auto name = vault::normalize_folder_path(typed);
  if (!name || name->empty()) return std::nullopt;
  size_t slash = from.rfind('/');
  std::string_view parent = slash == std::string_view::npos ? "" : from.substr(0, slash);
  // The typed name replaces the last segment: "a/b" renamed to "c" is joined as "a/c". A result
  // equal to the old path gives none.
  std::string joined = parent.empty() ? std::string(typed) : fmt::format("{}/{}", parent, typed);
  auto to = vault::normalize_folder_path(joined);
  if (!to || to->empty() || *to == from) return std::nullopt;
  return to;
}

std::optional<std::string> folder_move_target(std::string_view from, std::string_view into) {
  size_t slash = from.rfind('/');
  std::string_view name = slash == std::string_view::npos ? from : from.substr(slash + 1);
  std::string to = into.empty() ? std::string(name) : fmt::format("{}/{}", into, name);
  // Refuses a move that changes nothing, and one into the folder itself or below it. Moving "a/b"
  // into "c" gives "c/b", and into the empty path gives "b". The slash lets "a" move into "ab".
  if (to == from || into == from || into.starts_with(std::string(from) + "/")) return std::nullopt;
  return to;
}

bool is_bare_status(const base::Error& e, int status) {
  // Only the bare "HTTP <status>" error carries a status to ask for.
  auto s = core::http_status_of(e);
  return s && *s == status;
}

}  // namespace desktop::docs
