// The documents routes' records around a document's metadata: the list
// (GET /api/docs) and the refusal of a save that met a newer version (409 on
// PUT /api/docs/<id>). The metadata itself is each side's (the share keeps
// and answers more of it than the desktop reads), so these are templates
// over a small table of each side's types: `N::Meta`, the folders (`N::
// Folders`: the share writes a list always, the desktop takes none when
// absent) and the size limit's number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"

namespace base::wire {

template <class N>
struct DocListOf {
  std::vector<typename N::Meta> docs;  // newest first
  typename N::Folders folders;
  typename N::Size maxSize = 0;  // the largest text the share takes, in bytes
};

// What the desktop reads of the refusal.
template <class R>
constexpr auto doc_conflict_fields() {
  return std::tuple{base::records::required("doc", &R::doc)};
}

template <class N>
struct DocConflictOf {
  typename N::Meta doc;  // the version the machine has
};

// The refusal as the share writes it: its text, then the document.
template <class N>
struct DocConflictAnswerOf {
  std::string error;
  typename N::Meta doc;
};

}  // namespace base::wire

template <class N>
struct base::records::Decl<base::wire::DocListOf<N>> {
  using R = base::wire::DocListOf<N>;
  static constexpr std::string_view name = "DocList";
  static constexpr auto fields =
      std::tuple{defaulted("docs", &R::docs), optional_defaulted("folders", &R::folders),
                 defaulted("maxSize", &R::maxSize)};
};

template <class N>
struct base::records::Decl<base::wire::DocConflictOf<N>> {
  using R = base::wire::DocConflictOf<N>;
  static constexpr std::string_view name = "C";
  static constexpr auto fields = base::wire::doc_conflict_fields<R>();
};

template <class N>
struct base::records::Decl<base::wire::DocConflictAnswerOf<N>> {
  using R = base::wire::DocConflictAnswerOf<N>;
  static constexpr std::string_view name = "DocConflict";
  static constexpr auto fields = std::tuple_cat(std::tuple{defaulted("error", &R::error)},
                                                base::wire::doc_conflict_fields<R>());
};
