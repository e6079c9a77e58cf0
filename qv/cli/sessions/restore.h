// qv restore: the snapshots of the tmux server listed, restored (or a dry
// run of it), the waiting one reported, one declined; and the one-time
// notice of a restore the share made by itself, which start, ls and attach
// print.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qv/cli/out.h"
#include "qv/orch/keyed.h"
#include "qv/restore/apply.h"
#include "qv/restore/store.h"

namespace qv::cli {

// What the verb works on; the defaults are this machine's.
struct RestoreEnv {
  restore::Store store;  // <home>/snapshots, keep 0
  std::string home;      // where restore.json is
  std::function<int64_t()> now;
  // The runner of the tmux server to restore into: the running share's,
  // else the one the snapshot (none: the latest) was taken from, else the
  // one outside any tmux; none when there is no tmux here.
  std::function<std::shared_ptr<const restore::Tmux>(const restore::Snapshot* snapshot)> tmux;
  std::function<orch::KeyTables()> keyed;
  // After a restore: the runs bound to the panes that now hold them.
  std::function<void(const restore::Tmux& tmux)> rebind;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // The colours of every line; none: each stream's own, coloured only on a
  // terminal.
  const Palette* look = nullptr;
};
RestoreEnv defaultRestoreEnv();

int restoreVerb(const std::vector<std::string>& args, const RestoreEnv& env);

// The notice, once: empty unless the marker holds a restore the share made
// by itself that nobody was told about; that marker is then marked shown.
// The one-time notice of a restore the share made by itself at `since`
// (Unix ms) or later; "" otherwise.
std::string restoreNoticeFrom(const restore::Store& store, int64_t since = 0,
                              const Palette& c = colours(stdout));
// The offer of a snapshot that waits to be restored; "" when none waits.
std::string restoreOfferFrom(const RestoreEnv& env);

// A moment for the listing: "HH:MM:SS" within 24 h (or in the future),
// else "YYYY-MM-DD HH:MM", local time.
std::string when(int64_t unixMs, int64_t nowMs);

// Conversations and runs by pane key, as the restore code takes them.
std::pair<restore::Keys, restore::RunsByKey> runKeys(const orch::KeyTables& t);

// "would resume 2 agents; would only type 1 (1 with no record of their
// conversation here); 1 other program left for you to start again".
std::string resumeSummary(int resumed, int typed, int noRecord, int commands, bool dry);

// One pane of a dry run; empty for a pane with nothing to say.
std::string paneLine(const restore::Decision& d, const std::string& place,
                     const restore::Pane& pane, const Palette& c);

}  // namespace qv::cli
