// Who a worker is: `qv worker stop` closes the pane of a worker qv started,
// after checking that it is the caller's and was not running before it was
// adopted; `qv worker adopt` makes an agent that already runs (here or on
// another machine) a worker, and `qv worker release` lets it go. Adoption
// and release are the share's work: these verbs ask it and print its answer.
#pragma once

#include "qv/cli/verbs.h"

namespace qv::cli {

// qv worker stop <id> --yes
int workerStop(const Args& args, bool json);
// qv worker adopt <id> [--role "<why>"] [--no-brief] [--parent <id>] [--owns …]
// and qv worker release <id>
int workerAdopt(const Args& args, bool json);

}  // namespace qv::cli
