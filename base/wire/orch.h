// The orchestration routes' records: the worktrees (GET /api/orch/trees), a
// worker's changes with the members of its fan (GET /api/orch/diff), an ask
// about a worktree (POST and GET /api/orch/ask) and the pick of a worker's
// branch (POST /api/orch/pick), with their bodies. The records here are the
// desktop's: what it reads, in its order (its array form keeps it); the
// `...More` ones hold the keys only the web front and the command line read,
// and the pick's answer is the share's own (the desktop reads only its
// merge). The share keeps records of its own, spelled its way, and binds
// their members to the same fields in its written order (`..._share_fields`);
// each field function takes a binding whose members are named for the keys
// (`...NamesOf<R>` for a record spelled as the keys are), so that a member is
// bound to its key by name.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/route_row.h"

namespace base::wire {

// A worktree's fields, each once over a binding: the desktop's, then the
// ones only other clients read; the share writes them in its own order.
template <class B>
struct OrchTreeField {
  static constexpr auto id() { return base::records::required("id", B::id); }
  static constexpr auto run() { return base::records::defaulted("run", B::run); }
  static constexpr auto worker() { return base::records::defaulted("worker", B::worker); }
  static constexpr auto pane() { return base::records::defaulted("pane", B::pane); }
  static constexpr auto agent() { return base::records::omit_empty("agent", B::agent); }
  static constexpr auto done() { return base::records::defaulted("done", B::done); }
  static constexpr auto asker() { return base::records::omit_empty("asker", B::asker); }
  static constexpr auto missing() { return base::records::omit_empty("missing", B::missing); }
  static constexpr auto branch() { return base::records::defaulted("branch", B::branch); }
  static constexpr auto onto() { return base::records::defaulted("base", B::onto); }
  static constexpr auto baseKind() { return base::records::defaulted("baseKind", B::baseKind); }
  static constexpr auto snapshot() { return base::records::omit_empty("snapshot", B::snapshot); }
  static constexpr auto path() { return base::records::defaulted("path", B::path); }
  static constexpr auto dir() { return base::records::defaulted("dir", B::dir); }
  static constexpr auto repo() { return base::records::defaulted("repo", B::repo); }
  static constexpr auto summary() { return base::records::omit_empty("summary", B::summary); }
  static constexpr auto fan() { return base::records::omit_empty("fan", B::fan); }
};
template <class B>
constexpr auto orch_tree_fields() {
  using F = OrchTreeField<B>;
  return std::tuple{F::id(),    F::run(),  F::worker(), F::pane(),
                    F::agent(), F::done(), F::asker(),  F::missing()};
}
template <class B>
constexpr auto orch_tree_more_fields() {
  using F = OrchTreeField<B>;
  return std::tuple{F::branch(), F::onto(), F::baseKind(), F::snapshot(), F::path(),
                    F::dir(),    F::repo(), F::summary(),  F::fan()};
}
template <class B>
constexpr auto orch_tree_share_fields() {
  using F = OrchTreeField<B>;
  return std::tuple{F::id(),   F::run(),      F::worker(),   F::pane(),  F::agent(),  F::branch(),
                    F::onto(), F::baseKind(), F::snapshot(), F::path(),  F::dir(),    F::repo(),
                    F::done(), F::summary(),  F::fan(),      F::asker(), F::missing()};
}

// The error is left out when there is none.
template <class B>
constexpr auto orch_asked_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("tree", B::tree),     defaulted("pane", B::pane),
                    defaulted("window", B::window), defaulted("session", B::session),
                    defaulted("agent", B::agent),   defaulted("reused", B::reused),
                    defaulted("file", B::file),     defaulted("stage", B::stage),
                    omit_empty("error", B::error)};
}
template <class R>
struct OrchAskedNamesOf {
  static constexpr auto tree = &R::tree;
  static constexpr auto pane = &R::pane;
  static constexpr auto window = &R::window;
  static constexpr auto session = &R::session;
  static constexpr auto agent = &R::agent;
  static constexpr auto reused = &R::reused;
  static constexpr auto file = &R::file;
  static constexpr auto stage = &R::stage;
  static constexpr auto error = &R::error;
};

// A fan's member, each field once over a binding: the desktop's, and the
// branch, which the share writes after the summary.
template <class B>
struct FanMemberField {
  static constexpr auto id() { return base::records::required("id", B::id); }
  static constexpr auto name() { return base::records::defaulted("name", B::name); }
  static constexpr auto agent() { return base::records::defaulted("agent", B::agent); }
  static constexpr auto done() { return base::records::defaulted("done", B::done); }
  static constexpr auto summary() { return base::records::omit_empty("summary", B::summary); }
  static constexpr auto stat() { return base::records::defaulted("stat", B::stat); }
  static constexpr auto dirty() { return base::records::defaulted("dirty", B::dirty); }
  static constexpr auto branch() { return base::records::omit_empty("branch", B::branch); }
};
template <class B>
constexpr auto orch_fan_member_fields() {
  using F = FanMemberField<B>;
  return std::tuple{F::id(), F::name(), F::agent(), F::done(), F::summary(), F::stat(), F::dirty()};
}
template <class B>
constexpr auto orch_fan_member_more_fields() {
  return std::tuple{FanMemberField<B>::branch()};
}
template <class B>
constexpr auto orch_fan_member_share_fields() {
  using F = FanMemberField<B>;
  return std::tuple{F::id(),      F::name(),   F::agent(), F::done(),
                    F::summary(), F::branch(), F::stat(),  F::dirty()};
}

