#include "qv/cli/running.h"

#include <sys/stat.h>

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

state::Agent requireAgent(bool json) {
  state::Found found = state::Look();
  if (found.presence == state::Presence::Answering) return found.agent;
  if (json)
    die(true, nlohmann::json::object(),
        found.presence == state::Presence::NotAnswering ? state::NotAnsweringText(found.agent)
                                                        : kNotSharing);
  if (found.presence == state::Presence::NotAnswering) {
    sayNotAnswering(found.agent);
    throw Exit{1};
  }
  std::fflush(stdout);
  const Palette& c = colours(stderr);
  std::fprintf(stderr, "%snot sharing%s \u2014 run %sqv%s first\n", c.red, c.reset, c.dim, c.reset);
  throw Exit{1};
}

bool isTTY(std::FILE* stream) {
  if (!stream) return false;
  struct stat st {};
  if (::fstat(::fileno(stream), &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

}  // namespace qv::cli
