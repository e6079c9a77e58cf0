// The machine's pseudo terminals and the ghost shells holding them
// (GET /api/ptys), the answer of a clean-up (POST /api/ptys/clean) and the
// health record as the desktop reads it (GET /api/health). Every field has a
// default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/record.h"

namespace desktop::records {

struct Ptys {
  uint32_t max = 0;
  uint32_t used = 0;
  bool approx = false;  // the counts are estimates
  bool full = false;
  std::string level;  // "ok", "warn" or "critical"; empty when max is 0
  std::optional<uint32_t> ghosts;
  std::optional<uint32_t> ghostShells;
  int64_t ghostsAt = 0;
  friend bool operator==(const Ptys&, const Ptys&) = default;
};

template <>
struct Decl<Ptys> {
  static constexpr std::string_view name = "Ptys";
  static constexpr auto fields =
      record_fields(defaulted("max", &Ptys::max), defaulted("used", &Ptys::used),
                    defaulted("approx", &Ptys::approx), defaulted("full", &Ptys::full),
                    defaulted("level", &Ptys::level), optional_defaulted("ghosts", &Ptys::ghosts),
                    optional_defaulted("ghostShells", &Ptys::ghostShells),
                    defaulted("ghostsAt", &Ptys::ghostsAt));
};

struct Ghost {
  std::string tty;
  uint32_t procs = 0;
  int64_t startedAt = 0;
  int64_t ageSec = 0;
  std::string cwd;
  std::string argv;
  std::vector<int64_t> pids;
};

template <>
struct Decl<Ghost> {
  static constexpr std::string_view name = "Ghost";
  static constexpr auto fields =
      record_fields(defaulted("tty", &Ghost::tty), defaulted("procs", &Ghost::procs),
                    defaulted("startedAt", &Ghost::startedAt), defaulted("ageSec", &Ghost::ageSec),
                    defaulted("cwd", &Ghost::cwd), defaulted("argv", &Ghost::argv),
                    defaulted("pids", &Ghost::pids));
};

struct GhostList {
  int64_t scannedAt = 0;
  std::vector<Ghost> ttys;
  uint32_t shells = 0;
};

template <>
struct Decl<GhostList> {
  static constexpr std::string_view name = "GhostList";
  static constexpr auto fields =
      record_fields(defaulted("scannedAt", &GhostList::scannedAt),
                    defaulted("ttys", &GhostList::ttys), defaulted("shells", &GhostList::shells));
};

struct PtysAnswer {
  bool supported = false;  // the share can look for ghost shells
  std::optional<Ptys> ptys;
  std::optional<GhostList> ghosts;
  std::string error;
};

template <>
struct Decl<PtysAnswer> {
  static constexpr std::string_view name = "PtysAnswer";
  static constexpr auto fields = record_fields(
      defaulted("supported", &PtysAnswer::supported), optional_defaulted("ptys", &PtysAnswer::ptys),
      optional_defaulted("ghosts", &PtysAnswer::ghosts), defaulted("error", &PtysAnswer::error));
};

struct CleanOutcome {
  std::string tty;
  std::string state;
  std::vector<int64_t> pids;
  std::vector<int64_t> left;
};

template <>
struct Decl<CleanOutcome> {
  static constexpr std::string_view name = "Outcome";
  static constexpr auto fields =
      record_fields(defaulted("tty", &CleanOutcome::tty), defaulted("state", &CleanOutcome::state),
                    defaulted("pids", &CleanOutcome::pids), defaulted("left", &CleanOutcome::left));
};

struct CleanAnswer {
  bool dryRun = false;
  uint32_t freed = 0;
  std::vector<CleanOutcome> ttys;
  std::optional<PtysAnswer> after;
};

template <>
struct Decl<CleanAnswer> {
  static constexpr std::string_view name = "CleanAnswer";
  static constexpr auto fields = record_fields(
      defaulted("dryRun", &CleanAnswer::dryRun), defaulted("freed", &CleanAnswer::freed),
      defaulted("ttys", &CleanAnswer::ttys), optional_defaulted("after", &CleanAnswer::after));
};

struct HealthReply {
  std::optional<Ptys> ptys;
};

template <>
struct Decl<HealthReply> {
  static constexpr std::string_view name = "Health";
  static constexpr auto fields = record_fields(optional_defaulted("ptys", &HealthReply::ptys));
};

inline size_t ptys_field(std::string_view key) {
  return match_key<Ptys>(key);
}
inline size_t ghost_field(std::string_view key) {
  return match_key<Ghost>(key);
}

}  // namespace desktop::records
