// The worktree verbs of `qv worker`: the list of every worker's worktree on
// this machine (`trees`), what a worker changed (`diff`), its branch merged
// into the checkout it came from (`merge`), its worktree removed (`clean`),
// and a separate reading agent asked about the changes (`ask`). A worktree
// is named by its worker (id or name) or by its tree id "<run>/<name>".
#pragma once

#include <string>

#include "qv/cli/verbs.h"

namespace qv::cli {

int workerTrees(const Args& args, bool json);
// diff, merge and clean: the sub-verb after "worker" chooses.
int workerTree(const Args& args, bool json);
int workerAsk(const Args& args, bool json);

// The pane reading a worktree (its @qv-ask is the tree id), "" when none.
std::string askerPane(const std::string& tree);
// Closes the tree's reading pane; the pane closed, or "".
std::string closeAsker(const std::string& tree);

// A worker name that exactly one worktree here carries, as that tree's id;
// any other argument unchanged.
std::string treeByName(const std::string& arg);
// Whether the text has the form of a tree id, "<run>/<name>".
bool isTreeID(const std::string& text);

}  // namespace qv::cli
