// Small texts and picks the views take from data they hold: the size an
// upload refusal names, a path shown from the user's home folder, the
// session to show after a project opens, and the terminal-slot badge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/records/project.h"
#include "desktop/records/ptys.h"

namespace desktop::core {

// Below 1 MiB: whole KiB rounded up ("1024 KB"); else MiB, "20 MB" when
// whole, "1.5 MB" with one decimal otherwise.
std::string format_kb_mb(uint64_t bytes);

// "~/<rest>" for a path inside the user's home folder (not the folder
// itself), the rest as the path writes it; any other path unchanged.
std::string home_relative_path(std::string_view path);
std::string home_relative_path(std::string_view path, std::string_view profile);

// The session of the first live coordinator (a live member has a session
// and its conversation "new", "open" or "resumed"), else of the first live
// member, else none.
std::optional<std::string> pick_project_session(const std::vector<records::OpenedMember>& members);

// "PTY 80/100", "PTY ~95/100".
std::string pty_badge_label(const records::Ptys& ptys);
// "About 95 of 100 terminals in use, 3 by ghost shells (critical). Click to review."
std::string pty_badge_tooltip(const records::Ptys& ptys);

}  // namespace desktop::core
