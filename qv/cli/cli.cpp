#include "qv/cli/cli.h"

#include <algorithm>
#include <cstdio>

#include "base/runes.h"
#include "base/wire/error.h"
#include "qv/cli/help.h"
#include "qv/cli/out.h"
#include "qv/cli/running.h"
#include "qv/cli/verbs.h"
#include "qv/state/state.h"

namespace qv::cli {

namespace {

std::string& versionText() {
  static std::string v;
  return v;
}

bool has(const Args& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

// A word that names no verb: said, with the verb it most likely meant.
int unknownVerb(const Args& args, const std::string& word) {
  std::string shown = base::runes::printable(word);
  std::string suggestion = nearestVerb(word);
  if (hasJSON(args)) {
    die(true, base::wire::UnknownCommand{.command = shown, .suggestion = suggestion},
        "unknown command \"" + shown + "\"");
  }
  std::string text = "qv: unknown command \"" + shown + "\"\n";
  if (!suggestion.empty()) text += "  did you mean qv " + suggestion + "?\n";
  text += "  qv --help lists every command\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 1;
}

int dispatch(const Args& args) {
  if (AsksVersion(args)) return versionCommand(args);

  if (auto help = helpFor(args); help.asked) {
    // Help about a word that names no verb names the slip, as the verb would.
    if (!help.about.empty() && help.about != "help" && !lookupVerb(help.about))
      return unknownVerb(args, help.about);
    std::string text = withHome(help.text);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }

  auto found = findVerb(args);
  const Verb* verb = found.verb.empty() ? &noVerb() : lookupVerb(found.verb);
  if (!verb) return unknownVerb(args, found.verb);
  // Before any handler runs, so that no verb acts on a flag it does not know
  // or on one whose value is missing.
  if (std::string wrong = checkVerbFlags(*verb, args, found.at); !wrong.empty())
    die(verb->json && hasJSON(args), nlohmann::json::object(), wrong);

  if (verb == &noVerb()) return has(args, "--skill") ? skillHereCommand(args) : startCommand(args);
  const Args given =
      verb->afterVerb ? Args(args.begin() + static_cast<long>(found.at) + 1, args.end()) : args;
  if (const SubVerb* sub = subVerbRow(*verb, args, found.at)) return sub->run(given, hasJSON(args));
  return verb->run(given);
}

}  // namespace

const std::string& Version() {
  return versionText();
}

bool AsksVersion(const std::vector<std::string>& args) {
  // Flag values and arguments after the verb included.
  return has(args, "--version") || has(args, "-v");
}

int Run(const std::string& version, const std::vector<std::string>& args) {
  versionText() = version;
  int status;
  try {
    status = dispatch(args);
  } catch (const Exit& e) {
    status = e.status;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}

}  // namespace qv::cli
