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
// when every flag is known and every value flag has its value, else the
// message for the first that is not (a verb without flags of its own "takes
// none"). A value is missing at the end of the line, after "=" with nothing
// more, and where another flag of the verb stands in its place.
std::string checkFlags(const std::vector<std::string>& args, const FlagSpec& spec,
                       const FlagHints* hints = nullptr);

// The arguments with every "--flag=value" of a flag of the spec that takes a
// value written as two words, the flag and its value, so that every verb
// reads both forms as one. For arguments that passed checkFlags.
std::vector<std::string> valuesApart(const std::vector<std::string>& args, const FlagSpec& spec);

// The tables of the sub-verbs whose flags are their own.
const FlagSpec& workerStartFlags();
const FlagHints& workerStartHints();
const FlagSpec& taskCreateFlags();
const FlagSpec& taskStartFlags();
const FlagHints& taskStartHints();
const FlagSpec& projectFlags();

}  // namespace qv::cli
