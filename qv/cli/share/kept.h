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
// mode 0755, flushed to disk, renamed over the target.
base::Status copyFile(const std::string& source, const std::string& target);

// A kept copy is a file of its own, never a second name of the program it
// was kept from (a build that rewrites that file in place would change the
// release a rollback falls back to), and its SHA-256 is recorded when it is
// made, in ".<name>.sha256" beside it (sha256sum's form). Nothing runs a kept
// copy whose bytes no longer match. A copy kept before digests were recorded
// is recorded when first asked for if it is a file of its own, and never run
// if it is another file's second name.

// Where the digest of a kept copy is recorded.
std::string keptDigestFile(const std::string& kept);
// copyFile, then the copy's digest recorded; a copy whose digest cannot be
// recorded is removed.
base::Status keepCopy(const std::string& source, const std::string& target);
// Whether the kept copy's bytes are the ones recorded when it was kept.
base::Status checkKept(const std::string& path);

// For an installed release (QUORVEL_SELF set, a version other than "dev"):
// copies the running executable to <home>/bin/qv-<version> when missing (or
// when the kept file is another file's second name, or has no digest) and
// keeps the three newest (never `spare`, the copy a caller is about to use),
// else touches the kept copy. Failures are ignored.
void keepSelf(const std::string& spare = {});

struct Kept {
  std::string path;
  std::string version;
};
// The kept releases, newest modification time first.
std::vector<Kept> keptBinaries();

// The kept copy of a version, or "" (also for an empty or unusable version,
// and for a copy that fails checkKept, which standard error is told of).
std::string keptVersion(const std::string& version);

// The newest kept release of another version that passes checkKept (each
// that does not is named on standard error) and whose self-check passes or
// that has none; both empty when there is none.
Kept previousWorking(const std::string& version);

}  // namespace qv::cli
