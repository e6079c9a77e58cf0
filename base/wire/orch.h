// The orchestration routes' records: the worktrees (GET /api/orch/trees), a
// worker's changes with the members of its fan (GET /api/orch/diff), an
// ask about a worktree (POST and GET /api/orch/ask) and the pick of a
// worker's branch (POST /api/orch/pick), with their bodies. The records
// here are the desktop's: what it reads, in its order (its array form
// keeps it); the `...More` ones hold the keys only the web front and the
// command line read, and the pick's answer is the share's own (the desktop
// reads only its merge). The share keeps records of its own, spelled its
// way, and binds their members to the same fields in its written order
// (`..._share_fields`); the field functions take the members in the order
// their parameters name.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"

namespace base::wire {

constexpr auto orch_tree_fields(auto id, auto run, auto worker, auto pane, auto agent, auto done,
                                auto asker, auto missing) {
  using base::records::defaulted;
  using base::records::omit_empty;
  using base::records::required;
  return std::tuple{required("id", id),          defaulted("run", run),
                    defaulted("worker", worker), defaulted("pane", pane),
                    omit_empty("agent", agent),  defaulted("done", done),
                    omit_empty("asker", asker),  omit_empty("missing", missing)};
}
constexpr auto orch_tree_more_fields(auto branch, auto onto, auto baseKind, auto snapshot,
                                     auto path, auto dir, auto repo, auto summary, auto fan) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("branch", branch),     defaulted("base", onto),
                    defaulted("baseKind", baseKind), omit_empty("snapshot", snapshot),
                    defaulted("path", path),         defaulted("dir", dir),
                    defaulted("repo", repo),         omit_empty("summary", summary),
                    omit_empty("fan", fan)};
}
constexpr auto orch_tree_share_fields(auto id, auto run, auto worker, auto pane, auto agent,
                                      auto branch, auto onto, auto baseKind, auto snapshot,
                                      auto path, auto dir, auto repo, auto done, auto summary,
                                      auto fan, auto asker, auto missing) {
  const auto a = orch_tree_fields(id, run, worker, pane, agent, done, asker, missing);
  const auto b =
      orch_tree_more_fields(branch, onto, baseKind, snapshot, path, dir, repo, summary, fan);
  return std::tuple{std::get<0>(a), std::get<1>(a), std::get<2>(a), std::get<3>(a), std::get<4>(a),
                    std::get<0>(b), std::get<1>(b), std::get<2>(b), std::get<3>(b), std::get<4>(b),
                    std::get<5>(b), std::get<6>(b), std::get<5>(a), std::get<7>(b), std::get<8>(b),
                    std::get<6>(a), std::get<7>(a)};
}

// The error is left out when there is none.
constexpr auto orch_asked_fields(auto tree, auto pane, auto window, auto session, auto agent,
                                 auto reused, auto file, auto stage, auto error) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{
      defaulted("tree", tree),       defaulted("pane", pane),   defaulted("window", window),
      defaulted("session", session), defaulted("agent", agent), defaulted("reused", reused),
      defaulted("file", file),       defaulted("stage", stage), omit_empty("error", error)};
}

constexpr auto orch_fan_member_fields(auto id, auto name, auto agent, auto done, auto summary,
                                      auto stat, auto dirty) {
  using base::records::defaulted;
  using base::records::omit_empty;
  using base::records::required;
  return std::tuple{
      required("id", id),       defaulted("name", name),        defaulted("agent", agent),
      defaulted("done", done),  omit_empty("summary", summary), defaulted("stat", stat),
      defaulted("dirty", dirty)};
}
constexpr auto orch_fan_member_more_fields(auto branch) {
  return std::tuple{base::records::omit_empty("branch", branch)};
}
constexpr auto orch_fan_member_share_fields(auto id, auto name, auto agent, auto done, auto summary,
                                            auto branch, auto stat, auto dirty) {
  const auto a = orch_fan_member_fields(id, name, agent, done, summary, stat, dirty);
  const auto b = orch_fan_member_more_fields(branch);
  return std::tuple{std::get<0>(a), std::get<1>(a), std::get<2>(a), std::get<3>(a),
                    std::get<4>(a), std::get<0>(b), std::get<5>(a), std::get<6>(a)};
}

