// Retiring runs into <home>/orch/archive and bringing them back.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "qv/orch/store.h"

namespace qv::orch {

std::string ArchiveDir();
// Marks the run retired with the reason and moves its folder into the
// archive; its repository copies nobody changed are removed.
base::Status Archive(const std::string& id, const std::string& why);
// Moves it back (merged with what was written to the live folder since),
// clears the retirement and writes the repository copies again.
base::Status Unarchive(const std::string& id);
// The record of an archived run, as it lies in the archive.
std::optional<Run> Archived(const std::string& id);
base::Status mergeInto(const std::string& archived, const std::string& live);
base::Status appendFile(const std::string& source, const std::string& target);
// The two logs as one, each event id once (the archived copy first),
// ordered by time; holds the live log's lock against appends meanwhile.
base::Status mergeEvents(const std::string& archived, const std::string& live);

}  // namespace qv::orch
