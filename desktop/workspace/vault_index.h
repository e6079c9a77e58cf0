// This machine's vault index as the window keeps it: read again only when
// the file's time changes, so the sidebar's Documents buttons find the
// folders of sessions and windows without touching the disk while drawing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/records/docs.h"

namespace desktop::workspace {

// <vault>/.qv/index.json read whole: none when it is missing, unreadable,
// larger than 64 MiB, not an index, or of a layout other than 2.
std::optional<records::VaultIndex> read_vault_index(const std::string& vault);

// The index file's last-write time in ns, or none without a file.
std::optional<int64_t> vault_index_time(const std::string& vault);

struct HeldVaultIndex {
  std::string root;
  records::VaultIndex index;
};

// The last read and the file time it was read at.
struct VaultIndexCache {
  std::optional<HeldVaultIndex> held;
  bool read = false;
  std::optional<int64_t> time;
  // Reads the index again when nothing is held yet or its file's time
  // changed (or came or went); whether what is held may have changed.
  bool refresh(const std::string& vault);
};

}  // namespace desktop::workspace
