// The restore route's records (GET and POST /api/restore): the description
// of a snapshot that waits to be put back, the state that holds it, the
// answer a client posts and what the share answers it. The share fills and
// writes the first two and the last, and reads the third; the desktop reads
// and writes the other way. Declared once
// here, over the number types each side keeps: `N::Count` for the counts
// (the share's plain int, the desktop's u32, which refuses a negative count
// from the wire).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/fields.h"
#include "base/wire/route_row.h"

namespace base::wire {

struct RestoreShare {
  using Count = int;
};
struct RestoreClient {
  using Count = uint32_t;
};

template <class N>
struct PendingInfoOf {
  using Count = typename N::Count;
  std::string id;
  int64_t taken = 0;  // Unix ms of its last save
  int64_t first = 0;  // Unix ms of its first save
  std::vector<std::string> sessions;
  Count windows = 0;
  Count panes = 0;
  std::map<std::string, Count> agents;  // by kind
  Count resumes = 0;                    // agents resumed by their resume line
  Count typed = 0;                      // resume lines typed but not run
  std::vector<std::string> runs;        // orchestration runs
  friend bool operator==(const PendingInfoOf&, const PendingInfoOf&) = default;
};

// GET /api/restore: whether a restore is under way and the snapshot that
// waits, if any (null when none). The share writes `restoring` first; the
// desktop's table keeps its own order (desktop/records/restore.h).
template <class N>
struct RestoreStateOf {
  bool restoring = false;
  std::optional<PendingInfoOf<N>> pending;
  friend bool operator==(const RestoreStateOf&, const RestoreStateOf&) = default;
};

// `qv restore --pending --json`: the snapshot that waits.
template <class N>
struct RestorePendingOf {
  PendingInfoOf<N> pending;
};

// POST /api/restore: "restore" or "decline", and the snapshot meant (empty
// or null: the one that waits).
struct RestoreRequest {
  std::string action;
  std::string id;
};

// POST /api/restore's answer to a restore or a decline, each field once:
// the fields the desktop reads, in its order, and the ones only the share
// writes (the steps taken, what they made, and "error" or "ok" last).
template <class R>
struct RestoreDoneField {
  static constexpr auto action() { return base::records::defaulted("action", &R::action); }
  static constexpr auto id() { return base::records::defaulted("id", &R::id); }
  static constexpr auto sessions() { return base::records::defaulted("sessions", &R::sessions); }
  static constexpr auto skipped() { return base::records::defaulted("skipped", &R::skipped); }
  static constexpr auto windows() { return base::records::defaulted("windows", &R::windows); }
  static constexpr auto panes() { return base::records::defaulted("panes", &R::panes); }
  static constexpr auto resumed() { return base::records::defaulted("resumed", &R::resumed); }
  static constexpr auto waiting() { return base::records::defaulted("waiting", &R::waiting); }
  static constexpr auto noRecord() { return base::records::defaulted("noRecord", &R::noRecord); }
  static constexpr auto steps() { return base::records::defaulted("steps", &R::steps); }
  static constexpr auto restored() { return base::records::defaulted("restored", &R::restored); }
  static constexpr auto failed() { return base::records::defaulted("failed", &R::failed); }
  static constexpr auto lost() { return base::records::defaulted("lost", &R::lost); }
  static constexpr auto agents() { return base::records::defaulted("agents", &R::agents); }
  static constexpr auto typed() { return base::records::defaulted("typed", &R::typed); }
  static constexpr auto commands() { return base::records::defaulted("commands", &R::commands); }
  static constexpr auto error() { return base::records::omit_empty("error", &R::error); }
  static constexpr auto ok() { return base::records::omit_empty("ok", &R::ok); }
};
template <class R>
constexpr auto restore_done_fields() {
  using F = RestoreDoneField<R>;
  return std::tuple{F::action(), F::id(),      F::sessions(), F::skipped(), F::windows(),
                    F::panes(),  F::resumed(), F::waiting(),  F::noRecord()};
}
template <class R>
constexpr auto restore_done_more_fields() {
  using F = RestoreDoneField<R>;
  return std::tuple{F::steps(), F::restored(), F::failed(), F::lost(), F::agents(),
                    F::typed(), F::commands(), F::error(),  F::ok()};
}
// What a restore did, as the share counts it.
template <class R>
constexpr auto restore_result_fields() {
  using F = RestoreDoneField<R>;
  return std::tuple{F::steps(),   F::restored(), F::skipped(),  F::failed(),
                    F::lost(),    F::windows(),  F::panes(),    F::agents(),
                    F::resumed(), F::typed(),    F::noRecord(), F::commands()};
}
// The answer to a restore: its result, then what was asked and what waits,
// and "error" or "ok".
template <class R>
constexpr auto restore_answer_fields() {
  using F = RestoreDoneField<R>;
  return std::tuple_cat(restore_result_fields<R>(), std::tuple{F::id(), F::action(), F::sessions(),
                                                               F::waiting(), F::error(), F::ok()});
}
// The answer to a decline.
template <class R>
constexpr auto decline_answer_fields() {
  using F = RestoreDoneField<R>;
  return std::tuple{F::ok(), F::action(), F::id()};
}

// What a restore or a decline did, as the desktop reads it.
struct RestoreDone {
  std::string action;
  std::string id;
  std::vector<std::string> sessions;  // put back
  std::vector<std::string> skipped;   // of the snapshot, left alone
  uint32_t windows = 0;
  uint32_t panes = 0;
  uint32_t resumed = 0;
  uint32_t waiting = 0;   // resume lines typed at their prompt
  uint32_t noRecord = 0;  // agent panes without a conversation record here
  friend bool operator==(const RestoreDone&, const RestoreDone&) = default;
};

// The answer's keys that the desktop does not read.
struct RestoreDoneMore {
  std::vector<nlohmann::ordered_json> steps;
  std::vector<std::string> restored;
  std::vector<std::string> failed;
  std::vector<std::string> lost;  // "<session>:<window name>:<pane index>"
  uint32_t agents = 0;
  uint32_t typed = 0;
  uint32_t commands = 0;
  std::string error;
  bool ok = false;
};

// The snapshot named was not the one waiting: the one that waits now, if
// any.
template <class N>
struct RestoreConflictOf {
  std::optional<PendingInfoOf<N>> pending;
  friend bool operator==(const RestoreConflictOf&, const RestoreConflictOf&) = default;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::RestoreDone> {
  static constexpr std::string_view name = "RestoreDone";
  static constexpr auto fields = base::wire::restore_done_fields<base::wire::RestoreDone>();
};

template <>
struct base::records::Decl<base::wire::RestoreDoneMore> {
  static constexpr std::string_view name = "RestoreDoneMore";
  static constexpr auto fields =
      base::wire::restore_done_more_fields<base::wire::RestoreDoneMore>();
};

template <class N>
struct base::records::Decl<base::wire::RestoreConflictOf<N>> {
  using R = base::wire::RestoreConflictOf<N>;
  static constexpr std::string_view name = "RestoreConflict";
  static constexpr auto fields = std::tuple{optional_defaulted("pending", &R::pending)};
};

template <class N>
struct base::records::Decl<base::wire::PendingInfoOf<N>> {
  using R = base::wire::PendingInfoOf<N>;
  static constexpr std::string_view name = "PendingInfo";
  static constexpr auto fields =
      std::tuple{defaulted("id", &R::id),           defaulted("taken", &R::taken),
                 defaulted("first", &R::first),     defaulted("sessions", &R::sessions),
                 defaulted("windows", &R::windows), defaulted("panes", &R::panes),
                 defaulted("agents", &R::agents),   defaulted("resumes", &R::resumes),
                 defaulted("typed", &R::typed),     defaulted("runs", &R::runs)};
};

template <class N>
struct base::records::Decl<base::wire::RestorePendingOf<N>> {
  using R = base::wire::RestorePendingOf<N>;
  static constexpr std::string_view name = "RestorePending";
  static constexpr auto fields = std::tuple{defaulted("pending", &R::pending)};
};

template <class N>
struct base::records::Decl<base::wire::RestoreStateOf<N>> {
  using R = base::wire::RestoreStateOf<N>;
  static constexpr std::string_view name = "PendingRestore";
  static constexpr auto fields =
      std::tuple{defaulted("restoring", &R::restoring), optional_defaulted("pending", &R::pending)};
};

template <>
struct base::records::Decl<base::wire::RestoreRequest> {
  using R = base::wire::RestoreRequest;
  static constexpr std::string_view name = "RestoreRequest";
  static constexpr auto fields =
      std::tuple{defaulted("action", &R::action), defaulted("id", &R::id)};
};

// The routes. What a restore or a decline did, and its conflict, only the
// desktop reads (desktop/records/restore.h).
namespace base::wire::routes {
inline constexpr Route<NoAsk, RestoreStateOf<RestoreShare>> restore{"GET", "/api/restore",
                                                                    "restore"};
inline constexpr Route<RestoreRequest, NoAnswer> restore_answer{"POST", "/api/restore", "restore"};
}  // namespace base::wire::routes
