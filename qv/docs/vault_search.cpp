// The vault's search and its tag list, answered from what the catalog keeps
// of each note (its words and tags), so that the page asks per query
// instead of holding every text. A note's lines are read only for the hits
// shown, and never from a file that may hold a secret: such a note is found
// by its name alone.
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "base/fs.h"
#include "base/record.h"
#include "base/runes.h"
#include "base/wire/vault.h"
#include "qv/docs/catalog.h"
#include "qv/docs/link_names.h"
#include "qv/docs/note_words.h"
#include "qv/docs/service.h"
#include "qv/docs/vault_routes.h"

namespace qv::docs {

namespace {

// The rows a search answers at most (the page shows as many).
constexpr size_t kSearchRows = 300;

// Hidden as the page hides it: a segment starting with "." (".briefs"
// shown when asked).
bool hidden(std::string_view path, bool showBriefs) {
  size_t from = 0;
  while (from <= path.size()) {
    size_t slash = path.find('/', from);
    std::string_view seg =
        path.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
    if (seg.starts_with('.') && !(showBriefs && seg == ".briefs")) return true;
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  return false;
}

// UTF-8 without NUL, ASCII looked at without decoding it.
bool textBytes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\0') return false;
    if (static_cast<unsigned char>(s[i]) >= 0x80)
      return s.find('\0', i) == std::string_view::npos && base::runes::is_valid(s.substr(i));
  }
  return true;
}

}  // namespace

std::vector<VaultRoutes::ScopedNote> VaultRoutes::scopedNotes(const CatalogView& view,
                                                              const VaultScope& s) const {
  const bool briefs = vaultSettings().showBriefs;
  std::string prefix = s.rel.empty() ? "" : s.rel + "/";
  std::vector<ScopedNote> out;
  size_t at = 0;
  for (auto& f : view.files) {
    const size_t here = at++;
    std::string_view path = f->entry.path;
    if (f->entry.folder || !isNote(path) || !path.starts_with(prefix)) continue;
    path.remove_prefix(prefix.size());
    if (hidden(path, briefs)) continue;
    out.push_back({path, &f, here});
  }
  // (the catalog's order is the whole vault's; a scope's paths lose their
  // prefix, which keeps that order)
  return out;
}

bool VaultRoutes::heldKnown(const std::shared_ptr<const CatalogFile>& f, bool allowed) const {
  // (a file with other names is judged again each time: its secret twin may
  // come at any time)
  const bool linked = f->st.st_nlink > 1;
  if (auto it = snapEntries_.find(f.get());
      it != snapEntries_.end() && it->second.file == f && it->second.allowed == allowed && !linked)
    return it->second.withheld;
  auto& h = held_[f.get()];
  if (h.file == f && h.allowed == allowed && !linked) return h.withheld;
  h = Held{.file = f,
           .allowed = allowed,
           .withheld = withheld(base::join(o_.store->dir(), f->disk()), f->disk(), f->st)};
  return h.withheld;
}

void VaultRoutes::pruneHeld(size_t files) const {
  // What the catalog let go of goes too, once it is many: only this map
  // holds those files still.
  if (held_.size() <= 2 * files + 1024) return;
  std::erase_if(held_, [](const auto& e) { return e.second.file.use_count() == 1; });
}

