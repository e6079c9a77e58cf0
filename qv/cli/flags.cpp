/*
 * Sorts a command's arguments into flags, their values and plain words, and words the complaint
 * when they do not fit. Each command has a table from flag name to whether it takes a value.
 * checkFlags judges the arguments against that table, while positionalWords and operandWords pick
 * out the words that are left. They should be given the same table, or a word one of them takes
 * for a value is a plain word to the other. Reading a value at a position is left to base::flags,
 * and nothing here changes between calls.
 */
#include "qv/cli/flags.h"

#include <array>
#include <cctype>

namespace qv::cli {

namespace {

// The size is written out and must match the list. Too small a number does not compile, while too
// large a one leaves empty entries at the end, and isValueFlag would then answer true for an empty
// argument.
constexpr std::array<std::string_view, 22> kValueFlags = {
    "--title", "--session", "--port",     "--mux",     "--command",   "--from",
    "--agent", "--cwd",     "--task",     "--name",    "--objective", "--summary",
    "--for",   "--timeout", "--check-in", "--outcome", "--resume",    "--job",
    "-R",      "-o",        "--map",      "--window"};

constexpr std::array<std::string_view, 3> kGlobalFlags = {"--json", "--help", "-h"};

// Whether the word is one of the command's own flags or a global one, as
// written or with "=" and a value.
bool namesFlag(std::string_view word, const FlagSpec& spec) {
  // A lone "-" is a plain word, not a flag. Cutting at "=" makes "--task=x" count as "--task".
  if (!word.starts_with("-") || word.size() < 2) return false;
  std::string name(word.substr(0, word.find('=')));
  return spec.contains(name) || isGlobalFlag(name);
}

// The words that are no flag nor a flag's value; a negative number is a
// word when `numbers`.
std::vector<std::string> wordsOf(const std::vector<std::string>& words, const FlagSpec& spec,
                                 bool numbers) {
  // With --task taking a value and --split taking none, the words a --task b --split c give a and
  // c. An unknown flag is dropped by itself, and the word after it is kept.
  std::vector<std::string> out;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // The tests for an empty word and for "-" come first, so w[1] is read only when there is a
    // second character.
    if (!w.starts_with("-") || w == "-" ||
        (numbers && std::isdigit(static_cast<unsigned char>(w[1])))) {
      out.push_back(w);
      continue;
    }
    // Only the bare spelling is found in the table. "--task=x" is not, so the word after it is not
    // skipped.
    if (auto it = spec.find(w); it != spec.end() && it->second) ++i;
  }
  return out;
}

}  // namespace

bool isValueFlag(std::string_view arg) {
  for (auto f : kValueFlags)
    if (f == arg) return true;
  return false;
}

// Compares the whole argument, so "--json=1" does not match. namesFlag and checkFlags cut the name
// at "=" before they ask.
bool isGlobalFlag(std::string_view arg) {
  for (auto f : kGlobalFlags)
    if (f == arg) return true;
  return false;
}

// The first position that yields a value wins, and later repeats of the flag are not looked at.
std::optional<std::string> flagValue(const std::vector<std::string>& args, std::string_view flag) {
  for (size_t i = 0; i < args.size(); ++i)
    if (auto v = base::flags::valueAt(args, i, flag)) return v;
  return std::nullopt;
}

std::vector<std::string> flagValues(const std::vector<std::string>& args, std::string_view flag) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i)
    if (auto v = base::flags::valueAt(args, i, flag)) {
      out.push_back(std::move(*v));
      // Only the two-word spelling steps over a second argument. After "--map=a" the value was in
      // the same word, and the next argument must still be looked at.
      if (args[i] == flag) ++i;  // its value is no flag of its own
    }
  return out;
}

std::pair<std::string, std::optional<std::string>> flagParts(const std::string& word) {
  return base::flags::parts(word);
}

std::vector<std::string> positionalWords(const std::vector<std::string>& words,
                                         const FlagSpec& spec) {
  return wordsOf(words, spec, false);
}

std::vector<std::string> operandWords(const std::vector<std::string>& words, const FlagSpec& spec) {
  return wordsOf(words, spec, true);
}

