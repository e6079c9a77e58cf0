// The share's admin routes' answers: what GET and POST /api/upgrade add to
// the upgrade's own state, GET
// /api/hooks (the agents' hook sets, whether hooks go in by themselves and,
// after an install, each agent's result and whether an agent must restart),
// and the refusals of POST /api/upgrade (an upgrade this machine may not
// take, and one asked again too soon). The share writes them
// (qv/agent/admin.cpp) in these orders; the field functions take the members
// in the order their parameters name.
#pragma once

#include <tuple>

#include "base/record.h"

namespace base::wire {

// The results only after an install.
constexpr auto hooks_state_fields(auto hookSets, auto auto_, auto autoOn, auto results,
                                  auto restartNeeded) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("hookSets", hookSets), defaulted("auto", auto_),
                    defaulted("autoOn", autoOn), omit_empty("results", results),
                    omit_empty("restartNeeded", restartNeeded)};
}

// One agent's install: the file it changed, its backup, a note and the
// failure only when there is one.
constexpr auto hook_result_fields(auto id, auto name, auto file, auto changed, auto backup,
                                  auto note, auto error) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("id", id),          defaulted("name", name),
                    omit_empty("file", file),     defaulted("changed", changed),
                    omit_empty("backup", backup), omit_empty("note", note),
                    omit_empty("error", error)};
}

// An upgrade this machine may not take: the text, its reason and detail.
constexpr auto upgrade_refusal_fields(auto error, auto why, auto detail) {
  using base::records::defaulted;
  return std::tuple{defaulted("error", error), defaulted("why", why), defaulted("detail", detail)};
}

// An upgrade asked again too soon: the text and the seconds to wait.
constexpr auto upgrade_wait_fields(auto error, auto retryAfter) {
  using base::records::defaulted;
  return std::tuple{defaulted("error", error), defaulted("retryAfter", retryAfter)};
}

// What GET and POST /api/upgrade add after the upgrade's own state
// (qv/upgrade's record): the version running, the channel when the state
// does not hold it, and whether a run was under way already.
constexpr auto upgrade_answer_fields(auto current, auto channel, auto already) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("current", current), omit_empty("channel", channel),
                    omit_empty("already", already)};
}

}  // namespace base::wire
