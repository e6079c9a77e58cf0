// Records of the share's orchestration service: a worker's changes
// (GET /api/orch/diff), the worktrees (GET /api/orch/trees), an ask about a
// worktree (POST /api/orch/ask) and an adoption or release
// (POST /api/orch/adopt, /api/orch/release), with their small wrappers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/wire/orch.h"
#include "base/wire/orch_workers.h"
#include "desktop/records/record.h"

namespace desktop::records {

// Declared with the share's (base/wire/orch.h).
using FanMember = base::wire::FanMember;
using WorkerChanges = base::wire::WorkerChanges;
using Tree = base::wire::OrchTree;
using Asked = base::wire::OrchAsked;
using AskStageReply = base::wire::OrchAskStage;
// Declared with the share's (base/wire/orch_workers.h).
using Adopted = base::wire::OrchAdopted;
using AboutReply = base::wire::OrchAbout;

using TreesReply = base::wire::OrchTreesOf<Tree>;

inline size_t match_worker_changes_key(std::string_view key) {
  return match_key<WorkerChanges>(key);
}
inline size_t match_fan_member_key(std::string_view key) {
  return match_key<FanMember>(key);
}
inline size_t match_tree_key(std::string_view key) {
  return match_key<Tree>(key);
}
inline size_t match_asked_key(std::string_view key) {
  return match_key<Asked>(key);
}
inline size_t match_adopted_key(std::string_view key) {
  return match_key<Adopted>(key);
}

}  // namespace desktop::records
