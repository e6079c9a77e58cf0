// The signed-out note <home>/signed-out: when the control plane took this
// machine off the account, for the command line to tell once.
#pragma once

#include <cstdint>
#include <string>

namespace qv::account {

// Writes the current time (RFC 3339, UTC) and a line feed, mode 0644,
// replacing an earlier note; errors are ignored.
void NoteSignedOut();

// The note's time in Unix milliseconds; 0 when it is missing or does not
// parse (its text trimmed first).
int64_t SignedOutAt();

// Deletes the note; errors are ignored.
void ClearSignedOut();

std::string signedOutNote();

}  // namespace qv::account
