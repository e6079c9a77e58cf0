// The share's own record, <home>/agents/<port>.json, by which the stop verb
// finds every live share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace qv::state {

struct Record {
  int pid = 0;
  int port = 0;
  std::string session;
  int64_t startedAt = 0;
  int ttydPid = 0;
  int ttydPort = 0;
  // The loopback port the tunnel's child reaches the share on (0: none).
  int tunnelPort = 0;
};

// <home>/agents/<port>.json.
std::string RecordPath(int port);

// Writes the record (owner-only, atomically); the folder is made first.
base::Status WriteRecord(int pid, int port, const std::string& session, int64_t startedAt,
                         int ttydPid, int ttydPort, int tunnelPort = 0);

// The record of the share on that port, or none when it is missing or
// unreadable.
std::optional<Record> ReadRecord(int port);

// The records of shares still there, in name order; unreadable, malformed and
// orphaned records are deleted on the way.
std::vector<Record> LiveRecords();

}  // namespace qv::state
