// Command-line flags: a table of the flags a program takes, each with whether
// it takes a value, and one reader of both forms, "--flag value" and
// "--flag=value". The command line and the share read their flags here.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::flags {

// The flags, with their dashes, and whether each takes a value.
using Spec = std::map<std::string, bool>;

// "--flag=value" as the flag and its value; any other word as itself
// without one.
std::pair<std::string, std::optional<std::string>> parts(const std::string& word);

// The value of `flag` at args[i]: the next word, whatever it is, or what
// follows "=" in "--flag=value". None when args[i] is another word, or the
// flag stands last.
std::optional<std::string> valueAt(const std::vector<std::string>& args, size_t i,
                                   std::string_view flag);

// One flag of the table as it was given.
struct Given {
  std::string flag;
  std::optional<std::string> value;  // a switch has none unless "=" gave one
};

// Every flag of the table in the arguments, in order. A flag that takes a
// value takes the next word, whatever it is, or what follows "="; standing
// last, its value is empty. Words that name no flag of the table are passed
// over.
std::vector<Given> read(const std::vector<std::string>& args, const Spec& spec);

}  // namespace base::flags
