// The two marker files in <home> that tell other processes what the command
// line is doing with the share: a start under way, a share stopped by hand.
#pragma once

#include <string>

namespace qv::cli {

// <home>/starting and <home>/stopped.
std::string startingMarker();
std::string stoppedMarker();

// Writes the starting marker: this process's pid in decimal, no line end
// (mode 0644; <home> is made first). Failures are ignored.
void markStarting();
void clearStarting();
// A start is under way: the marker names a process that still runs, and
// someone holds the start lock beside it (a pid can be reused).
bool startUnderWay();

// The stopped marker: the local time in RFC 3339 form and a line end.
void markStopped();
void clearStopped();
bool wasStopped();

}  // namespace qv::cli
