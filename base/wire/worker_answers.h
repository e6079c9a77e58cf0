// The command line's answers of a worker's own verbs and of the
// worktrees, `qv worker about|brief|own|done|question|reply|read|adopt
// --json` and `qv worker trees|diff|clean|fan|pick --json`: a role set,
// the paths a worker may change, a report of work done, a question asked
// and its answer, a reply, what a worker said last, a worktree's changes
// and its removal, the worktrees' and the fans' lists and a pick; and a
// refusal that names the worker or the worktree. qv writes
// them with their keys in ascending order, which is the order they are
// declared in here; a key is written only when its verb's case has it.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/record.h"

namespace base::wire {

// A refusal about one worker, or one worktree: its id beside the error.
struct WorkerNamed {
  std::string id;
};
struct WorkerTreeNamed {
  std::string tree;
};

// `qv worker about --json`: the role now (empty once cleared).
struct WorkerAbout {
  std::string about;
  std::string id;
  bool ok = true;
};

// The paths a worker may change and the folder they are in; a cleared
// list has no folder.
template <class B>
constexpr auto worker_owns_fields() {
  return std::tuple{base::records::defaulted("owns", B::owns),
                    base::records::omit_empty("root", B::root)};
}
template <class R>
struct WorkerOwnsNamesOf {
  static constexpr auto owns = &R::owns;
  static constexpr auto root = &R::root;
};

// What an adoption with owned paths adds to the share's answer.
struct WorkerOwned {
  std::vector<std::string> owns;
  std::string root;
};

// `qv worker own --json`.
struct WorkerOwns {
  std::string id;
  bool ok = true;
  std::vector<std::string> owns;
  std::string root;
};

// `qv worker done --json`: the work's number and outcome, and whom it was
// told to; a report of work sent after the turn began is late and told to
// no one.
struct WorkerReported {
  int64_t gen = 0;
  std::string id;
  bool late = false;
  bool ok = true;
  std::string outcome;
  std::optional<std::string> told;
};

// `qv worker question --json`: the question's id, and its answer once
// there is one; a wait that ran out says so.
struct WorkerQuestion {
  std::optional<std::string> answer;
  bool answered = false;
  std::optional<std::string> by;
  std::optional<std::string> from;
  std::string id;
  std::optional<std::string> reply;
  bool timeout = false;
};

// `qv worker reply --json`: the reply's id, whom it went to and whether
// that pane waits for it now.
struct WorkerReplied {
  std::string id;
  bool ok = true;
  std::string to;
  bool waiting = false;
};

// `qv worker read --json`: a worker's last answer, its summary and brief,
// and why its conversation cannot be read when it cannot (since when).
struct WorkerRead {
  std::string answer;
  std::string brief;
  std::string cause;
  std::string id;
  int64_t since = 0;
  std::string summary;
  std::string unavailable;
};

// `qv worker diff --json`: a worktree, what it starts from and its changes.
struct WorkerDiff {
  std::string base;
  std::string baseKind;
  std::string baseLine;
  std::string branch;
  std::string diff;
  std::string id;
  std::string path;
  int64_t snapshot = 0;
  std::string status;
  std::string tree;
};

// `qv worker clean --json`: the worktree removed, and the pane that read
// it, closed with it.
struct WorkerTreeRemoved {
  std::string closed;
  std::string id;
  bool ok = true;
  std::string removed;
  std::string tree;
};

// `qv worker trees --json`: every worktree, as the orchestration keeps it.
template <class Tree>
struct WorkerTreesOf {
  std::vector<Tree> trees;
};

// `qv worker fan --json`: the run's fans by name, each with its members.
template <class Member>
struct WorkerFansOf {
  std::map<std::string, std::vector<Member>> fans;
  std::string run;
};

// `qv worker pick --json`: what the pick did (null when nothing); a pick
// refused writes it beside its error.
template <class Pick>
struct WorkerPickedOf {
  std::string id;
  std::optional<bool> ok;
  std::optional<Pick> result;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::WorkerNamed> {
  using R = base::wire::WorkerNamed;
  static constexpr std::string_view name = "WorkerNamed";
  static constexpr auto fields = std::tuple{defaulted("id", &R::id)};
};

template <>
struct base::records::Decl<base::wire::WorkerTreeNamed> {
  using R = base::wire::WorkerTreeNamed;
  static constexpr std::string_view name = "WorkerTreeNamed";
  static constexpr auto fields = std::tuple{defaulted("tree", &R::tree)};
};

template <>
struct base::records::Decl<base::wire::WorkerAbout> {
  using R = base::wire::WorkerAbout;
  static constexpr std::string_view name = "WorkerAbout";
  static constexpr auto fields =
      std::tuple{defaulted("about", &R::about), defaulted("id", &R::id), defaulted("ok", &R::ok)};
};

template <>
struct base::records::Decl<base::wire::WorkerOwned> {
  using R = base::wire::WorkerOwned;
  static constexpr std::string_view name = "WorkerOwned";
  static constexpr auto fields = base::wire::worker_owns_fields<base::wire::WorkerOwnsNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::WorkerOwns> {
  using R = base::wire::WorkerOwns;
  static constexpr std::string_view name = "WorkerOwns";
  static constexpr auto fields =
      std::tuple_cat(std::tuple{defaulted("id", &R::id), defaulted("ok", &R::ok)},
                     base::wire::worker_owns_fields<base::wire::WorkerOwnsNamesOf<R>>());
};

template <>
struct base::records::Decl<base::wire::WorkerReported> {
  using R = base::wire::WorkerReported;
  static constexpr std::string_view name = "WorkerReported";
  static constexpr auto fields = std::tuple{
      defaulted("gen", &R::gen), defaulted("id", &R::id),           omit_empty("late", &R::late),
      defaulted("ok", &R::ok),   defaulted("outcome", &R::outcome), omit_empty("told", &R::told)};
};

template <>
struct base::records::Decl<base::wire::WorkerQuestion> {
  using R = base::wire::WorkerQuestion;
  static constexpr std::string_view name = "WorkerQuestion";
  static constexpr auto fields =
      std::tuple{omit_empty("answer", &R::answer),  defaulted("answered", &R::answered),
                 omit_empty("by", &R::by),          omit_empty("from", &R::from),
                 defaulted("id", &R::id),           omit_empty("reply", &R::reply),
                 omit_empty("timeout", &R::timeout)};
};

template <>
struct base::records::Decl<base::wire::WorkerReplied> {
  using R = base::wire::WorkerReplied;
  static constexpr std::string_view name = "WorkerReplied";
  static constexpr auto fields =
      std::tuple{defaulted("id", &R::id), defaulted("ok", &R::ok), defaulted("to", &R::to),
                 defaulted("waiting", &R::waiting)};
};

template <>
struct base::records::Decl<base::wire::WorkerRead> {
  using R = base::wire::WorkerRead;
  static constexpr std::string_view name = "WorkerRead";
  static constexpr auto fields = std::tuple{defaulted("answer", &R::answer),
                                            defaulted("brief", &R::brief),
                                            defaulted("cause", &R::cause),
                                            defaulted("id", &R::id),
                                            defaulted("since", &R::since),
                                            defaulted("summary", &R::summary),
                                            defaulted("unavailable", &R::unavailable)};
};

template <>
struct base::records::Decl<base::wire::WorkerDiff> {
  using R = base::wire::WorkerDiff;
  static constexpr std::string_view name = "WorkerDiff";
  static constexpr auto fields =
      std::tuple{defaulted("base", &R::base),         defaulted("baseKind", &R::baseKind),
                 defaulted("baseLine", &R::baseLine), defaulted("branch", &R::branch),
                 defaulted("diff", &R::diff),         defaulted("id", &R::id),
                 defaulted("path", &R::path),         defaulted("snapshot", &R::snapshot),
                 defaulted("status", &R::status),     defaulted("tree", &R::tree)};
};

template <>
struct base::records::Decl<base::wire::WorkerTreeRemoved> {
  using R = base::wire::WorkerTreeRemoved;
  static constexpr std::string_view name = "WorkerTreeRemoved";
  static constexpr auto fields =
      std::tuple{defaulted("closed", &R::closed), defaulted("id", &R::id), defaulted("ok", &R::ok),
                 defaulted("removed", &R::removed), defaulted("tree", &R::tree)};
};

template <class Tree>
struct base::records::Decl<base::wire::WorkerTreesOf<Tree>> {
  using R = base::wire::WorkerTreesOf<Tree>;
  static constexpr std::string_view name = "WorkerTrees";
  static constexpr auto fields = std::tuple{defaulted("trees", &R::trees)};
};

template <class Member>
struct base::records::Decl<base::wire::WorkerFansOf<Member>> {
  using R = base::wire::WorkerFansOf<Member>;
  static constexpr std::string_view name = "WorkerFans";
  static constexpr auto fields = std::tuple{defaulted("fans", &R::fans), defaulted("run", &R::run)};
};

template <class Pick>
struct base::records::Decl<base::wire::WorkerPickedOf<Pick>> {
  using R = base::wire::WorkerPickedOf<Pick>;
  static constexpr std::string_view name = "WorkerPicked";
  static constexpr auto fields = std::tuple{defaulted("id", &R::id), omit_empty("ok", &R::ok),
                                            defaulted("result", &R::result)};
};