void VaultRoutes::search(api::ResponseWriter& w, const api::Request& r, const VaultScope& s) const {
  auto view = o_.store->catalog()->now();
  const std::string& vault = o_.store->dir();
  const bool allowed = o_.AllowSecrets && o_.AllowSecrets();
  std::string key = s.rel + (vaultSettings().showBriefs ? "\n1" : "\n0");
  std::lock_guard lock(snapMu_);
  // The scope's notes with their paths lower-cased, kept while the
  // catalog's look and the scope are the same.
  SearchScope& at = searchScope_;
  if (at.view && at.view != view && at.key == key && at.view->byDisk.samePaths(view->byDisk)) {
    // The same paths in the same places (a save): only the notes whose file
    // changed are taken again.
    const size_t prefix = s.rel.empty() ? 0 : s.rel.size() + 1;
    for (size_t i = 0; i < at.notes.size(); ++i) {
      const auto& was = *at.notes[i].file;
      const auto& now = view->files[at.notes[i].at];
      at.notes[i].file = &now;
      if (now == was) continue;
      at.notes[i].path = std::string_view(now->entry.path).substr(prefix);
      at.asked[i] = {at.notes[i].path, at.asked[i].lowerPath, now->text ? &now->words : nullptr,
                     &now->tags};
    }
    at.view = view;
  }
  if (at.view != view || at.key != key) {
    at = SearchScope{.view = view, .key = key, .notes = scopedNotes(*view, s)};
    // One string for every lowered path: a string of each would cost its
    // header and its block again, note by note.
    std::vector<size_t> ends;
    ends.reserve(at.notes.size());
    std::string lower;
    for (auto& n : at.notes) {
      lowerInto(lower, n.path);
      at.lowered += lower;
      ends.push_back(at.lowered.size());
    }
    at.lowered.shrink_to_fit();
    at.asked.reserve(at.notes.size());
    for (size_t i = 0, from = 0; i < at.notes.size(); from = ends[i++]) {
      const CatalogFile& f = **at.notes[i].file;
      at.asked.push_back({at.notes[i].path,
                          std::string_view(at.lowered).substr(from, ends[i] - from),
                          f.text ? &f.words : nullptr, &f.tags});
    }
  }
  const auto& notes = at.notes;
  const auto& asked = at.asked;
  // A note's text and tags count only while it may be handed out, judged
  // once an answer for the notes they would count for.
  std::vector<signed char> held(notes.size(), -1);
  auto withheldAt = [&](size_t i) {
    if (held[i] < 0) held[i] = heldKnown(*notes[i].file, allowed) ? 1 : 0;
    return held[i] == 1;
  };
  auto text = [&](size_t i) -> std::optional<std::string> {
    if (withheldAt(i)) return std::nullopt;
    auto bytes = readRegular(base::join(vault, (*notes[i].file)->disk()), kSnapHash);
    if (!bytes || !textBytes(*bytes)) return std::nullopt;
    return std::move(*bytes);
  };
  std::string query = r.query.get("q");
  auto found =
      searchNotes(asked, query, o_.store->catalog()->words(), text, withheldAt, kSearchRows);
  base::wire::VaultSearch out{.query = query, .notes = found.notes};
  out.hits.reserve(found.hits.size());
  for (auto& h : found.hits)
    out.hits.push_back(
        {.path = std::move(h.path), .line = h.line, .snippet = std::move(h.snippet)});
  pruneHeld(view->files.size());
  api::writeOrderedJSON(w, 200, base::records::write(out), {"cache-control", "no-store"});
}

void VaultRoutes::tags(api::ResponseWriter& w, const VaultScope& s) const {
  auto view = o_.store->catalog()->now();
  const bool allowed = o_.AllowSecrets && o_.AllowSecrets();
  const bool briefs = vaultSettings().showBriefs;
  std::lock_guard lock(snapMu_);
  // The last answer while the catalog's look, the scope and the settings
  // are the same.
  std::string key = s.rel + (briefs ? "\n1" : "\n0") + (allowed ? "1" : "0");
  if (tagsView_ == view && tagsKey_ == key)
    return api::writeOrderedJSON(w, 200, tagsAnswer_, {"cache-control", "no-store"});
  // Every tag and every head of a nested one ("a", "a/b" for a/b), each
  // counted once a note.
  std::map<std::string, int64_t> count;
  // (a list with a file of other names is not kept: its secret twin may
  // come at any time)
  bool linked = false;
  for (auto& n : scopedNotes(*view, s)) {
    const CatalogFile& f = **n.file;
    if (f.tags.empty()) continue;
    linked = linked || f.st.st_nlink > 1;
    if (heldKnown(*n.file, allowed)) continue;
    std::vector<std::string> mine;
    for (std::string_view tag : f.tags) {
      for (size_t slash = 0;;) {
        slash = tag.find('/', slash);
        mine.emplace_back(tag.substr(0, slash));
        if (slash == std::string::npos) break;
        ++slash;
      }
    }
    std::sort(mine.begin(), mine.end());
    mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
    for (auto& t : mine) ++count[t];
  }
  base::wire::VaultTags out;
  out.tags.reserve(count.size());
  for (auto& [tag, n] : count) out.tags.push_back({.tag = tag, .notes = n});
  pruneHeld(view->files.size());
  tagsAnswer_ = base::records::write(out);
  tagsView_ = linked ? nullptr : view;
  tagsKey_ = key;
  api::writeOrderedJSON(w, 200, tagsAnswer_, {"cache-control", "no-store"});
}

}  // namespace qv::docs

