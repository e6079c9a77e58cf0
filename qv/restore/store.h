// The snapshot store: one JSON file a snapshot in the snapshot folder, the
// marker of what became of the latest one, the restore settings, and the
// questions asked of them: is a snapshot waiting, what is in it, start fresh
// instead.
//
// The store itself takes no lock. Every process that changes the folder
// (the share's keeper, the restore verb) holds the folder's lock (`Lock`)
// around a whole decision: a save with its pruning, an apply with its
// marker, a decline, the notice's update of the marker.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/lock_file.h"
#include "base/wire/restore.h"
#include "qv/restore/resume.h"
#include "qv/restore/runner.h"
#include "qv/restore/snapshot.h"

namespace qv::restore {

// What became of the latest snapshot that was restored, declined or closed
// (restored.json).
struct Marker {
  int64_t at = 0;
  int64_t stoppedAt = 0;
  std::string from;
  Server into;
  std::vector<std::string> sessions;
  int windows = 0, panes = 0, agents = 0;
  int resumed = 0;                   // omitted when 0
  int waiting = 0;                   // omitted when 0
  int noRecord = 0;                  // omitted when 0
  std::vector<std::string> skipped;  // omitted when empty
  bool autoRestore = false;          // key "auto"
  bool shown = false;                // omitted when false
  bool closed = false;               // omitted when false
  bool declined = false;             // omitted when false
  bool operator==(const Marker&) const = default;
};
ojson toJSON(const Marker& m);
std::optional<Marker> markerFrom(const nlohmann::json& j);

// The restore settings (<home>/restore.json).
struct Config {
  std::optional<bool> autoRestore;  // key "auto"
  std::optional<bool> resumeAgents;
  int scrollbackLines = 0;
  // resumeAgents absent or true.
  bool ResumeOn() const { return resumeAgents.value_or(true); }
  // scrollbackLines held to 0..2000.
  int Lines() const;
  // Whether the share restores by itself (absent: yes).
  bool AutoOn() const { return autoRestore.value_or(true); }
};
// A missing or unreadable file, or bad values, leave their defaults.
Config LoadConfig(const std::string& home);

// What a client is told about a waiting snapshot, declared with the
// desktop's reader (base/wire/restore.h).
using PendingInfo = base::wire::PendingInfoOf<base::wire::RestoreShare>;
// The answer of GET /api/restore.
using RestoreState = base::wire::RestoreStateOf<base::wire::RestoreShare>;
ojson toJSON(const PendingInfo& p);

// Writes through a ".tmp-" sibling renamed over the target, in a folder
// made with mode 0700; the temporary file never stays.
base::Status writeAtomic(const std::string& path, std::string_view bytes, mode_t mode);

struct Saved {
  Snapshot snapshot;
  bool fresh = false;  // a new id (the layout or the server changed)
};

// <home>/snapshots, the folder of snapshots and of the marker. Nothing is
// created.
std::string SnapshotDir();

class Store {
 public:
  Store() = default;
  explicit Store(std::string dir, int keep = 0) : Dir(std::move(dir)), Keep(keep) {}

  std::string Dir;
  int Keep = 0;

  // Newest first by `first`; unreadable files are skipped.
  std::vector<Snapshot> List() const;
  std::optional<Snapshot> Latest() const;
  // "no snapshot %q" for an empty id, one with a slash or a backslash, or a
  // file that cannot be read; a file that is not a snapshot gives why.
  base::Result<Snapshot> Load(const std::string& id) const;
  // "nothing to save" without sessions. An unchanged layout of the same
  // server keeps the latest id and only moves `taken`; anything else is a
  // new snapshot, and the old ones are pruned.
  base::Result<Saved> Save(Snapshot s, int64_t nowMs) const;
  void prune() const;
  // None when missing or not a marker.
  std::optional<Marker> GetMarker() const;
  base::Status SetMarker(const Marker& m) const;
  // Marks the snapshot declined; "snapshot <id> was restored already" when
  // the marker names it and is no decline.
  base::Status Decline(const std::string& id, int64_t nowMs) const;

  std::string markerPath() const;
  std::string lockPath() const;
  int keep() const { return Keep < 1 ? 5 : Keep; }

  // The folder's lock between processes, waited for until the context ends.
  base::Result<base::LockFile> Lock(const base::Context& ctx) const;
};

// How long a snapshot stays on offer.
inline constexpr int64_t kPendingMs = 72LL * 3600 * 1000;

struct Pending {
  std::optional<Snapshot> snapshot;
  bool sure = true;  // false: the multiplexer could not tell whether its server runs
};

// The snapshot waiting to be restored: the latest, not older than 72 h, not
// named by the marker, whose server is gone.
Pending FindPending(const Context& ctx, const Tmux& tmux, const Store& store, int64_t nowMs);

// Runs by pane key (from the orchestration records).
using RunsByKey = std::map<std::string, std::vector<std::string>>;
PendingInfo Describe(const Snapshot& s, const RunsByKey& runs, const ApplyOptions& options);

}  // namespace qv::restore
