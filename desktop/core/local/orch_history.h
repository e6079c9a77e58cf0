// The history of orchestration runs, read two ways: on this machine with
// the local qv (`qv orch history --json`, each run at most 10 s, a child
// past its limit killed with its process group and reaped), on another
// through its share (GET /api/orch/history). Both ask once a run, in order,
// and merge the answers; the first failure ends the read.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "desktop/core/share/api.h"
#include "desktop/records/orch_history.h"

namespace desktop::core {

struct HistoryNotLoaded {
  friend bool operator==(const HistoryNotLoaded&, const HistoryNotLoaded&) = default;
};
struct HistoryLoaded {
  std::vector<records::OrchEvent> entries;        // by time, ties in arrival order
  std::map<std::string, std::string> objectives;  // run id to objective
  friend bool operator==(const HistoryLoaded&, const HistoryLoaded&) = default;
};
struct HistoryFailed {
  std::string text;
  std::optional<int> status;  // the HTTP status when the error was only that
  friend bool operator==(const HistoryFailed&, const HistoryFailed&) = default;
};
struct HistoryNotServed {  // the share answered 404 without a message
  friend bool operator==(const HistoryNotServed&, const HistoryNotServed&) = default;
};
struct HistoryNoVerb {  // the local qv printed no history: its version
  std::string version;
  friend bool operator==(const HistoryNoVerb&, const HistoryNoVerb&) = default;
};
using HistoryState =
    std::variant<HistoryNotLoaded, HistoryLoaded, HistoryFailed, HistoryNotServed, HistoryNoVerb>;

inline constexpr std::chrono::seconds kHistoryCommandLimit{10};

// The qv program to run, with its version text; none when there is none.
struct QvProgram {
  std::string path;
  std::string version;
  // The PATH every run of it gets, when one was read.
  std::optional<std::string> path_value;
};
using QvFinder = std::function<boost::asio::awaitable<std::optional<QvProgram>>()>;
// The app's qv (resolve_qv), remembered for 60 s under a lock that is never
// held across the search.
QvFinder app_qv_finder();

// Empty `runs`: one read of every run with limit 1, its answer only parsed.
boost::asio::awaitable<HistoryState> run_orch_history(
    std::vector<std::string> runs, uint64_t limit, QvFinder finder,
    std::chrono::milliseconds per_run = kHistoryCommandLimit);
boost::asio::awaitable<HistoryState> load_orch_history(ShareClient client,
                                                       std::vector<std::string> runs,
                                                       uint64_t limit);

}  // namespace desktop::core
