// Interim: the few operations of the worker verbs that another branch is
// building (reading and sending on other machines),
// each with the least behaviour until it arrives; replaced by those files.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "qv/cli/orch_ops.h"
#include "qv/cli/orch_remote.h"
#include "qv/cli/worker_brief.h"
#include "qv/cli/worker_names.h"
#include "qv/cli/worker_panes.h"
#include "qv/cli/worker_target.h"

namespace qv::cli {

struct sendFile;

int remoteSend(const Here& h, const std::string& id, const std::string& text, const sendFile* file,
               bool json);
int remoteRead(const std::string& id, bool brief, bool json);

}  // namespace qv::cli
