// The health route's records (GET /api/health): the share watchdog's
// graded picture of the machine (memory and swap, the processes that
// matter, the multiplexer, pseudo-terminal use, one overall level and a
// note). The share writes it (qv/health); the desktop reads its ptys, the
// command line its level, note, memory and multiplexer. The ptys are the
// ptys route's figures (base/wire/ptys.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/ptys.h"
#include "base/wire/route_row.h"

namespace base::wire {

template <class R>
constexpr auto health_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("at", &R::at),        defaulted("memory", &R::memory),
                    omit_empty("procs", &R::procs), defaulted("mux", &R::mux),
                    omit_empty("ptys", &R::ptys),   defaulted("level", &R::level),
                    omit_empty("note", &R::note)};
}

struct HealthMemory {
  int64_t totalMb = 0;
  int64_t availableMb = 0;
  int64_t swapTotalMb = 0;
  int64_t swapUsedMb = 0;
  std::string level;  // "ok", "warn", "critical", or empty when nothing was graded
};

struct HealthProcess {
  std::string name;  // "qv" or "mux"
  int pid = 0;
  int64_t rssMb = 0;
  bool alive = true;
};

// The picture as the command line reads it; `at` is 0 until the first look.
struct Health {
  int64_t at = 0;  // Unix ms
  HealthMemory memory;
  std::vector<HealthProcess> procs;
  std::string mux;  // "gone" once the multiplexer stopped answering
  std::optional<Ptys> ptys;
  std::string level;
  std::string note;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::HealthMemory> {
  using R = base::wire::HealthMemory;
  static constexpr std::string_view name = "HealthMemory";
  static constexpr auto fields =
      std::tuple{defaulted("totalMb", &R::totalMb), defaulted("availableMb", &R::availableMb),
                 defaulted("swapTotalMb", &R::swapTotalMb), defaulted("swapUsedMb", &R::swapUsedMb),
                 defaulted("level", &R::level)};
};

template <>
struct base::records::Decl<base::wire::HealthProcess> {
  using R = base::wire::HealthProcess;
  static constexpr std::string_view name = "HealthProcess";
  static constexpr auto fields =
      std::tuple{defaulted("name", &R::name), defaulted("pid", &R::pid),
                 defaulted("rssMb", &R::rssMb), defaulted("alive", &R::alive)};
};

template <>
struct base::records::Decl<base::wire::Health> {
  using R = base::wire::Health;
  static constexpr std::string_view name = "Health";
  static constexpr auto fields = base::wire::health_fields<R>();
};

// The route.
namespace base::wire::routes {
inline constexpr Route<NoAsk, Health> health{"GET", "/api/health", "health"};
}  // namespace base::wire::routes
