#include "qv/health/health.h"

#include <chrono>
#include <cstdio>

#include "base/fs.h"
#include "base/record.h"
#include "base/wire/ptys.h"
#include "qv/proc/groups.h"
#include "qv/sysstat/sysstat.h"

template <>
struct base::records::Decl<qv::health::Ptys> {
  using R = qv::health::Ptys;
  static constexpr auto fields = base::wire::ptys_fields<base::wire::PtysNamesOf<R>>();
};

namespace qv::health {

namespace {

using ojson = nlohmann::ordered_json;

std::optional<int64_t> readNumber(const std::string& path) {
  auto text = base::read_file(path);
  if (!text) return std::nullopt;
  try {
    return std::stoll(*text);
  } catch (...) {
    return std::nullopt;
  }
}

std::string format(const char* f, auto... args) {
  char buf[128];
  std::snprintf(buf, sizeof buf, f, args...);
  return buf;
}

}  // namespace

int rank(const Level& l) {
  if (l == "ok") return 1;
  if (l == "warn") return 2;
  if (l == "critical") return 3;
  return 0;
}

Level worse(const Level& a, const Level& b) {
  return rank(b) > rank(a) ? b : a;
}

std::string PtysPhrase(int64_t used, int64_t max, bool approx, bool full) {
  if (full) return "no free pty: terminals cannot open";
  return format("%s%lld of %lld ptys in use", approx ? "~" : "", static_cast<long long>(used),
                static_cast<long long>(max));
}

std::string Ptys::Say() const {
  return PtysPhrase(used, max, approx, full);
}

ojson toJSON(const Ptys& p) {
  return base::records::write(p);
}

ojson toJSON(const Snapshot& s) {
  return base::records::write_fields(base::wire::health_fields<Snapshot>(), s);
}

std::pair<Level, std::string> grade(const Memory& m, const Thresholds& t) {
  if (m.totalMb <= 0) return {};
  double swap = m.swapTotalMb > 0 ? double(m.swapUsedMb) / double(m.swapTotalMb) : 0;
  double avail = double(m.availableMb) / double(m.totalMb);
  Level level = "ok";
  std::string note;
  if (avail <= t.AvailCritical) {
    level = "critical";
    note = format("%lld MB of memory left", static_cast<long long>(m.availableMb));
  } else if (avail <= t.AvailWarn) {
    level = "warn";
    note = format("%lld MB of memory left", static_cast<long long>(m.availableMb));
  }
  const int pct = static_cast<int>(swap * 100);
  if (swap >= t.SwapCritical) {
    level = "critical";
    note = note.empty() ? format("swap %d%% full", pct) : note + format(", swap %d%% full", pct);
  } else if (swap >= t.SwapWarn) {
    level = worse(level, "warn");
    if (note.empty()) note = format("swap %d%% full", pct);
  }
  return {level, note};
}

std::optional<PtyReading> readPtys() {
  auto max = readNumber("/proc/sys/kernel/pty/max");
  auto nr = readNumber("/proc/sys/kernel/pty/nr");
  if (!max || !nr) return std::nullopt;
  return PtyReading{*max, *nr, false};
}

Level ptyLevel(const PtyReading& r, bool full) {
  if (full) return "critical";
  if (r.max <= 0) return "";
  double share = double(r.used) / double(r.max);
  if (share >= 0.95) return "critical";
  if (share >= 0.8) return "warn";
  return "ok";
}

std::optional<Ptys> takePtys(const PtyReader& reader, const PtyFreeCheck& free) {
  auto r = reader ? reader() : std::nullopt;
  if (!r) return std::nullopt;
  Ptys p;
  p.max = r->max;
  p.used = r->used;
  p.approx = r->approx;
  auto status = free ? free() : proc::PtyFree();
  p.full = !status && status.error().is(base::ErrorKind::Exhausted);
  p.level = ptyLevel(*r, p.full);
  return p;
}

std::optional<Ptys> ReadPtys() {
  return takePtys();
}

Memory readMemory() {
  Memory m;
  auto r = sysstat::ReadMemory();
  if (!r) return m;
  constexpr uint64_t MB = 1024 * 1024;
  m.totalMb = int64_t(r->Total / MB);
  m.availableMb = int64_t(r->Available / MB);
  m.swapTotalMb = int64_t(r->SwapTotal / MB);
  m.swapUsedMb = int64_t(r->SwapUsed / MB);
  return m;
}

Snapshot Take(const base::Context& ctx, int sharePid, int muxPid, const Liveness& alive,
              const Thresholds& t, const Readers& readers) {
  Snapshot s;
  s.at = readers.now ? readers.now()
                     : std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  s.mux = "ok";
  s.memory = readers.memory ? readers.memory() : Memory{};
  auto [level, note] = grade(s.memory, t);
  s.memory.level = level;
  s.level = level;
  s.note = note;
  s.ptys = takePtys(readers.ptys, readers.free);
  if (s.ptys && (s.ptys->level == "warn" || s.ptys->level == "critical")) {
    Level next = worse(s.level, s.ptys->level);
    if (next != s.level || s.note.empty()) s.note = s.ptys->Say();
    s.level = next;
  }
  if (sharePid > 0) s.procs.push_back({"qv", sharePid, 0, true});
  if (muxPid > 0) s.procs.push_back({"mux", muxPid, 0, true});
  if (alive && !alive(ctx)) {
    s.mux = "gone";
    s.level = "critical";
    s.note = "the multiplexer stopped answering";
  }
  return s;
}

}  // namespace qv::health
