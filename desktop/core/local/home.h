// The home folder both programs share, the desktop's own folder in it, the
// client id that tells the share which desktop asks, and the two files `qv`
// leaves there for the desktop: the share record and the starting marker.
// Nothing is kept in memory: every call reads the environment and the disk.
#pragma once

#include <optional>
#include <string>

#include "desktop/records/agent_record.h"

namespace desktop::core {

// QUORVEL_HOME when set and not empty (unchanged, even when relative), else
// ".quorvel" in the user's home folder, else "./.quorvel". Creates nothing.
std::string home_dir();
// <home>/desktop. Creates nothing.
std::string desktop_dir();
// The id in <home>/desktop/client-id (1 to 16 of a-z and 0-9, white space
// around it tolerated), or a new one ("d" and 9 of those characters) written
// there. Never fails; a new <home> is made 0700.
std::string load_client_id();
// The share record in <home>/agent.json, or none when it is missing or does
// not read; only white space may follow the record.
std::optional<records::AgentRecord> read_agent_record();
// <home>/starting, written by qv while it starts a share.
std::string starting_marker_path();

}  // namespace desktop::core
