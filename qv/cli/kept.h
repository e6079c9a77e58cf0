// The kept releases of qv under <home>/bin: a copy of every installed
// release that ran here, so that a newer one that does not work can be
// undone (the move's fall-back, restart, rollback).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace qv::cli {

// <home>/bin.
std::string keptDir();

// Whether a version text can name a kept file: letters, digits, ".", "_",
// "+" and "-", not starting with ".".
bool keepableVersion(const std::string& version);

// Copies through a temporary ".qv-*" file in the target's folder (made 0755),
// mode 0755, renamed over the target.
base::Status copyFile(const std::string& source, const std::string& target);

// For an installed release (QUORVEL_SELF set, a version other than "dev"):
// copies the running executable to <home>/bin/qv-<version> when missing and
// keeps the three newest (never `spare`, the copy a caller is about to use),
// else touches the kept copy. Failures are ignored.
void keepSelf(const std::string& spare = {});

struct Kept {
  std::string path;
  std::string version;
};
// The kept releases, newest modification time first.
std::vector<Kept> keptBinaries();

// The kept copy of a version, or "" (also for an empty or unusable version).
std::string keptVersion(const std::string& version);

// The newest kept release of another version whose self-check passes or
// that has none; both empty when there is none.
Kept previousWorking(const std::string& version);

}  // namespace qv::cli
