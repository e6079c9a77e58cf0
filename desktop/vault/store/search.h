// Search over a vault's notes as they are on disk: words, "tag:x" or "#x",
// "path:y"; all terms must hold for a note, and each line holding any word
// is a hit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/vault/store/index.h"

namespace desktop::vault {

struct NoteSearchHit {
  std::string path;
  size_t line = 0;
  std::string snippet;  // the line trimmed, its first 160 characters
  friend bool operator==(const NoteSearchHit&, const NoteSearchHit&) = default;
};

std::vector<NoteSearchHit> search_notes(const Vault& v, std::string_view query);

}  // namespace desktop::vault
