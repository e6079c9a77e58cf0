/*
 * Decides from the raw argument list whether help is wanted, and builds the answer from the stored
 * help texts. helpFor gets the verb from findVerb and hands over to workerVerbHelp or commandHelp,
 * which tries an alias, the verb's own text, the main help's entries and last the whole main help.
 * The cutting goes by indentation and word position alone, so a change of layout in the texts
 * changes the answers. The stored strings are function-local statics that are not changed after
 * first use, so the references and pointers handed out stay valid.
 */
#include "qv/cli/help.h"

#include <cstdlib>
#include <map>
#include <sstream>

#include "qv/cli/flags.h"
#include "qv/cli/help_texts.h"
#include "qv/home/home.h"

namespace qv::cli {

namespace {

const std::map<std::string, std::string>& aliases() {
  static const std::map<std::string, std::string> t = {
      {"update", "upgrade"}, {"stop", "exit"}, {"list-sessions", "ls"}};
  return t;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> w;
  std::istringstream in(line);
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

// The space after "qv" is part of the test, and the two leading spaces keep the closing "qv
// <command> --help" line from counting as an entry.
bool isEntry(const std::string& line) {
  return line.rfind("  qv ", 0) == 0;
}
bool isContinuation(const std::string& line) {
  return line.size() >= 6 && line.rfind("      ", 0) == 0;
}

// The entry lines that `match` picks, each with its continuation lines.
template <class Match>
std::vector<std::string> cut(const std::string& text, Match match) {
  std::vector<std::string> taken;
  // Stays on from a picked entry until the next entry or a line that is neither kind, such as a
  // blank line or a heading. Indented lines after such a break are dropped.
  bool on = false;
  for (auto& line : splitLines(text)) {
    if (isEntry(line)) {
      on = match(words(line));
      if (on) taken.push_back(line);
    } else if (isContinuation(line)) {
      if (on) taken.push_back(line);
    } else {
      on = false;
    }
  }
  return taken;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// The home in force as the texts name it: "~/.quorvel" unless QUORVEL_HOME
// names another folder.
std::string homeShown() {
  std::string dir = home::Dir();
  const char* profile = std::getenv("HOME");
  // The slash at the end keeps a HOME of /home/u from matching /home/u2/.quorvel. Without HOME the
  // full path is shown.
  std::string prefix = profile && *profile ? std::string(profile) + "/" : std::string();
  if (!prefix.empty() && dir.starts_with(prefix)) return "~/" + dir.substr(prefix.size());
  return dir;
}

}  // namespace

// The search goes on behind each match in the original text, so an inserted path is not searched
// again.
std::string withHome(std::string_view text) {
  const std::string shown = homeShown();
  constexpr std::string_view kDefault = "~/.quorvel";
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find(kDefault, from)) != std::string_view::npos;
       from = at + kDefault.size())
    out.append(text.substr(from, at - from)).append(shown);
  return out.append(text.substr(from));
}

const std::string& mainHelp() {
  static const std::string t = help_texts::kMain;
  return t;
}

const std::string& orchHelp() {
  static const std::string t = help_texts::kOrch;
  return t;
}

const std::string* verbHelp(const std::string& verb) {
  static const std::map<std::string, std::string> t = {
      {"doc", help_texts::kDoc},         {"gate", help_texts::kGate},
      {"task", help_texts::kTask},       {"restore", help_texts::kRestore},
      {"relay", help_texts::kRelay},     {"set", help_texts::kSet},
      {"status", help_texts::kStatus},   {"ptys", help_texts::kPtys},
      {"ci", help_texts::kCi},           {"orch", help_texts::kOrch},
      {"worker", help_texts::kOrch},     {"skills", help_texts::kSkills},
      {"plugin", help_texts::kPlugin},   {"project", help_texts::kProject},
      {"restart", help_texts::kRestart}, {"hooks", help_texts::kHooks},
      {"usage", help_texts::kUsage},     {"goal", help_texts::kGoal},
      {"route", help_texts::kRoute},     {"history", help_texts::kHistory},
  };
  auto it = t.find(verb);
  return it == t.end() ? nullptr : &it->second;
}

FoundVerb findVerb(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (isValueFlag(a)) {
      // Steps over the value, so in "--session help" the word help is a name and not the verb.
      // With the flag last, the index passes the end and the loop stops.
      ++i;
      continue;
    }
    if (!a.empty() && a[0] == '-') continue;
    if (a.empty()) return {};
    return {a, i};
  }
  return {};
}

std::string helpLines(const std::string& verb) {
  auto taken = cut(
      mainHelp(), [&](const std::vector<std::string>& w) { return w.size() >= 2 && w[1] == verb; });
  if (taken.empty()) return {};
  return joinLines(taken) + "\n";
}

std::string workerVerbHelp(const std::string& sub) {
  auto taken = cut(orchHelp(), [&](const std::vector<std::string>& w) {
    return w.size() >= 3 && w[1] == "worker" && w[2] == sub;
  });
  // Empty tells helpFor to fall back to the whole orchestration help.
  if (taken.empty()) return {};
  const std::string& all = orchHelp();
  std::string ids;
  if (auto from = all.find("Ids: "); from != std::string::npos) {
    // The paragraph ends at the first blank line, or at the end of the text if there is none.
    auto to = all.find("\n\n", from);
    ids = all.substr(from, to == std::string::npos ? std::string::npos : to - from);
  }
  return joinLines(taken) + "\n\n" + ids + "\n\n  qv worker --help: every orchestration command\n";
}

std::string commandHelp(const std::string& verb) {
  std::string v = verb;
  if (auto it = aliases().find(v); it != aliases().end()) v = it->second;
  if (const std::string* text = verbHelp(v)) return *text;
  if (auto lines = helpLines(v); !lines.empty()) return lines + "\n  qv --help: every command\n";
  return mainHelp();
}

Help helpFor(const std::vector<std::string>& args) {
  auto found = findVerb(args);
  const std::string& verb = found.verb;
  if (verb.size() > 1) {
    // Verbs that begin with "__" get no help answer, even for --help, so their arguments reach
    // them untouched.
    if (verb.rfind("__", 0) == 0) return {};
    if (verb == "help") {
      size_t next = found.at + 1;
      if (next < args.size() && !args[next].starts_with('-'))
        return {commandHelp(args[next]), true, args[next]};
      return {mainHelp(), true};
    }
  }
  // The scan covers the whole line, so "--help attach" and "attach --help" give the same text.
  // Values are skipped as in findVerb.
  for (size_t i = 0; i < args.size(); ++i) {
    if (isValueFlag(args[i])) {
      ++i;
      continue;
    }
    if (args[i] != "--help" && args[i] != "-h") continue;
    if (verb.empty()) return {mainHelp(), true};
    if (verb == "worker") {
      // The sub-verb counts only directly behind worker: "worker --json send -h" gets the whole
      // text.
      size_t next = found.at + 1;
      if (next < args.size() && !args[next].starts_with('-')) {
        if (auto text = workerVerbHelp(args[next]); !text.empty()) return {text, true, verb};
      }
    }
    return {commandHelp(verb), true, verb};
  }
  return {};
}

}  // namespace qv::cli
