// Making one agent's pane a worker of another by a drop: whether the agent
// map allows it and why not, the texts the drag preview and the notes say,
// and how the coordinator's share is told where the worker's pane is.
// No element code; UI thread only, over the window's agent map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/records/orch.h"
#include "desktop/sidebar/agent_map.h"

namespace desktop::sidebar {

// The codes are worker_relation's.
enum class AdoptionVerdict : uint8_t {
  OwnWorker = 0,
  AlreadyWorksFor = 1,
  WouldGoRound = 2,
  TooDeep = 3,
  Allowed = 255,
};

// Dropping `worker` on `coordinator`. The walk up from the coordinator
// looks at 33 coordinators at most and the worker's own team at 32
// levels, so links that go round end it.
AdoptionVerdict adoption_check(const AgentWorld& w, const PaneAddress& worker,
                               const PaneAddress& coordinator);

// The four refusals' texts (empty for Allowed).
std::string adoption_refusal_message(AdoptionVerdict verdict, std::string_view worker,
                                     std::string_view coordinator);
// What the drag preview says over a coordinator: "Make {} a worker of {}"
// or the refusal.
std::string adoption_tip_text(AdoptionVerdict verdict, std::string_view worker,
                              std::string_view coordinator);

// How the coordinator's share finds the worker's pane: its id on the same
// machine, "<slug>/<id>" from another. None when there is no request to
// make; a refusal when the worker's machine has no slug to name it by.
struct WorkerReference {
  std::optional<std::string> reference;
  std::optional<std::string> refusal;
};
inline constexpr std::string_view kNotOnAccount = "this machine is not on the account (qv login).";
WorkerReference worker_reference(const MachineTarget& worker_machine, std::string_view worker_pane,
                                 const PaneAddress& coordinator,
                                 const std::optional<std::string>& worker_slug);

// "{} is now a worker of {}, with its conversation so far.", and that it is
// told at its turn's end when the answer says so for `worker_key`.
std::string adoption_success_note(const records::Adopted& answer, std::string_view worker,
                                  std::string_view coordinator, const std::string& worker_key);

}  // namespace desktop::sidebar
