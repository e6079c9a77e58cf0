/*
 * Builds the About prompt as a plain value, without showing it; `mux` alone decides whether the
 * machine's line appears, and `host` is not checked.
 */
#include "desktop/workspace/about.h"

#include <fmt/format.h>

namespace desktop::workspace {

PromptText about_prompt(std::string_view version, std::string_view mux, std::string_view host) {
  PromptText p;
  p.level = ui::PromptLevel::Information;
  p.title = "Quorvel";
  p.detail = fmt::format("Version {}", version);
  if (!mux.empty()) p.detail += fmt::format("\nThis machine: {} on {}", mux, host);
  p.detail += "\n\nMade by the Quorvel team.";
  p.answers = {"OK"};
  return p;
}

}  // namespace desktop::workspace
