/*
 * Builds, for one view of the catalog, two sorted tables of name hashes, one for link targets and
 * one for file names, and answers lookups by binary search. `of` either reads every file or takes
 * an earlier table, drops the entries of files that went or changed and merges in the new ones.
 * Entries point at files without owning them; the view kept beside them does. Both ways of
 * building leave the tables sorted, which `find` and the next merge need.
 */
#include "qv/docs/link_names.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "qv/docs/note_words.h"

namespace qv::docs {

namespace {

uint32_t linkNameHash(std::string_view folded) {
  const uint64_t h = std::hash<std::string_view>{}(folded);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

std::string_view LinkNames::lastSegment(std::string_view p) {
  size_t s = p.rfind('/');
  return s == std::string_view::npos ? p : p.substr(s + 1);
}

std::string_view LinkNames::trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void LinkNames::foldedName(std::string& out, std::string_view target) {
  lowerInto(out, lastSegment(trimmed(target)));
}

void LinkNames::add(const CatalogFile& f, std::vector<Entry>& links, std::vector<Entry>& names) {
  if (f.entry.folder) return;
  std::string b;
  lowerInto(b, lastSegment(f.entry.path));
  names.push_back({linkNameHash(b), &f});
  const size_t first = links.size();
  // The search for a repeated entry starts at `first`, this note's own entries, so other notes
  // linking to the same name keep theirs.
  for (size_t k = 0; k < f.links.size(); ++k) {
    std::string_view t = trimmed(f.links[k].Target);
    if (t.empty()) continue;
    foldedName(b, t);
    const Entry e{linkNameHash(b), &f};
    // (a note naming one file in several links counts once)
    if (std::find(links.begin() + static_cast<std::ptrdiff_t>(first), links.end(), e) ==
        links.end())
      links.push_back(e);
  }
}

std::shared_ptr<const LinkNames> LinkNames::of(std::shared_ptr<const CatalogView> view,
                                               const LinkNames* before) {
  auto t = std::make_shared<LinkNames>();
  std::vector<Entry> links, names;
  if (!before || !before->view_) {
    // (room for every link at once: the table is large in a large vault)
    size_t most = 0;
    for (const auto& f : view->files) most += f->links.size();
    links.reserve(most);
    names.reserve(view->files.size());
    for (const auto& f : view->files) add(*f, links, names);
    links.shrink_to_fit();
    std::sort(links.begin(), links.end());
    std::sort(names.begin(), names.end());
  } else {
    // What the look before held that this one does not, and what is new.
    std::unordered_set<const CatalogFile*> gone;
    // Files are told apart by address from here on. That holds because both views are alive
    // throughout, so a new file cannot sit at the address of one that is gone.
    Files::sideBySide(
        before->view_->files, view->files,
        [](const std::shared_ptr<const CatalogFile>& f) { return std::string_view(f->entry.path); },
        [&](const std::shared_ptr<const CatalogFile>* was,
            const std::shared_ptr<const CatalogFile>* is) {
          // A file given with both sides loses its old entries and gets new ones, even where its
          // links are the same.
          if (was) gone.insert(was->get());
          if (is) add(**is, links, names);
          return true;
        });
    // The entries kept, with the new ones merged in.
    auto kept = [&](const std::vector<Entry>& from, std::vector<Entry>& into) {
      std::sort(into.begin(), into.end());
      std::vector<Entry> out;
      out.reserve(from.size() + into.size());
      auto still = [&](const Entry& e) { return !gone.contains(e.file); };
      if (gone.empty())
        std::merge(from.begin(), from.end(), into.begin(), into.end(), std::back_inserter(out));
      else {
        std::vector<Entry> left;
        left.reserve(from.size());
        // Copying in order keeps what is left sorted, as the merge requires, so only the new
        // entries had to be sorted.
        std::copy_if(from.begin(), from.end(), std::back_inserter(left), still);
        std::merge(left.begin(), left.end(), into.begin(), into.end(), std::back_inserter(out));
      }
      into = std::move(out);
    };
    kept(before->links_, links);
    kept(before->names_, names);
  }
  t->view_ = std::move(view);
  t->links_ = std::move(links);
  t->names_ = std::move(names);
  return t;
}

std::vector<const CatalogFile*> LinkNames::find(const std::vector<Entry>& in,
                                                std::string_view folded) {
  const uint32_t h = linkNameHash(folded);
  // Comparing by hash alone is enough, since entries are sorted by hash first and by file address
  // only within one hash.
  auto from = std::lower_bound(in.begin(), in.end(), h,
                               [](const Entry& e, uint32_t x) { return e.hash < x; });
  std::vector<const CatalogFile*> out;
  for (auto it = from; it != in.end() && it->hash == h; ++it) out.push_back(it->file);
  return out;
}

std::vector<const CatalogFile*> LinkNames::linking(std::string_view folded) const {
  return find(links_, folded);
}

// File names keep their extension in the table: "a/Plan.md" is found by "plan.md", not by "plan"
// or "a/plan.md".
std::vector<const CatalogFile*> LinkNames::named(std::string_view folded) const {
  return find(names_, folded);
}

}  // namespace qv::docs
