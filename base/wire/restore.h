// The restore route's records (GET and POST /api/restore): the description
// of a snapshot that waits to be put back, the state that holds it, and the
// answer a client posts. The share fills and writes the first two and reads
// the third; the desktop reads and writes the other way. Declared once
// here, over the number types each side keeps: `N::Count` for the counts
// (the share's plain int, the desktop's u32, which refuses a negative count
// from the wire).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"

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

}  // namespace base::wire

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
