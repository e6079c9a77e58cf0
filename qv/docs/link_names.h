// For one look of the vault: each note by the last segments of its links'
// targets, and each file by its own name, folded and hashed, so that the
// notes that may link to a file and the files a name may mean are found
// without a pass over every note (the vault page's backlinks). The table of
// a later look is made from an earlier one's by what changed between the
// two looks: a write costs a pass over the table, not a read of every note.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qv/docs/catalog.h"

namespace qv::docs {

class LinkNames {
 public:
  // The table of `view`; from `before` (the table of an earlier look) when
  // given.
  static std::shared_ptr<const LinkNames> of(std::shared_ptr<const CatalogView> view,
                                             const LinkNames* before = nullptr);

  const std::shared_ptr<const CatalogView>& view() const { return view_; }
  // The notes holding a link whose target's last segment folds to `folded`,
  // and the files whose own name folds to it; each once, in no order. A
  // name of the same hash may bring others: the caller compares the names.
  std::vector<const CatalogFile*> linking(std::string_view folded) const;
  std::vector<const CatalogFile*> named(std::string_view folded) const;

  // The folded last segment of a link's target, as the table keeps it
  // ("plan" of " notes/Plan", spaces and tabs trimmed first).
  static void foldedName(std::string& out, std::string_view target);
  // A path's last segment ("b.md" of "a/b.md"), and a target without the
  // spaces and tabs around it.
  static std::string_view lastSegment(std::string_view path);
  static std::string_view trimmed(std::string_view target);

 private:
  // 12 bytes, not 16: a large vault holds a million of them (a shorter
  // hash brings a few more names to compare, never one less).
  struct [[gnu::packed]] Entry {
    uint32_t hash;
    const CatalogFile* file;
    bool operator==(const Entry& o) const { return hash == o.hash && file == o.file; }
    bool operator<(const Entry& o) const {
      const CatalogFile *a = file, *b = o.file;
      return hash != o.hash ? hash < o.hash : std::less<const CatalogFile*>{}(a, b);
    }
  };
  static_assert(sizeof(Entry) == 12);
  static void add(const CatalogFile& f, std::vector<Entry>& links, std::vector<Entry>& names);
  static std::vector<const CatalogFile*> find(const std::vector<Entry>& in,
                                              std::string_view folded);

  std::shared_ptr<const CatalogView> view_;  // holds the files named here
  std::vector<Entry> links_, names_;         // sorted
};

}  // namespace qv::docs
