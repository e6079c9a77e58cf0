#include "qv/cli/running.h"

#include <unistd.h>

#include "qv/cli/out.h"

namespace qv::cli {

void sayNotAnswering(const state::Agent& share) {
  std::fflush(stdout);
  const Palette& c = colours(stderr);
  std::fprintf(stderr, "  %s%s%s\n", c.yellow, state::NotAnsweringText(share).c_str(), c.reset);
}

state::Agent requireAgent() {
  return requireAgent(false);
}

std::string shareStateText(const state::Found& found) {
  switch (found.presence) {
    case state::Presence::Answering:
      return {};
    case state::Presence::NotAnswering:
      return state::NotAnsweringText(found.agent);
    case state::Presence::None:
      break;
  }
  return kNotSharing;
}

namespace {

// Ends the verb with the sentence for what the look found.
[[noreturn]] void sayAndEnd(const state::Found& found, bool json) {
  if (json) die(true, nlohmann::json::object(), shareStateText(found));
  if (found.presence == state::Presence::NotAnswering) {
    sayNotAnswering(found.agent);
    throw Exit{1};
  }
  std::fflush(stdout);
  const Palette& c = colours(stderr);
  std::fprintf(stderr, "%snot sharing%s \u2014 run %sqv%s first\n", c.red, c.reset, c.dim, c.reset);
  throw Exit{1};
}

}  // namespace

state::Agent requireAgent(bool json) {
  state::Found found = state::Look();
  if (found.presence != state::Presence::Answering) sayAndEnd(found, json);
  return found.agent;
}

std::optional<state::Agent> shareIfAny(bool json) {
  state::Found found = state::Look();
  if (found.presence == state::Presence::None) return std::nullopt;
  if (found.presence == state::Presence::NotAnswering) sayAndEnd(found, json);
  return found.agent;
}

bool isTTY(std::FILE* stream) {
  return stream && ::isatty(::fileno(stream)) == 1;
}

}  // namespace qv::cli
