// The sentences shown about a saved, archived or opened project file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/project.h"

namespace desktop::core {

// "1023 bytes", "2 KB", "1.5 MB".
std::string project_size_text(uint64_t bytes);

// Where the file is, its size and agents, its conversations, and whether
// the run was archived: one line each.
std::vector<std::string> project_file_summary(const records::ProjectSaved& saved);

// How many agents had to start new conversations because theirs are not on
// this machine; none when no agent did.
std::optional<std::string> new_conversations_note(const records::ProjectOpened& opened);

}  // namespace desktop::core
