/*
 * Decides whether one agent may become another's worker and words the answer, from the check
 * through the refusal or tip to the note after success. The check yields a verdict that the text
 * functions turn into sentences, while worker_reference works out how the coordinator's machine
 * can name the worker.
 */
#include "desktop/sidebar/adoption.h"

#include <fmt/format.h>

#include "desktop/core/share/orch_calls.h"

namespace desktop::sidebar {

AdoptionVerdict adoption_check(const AgentWorld& w, const PaneAddress& worker,
                               const PaneAddress& coordinator) {
  // The cast goes by number, so AdoptionVerdict's values must match what worker_relation returns.
  return static_cast<AdoptionVerdict>(worker_relation(w, worker, coordinator, 33));
}

std::string adoption_refusal_message(AdoptionVerdict verdict, std::string_view worker,
                                     std::string_view coordinator) {
  switch (verdict) {
    case AdoptionVerdict::OwnWorker:
      return fmt::format("{} can't be its own worker", worker);
    case AdoptionVerdict::AlreadyWorksFor:
      return fmt::format("{} already works for {}", worker, coordinator);
    case AdoptionVerdict::WouldGoRound:
      // The names are swapped here: the coordinator is already below the worker, so adopting would
      // close a loop.
      return fmt::format("{} works under {}: it would go round", coordinator, worker);
    case AdoptionVerdict::TooDeep:
      return fmt::format("Too deep: at most {} agents may be above a worker", kMaxAgentsAbove);
    case AdoptionVerdict::Allowed:
      break;
  }
  // Allowed gives an empty text, as there is nothing to refuse.
  return {};
}

std::string adoption_tip_text(AdoptionVerdict verdict, std::string_view worker,
                              std::string_view coordinator) {
  if (verdict == AdoptionVerdict::Allowed)
    return fmt::format("Make {} a worker of {}", worker, coordinator);
  return adoption_refusal_message(verdict, worker, coordinator);
}

WorkerReference worker_reference(const MachineTarget& worker_machine, std::string_view worker_pane,
                                 const PaneAddress& coordinator,
                                 const std::optional<std::string>& worker_slug) {
  if (worker_machine == coordinator.machine) {
    // An agent can't be its own worker, so neither a reference nor a reason is given.
    if (worker_pane == coordinator.pane) return {};
    return {std::string(worker_pane), std::nullopt};
  }
  // A remote worker's machine carries its own slug; for the local one the caller supplies it, and
  // it may be absent.
  std::optional<std::string> slug =
      worker_machine.local ? worker_slug : std::optional<std::string>(worker_machine.slug);
  if (!slug || slug->empty()) return {std::nullopt, std::string(kNotOnAccount)};
  // Across machines the pane needs its machine in front: slug "mac" and pane "3" give "mac/3".
  return {fmt::format("{}/{}", *slug, worker_pane), std::nullopt};
}

std::string adoption_success_note(const records::Adopted& answer, std::string_view worker,
                                  std::string_view coordinator, const std::string& worker_key) {
  std::string text =
      fmt::format("{} is now a worker of {}, with its conversation so far.", worker, coordinator);
  // The extra sentence depends on qv's answer for this worker's key, not on the name shown.
  if (core::waits_for_turn_end(answer, worker_key))
    text += " It is working, so it is told once its turn ends.";
  return text;
}

}  // namespace desktop::sidebar