// Returns the first problem found, from left to right, or an empty string when the arguments fit.
// The checks run in a fixed order: the command's own table, then the global flags, then the hints,
// then the general message.
std::string checkFlags(const std::vector<std::string>& args, const FlagSpec& spec,
                       const FlagHints* hints, bool json) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty() || a[0] != '-' || a == "-") continue;
    // A negative number is a value for the verb to judge; no flag begins so.
    if (std::isdigit(static_cast<unsigned char>(a[1]))) continue;
    auto eq = a.find('=');
    std::string name = a.substr(0, eq);
    if (auto it = spec.find(name); it != spec.end()) {
      if (!it->second) {
        if (eq != std::string::npos) return name + " takes no value";
        continue;
      }
      if (eq != std::string::npos) {
        // "--task=" is refused as lacking its value, while "--task" followed by an empty argument
        // passes, since that argument is there.
        if (eq + 1 == a.size()) return name + " needs a value";
        continue;
      }
      // Its value, whatever it looks like, unless it is missing: the end of
      // the line, or another flag of this command where the value should be.
      if (i + 1 == args.size() || namesFlag(args[i + 1], spec)) return name + " needs a value";
      // Steps over the value so that it is not judged as a flag: with --task in the table and -x
      // not, "--task -x" passes and -x is the task.
      ++i;
      continue;
    }
    // A command without JSON output passes json as false, and --json is then reported like any
    // unknown flag. The help flags are accepted either way.
    if (isGlobalFlag(name) && (json || name != "--json")) continue;
    // Reached only by flags that are neither in the table nor accepted as global, so a hint for a
    // flag the table lists would never be shown.
    if (hints) {
      if (auto h = hints->find(name); h != hints->end() && !h->second.empty())
        return name + ": " + h->second;
    }
    std::string known;
    for (auto& [flag, _] : spec) {  // std::map: ascending byte order
      if (!known.empty()) known += ' ';
      known += flag;
    }
    return name + " is not a flag of this command (it takes " + (known.empty() ? "none" : known) +
           ")";
  }
  return {};
}

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. The same holds for the tables below.
const FlagSpec& workerStartFlags() {
  static const FlagSpec t = {{"--agent", true},    {"--task", true},   {"--name", true},
                             {"--owns", true},     {"--cwd", true},    {"--machine", true},
                             {"--fan", true},      {"--split", false}, {"--worktree", false},
                             {"--any-size", false}};
  return t;
}

const FlagHints& workerStartHints() {
  static const FlagHints t = {{"--deps",
                               "dependencies are qv task create's: qv task create <name> --deps "
                               "a,b, then qv task start <name>"}};
  return t;
}

const FlagSpec& taskCreateFlags() {
  static const FlagSpec t = {{"--task", true},
                             {"--deps", true},
                             {"--agent", true},
                             {"--owns", true},
                             {"--worktree", false}};
  return t;
}

const FlagSpec& taskStartFlags() {
  static const FlagSpec t = {
      {"--agent", true}, {"--split", false}, {"--cwd", true}, {"--worktree", false}};
  return t;
}

// Each key is a flag that worker start or task create takes and task start does not. If one is
// added to taskStartFlags, its hint here goes silent.
const FlagHints& taskStartHints() {
  static const FlagHints t = {
      {"--machine",
       "qv task start runs its worker on this machine; tasks on another machine are not done yet. "
       "Start it there "
       "with qv worker start --machine <machine> --task <the task's file>"},
      {"--fan",
       "qv task start starts one worker; for several on the same task use qv worker start --fan "
       "<n> --task <the "
       "task's file>"},
      {"--deps",
       "a task's dependencies are given when it is created: qv task create <name> --deps a,b"},
      {"--owns",
       "a task's owned paths are given when it is created: qv task create <name> --owns \u2026"},
  };
  return t;
}

const FlagSpec& projectFlags() {
  static const FlagSpec t = {
      {"-o", true}, {"--with-conversations", false}, {"--map", true}, {"--force", false}};
  return t;
}

}  // namespace qv::cli
