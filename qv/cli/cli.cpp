#include "qv/cli/cli.h"

#include <algorithm>
#include <cstdio>

#include "qv/cli/help.h"
#include "qv/cli/out.h"
#include "qv/cli/verbs.h"

namespace qv::cli {

namespace {

std::string& versionText() {
  static std::string v;
  return v;
}

bool has(const Args& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

int dispatch(const Args& args) {
  // The version flags count anywhere, flag values and arguments after the verb included.
  if (has(args, "--version") || has(args, "-v")) return versionVerb(args);

  if (auto help = helpFor(args); help.asked) {
    std::fwrite(help.text.data(), 1, help.text.size(), stdout);
    return 0;
  }

  auto found = findVerb(args);
  const Verb* verb = found.verb.empty() ? &noVerb() : lookupVerb(found.verb);
  if (!verb) {
    std::fwrite(mainHelp().data(), 1, mainHelp().size(), stdout);
    return 1;
  }
  // Before any handler runs, so that no verb acts on a flag it does not know.
  if (std::string wrong = checkVerbFlags(*verb, args, found.at); !wrong.empty()) die(args, wrong);

  if (verb == &noVerb()) return has(args, "--skill") ? skillHere(args) : start(args);
  if (verb->afterVerb)
    return verb->run(Args(args.begin() + static_cast<long>(found.at) + 1, args.end()));
  return verb->run(args);
}

}  // namespace

const std::string& Version() {
  return versionText();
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
