/*
 * Prints the state of this machine: the share, terminals, memory, multiplexer and uploads, one row
 * each. statusCommand gathers the data and passes it to functions that only build text from their
 * arguments, so rows can be made from any values without a running share. The share is looked up
 * once, and that result decides both its own row and whether its health is asked for. The uploads
 * row is gathered and printed last, after the others have been flushed.
 */
#include "qv/cli/machine/status.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/record.h"
#include "base/runes.h"
#include "base/wire/health.h"
#include "qv/cli/client.h"
#include "qv/cli/running.h"
#include "qv/cli/verbs.h"
#include "qv/home/home.h"
#include "qv/state/state.h"

namespace qv::cli {

using base::runes::printable;

namespace {

// The word for a level: red, yellow or green, or nothing.
std::string levelWord(const health::Level& l, const Palette& c) {
  // A level other than these three gives an empty text, which withWord turns into a row without a
  // last column.
  if (l == "critical") return fmt::format("{}critical{}", c.red, c.reset);
  if (l == "warn") return fmt::format("{}warn{}", c.yellow, c.reset);
  if (l == "ok") return fmt::format("{}ok{}", c.green, c.reset);
  return {};
}

// A line whose last column may be empty, without trailing spaces then.
std::string withWord(std::string line, const std::string& word) {
  if (word.empty()) return line + "\n";
  return line + "  " + word + "\n";
}

// The multiplexer of the running share as its health route tells it, or
// what keeps it from telling.
std::string shareMux(const std::optional<state::Agent>& share) {
  // The texts other than the share's own value are shown as they are: statusLines treats only "ok"
  // and "gone" specially and dims the rest.
  if (!share) return "not sharing";
  nlohmann::json h;
  if (!api(*share, base::wire::routes::health, &h) || !h.is_object())
    return "unknown: no health answer from the share";
  auto health = base::records::read<base::wire::Health>(h, {.floats_as_integers = true});
  // A time of 0 marks a health record without a completed check, so its multiplexer value is not
  // used.
  if (!health || health->at == 0) return "not checked yet";
  return health->mux;
}

}  // namespace

// Steps are of 1000, not 1024: 999 gives "999 B", 1500 gives "1.5 KB" and 2500000 gives "2.5 MB".
// TB is the last unit, so larger sizes just get a larger number.
std::string byteSize(uint64_t n) {
  if (n < 1000) return fmt::format("{} B", n);
  static const char* const units[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(n) / 1000;
  size_t u = 0;
  while (v >= 1000 && u + 1 < std::size(units)) {
    v /= 1000;
    ++u;
  }
  return fmt::format("{:.1f} {}", v, units[u]);
}

std::string ptysLine(const std::optional<health::Ptys>& p, const Palette& c) {
  if (!p)
    return fmt::format("  {:<12} {}no limit to run into here{}\n", "terminals", c.dim, c.reset);
  // A maximum below 1 would divide by zero or make no sense, so it shows as 0%. The division drops
  // the fraction: 127 of 256 is 49%.
  int64_t percent = p->max < 1 ? 0 : p->used * 100 / p->max;
  // "full" takes the place of the level word, whatever the level says.
  std::string word = p->full ? fmt::format("{}full{}", c.red, c.reset) : levelWord(p->level, c);
  return withWord(fmt::format("  {:<12} {} ({}%)", "terminals", p->Say(), percent), word);
}

std::string statusLines(const std::string& mux, const health::Snapshot& s, const Palette& c) {
  std::string out = ptysLine(s.ptys, c);
  // A total of 0 leaves the memory row out; in the same way an empty `mux` gives no multiplexer
  // row.
  if (s.memory.totalMb > 0)
    out += withWord(fmt::format("  {:<12} {} MB free of {} MB", "memory", s.memory.availableMb,
                                s.memory.totalMb),
                    levelWord(s.memory.level, c));
  if (mux == "ok")
    out += fmt::format("  {:<12} answering  {}ok{}\n", "multiplexer", c.green, c.reset);
  else if (mux == "gone")
    out += fmt::format("  {:<12} stopped answering  {}critical{}\n", "multiplexer", c.red, c.reset);
  else if (!mux.empty())
    out += fmt::format("  {:<12} {}{}{}\n", "multiplexer", c.dim, printable(mux), c.reset);
  return out;
}

std::string shareLine(const std::optional<state::Agent>& share, const Palette& c) {
  if (!share) return fmt::format("  {:<12} {}{}{}\n", "share", c.dim, kNotSharingRow, c.reset);
  // An address wins over a tunnel note, and without either the share is taken to be reachable from
  // this machine only.
  std::string reach = !share->url.empty()          ? printable(share->url)
                      : !share->tunnelNote.empty() ? "no tunnel: " + printable(share->tunnelNote)
                                                   : "this machine only (--no-tunnel)";
  return fmt::format("  {:<12} session {} on port {} {}\u00b7 {}{}\n", "share",
                     printable(share->session), share->port, c.dim, reach, c.reset);
}

std::string uploadsLine(const upload::Usage& u, int days, const Palette& c) {
  std::string keep = days <= 0   ? "kept until removed"
                     : days == 1 ? "kept 1 day"
                                 : fmt::format("kept {} days", days);
  // Capped at 2^62, so the value also fits a signed 64-bit integer.
  const uint64_t free = std::min<uint64_t>(u.diskFree, uint64_t{1} << 62);
  std::string disk = u.diskTotal != 0 ? fmt::format(" \u00b7 disk {} free", byteSize(free)) : "";
  // A negative byte count is raised to 0 before the cast, which would otherwise turn -1 into an
  // enormous size.
  std::string line = fmt::format("  {:<12} {}{} in {} {}{} \u00b7 {}", "uploads",
                                 u.bytesAtLeast ? "at least " : "",
                                 byteSize(static_cast<uint64_t>(std::max<int64_t>(u.bytes, 0))),
                                 u.files, u.files == 1 ? "file" : "files", disk, keep);
  // The warning needs a known disk and a positive floor; free space exactly at the floor does not
  // trigger it.
  if (u.diskTotal != 0 && u.floor > 0 && free < static_cast<uint64_t>(u.floor))
    line += fmt::format("  {}new uploads are refused under {} free{}", c.red,
                        byteSize(static_cast<uint64_t>(u.floor)), c.reset);
  return line + "\n";
}

int statusCommand(const Args&) {
  const Palette& c = colours(stdout);
  auto ctx = base::Context::WithTimeout(std::chrono::seconds(20));
  health::Snapshot snap =
      health::Take(ctx, 0, 0, nullptr, health::Thresholds{0.1, 0.04, 0.75, 0.92});
  // Looked at once: a share that runs but does not answer is said so here,
  // not as none.
  state::Found found = state::Look();
  std::optional<state::Agent> share;
  // Set only for a share that answers. One that runs without answering leaves it empty, so both
  // texts below must test for that case first or they would say that nothing is shared.
  if (found.presence == state::Presence::Answering) share = found.agent;
  std::string first = found.presence == state::Presence::NotAnswering
                          ? fmt::format("  {:<12} {}{}{}\n", "share", c.yellow,
                                        state::NotAnsweringRow(found.agent), c.reset)
                          : shareLine(share, c);
  std::string mux = found.presence == state::Presence::NotAnswering
                        ? "unknown: the share is not answering"
                        : shareMux(share);
  std::string lines = first + statusLines(mux, snap, c);
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  // Flushed here so that these rows are visible while the uploads are still being measured.
  std::fflush(stdout);
  const std::string home = home::Dir();
  upload::Service uploads(upload::ForHome(home));
  std::string line = uploadsLine(uploads.GetUsage(), upload::LoadKeep(upload::KeepFile(home)), c);
  std::fwrite(line.data(), 1, line.size(), stdout);
  return 0;
}

}  // namespace qv::cli
