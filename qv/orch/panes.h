// The pane table: every pane of the multiplexer server with its @qv-*
// options, read from one listing, and the walks over it that decide how
// deep a team may grow.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv::orch {

struct Pane {
  std::string ID, Session, Run, Role, Parent, Name, Adopted, WindowName;
  int Window = 0;
  std::string InRun;
};

using PaneTable = std::map<std::string, Pane>;

// The listing format of `panes`: ten fields joined by tabs.
inline constexpr std::string_view kPaneFormat =
    "#{pane_id}\t#{session_name}\t#{@qv-run}\t#{@qv-role}\t#{@qv-parent}\t#{@qv-name}\t"
    "#{@qv-adopted}\t#{window_index}\t#{@qv-in-run}\t#{window_name}";

// The table of a listing: short lines and ids that are no pane ids are
// skipped; a pane listed twice keeps its first line; the tenth field keeps
// any further tabs.
PaneTable parsePanes(std::string_view listing);

// The pane's record; the zero record for a pane not in the table.
const Pane& rowOf(const PaneTable& t, const std::string& id);

// Parent links up to the head of the pane's team (the first pane without a
// parent or with @qv-in-run); -1 on a loop or past 33 links.
int teamDepth(const PaneTable& t, const std::string& id);
// Parent links up to the pane without a parent; -1 on a loop or past 33.
int chainLength(const PaneTable& t, const std::string& id);

// Whether the walk up from the pane ends at a parent on another machine.
bool reachesRemote(const PaneTable& t, const std::string& id, bool stopAtTeamHead);

struct LevelsResult {
  int depth = 0, chain = 0;
  bool depthRemote = false, chainRemote = false;
};
// The four answers of a listing for one pane.
LevelsResult Levels(std::string_view listing, const std::string& id);

// The number of levels of workers below the pane.
int height(const PaneTable& t, const std::string& id, int depth = 0);

// The pane's workers in the table, and, when it coordinates its run, that
// run's workers on other machines.
int members(const PaneTable& t, const std::string& id);

// A team that a pane leads while it works in another run.
struct TeamInfo {
  std::string Run;
  int Members = 0;
};
std::optional<TeamInfo> teamOf(const PaneTable& t, const std::string& id);

// The name a pane goes by in events: its @qv-name, else "coordinator" for a
// pane with that role or with neither role nor parent; empty for a pane not
// in the table.
std::string paneName(const PaneTable& t, const std::string& id);

}  // namespace qv::orch
