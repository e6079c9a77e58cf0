// Whether a pane id a worker verb was given still names one of the caller's
// workers: pane ids are handed out again after a restore or a tmux restart,
// so a remembered id may name another pane, or none. The answer says what
// is wrong, where that worker is now (found by its key) and which workers
// are the caller's; read warns with it, send refuses unless forced, stop
// refuses.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qv/orch/store.h"

namespace qv::cli {

struct TargetCheck {
  std::string complaint;          // empty: nothing to say
  std::string now;                // the pane that worker is in now, when known
  std::vector<std::string> mine;  // the caller's workers, "%N name", sorted
};

struct TargetPane {
  std::string ID, Run, InRun, Role, Key, Name;
};

// The list-panes format `parseTargets` reads.
inline constexpr std::string_view kTargetFormat =
    "#{pane_id}\t#{@qv-run}\t#{@qv-in-run}\t#{@qv-role}\t#{@qv-key}\t#{@qv-name}";

// The caller's (TMUX_PANE's) view of the pane id.
TargetCheck checkTarget(const std::string& id);
// The same from what checkTarget reads: the caller's two run ids, the runs
// of them that load, and the pane table.
TargetCheck judgeTarget(const std::vector<std::string>& runIDs, const std::vector<orch::Run>& runs,
                        const std::map<std::string, TargetPane>& table, const std::string& id);
std::map<std::string, TargetPane> parseTargets(std::string_view listing);
// The check as one sentence.
std::string targetMessage(const TargetCheck& c);

}  // namespace qv::cli
