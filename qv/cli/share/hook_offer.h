// The coding agents' hooks around a start: offered once on the first start
// at a console, and named on every start and session list while a set has
// fallen behind or was updated by qv in the last day.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qv/hooks/hooks.h"

namespace qv::cli {

// Asks once, when standard input and output are a console and an agent found
// here is not fully hooked; installs into those agents when the user agrees.
void offerHooks();

// The question; whether the user accepted (Enter is yes, end of input no).
bool askHooks(std::FILE* in, std::FILE* out, const std::vector<hooks::Agent>& agents);

// <home>/hooks-offered: its existence alone says the offer was made.
std::string hookOfferMarker();
bool offeredHooks();
void markHooksOffered();

// The notice for standard output, or "" when there is nothing to say.
std::string partialHooksNotice();
std::string hooksNotice(int64_t nowMs, const hooks::Env& env);

// "a", "a and b", "a, b and c".
std::string andList(const std::vector<std::string>& names);

}  // namespace qv::cli
