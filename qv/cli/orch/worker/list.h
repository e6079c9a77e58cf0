// `qv worker list` and `qv orch status`: the calling pane's workers and
// theirs as an indented tree (with --all every worker of this machine),
// joined from the pane options, the share's agent states, the run records
// (workers whose panes were lost) and the other machines of the account.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/wire/orch_answers.h"
#include "qv/cli/out.h"
#include "qv/cli/verbs.h"
#include "qv/orch/adopter.h"
#include "qv/orch/store.h"

namespace qv::cli {

// The rows in tree order, each with its depth: the children of `here`
// (with `all`, every row whose `up` names no row), then, without `all`,
// rows whose parent is gone; at most `depth` levels when above 0.
std::vector<base::wire::WorkerListRow> treeRows(const std::vector<base::wire::WorkerListRow>& rows,
                                                const std::string& here, bool all, int depth);

// Pane id to its key and runs, from one listing of every pane; nothing when
// tmux cannot list them.
std::map<std::string, orch::PaneAnchor> paneAnchors();

// The run's workers that its record holds live here but no pane carries:
// lost rows, their ids added to `listed`.
std::vector<base::wire::WorkerListRow> lostRows(
    const orch::Run& run, const std::map<std::string, orch::PaneAnchor>& anchors,
    std::set<std::string>& listed);

// The text of the list, the id column as wide as the deepest id needs;
// `shown` counts each id's children in the list; the brief lines are dim in
// `c`.
std::string listText(const std::vector<base::wire::WorkerListRow>& rows,
                     const std::map<std::string, int>& shown, const Palette& c);

}  // namespace qv::cli