// The fan and its members are left out for a worker of no fan.
constexpr auto orch_changes_fields(auto id, auto name, auto branch, auto onto, auto path, auto repo,
                                   auto status, auto diff, auto done, auto summary, auto fan,
                                   auto members, auto truncated, auto tree, auto baseLine) {
  using base::records::defaulted;
  using base::records::omit_empty;
  using base::records::required;
  return std::tuple{required("id", id),
                    defaulted("name", name),
                    defaulted("branch", branch),
                    defaulted("base", onto),
                    defaulted("path", path),
                    defaulted("repo", repo),
                    defaulted("status", status),
                    defaulted("diff", diff),
                    defaulted("done", done),
                    omit_empty("summary", summary),
                    omit_empty("fan", fan),
                    omit_empty("members", members),
                    omit_empty("truncated", truncated),
                    defaulted("tree", tree),
                    defaulted("baseLine", baseLine)};
}
constexpr auto orch_changes_more_fields(auto baseKind, auto snapshot, auto run) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("baseKind", baseKind), omit_empty("snapshot", snapshot),
                    defaulted("run", run)};
}
constexpr auto orch_changes_share_fields(auto tree, auto baseKind, auto snapshot, auto baseLine,
                                         auto id, auto name, auto run, auto branch, auto onto,
                                         auto path, auto repo, auto status, auto diff, auto done,
                                         auto summary, auto fan, auto members, auto truncated) {
  const auto a = orch_changes_fields(id, name, branch, onto, path, repo, status, diff, done,
                                     summary, fan, members, truncated, tree, baseLine);
  const auto b = orch_changes_more_fields(baseKind, snapshot, run);
  return std::tuple{std::get<13>(a), std::get<0>(b), std::get<1>(b), std::get<14>(a),
                    std::get<0>(a),  std::get<1>(a), std::get<2>(b), std::get<2>(a),
                    std::get<3>(a),  std::get<4>(a), std::get<5>(a), std::get<6>(a),
                    std::get<7>(a),  std::get<8>(a), std::get<9>(a), std::get<10>(a),
                    std::get<11>(a), std::get<12>(a)};
}

// POST /api/orch/ask: the question about a worktree, and the agent and
// session that read it ("" for the share's choice); an empty question only
// opens the reader.
constexpr auto orch_ask_body_fields(auto tree, auto question, auto agent, auto session) {
  using base::records::defaulted;
  return std::tuple{defaulted("tree", tree), defaulted("question", question),
                    defaulted("agent", agent), defaulted("session", session)};
}

// POST /api/orch/pick: the worker whose branch is merged, whether its
// worktree's changes are committed first, and whether the other members of
// its fan are kept.
constexpr auto orch_pick_body_fields(auto pane, auto commit, auto keep) {
  using base::records::defaulted;
  return std::tuple{defaulted("pane", pane), defaulted("commit", commit), defaulted("keep", keep)};
}

// A merge of a worker's branch: whether it merged, the files in conflict
// (left out when none), the branch merged into and the commits it brought.
constexpr auto orch_merge_fields(auto merged, auto conflicts, auto into, auto commits) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("merged", merged), omit_empty("conflicts", conflicts),
                    defaulted("into", into), defaulted("commits", commits)};
}

// What a pick did: the merge's record, the worktrees removed and the
// members closed (null when none), the removed trees' ids and the readers
// closed with them (left out when none).
template <class R>
constexpr auto orch_pick_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("merge", &R::merge), defaulted("removed", &R::removed),
                    defaulted("closed", &R::closed), omit_empty("trees", &R::trees),
                    omit_empty("readers", &R::readers)};
}

// The pick's answer: that it merged, or why not, with what it did.
template <class R>
constexpr auto orch_pick_answer_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{omit_empty("ok", &R::ok), omit_empty("error", &R::error),
                    defaulted("result", &R::result)};
}

struct OrchTree {
  std::string id;
  std::string run;
  std::string worker;
  std::string pane;
  std::string agent;
  bool done = false;
  std::string asker;
  bool missing = false;
};
struct OrchTreeMore {
  std::string branch;
  std::string base;
  std::string baseKind;
  int64_t snapshot = 0;
  std::string path;
  std::string dir;
  std::string repo;
  std::string summary;
  std::string fan;
};

// GET /api/orch/trees: every worktree of every run on the machine.
template <class T>
struct OrchTreesOf {
  std::vector<T> trees;
};

