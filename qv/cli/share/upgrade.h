// The upgrade verb's neighbours: what follows an install (upgraded,
// upgradedTo), the what's-new text, and putting a kept release back.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace qv::cli {

// The channel's newest version, or "" after printing why.
std::string newestOn(const std::string& channel);

// Checks the staged build (its version and self-check), puts it in place
// of `installed`, prints what is new and moves the share over. The status.
int upgraded(const std::string& installed, const std::string& staged, const std::string& to);

// Moves a running share onto the executable at `path`, or says how to.
void upgradedTo(const std::string& path);

// (width, colour) for drawing on standard output.
std::pair<int, bool> stdoutLook();

// Prints the release notes between two versions on standard output; nothing
// on any failure.
void whatsNew(const std::string& oldVersion, const std::string& newVersion);

// Keeps the running release when it works here (sparing `kept`), then copies
// the kept one over the executable.
base::Status rollbackAt(const std::string& exe, const std::string& kept);

}  // namespace qv::cli
