// Help: the main help, the per-verb texts, and the lookup that answers
// --help, -h and `qv help` before any verb runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

// The verb of an argument list as the dispatcher finds it: the first argument
// that does not begin with "-", values of value flags skipped. An empty
// argument ends the search as "no verb". `at` is its index, or npos.
struct FoundVerb {
  std::string verb;
  size_t at = std::string::npos;
};
FoundVerb findVerb(const std::vector<std::string>& args);

struct Help {
  std::string text;
  bool asked = false;
  std::string about;  // the word help was asked about; "" for the main help
};

// Whether the arguments ask for help, and the text that answers them.
Help helpFor(const std::vector<std::string>& args);

// A verb's help (aliases followed); never empty.
std::string commandHelp(const std::string& verb);

// The main help's entry lines for the verb with their continuation lines, or "".
std::string helpLines(const std::string& verb);

// The orchestration help's lines of one worker sub-verb, with the ids
// paragraph and the pointer to the whole text; "" when it has none.
std::string workerVerbHelp(const std::string& sub);

// A help text as it is written out: "~/.quorvel" names the home in force
// (QUORVEL_HOME). The texts below are word for word, with "~/.quorvel".
std::string withHome(std::string_view text);

const std::string& mainHelp();
const std::string& orchHelp();
// The per-verb text, or nullptr when the verb has none of its own.
const std::string* verbHelp(const std::string& verb);

}  // namespace qv::cli
