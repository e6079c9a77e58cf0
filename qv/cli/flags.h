// Flag tables and the flag check the dispatcher runs on every verb's arguments.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/flags.h"

namespace qv::cli {

// A verb's flags: the exact text with its dashes, and whether it takes a value.
using FlagSpec = base::flags::Spec;
// Flags that belong to another verb, each with where it belongs.
using FlagHints = std::map<std::string, std::string>;

// Whether the flag takes the next argument as its value wherever the command
// line looks for a verb or a positional argument (the 22 value flags).
bool isValueFlag(std::string_view arg);
// The flags every verb accepts: --json, --help, -h.
bool isGlobalFlag(std::string_view arg);

// The value of the first occurrence of `flag` that has one: the word after
// it, or what follows "=" in "--flag=value" (the check below takes both
// forms, so every verb reads both). A flag standing last has none.
std::optional<std::string> flagValue(const std::vector<std::string>& args, std::string_view flag);
// Every value of a flag that may be given more than once, in order.
std::vector<std::string> flagValues(const std::vector<std::string>& args, std::string_view flag);
// For verbs that walk their words: "--flag=value" as the flag and its value,
// any other word as itself without one.
std::pair<std::string, std::optional<std::string>> flagParts(const std::string& word);
// The words that are neither a flag nor the value of one of the table's
// value flags ("-" is a word), in order.
std::vector<std::string> positionalWords(const std::vector<std::string>& words,
                                         const FlagSpec& spec);
// The same words as the flag check reads them: a negative number ("-1") is
// a word too.
std::vector<std::string> operandWords(const std::vector<std::string>& words, const FlagSpec& spec);

// Checks a verb's arguments (those after the verb) against its table: empty
// when every flag is known and every value flag has its value, else the
// message for the first that is not (a verb without flags of its own "takes
// none"). A value is missing at the end of the line, after "=" with nothing
// more, and where another flag of the verb stands in its place.
// --json counts as a global flag only where the command answers in JSON.
std::string checkFlags(const std::vector<std::string>& args, const FlagSpec& spec,
                       const FlagHints* hints = nullptr, bool json = true);

// The tables of the sub-verbs whose flags are their own.
const FlagSpec& workerStartFlags();
const FlagHints& workerStartHints();
const FlagSpec& taskCreateFlags();
const FlagSpec& taskStartFlags();
const FlagHints& taskStartHints();
const FlagSpec& projectFlags();

}  // namespace qv::cli