struct OrchAsked {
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

// GET /api/orch/ask: how far the question put to a pane has come, and why
// it failed ("" when it did not), after the pane.
struct OrchAskStage {
  std::string stage;
  std::string error;
};
struct OrchAskStageMore {
  std::string pane;
};

struct FanMember {
  std::string id;  // the member's pane id
  std::string name;
  std::string agent;
  bool done = false;
  std::string summary;
  std::string stat;  // files changed, insertions, deletions
  bool dirty = false;
};
struct FanMemberMore {
  std::string branch;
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
struct WorkerChangesMore {
  std::string baseKind;
  int64_t snapshot = 0;
  std::string run;
};

struct OrchAskBody {
  std::string tree;
  std::string question;
  std::string agent;
  std::string session;
};

struct OrchPickBody {
  std::string pane;
  bool commit = false;
  bool keep = false;
};

struct OrchMerge {
  bool merged = false;
  std::vector<std::string> conflicts;
  std::string into;
  int64_t commits = 0;
};

struct OrchPick {
  std::optional<nlohmann::ordered_json> merge;  // written whole as the merge gave it
  std::optional<std::vector<std::string>> removed;
  std::optional<std::vector<std::string>> closed;
  std::vector<std::string> trees;
  std::vector<std::string> readers;
};

struct OrchPickAnswer {
  bool ok = false;
  std::string error;
  std::optional<OrchPick> result;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::OrchTree> {
  using R = base::wire::OrchTree;
  static constexpr std::string_view name = "Tree";
  static constexpr auto fields = base::wire::orch_tree_fields(
      &R::id, &R::run, &R::worker, &R::pane, &R::agent, &R::done, &R::asker, &R::missing);
};

template <>
struct base::records::Decl<base::wire::OrchTreeMore> {
  using R = base::wire::OrchTreeMore;
  static constexpr std::string_view name = "TreeMore";
  static constexpr auto fields =
      base::wire::orch_tree_more_fields(&R::branch, &R::base, &R::baseKind, &R::snapshot, &R::path,
                                        &R::dir, &R::repo, &R::summary, &R::fan);
};

template <class T>
struct base::records::Decl<base::wire::OrchTreesOf<T>> {
  using R = base::wire::OrchTreesOf<T>;
  static constexpr std::string_view name = "Trees";
  static constexpr auto fields = std::tuple{defaulted("trees", &R::trees)};
};

template <>
struct base::records::Decl<base::wire::OrchAsked> {
  using R = base::wire::OrchAsked;
  static constexpr std::string_view name = "Asked";
  static constexpr auto fields =
      base::wire::orch_asked_fields(&R::tree, &R::pane, &R::window, &R::session, &R::agent,
                                    &R::reused, &R::file, &R::stage, &R::error);
};

template <>
struct base::records::Decl<base::wire::OrchAskStage> {
  using R = base::wire::OrchAskStage;
  static constexpr std::string_view name = "AskStage";
  static constexpr auto fields =
      std::tuple{defaulted("stage", &R::stage), defaulted("error", &R::error)};
};

template <>
struct base::records::Decl<base::wire::OrchAskStageMore> {
  using R = base::wire::OrchAskStageMore;
  static constexpr std::string_view name = "AskStageMore";
  static constexpr auto fields = std::tuple{defaulted("pane", &R::pane)};
};

template <>
struct base::records::Decl<base::wire::FanMember> {
  using R = base::wire::FanMember;
  static constexpr std::string_view name = "FanMember";
  static constexpr auto fields = base::wire::orch_fan_member_fields(
      &R::id, &R::name, &R::agent, &R::done, &R::summary, &R::stat, &R::dirty);
};

template <>
struct base::records::Decl<base::wire::FanMemberMore> {
  using R = base::wire::FanMemberMore;
  static constexpr std::string_view name = "FanMemberMore";
  static constexpr auto fields = base::wire::orch_fan_member_more_fields(&R::branch);
};

template <>
struct base::records::Decl<base::wire::WorkerChanges> {
  using R = base::wire::WorkerChanges;
  static constexpr std::string_view name = "WorkerChanges";
  static constexpr auto fields = base::wire::orch_changes_fields(
      &R::id, &R::name, &R::branch, &R::base, &R::path, &R::repo, &R::status, &R::diff, &R::done,
      &R::summary, &R::fan, &R::members, &R::truncated, &R::tree, &R::baseLine);
};

template <>
struct base::records::Decl<base::wire::WorkerChangesMore> {
  using R = base::wire::WorkerChangesMore;
  static constexpr std::string_view name = "WorkerChangesMore";
  static constexpr auto fields =
      base::wire::orch_changes_more_fields(&R::baseKind, &R::snapshot, &R::run);
};

template <>
struct base::records::Decl<base::wire::OrchAskBody> {
  using R = base::wire::OrchAskBody;
  static constexpr std::string_view name = "AskBody";
  static constexpr auto fields =
      base::wire::orch_ask_body_fields(&R::tree, &R::question, &R::agent, &R::session);
};

template <>
struct base::records::Decl<base::wire::OrchPickBody> {
  using R = base::wire::OrchPickBody;
  static constexpr std::string_view name = "PickBody";
  static constexpr auto fields = base::wire::orch_pick_body_fields(&R::pane, &R::commit, &R::keep);
};

template <>
struct base::records::Decl<base::wire::OrchMerge> {
  using R = base::wire::OrchMerge;
  static constexpr std::string_view name = "Merge";
  static constexpr auto fields =
      base::wire::orch_merge_fields(&R::merged, &R::conflicts, &R::into, &R::commits);
};

template <>
struct base::records::Decl<base::wire::OrchPick> {
  static constexpr std::string_view name = "Pick";
  static constexpr auto fields = base::wire::orch_pick_fields<base::wire::OrchPick>();
};

template <>
struct base::records::Decl<base::wire::OrchPickAnswer> {
  static constexpr std::string_view name = "PickAnswer";
  static constexpr auto fields = base::wire::orch_pick_answer_fields<base::wire::OrchPickAnswer>();
};
