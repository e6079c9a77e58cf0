// Flag tables and the flag check the dispatcher runs on every verb's arguments.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

// A verb's flags: the exact text with its dashes, and whether it takes a value.
using FlagSpec = std::map<std::string, bool>;
// Flags that belong to another verb, each with where it belongs.
using FlagHints = std::map<std::string, std::string>;

// Whether the flag takes the next argument as its value wherever the command
// line looks for a verb or a positional argument (the 22 value flags).
bool isValueFlag(std::string_view arg);
// The flags every verb accepts: --json, --help, -h.
bool isGlobalFlag(std::string_view arg);

// Checks a verb's arguments (those after the verb) against its table: empty
// when every flag is known, else the message for the first one that is not
// (a verb without flags of its own "takes none").
std::string checkFlags(const std::vector<std::string>& args, const FlagSpec& spec,
                       const FlagHints* hints = nullptr);

// The tables of the sub-verbs whose flags are their own.
const FlagSpec& workerStartFlags();
const FlagHints& workerStartHints();
const FlagSpec& taskCreateFlags();
const FlagSpec& taskStartFlags();
const FlagHints& taskStartHints();
const FlagSpec& projectFlags();

}  // namespace qv::cli
