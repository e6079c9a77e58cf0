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
#include "desktop/records/record.h"

namespace desktop::records {

// Declared with the share's (base/wire/orch.h).
using FanMember = base::wire::FanMember;
using WorkerChanges = base::wire::WorkerChanges;
using Tree = base::wire::OrchTree;
using Asked = base::wire::OrchAsked;

struct Adopted {
  std::string run;
  std::string name;
  // Pane id to how it was told: "ok", "at turn end", or why not.
  std::optional<std::map<std::string, std::string>> told;
  std::vector<std::string> members;
  std::string state;
  int64_t since = 0;
  std::string lastAsked;
  std::string cwd;
  std::string branch;
  std::string about;
  std::string briefState;
};

template <>
struct Decl<Adopted> {
  static constexpr std::string_view name = "Adopted";
  static constexpr auto fields = record_fields(
      defaulted("run", &Adopted::run), defaulted("name", &Adopted::name),
      optional_defaulted("told", &Adopted::told), defaulted("members", &Adopted::members),
      defaulted("state", &Adopted::state), defaulted("since", &Adopted::since),
      defaulted("lastAsked", &Adopted::lastAsked), defaulted("cwd", &Adopted::cwd),
      defaulted("branch", &Adopted::branch), defaulted("about", &Adopted::about),
      defaulted("briefState", &Adopted::briefState));
};

struct TreesReply {
  std::vector<Tree> trees;
};
template <>
struct Decl<TreesReply> {
  static constexpr std::string_view name = "Trees";
  static constexpr auto fields = record_fields(defaulted("trees", &TreesReply::trees));
};

struct AskStageReply {
  std::string stage;
  std::string error;
};
template <>
struct Decl<AskStageReply> {
  static constexpr std::string_view name = "S";
  static constexpr auto fields = record_fields(defaulted("stage", &AskStageReply::stage),
                                               defaulted("error", &AskStageReply::error));
};

struct AboutReply {
  std::string about;
};
template <>
struct Decl<AboutReply> {
  static constexpr std::string_view name = "R";
  static constexpr auto fields = record_fields(defaulted("about", &AboutReply::about));
};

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
