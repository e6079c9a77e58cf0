// What the views share about CI: the table key of a window, the run that
// stands for a checkout, a run's state mark and duration, the CI view's rows
// and the command that opens an address in a browser.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qv/ui/records.h"

namespace qv::ui {

std::string ciKey(const std::string& session, int64_t index);
const CiRun* latest(const CiCheckout& c);
// "running", "passed", "failed", the conclusion, or nullopt without a run.
std::optional<std::string> ciState(const CiRun* run);

struct Mark {
  std::string text;
  int colour = 0;
};
Mark ciMark(const CiRun* run, int64_t nowMs);
std::string took(const CiRun& run, int64_t nowMs);
// An RFC 3339 time as Unix ms; nullopt when it does not parse.
std::optional<int64_t> parseRFC3339(const std::string& s);

struct CiRow {
  CiRun run;
  std::string repo, where;
};
std::vector<CiRow> ciRows(const Snap& s);

// The command line that opens an address, or none (a remote login, no
// display, an address that is not a plain http or https one).
std::optional<std::vector<std::string>> openCommand(
    const std::string& os, const std::function<std::string(const char*)>& env,
    const std::string& address);

}  // namespace qv::ui
