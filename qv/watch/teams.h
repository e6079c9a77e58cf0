// Claude agent teams: a lead conversation in one pane and teammates in
// others. Claude keeps each team's configuration in
// <config>/teams/<team>/config.json and starts teammates with arguments that
// name the team, the member and the lead's conversation. The watch loop
// reads both on each poll and marks every Claude pane with its place in a
// team (`Team` of the served pane).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qv/watch/records.h"

namespace qv::watch {

struct TeamMember {
  std::string AgentID, Name, AgentType, TmuxPaneID, BackendType;
};

struct TeamConfig {
  std::string Name, LeadSessionID;
  std::vector<TeamMember> Members;
};

// What a teammate process's arguments say.
struct TeamArgs {
  std::string team, member, parent;
  bool operator==(const TeamArgs&) const = default;
};

// Whether the poll should read the arguments of a pane's foreground process:
// a Claude pane with a terminal, whose process changed, or that named no team
// for 30 s. `known` is false for a pane the watcher does not have yet.
struct ArgsSeen {
  bool known = false;
  std::string key;  // command "|" tty when last read
  bool hasTeam = false;
  TimePoint at;
};
bool needArgs(const ArgsSeen& seen, const std::string& command, const std::string& tty,
              TimePoint now);

// --agent-id, --team-name, --agent-name and --parent-session-id, as
// "--name value" or "--name=value", quotes stripped; none without an agent
// id or a team.
std::optional<TeamArgs> parseTeamArgs(const std::vector<std::string>& args);

// The teams under each folder's "teams" (at most 64 entries a folder, in
// name order; a config.json above 1 MiB or that does not decode is passed
// over), and whether any "teams" folder could be listed. With `folders`, it
// is given the folders in which a change may change the teams: each of
// `dirs`, its "teams" and the entries read there.
std::pair<std::map<std::string, TeamConfig>, bool> loadTeams(
    const std::vector<std::string>& dirs, std::set<std::string>* folders = nullptr);

// What the team assignment knows of one pane.
struct TeamPane {
  std::string id;
  std::string agent, cmdAgent;
  std::string resumeID;
  std::optional<TeamArgs> args;
  std::optional<Team> team;  // the present mark
};

// Works out every pane's team afresh: the new marks by pane id (none for no
// team), given the teams, whether some "teams" folder could be listed, and
// the counts of polls in a row that found a team's configuration missing
// (replaced by the new counts). With `psmux`, pane ids are "session:%N" and a
// configuration's bare "%N" names the pane that ends in it.
std::map<std::string, std::optional<Team>> assignTeams(
    const std::vector<TeamPane>& panes, const std::map<std::string, TeamConfig>& teams, bool listed,
    std::map<std::string, int>& missing, bool psmux);

}  // namespace qv::watch
