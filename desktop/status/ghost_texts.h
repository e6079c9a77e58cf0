// The pure texts of terminal slots and ghost shells: the slot labels, the
// folder groups and their headers, row ages and start times, the
// confirmation a dry run makes, the outcome of a clean-up and the kind of a
// clean-up's failure. No state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "desktop/core/views/pty_labels.h"
#include "desktop/core/views/view_utils.h"
#include "desktop/records/ptys.h"

namespace desktop::status {

// The slot texts are core's: the terminal view shows them too.
using core::capitalize_first_char;
using core::no_ghosts_text;
using core::pty_exhausted_text;
using core::PtyExhausted;
using core::ptys_label;
using core::PtysLabel;

// A folder group of ghost shells (folder "/" and no_folder set for the
// shells without a folder).
using FolderGroup = core::GhostGroup;
// Most shells first, then by folder name and folder; the no-folder group
// last.
std::vector<FolderGroup> group_ghosts_by_folder(const std::vector<records::Ghost>& ghosts);
// The "/home/<user>" or "/Users/<user>" most shells live under; "" for none.
std::string home_folder_of(const std::vector<records::Ghost>& ghosts);
// "5m", "5m–3d", "1 day", "2–5 days"; "" for no shells.
std::string age_range_text(const std::vector<records::Ghost>& ghosts);
// "bash (login)", "zsh (login) -i", else the trimmed command line.
std::string command_label(std::string_view argv);
// "~", "No folder (/)" or the folder's last segment.
std::string group_title(const FolderGroup& g, std::string_view home);
// The folder's parent under "~", cut in the middle past n characters.
std::string group_subtitle(const FolderGroup& g, std::string_view home, size_t n);

// A row's age: "1m", "59m", "1h", "1d".
std::string row_age_text(int64_t age_sec);
// "%b %-d, %H:%M" in local time; "" outside the representable dates.
std::string start_time_text(int64_t started_at_ms);
// "Checked just now", "Checked 3m ago"; none before any scan.
std::optional<std::string> checked_text(int64_t scanned_at, int64_t now_ms);

// What a clean-up is for.
struct CleanAll {};
using CleanTarget = std::variant<records::Ghost, FolderGroup, CleanAll>;
// The ttys a target names; `All` takes the answer's list (none without one).
std::vector<std::string> target_ttys(const CleanTarget& t,
                                     const std::optional<records::PtysAnswer>& answer);

struct CleanConfirm {
  std::string title, detail, button;
  std::vector<std::string> ttys;
  std::string key;
};
inline constexpr std::string_view kNothingToClean =
    "Nothing to clean up: these changed since the list was read.";
// The confirmation of a dry run (its key left empty), or kNothingToClean.
std::variant<CleanConfirm, std::string> ghost_cleanup_summary(const CleanTarget& t,
                                                              const records::CleanAnswer& a,
                                                              std::string_view machine);
struct CleanResult {
  std::string text;
  std::optional<std::string> detail;
};
CleanResult clean_result_text(const records::CleanAnswer& a);
std::vector<std::string> stuck_ttys_of(const records::CleanAnswer& a);

enum class CleanErrorKind { NotReached, BareStatus, Other };
// BareStatus for a bare "HTTP <status>"; NotReached only when no connection
// was made or the request could not be built: a failure after the request
// went out may have ended processes.
CleanErrorKind clean_error_kind(const base::Error& e);

}  // namespace desktop::status
