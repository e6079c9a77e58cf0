// Small pure helpers the views call: a checksum's hex text, whether a failed
// share call got no answer at all, the order of the ghost-shell folder
// groups, the row of a CI job, and the first meaningful line of a program's
// output; a path's last segment, a machine key's slug, a login's picture
// file and a picture's type, and a stored log's headline.
#pragma once

#include <cstdint>
#include <map>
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

// The text after the last "/" once trailing "/"s are gone ("" for "/").
std::string last_path_segment(std::string_view path);

// A code host's login: 1 to 39 ASCII letters, digits or "-", not starting
// with "-". Only such a name may name a file or go into an address.
bool is_code_host_login(std::string_view login);

// The owner of a repository text "owner/name": the part before the first
// "/" when it is a code host's login; none otherwise.
std::optional<std::string_view> repo_owner_login(std::string_view repo);

// "<slug>/<rest>": the slug and where the "/" is, when the slug is a
// code-host login's shape; none otherwise.
std::optional<std::pair<std::string, size_t>> split_machine_key(std::string_view key);

// <desktop>/avatars/<login, A-Z lower-cased>.img; none for a name that is
// not a code host's login.
std::optional<std::string> avatar_cache_path(std::string_view login);

// "png", "jpeg", "gif" or "webp" by the bytes' signature; none otherwise.
std::optional<std::string_view> image_type_of(std::string_view bytes);

// A stored log's first non-blank line, trimmed, at most 80 characters (79
// and "…" when longer); the key itself when there is no such line.
std::string run_log_headline(const std::string& key,
                             const std::map<std::string, std::string>& logs);

}  // namespace desktop::core