// A worker's changes, each field once over a binding: the desktop's, then
// the base's kind, the snapshot and the run; the fan and its members are
// left out for a worker of no fan.
template <class B>
struct WorkerChangesField {
  static constexpr auto id() { return base::records::required("id", B::id); }
  static constexpr auto name() { return base::records::defaulted("name", B::name); }
  static constexpr auto branch() { return base::records::defaulted("branch", B::branch); }
  static constexpr auto onto() { return base::records::defaulted("base", B::onto); }
  static constexpr auto path() { return base::records::defaulted("path", B::path); }
  static constexpr auto repo() { return base::records::defaulted("repo", B::repo); }
  static constexpr auto status() { return base::records::defaulted("status", B::status); }
  static constexpr auto diff() { return base::records::defaulted("diff", B::diff); }
  static constexpr auto done() { return base::records::defaulted("done", B::done); }
  static constexpr auto summary() { return base::records::omit_empty("summary", B::summary); }
  static constexpr auto fan() { return base::records::omit_empty("fan", B::fan); }
  static constexpr auto members() { return base::records::omit_empty("members", B::members); }
  static constexpr auto truncated() { return base::records::omit_empty("truncated", B::truncated); }
  static constexpr auto tree() { return base::records::defaulted("tree", B::tree); }
  static constexpr auto baseLine() { return base::records::defaulted("baseLine", B::baseLine); }
  static constexpr auto baseKind() { return base::records::defaulted("baseKind", B::baseKind); }
  static constexpr auto snapshot() { return base::records::omit_empty("snapshot", B::snapshot); }
  static constexpr auto run() { return base::records::defaulted("run", B::run); }
};
template <class B>
constexpr auto orch_changes_fields() {
  using F = WorkerChangesField<B>;
  return std::tuple{F::id(),   F::name(),    F::branch(),    F::onto(), F::path(),
                    F::repo(), F::status(),  F::diff(),      F::done(), F::summary(),
                    F::fan(),  F::members(), F::truncated(), F::tree(), F::baseLine()};
}
template <class B>
constexpr auto orch_changes_more_fields() {
  using F = WorkerChangesField<B>;
  return std::tuple{F::baseKind(), F::snapshot(), F::run()};
}
template <class B>
constexpr auto orch_changes_share_fields() {
  using F = WorkerChangesField<B>;
  return std::tuple{F::tree(), F::baseKind(), F::snapshot(), F::baseLine(), F::id(),
                    F::name(), F::run(),      F::branch(),   F::onto(),     F::path(),
                    F::repo(), F::status(),   F::diff(),     F::done(),     F::summary(),
                    F::fan(),  F::members(),  F::truncated()};
}

// POST /api/orch/ask: the question about a worktree, and the agent and
// session that read it ("" for the share's choice); an empty question only
// opens the reader.
template <class B>
constexpr auto orch_ask_body_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("tree", B::tree), defaulted("question", B::question),
                    defaulted("agent", B::agent), defaulted("session", B::session)};
}
template <class R>
struct OrchAskBodyNamesOf {
  static constexpr auto tree = &R::tree;
  static constexpr auto question = &R::question;
  static constexpr auto agent = &R::agent;
  static constexpr auto session = &R::session;
};

// POST /api/orch/pick: the worker whose branch is merged, whether its
// worktree's changes are committed first, and whether the other members of
// its fan are kept.
template <class B>
constexpr auto orch_pick_body_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("pane", B::pane), defaulted("commit", B::commit),
                    defaulted("keep", B::keep)};
}
template <class R>
struct OrchPickBodyNamesOf {
  static constexpr auto pane = &R::pane;
  static constexpr auto commit = &R::commit;
  static constexpr auto keep = &R::keep;
};

// A merge of a worker's branch: whether it merged, the files in conflict
// (left out when none), the branch merged into and the commits it brought.
template <class B>
constexpr auto orch_merge_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("merged", B::merged), omit_empty("conflicts", B::conflicts),
                    defaulted("into", B::into), defaulted("commits", B::commits)};
}
template <class R>
struct OrchMergeNamesOf {
  static constexpr auto merged = &R::merged;
  static constexpr auto conflicts = &R::conflicts;
  static constexpr auto into = &R::into;
  static constexpr auto commits = &R::commits;
};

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

