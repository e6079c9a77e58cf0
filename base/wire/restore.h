// The restore route's records (GET /api/restore): the description of a
// snapshot that waits to be put back. The share fills it and writes it; the
// desktop reads it. Declared once here, over the number types each side
// keeps: `N::Count` for the counts (the share's plain int, the desktop's
// u32, which refuses a negative count from the wire).
#pragma once

#include <cstdint>
#include <map>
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
