// The goodbye note <home>/goodbye.json: the stop and restart verbs leave the
// reason of an end they ask for, and the share they end reads it back for its
// goodbye to the control plane.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace qv::account {

struct GoodbyeNote {
  int pid = 0;
  std::string reason;  // "stop" from the stop verb, "upgrade" from restart and upgrade
  std::string detail;  // "qv stop", "qv upgrade"
  int64_t at = 0;      // Unix ms when written
};

// Writes the note for the share process `pid` (mode 0600, <home> 0700);
// failures are ignored.
void NoteGoodbye(int pid, const std::string& reason, const std::string& detail);

// The note meant for `pid`: missing, malformed or another process's is left
// alone (none); this process's is deleted and answered when it is at most
// 60 s old and has a reason.
std::optional<GoodbyeNote> takeGoodbyeNote(int pid);

// The goodbye's reason and detail for an end this process did not cause
// itself: its note, else ("stop", "service stopped") under a service manager
// (INVOCATION_ID), else ("stop", "stopped").
std::pair<std::string, std::string> stopReason();

std::string goodbyeNotePath();

}  // namespace qv::account
