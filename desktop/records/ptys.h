// The machine's pseudo terminals and the ghost shells holding them
// (GET /api/ptys), the answer of a clean-up (POST /api/ptys/clean) and the
// health record as the desktop reads it (GET /api/health). Every field has a
// default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/wire/ptys.h"
#include "desktop/records/record.h"

namespace desktop::records {

// Declared with the share's (base/wire/ptys.h).
using Ptys = base::wire::Ptys;
using Ghost = base::wire::Ghost;
using GhostList = base::wire::GhostList;
using PtysAnswer = base::wire::PtysAnswer;
using CleanOutcome = base::wire::CleanOutcome;
using CleanAnswer = base::wire::CleanAnswer;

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
