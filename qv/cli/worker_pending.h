// Interim: the few operations of the worker verbs that another branch is
// building (the target check, briefs, reading and sending on other machines),
// each with the least behaviour until it arrives; replaced by those files.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "qv/cli/orch_ops.h"
#include "qv/cli/orch_remote.h"
#include "qv/cli/worker_names.h"
#include "qv/cli/worker_panes.h"

namespace qv::cli {

struct sendFile;

struct TargetCheck {
  std::string complaint, now;
  std::vector<std::string> mine;
};
TargetCheck checkTarget(const std::string& id);
std::string targetMessage(const TargetCheck& c);

std::vector<std::string> briefLines(const nlohmann::json& row);
std::string unavailableLine(const std::string& unavailable, int64_t since,
                            const std::string& cause);

int remoteSend(const Here& h, const std::string& id, const std::string& text, const sendFile* file,
               bool json);
int remoteRead(const std::string& id, bool brief, bool json);
std::vector<nlohmann::json> remoteRows(const std::string& run, bool json);
struct ParentStatus {
  bool gone = false;
  std::string now;
  bool answered = false;
};
ParentStatus parentHere(const std::string& parent, const std::string& run);

}  // namespace qv::cli
