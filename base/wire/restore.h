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

// POST /api/restore: "restore" or "decline", and the snapshot meant (empty
// or null: the one that waits).
struct RestoreRequest {
  std::string action;
  std::string id;
};

// POST /api/restore's answer to a restore or a decline: the fields the
// desktop reads, in its order, and the ones only the share writes (the
// steps taken, what they made, and "error" or "ok" last).
template <class R>
constexpr auto restore_done_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("action", &R::action),     defaulted("id", &R::id),
                    defaulted("sessions", &R::sessions), defaulted("skipped", &R::skipped),
                    defaulted("windows", &R::windows),   defaulted("panes", &R::panes),
                    defaulted("resumed", &R::resumed),   defaulted("waiting", &R::waiting),
                    defaulted("noRecord", &R::noRecord)};
}
template <class R>
constexpr auto restore_done_more_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("steps", &R::steps),
                    defaulted("restored", &R::restored),
                    defaulted("failed", &R::failed),
                    defaulted("lost", &R::lost),
                    defaulted("agents", &R::agents),
                    defaulted("typed", &R::typed),
                    defaulted("commands", &R::commands),
                    omit_empty("error", &R::error),
                    omit_empty("ok", &R::ok)};
}
template <class R>
constexpr auto restore_done_all_fields() {
  return std::tuple_cat(restore_done_fields<R>(), restore_done_more_fields<R>());
}
// What a restore did, as the share counts it: steps restored skipped failed
// lost windows panes agents resumed typed noRecord commands.
template <class R>
constexpr auto restore_result_fields() {
  return pick<9, 10, 3, 11, 12, 4, 5, 13, 6, 14, 8, 15>(restore_done_all_fields<R>());
}
// The answer to a restore: its result, then id action sessions waiting, and
// "error" or "ok".
template <class R>
constexpr auto restore_answer_fields() {
  return std::tuple_cat(restore_result_fields<R>(),
                        pick<1, 0, 2, 7, 16, 17>(restore_done_all_fields<R>()));
}
// The answer to a decline: ok action id.
template <class R>
constexpr auto decline_answer_fields() {
  return pick<17, 0, 1>(restore_done_all_fields<R>());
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
