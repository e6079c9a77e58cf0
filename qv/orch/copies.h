// Copies of run files inside the repository where an agent works, where
// git does not track them: under the git folder's "qv" when that folder is
// in the working tree, else under ".qv" at its top, which the exclude file
// then names. Every copy is noted in the run's "copies.jsonl".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::orch {

struct CopyNote {
  std::string path, rel;
};

// The copy's path, or empty when no copy was made; never an error.
std::string ProjectCopy(const std::string& folder, const std::string& run, const std::string& rel,
                        std::string_view bytes);
void noteCopy(const std::string& run, const std::string& rel, const std::string& path);
// The notes of a run folder (live or archived), the first of each path.
std::vector<CopyNote> readCopies(const std::string& runFolder);
// The base folder of a recorded copy, and whether the record is sound: a
// ".qv" folder, or "qv" inside ".git", and nothing else.
std::pair<std::string, bool> copyBase(const std::string& path, const std::string& rel,
                                      const std::string& run);
// Removes the copies nobody changed (the run's own file still equal).
void removeCopies(const std::string& run, const std::string& runFolder);
// Writes the missing copies again from the live run folder.
void restoreCopies(const std::string& run);
// Whether "/.qv/" is in the repository's exclude file afterwards.
bool ensureExcluded(const std::string& folder);

}  // namespace qv::orch
