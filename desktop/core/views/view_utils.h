// Small pure helpers the views call: a checksum's hex text, whether a failed
// share call got no answer at all, the order of the ghost-shell folder
// groups, the row of a CI job, and the first meaningful line of a program's
// output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/core/views/ci_state.h"
#include "desktop/records/ci.h"
#include "desktop/records/ptys.h"

namespace desktop::core {

// Two lower-case hex digits a byte.
std::string lower_hex(std::span<const uint8_t> bytes);

// True when the call failed without an answer: the request could not be
// built, or sending it failed with no connection made, or failed otherwise
// than by running out of time after connecting. False for a status error,
// a body that did not read, and a time-out of a request that was sent.
bool failed_before_answer(const base::Error& error);

// Ghost shells grouped by their folder; the group of shells without one
// (empty or "/") has `no_folder` set and "/" as its folder.
struct GhostGroup {
  std::string folder;
  std::vector<records::Ghost> shells;
  bool no_folder = false;
};

// More shells first; then by label ("No folder (/)", else the folder's last
// segment), then by folder, bytes compared.
bool ghost_group_order(const GhostGroup& a, const GhostGroup& b);

struct CiJobRow {
  uint64_t id = 0;
  std::string name;
  std::optional<std::string> progress;  // "3/7" while in progress at a known step
  CiState state = CiState::Unknown;
};

CiJobRow ci_job_row(const records::CiJob& job);

// The first line that is not empty once trimmed, trimmed; invalid UTF-8
// replaced.
std::optional<std::string> first_output_line(std::string_view output);

}  // namespace desktop::core
