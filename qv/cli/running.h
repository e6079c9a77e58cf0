// Finding the running share from a verb, and whether a stream is a terminal.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "qv/state/state.h"

namespace qv::cli {

// The live share's record, or "not sharing — run qv first" on standard error
// and the verb ends with status 1 (or, for a share that runs but does not
// answer, that it does not).
state::Agent requireAgent();
// The same for a verb that may answer in JSON: with `json`, the one sentence
// as the answer's error on standard output.
state::Agent requireAgent(bool json);

// The sentence for no share at all, and its words in a status row.
inline constexpr const char* kNotSharing = "not sharing \u2014 run qv first";
inline constexpr const char* kNotSharingRow = "not sharing (qv starts it)";

// The one sentence for what a look found when it is no share to talk to:
// kNotSharing, or that the share runs but does not answer; empty when it
// answers. Every verb says the state of the share in these words.
std::string shareStateText(const state::Found& found);

// The answering share for a verb that also works without one (it keeps
// what it is given for the next start); none when no share runs. A share
// that runs but does not answer ends the verb with its one sentence (status
// 1, as JSON with `json`): what the verb does without a share would not
// hold for it, and it would keep its own settings once it answers.
std::optional<state::Agent> shareIfAny(bool json = false);

// On standard error: the share runs but does not answer, and what to do.
void sayNotAnswering(const state::Agent& share);

// True when the stream is a terminal; false for a pipe, a file, another
// character device (/dev/null), or a stream that cannot be examined.
bool isTTY(std::FILE* stream);

}  // namespace qv::cli