// The bindings of the records here, whose members are named as their keys
// ("base" as onto).
template <class R>
struct OrchTreeNamesOf {
  static constexpr auto id = &R::id;
  static constexpr auto run = &R::run;
  static constexpr auto worker = &R::worker;
  static constexpr auto pane = &R::pane;
  static constexpr auto agent = &R::agent;
  static constexpr auto done = &R::done;
  static constexpr auto asker = &R::asker;
  static constexpr auto missing = &R::missing;
};
template <class R>
struct OrchTreeMoreNamesOf {
  static constexpr auto branch = &R::branch;
  static constexpr auto onto = &R::base;
  static constexpr auto baseKind = &R::baseKind;
  static constexpr auto snapshot = &R::snapshot;
  static constexpr auto path = &R::path;
  static constexpr auto dir = &R::dir;
  static constexpr auto repo = &R::repo;
  static constexpr auto summary = &R::summary;
  static constexpr auto fan = &R::fan;
};
template <class R>
struct FanMemberNamesOf {
  static constexpr auto id = &R::id;
  static constexpr auto name = &R::name;
  static constexpr auto agent = &R::agent;
  static constexpr auto done = &R::done;
  static constexpr auto summary = &R::summary;
  static constexpr auto stat = &R::stat;
  static constexpr auto dirty = &R::dirty;
};
template <class R>
struct FanMemberMoreNamesOf {
  static constexpr auto branch = &R::branch;
};
template <class R>
struct WorkerChangesNamesOf {
  static constexpr auto id = &R::id;
  static constexpr auto name = &R::name;
  static constexpr auto branch = &R::branch;
  static constexpr auto onto = &R::base;
  static constexpr auto path = &R::path;
  static constexpr auto repo = &R::repo;
  static constexpr auto status = &R::status;
  static constexpr auto diff = &R::diff;
  static constexpr auto done = &R::done;
  static constexpr auto summary = &R::summary;
  static constexpr auto fan = &R::fan;
  static constexpr auto members = &R::members;
  static constexpr auto truncated = &R::truncated;
  static constexpr auto tree = &R::tree;
  static constexpr auto baseLine = &R::baseLine;
};
template <class R>
struct WorkerChangesMoreNamesOf {
  static constexpr auto baseKind = &R::baseKind;
  static constexpr auto snapshot = &R::snapshot;
  static constexpr auto run = &R::run;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::OrchTree> {
  using R = base::wire::OrchTree;
  static constexpr std::string_view name = "Tree";
  static constexpr auto fields = base::wire::orch_tree_fields<base::wire::OrchTreeNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::OrchTreeMore> {
  using R = base::wire::OrchTreeMore;
  static constexpr std::string_view name = "TreeMore";
  static constexpr auto fields =
      base::wire::orch_tree_more_fields<base::wire::OrchTreeMoreNamesOf<R>>();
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
  static constexpr auto fields = base::wire::orch_asked_fields<base::wire::OrchAskedNamesOf<R>>();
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
  static constexpr auto fields =
      base::wire::orch_fan_member_fields<base::wire::FanMemberNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::FanMemberMore> {
  using R = base::wire::FanMemberMore;
  static constexpr std::string_view name = "FanMemberMore";
  static constexpr auto fields =
      base::wire::orch_fan_member_more_fields<base::wire::FanMemberMoreNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::WorkerChanges> {
  using R = base::wire::WorkerChanges;
  static constexpr std::string_view name = "WorkerChanges";
  static constexpr auto fields =
      base::wire::orch_changes_fields<base::wire::WorkerChangesNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::WorkerChangesMore> {
  using R = base::wire::WorkerChangesMore;
  static constexpr std::string_view name = "WorkerChangesMore";
  static constexpr auto fields =
      base::wire::orch_changes_more_fields<base::wire::WorkerChangesMoreNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::OrchAskBody> {
  using R = base::wire::OrchAskBody;
  static constexpr std::string_view name = "AskBody";
  static constexpr auto fields =
      base::wire::orch_ask_body_fields<base::wire::OrchAskBodyNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::OrchPickBody> {
  using R = base::wire::OrchPickBody;
  static constexpr std::string_view name = "PickBody";
  static constexpr auto fields =
      base::wire::orch_pick_body_fields<base::wire::OrchPickBodyNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::OrchMerge> {
  using R = base::wire::OrchMerge;
  static constexpr std::string_view name = "Merge";
  static constexpr auto fields = base::wire::orch_merge_fields<base::wire::OrchMergeNamesOf<R>>();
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

// The routes. The diff's answer is a worktree's changes as the page reads
// them, not typed here.
namespace base::wire::routes {
inline constexpr Route<NoAsk, OrchTreesOf<OrchTree>> orch_trees{"GET", "/api/orch/trees", "orch"};
inline constexpr Route<NoAsk, NoAnswer> orch_diff{"GET", "/api/orch/diff", "orch"};
inline constexpr Route<OrchPickBody, OrchPickAnswer> orch_pick{"POST", "/api/orch/pick", "orch"};
inline constexpr Route<OrchAskBody, OrchAsked> orch_ask{"POST", "/api/orch/ask", "orch"};
inline constexpr Route<NoAsk, OrchAsked> orch_asked{"GET", "/api/orch/ask", "orch"};
}  // namespace base::wire::routes
