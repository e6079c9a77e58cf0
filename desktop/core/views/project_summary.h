// The sentences shown about a saved, archived or opened project file.
#pragma once

#include <cstdint>
#include <functional>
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

// The line of one agent after a project opened: what became of it, and
// its badge.
enum class OpenedKind { Resumed, NewConversation, OpenAlready, NotOpened, Other };
struct OpenedLine {
  std::string text;
  std::string label;  // "RESUMED", "NEW CONVERSATION", "OPEN ALREADY", "NOT OPENED", "?"
  OpenedKind kind = OpenedKind::Other;
  friend bool operator==(const OpenedLine&, const OpenedLine&) = default;
};
// `machine_name` gives the account's name of a machine by its slug or host
// name, none when no machine matches.
using MachineNameLookup = std::function<std::optional<std::string>(std::string_view)>;
OpenedLine opened_member_line(const records::OpenedMember& member,
                              const MachineNameLookup& machine_name);

}  // namespace desktop::core
