// What two machines exchange when a coordinator on one adopts, moves or lets
// go of an agent that runs on the other: the adopt request, the answer read
// back as an `AdoptResult`, and the worker record read back for the test
// whether a pane is still held for a parent here.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "qv/orch/adopter.h"

namespace qv::orch {

// The body of POST /api/orch/workers/<pane>/adopt.
struct RemoteAdoptRequest {
  std::string Parent, Run, ParentName, ParentMachine;
  std::optional<bool> Tell;  // absent: yes
  int64_t Depth = 0;         // within -1000 and 1000 once read
  std::string About;
  bool NoBrief = false;
};
nlohmann::ordered_json toJSON(const RemoteAdoptRequest& q);
// Nothing for a body that is no object or has a known key of another type.
std::optional<RemoteAdoptRequest> adoptRequestFrom(const nlohmann::json& j);

// The adoption and release reply read back; what does not read stays empty.
AdoptResult adoptResultFrom(const nlohmann::json& j);

// The members a machine reported, its own pane ids written as its worker
// ids ("slug/%N"); other entries as they came.
std::vector<std::string> membersAsRemote(const std::string& machine,
                                         const std::vector<std::string>& members);

}  // namespace qv::orch
