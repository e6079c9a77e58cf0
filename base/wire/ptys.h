// The machine's pseudo terminals and the ghost shells holding them: GET
// /api/ptys's answer (whether the share can look for ghost shells, the
// figures and the ghosts it found, or why it could not look) and the
// figures, which GET /api/health also carries, and what a clean-up of
// POST /api/ptys/clean did. The records here are the desktop's (counts as
// u32); the share binds its own figures to the same fields (qv/health), and
// on a system where it cannot look it answers without figures or ghosts and
// refuses every clean-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/clients.h"
#include "base/wire/fields.h"
#include "base/wire/route_row.h"

namespace base::wire {

// The figures: the limit and the ptys in use, whether the counts are
// estimates or none is free, their grade, and the ghosts found at the last
// look; what only some readings hold is written only when it holds
// something.
template <class B>
constexpr auto ptys_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("max", B::max),
                    defaulted("used", B::used),
                    omit_empty("approx", B::approx),
                    omit_empty("full", B::full),
                    defaulted("level", B::level),
                    optional_omit_empty("ghosts", B::ghosts),
                    optional_omit_empty("ghostShells", B::ghostShells),
                    omit_empty("ghostsAt", B::ghostsAt)};
}
template <class R>
struct PtysNamesOf {
  static constexpr auto max = &R::max;
  static constexpr auto used = &R::used;
  static constexpr auto approx = &R::approx;
  static constexpr auto full = &R::full;
  static constexpr auto level = &R::level;
  static constexpr auto ghosts = &R::ghosts;
  static constexpr auto ghostShells = &R::ghostShells;
  static constexpr auto ghostsAt = &R::ghostsAt;
};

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

// A ghost shell: its tty and what runs on it.
struct Ghost {
  std::string tty;
  uint32_t procs = 0;
  int64_t startedAt = 0;
  int64_t ageSec = 0;
  std::string cwd;
  std::string argv;
  std::vector<int64_t> pids;
};

struct GhostList {
  int64_t scannedAt = 0;
  std::vector<Ghost> ttys;
  uint32_t shells = 0;
};

// GET /api/ptys: the figures and the ghosts are null when the share did not
// look.
struct PtysAnswer {
  bool supported = false;  // the share can look for ghost shells
  std::optional<Ptys> ptys;
  std::optional<GhostList> ghosts;
  std::string error;  // why the look failed
};

// One tty of a clean-up: what became of it ("would-clean" in a dry run;
// "cleaned", "left", "changed" or "not-a-ghost" after a run), the processes
// it had and those still running.
struct CleanOutcome {
  std::string tty;
  std::string state;
  std::vector<int64_t> pids;
  std::vector<int64_t> left;
};

// POST /api/ptys/clean's answer: whether it was a dry run, the terminals it
// freed, each tty's outcome, and a fresh look after a run.
struct CleanAnswer {
  bool dryRun = false;
  uint32_t freed = 0;
  std::vector<CleanOutcome> ttys;
  std::optional<PtysAnswer> after;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::Ptys> {
  using R = base::wire::Ptys;
  static constexpr std::string_view name = "Ptys";
  static constexpr auto fields = base::wire::ptys_fields<base::wire::PtysNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::Ghost> {
  using R = base::wire::Ghost;
  static constexpr std::string_view name = "Ghost";
  static constexpr auto fields = std::tuple{defaulted("tty", &R::tty),
                                            defaulted("procs", &R::procs),
                                            defaulted("startedAt", &R::startedAt),
                                            defaulted("ageSec", &R::ageSec),
                                            defaulted("cwd", &R::cwd),
                                            defaulted("argv", &R::argv),
                                            defaulted("pids", &R::pids)};
};

template <>
struct base::records::Decl<base::wire::GhostList> {
  using R = base::wire::GhostList;
  static constexpr std::string_view name = "GhostList";
  static constexpr auto fields =
      std::tuple{defaulted("scannedAt", &R::scannedAt), defaulted("ttys", &R::ttys),
                 defaulted("shells", &R::shells)};
};

template <>
struct base::records::Decl<base::wire::PtysAnswer> {
  using R = base::wire::PtysAnswer;
  static constexpr std::string_view name = "PtysAnswer";
  static constexpr auto fields =
      std::tuple{defaulted("supported", &R::supported), optional_defaulted("ptys", &R::ptys),
                 optional_defaulted("ghosts", &R::ghosts), omit_empty("error", &R::error)};
};

template <>
struct base::records::Decl<base::wire::CleanOutcome> {
  using R = base::wire::CleanOutcome;
  static constexpr std::string_view name = "Outcome";
  static constexpr auto fields =
      std::tuple{defaulted("tty", &R::tty), defaulted("state", &R::state),
                 defaulted("pids", &R::pids), defaulted("left", &R::left)};
};

template <>
struct base::records::Decl<base::wire::CleanAnswer> {
  using R = base::wire::CleanAnswer;
  static constexpr std::string_view name = "CleanAnswer";
  static constexpr auto fields =
      std::tuple{defaulted("dryRun", &R::dryRun), defaulted("freed", &R::freed),
                 defaulted("ttys", &R::ttys), optional_defaulted("after", &R::after)};
};

// The routes. A clean-up's refusals are {"error": text}.
namespace base::wire::routes {
inline constexpr Route<NoAsk, PtysAnswer> ptys{"GET", "/api/ptys", "ptys"};
inline constexpr Route<PtysCleanRequest, CleanAnswer> ptys_clean{"POST", "/api/ptys/clean", "ptys"};
}  // namespace base::wire::routes
