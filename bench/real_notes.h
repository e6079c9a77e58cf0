// Notes of the shape people keep, for the vault's benchmarks: 0.5-20 KB each
// (log-uniform, median about 3.2 KB), front matter with tags and aliases,
// headings, lists, code, inline tags, 1-15 wiki links to other notes (some
// with "|alias", some with "#heading"), about 25 to a folder in folders
// nested up to four deep; the same notes for the same count and seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct RealNote {
  std::string rel;    // the vault path, "<folder>/<title>.md"
  std::string title;  // the file's stem
  std::string text;   // with its front matter
};

// The notes of a vault of n notes.
std::vector<RealNote> realNotes(int n, uint64_t seed = 130);

// Writes them below `dir` (folders made as needed); their total bytes.
uint64_t writeRealNotes(const std::string& dir, const std::vector<RealNote>& notes);

}  // namespace bench
