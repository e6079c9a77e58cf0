// Moving the documents between the flat folder and the machine vault, and
// bringing a vault of the earlier layout to the current one. One-shot, run
// by `qv doc migrate` while no share runs; each writes its record before it
// moves anything.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qv::docs {

inline constexpr std::string_view kNotMigrated =
    "the documents are not in the vault (qv doc migrate)";

struct MigrateReport {
  std::string Root;
  int64_t Moved = 0;
  int64_t Dirs = 0;
  int64_t Numbered = 0;
  std::string Record;
  std::vector<std::string> Missing;
  // Relayout: the copy of the vault made before anything moved.
  std::string Copy;
};
nlohmann::ordered_json toJSON(const MigrateReport& r);

// Each fills the report as far as it got, also on failure.
base::Status Migrate(const std::string& flat, const std::string& vault, int64_t nowMs,
                     MigrateReport& report);
base::Status Relayout(const std::string& vault, int64_t nowMs, MigrateReport& report);
base::Status Undo(const std::string& flat, const std::string& vault, MigrateReport& report);

struct VaultIndex;
// The folders of the vault that hold notes, and the names with "(n)".
std::pair<int64_t, int64_t> countVault(const VaultIndex& idx);

}  // namespace qv::docs