namespace qv::docs {

namespace {

std::string_view folderOfPath(std::string_view p) {
  size_t s = p.rfind('/');
  return s == std::string_view::npos ? std::string_view() : p.substr(0, s);
}

}  // namespace

std::shared_ptr<const LinkNames> VaultRoutes::linkNames(
    const std::shared_ptr<const CatalogView>& view) const {
  std::lock_guard lock(namesMu_);
  if (!linkNames_ || linkNames_->view() != view) linkNames_ = LinkNames::of(view, linkNames_.get());
  return linkNames_;
}

void VaultRoutes::backlinks(api::ResponseWriter& w, const api::Request& r,
                            const VaultScope& s) const {
  const std::string asked = r.query.get("path");
  const std::string path = asked.substr(std::min(asked.find_first_not_of('/'), asked.size()));
  auto view = o_.store->catalog()->now();
  const auto names = linkNames(view);
  const bool briefs = vaultSettings().showBriefs;
  const bool allowed = o_.AllowSecrets && o_.AllowSecrets();
  const std::string prefix = s.rel.empty() ? "" : s.rel + "/";
  // A file of the scope as the page lists it: its path there, or none.
  auto listed = [&](const CatalogFile& f) -> std::optional<std::string_view> {
    std::string_view p = f.entry.path;
    if (f.entry.folder || !p.starts_with(prefix)) return std::nullopt;
    p.remove_prefix(prefix.size());
    if (hidden(p, briefs)) return std::nullopt;
    return p;
  };
  auto at = [&](std::string_view shown) -> const std::shared_ptr<const CatalogFile>* {
    const size_t i = view->files.lowerBound(
        shown, [](const std::shared_ptr<const CatalogFile>& f, std::string_view p) {
          return std::string_view(f->entry.path) < p;
        });
    if (i == view->files.size() || view->files[i]->entry.path != shown) return nullptr;
    return &view->files[i];
  };
  auto exists = [&](std::string_view p) {
    auto f = at(prefix + std::string(p));
    return f && listed(**f);
  };
  // Each file once, of those the table gives for the names.
  auto either = [](std::vector<const CatalogFile*> a, const std::vector<const CatalogFile*>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end(), std::less<const CatalogFile*>{});
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
  };
  // A link reaches the note only when its last segment names it ("plan" or
  // "plan.md" for plan.md): only such links are resolved, among the files
  // of those names.
  const std::string key = foldCase(LinkNames::lastSegment(path));
  const std::string stem = key.ends_with(".md") ? key.substr(0, key.size() - 3) : key;
  std::vector<std::pair<std::string, std::string_view>> named;  // folded, as listed
  for (const CatalogFile* f : either(names->named(key), names->named(stem))) {
    auto p = listed(*f);
    if (!p) continue;
    if (std::string fb = foldCase(LinkNames::lastSegment(*p)); fb == key || fb == stem)
      named.emplace_back(foldCase(*p), *p);
  }
  // The file a target reaches from a note, as the page resolves it (its
  // aliases aside): a path as written or from the note's folder, else a
  // file of that name, nearest first.
  auto resolveFrom = [&](std::string_view target, std::string_view from) -> std::string {
    std::string t(LinkNames::trimmed(target));
    while (t.starts_with('/')) t.erase(0, 1);
    std::vector<std::string> candidates;
    if (foldCase(t).ends_with(".md"))
      candidates = {t};
    else
      candidates = {t + ".md", t};
    if (t.find('/') != std::string::npos)
      for (auto& c : candidates) {
        if (exists(c)) return c;
        auto rel = base::clean_relative(std::string(folderOfPath(from)) + "/" + c);
        if (rel && exists(*rel)) return *rel;
      }
    std::vector<std::string_view> found;
    for (auto& c : candidates) {
      std::string lc = foldCase(c);
      for (auto& [folded, listed] : named)
        if ((folded == lc || folded.ends_with("/" + lc)) &&
            std::find(found.begin(), found.end(), listed) == found.end())
          found.push_back(listed);
    }
    if (found.empty()) return "";
    std::string_view here = folderOfPath(from);
    auto rank = [&](std::string_view p) {
      return std::tuple(folderOfPath(p) == here ? 0 : 1, p.size(), p);
    };
    return std::string(*std::min_element(found.begin(), found.end(),
                                         [&](auto a, auto b) { return rank(a) < rank(b); }));
  };
  // The notes that may link here, in path order.
  struct Linking {
    std::string_view path;
    const std::shared_ptr<const CatalogFile>* file;
  };
  std::vector<Linking> linking;
  for (const CatalogFile* f : either(names->linking(key), names->linking(stem)))
    if (auto p = listed(*f); p && *p != path && !f->links.empty())
      if (auto held = at(f->entry.path)) linking.push_back({*p, held});
  std::sort(linking.begin(), linking.end(),
            [](const Linking& a, const Linking& b) { return a.path < b.path; });
  base::wire::VaultBacklinks out{.path = path};
  std::lock_guard lock(snapMu_);
  std::string b;
  for (auto& f : linking) {
    const NoteLinks& links = (*f.file)->links;
    std::optional<size_t> last;
    bool judged = false, held = false;
    // (the lines are read from the note now, once it links here)
    std::optional<LinkLines> lines;
    for (size_t k = 0; k < links.size(); ++k) {
      std::string_view t = LinkNames::trimmed(links[k].Target);
      LinkNames::foldedName(b, t);
      if (t.empty() || (b != key && b != stem) || resolveFrom(t, f.path) != path) continue;
      if (!judged) {
        judged = true;
        held = heldKnown(*f.file, allowed);
      }
      if (held) break;
      // a line with several links to the note counts once
      if (last && links.sameLine(*last, k)) continue;
      last = k;
      if (!lines) lines.emplace(base::join(o_.store->dir(), (*f.file)->disk()), links);
      if (auto line = lines->line(k))
        out.backlinks.push_back({.path = std::string(f.path), .text = std::move(*line)});
    }
  }
  pruneHeld(view->files.size());
  api::writeOrderedJSON(w, 200, base::records::write(out), {"cache-control", "no-store"});
}

}  // namespace qv::docs
