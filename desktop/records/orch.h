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

#include "desktop/records/record.h"

namespace desktop::records {

struct FanMember {
  std::string id;  // the member's pane id
  std::string name;
  std::string agent;
  bool done = false;
  std::string summary;
  std::string stat;  // files changed, insertions, deletions
  bool dirty = false;
};

template <>
struct Decl<FanMember> {
  static constexpr std::string_view name = "FanMember";
  static constexpr auto fields =
      record_fields(required("id", &FanMember::id), defaulted("name", &FanMember::name),
                    defaulted("agent", &FanMember::agent), defaulted("done", &FanMember::done),
                    defaulted("summary", &FanMember::summary), defaulted("stat", &FanMember::stat),
                    defaulted("dirty", &FanMember::dirty));
};

struct WorkerChanges {
  std::string id;  // the worker's pane id
  std::string name;
  std::string branch;
  std::string base;
  std::string path;
  std::string repo;
  std::string status;  // git's short status
  std::string diff;    // at most 2 MiB from the share
  bool done = false;
  std::string summary;
  std::string fan;
  std::vector<FanMember> members;
  bool truncated = false;
  std::string tree;
  std::string baseLine;
};

template <>
struct Decl<WorkerChanges> {
  static constexpr std::string_view name = "WorkerChanges";
  static constexpr auto fields = record_fields(
      required("id", &WorkerChanges::id), defaulted("name", &WorkerChanges::name),
      defaulted("branch", &WorkerChanges::branch), defaulted("base", &WorkerChanges::base),
      defaulted("path", &WorkerChanges::path), defaulted("repo", &WorkerChanges::repo),
      defaulted("status", &WorkerChanges::status), defaulted("diff", &WorkerChanges::diff),
      defaulted("done", &WorkerChanges::done), defaulted("summary", &WorkerChanges::summary),
      defaulted("fan", &WorkerChanges::fan), defaulted("members", &WorkerChanges::members),
      defaulted("truncated", &WorkerChanges::truncated), defaulted("tree", &WorkerChanges::tree),
      defaulted("baseLine", &WorkerChanges::baseLine));
};

struct Tree {
  std::string id;
  std::string run;
  std::string worker;
  std::string pane;
  std::string agent;
  bool done = false;
  std::string asker;
  bool missing = false;
};

template <>
struct Decl<Tree> {
  static constexpr std::string_view name = "Tree";
  static constexpr auto fields =
      record_fields(required("id", &Tree::id), defaulted("run", &Tree::run),
                    defaulted("worker", &Tree::worker), defaulted("pane", &Tree::pane),
                    defaulted("agent", &Tree::agent), defaulted("done", &Tree::done),
                    defaulted("asker", &Tree::asker), defaulted("missing", &Tree::missing));
};

struct Asked {
  std::string tree;
  std::string pane;
  int64_t window = 0;
  std::string session;
  std::string agent;
  bool reused = false;
  std::string file;
  std::string stage;  // "deliver" or "asked"
  std::string error;
};

template <>
struct Decl<Asked> {
  static constexpr std::string_view name = "Asked";
  static constexpr auto fields =
      record_fields(defaulted("tree", &Asked::tree), defaulted("pane", &Asked::pane),
                    defaulted("window", &Asked::window), defaulted("session", &Asked::session),
                    defaulted("agent", &Asked::agent), defaulted("reused", &Asked::reused),
                    defaulted("file", &Asked::file), defaulted("stage", &Asked::stage),
                    defaulted("error", &Asked::error));
};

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
