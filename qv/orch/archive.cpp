// Retired runs: the record marked and the whole run folder moved under
// <home>/orch/archive; brought back by a rename, or merged into a live
// folder that something wrote into meanwhile.
#include "qv/orch/archive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "base/fs.h"
#include "qv/orch/copies.h"
#include "qv/orch/events.h"
#include "qv/orch/ids.h"
#include "qv/orch/store.h"

namespace qv::orch {

namespace fs = std::filesystem;

namespace {

// One event of a log: its id and time serve to drop repeats and to sort, while `b` keeps the
// line's own text without its newline, so a merge writes it back unchanged instead of encoding the
// event anew.
struct Line {
  std::string id;
  int64_t ts = 0;
  std::string b;
};

// The event lines of a log text, each id once (the first kept).
void takeLines(const std::string& text, std::vector<Line>& out, std::set<std::string>& seen) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts; `start` then passes the end of the text and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    auto e = decodeEvent(piece);
    // Text that decodes to no event, or to one without an id, is dropped here and so is absent
    // from the merged log. `seen` is the caller's and spans both logs, so the log read first wins
    // a repeated id.
    if (!e || e->ID.empty() || !seen.insert(e->ID).second) continue;
    out.push_back({e->ID, e->TS, std::move(piece)});
  }
}

base::Status writeAll(int fd, const std::string& bytes, const std::string& path) {
  if (auto st = base::write_all(fd, bytes); !st) return base::fail(st.error().wrap(path));
  return {};
}

}  // namespace

std::string ArchiveDir() {
  return base::join(Dir(), "archive");
}

base::Status appendFile(const std::string& source, const std::string& target) {
  auto bytes = base::read_file(source);
  if (!bytes) return base::fail(bytes.error());
  // An empty source leaves the target uncreated.
  if (bytes->empty()) return {};
  int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(base::sys_error(errno, "open " + target));
  auto st = writeAll(fd, *bytes, target);
  // The descriptor is closed even after a failed write, but a close error is reported only when
  // the write succeeded, so the first failure is the one returned.
  if (::close(fd) != 0 && st) return base::fail(base::sys_error(errno, "close " + target));
  return st;
}

base::Status mergeEvents(const std::string& archived, const std::string& live) {
  std::vector<Line> lines;
  std::set<std::string> seen;
  takeLines(base::read_file(archived).value_or(""), lines, seen);
  // Appends take this log's lock shared (`AppendEvent`); holding it alone
  // from before the live log's read to the rename loses none of them.
  int lockFd = ::open(live.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) return base::fail(base::sys_error(errno, "open " + live));
  while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  takeLines(base::read_file(live).value_or(""), lines, seen);
  // Stable, so events of equal time keep their reading order, archived before live. Archived e-1
  // at 100 and e-3 at 300 with live e-2 at 200 and e-1 at 999 give e-1 (100), e-2, e-3.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& a, const Line& b) { return a.ts < b.ts; });
  std::string text;
  for (const auto& l : lines) text += l.b + "\n";
  // Written beside the live log, so the rename stays on one filesystem and replaces the log in one
  // step; a failed write leaves the live log as it was.
  std::string merged = live + ".merge";
  auto st = base::write_file(merged, text, 0600);
  if (st) {
    if (::rename(merged.c_str(), live.c_str()) != 0)
      st = base::fail(base::sys_error(errno, "rename " + merged));
  }
  ::close(lockFd);
  return st;
}

base::Status mergeInto(const std::string& archived, const std::string& live) {
  std::error_code ec;
  // The paths are gathered before anything moves, because the loop below takes files out of the
  // tree being walked.
  std::vector<fs::path> entries;
  for (auto it = fs::recursive_directory_iterator(archived, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    entries.push_back(it->path());
  if (ec) return base::fail("walk " + archived + ": " + ec.message());
  // Name order puts a folder before what it holds.
  std::sort(entries.begin(), entries.end());
  for (const auto& p : entries) {
    std::string rel = p.lexically_relative(archived).string();
    std::string target = base::join(live, rel);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
      return base::fail(base::sys_error(errno, "stat " + p.string()));
    // Folders are made in the live tree rather than moved, so files already there stay.
    if (S_ISDIR(st.st_mode)) {
      if (auto s = base::make_dirs(target, 0700); !s) return s;
      continue;
    }
    // `rel` is the path below the run folder, so only the top-level log is merged by event; a file
    // of that name deeper down is moved like others.
    if (rel == "events.jsonl") {
      if (auto s = mergeEvents(p.string(), target); !s) return s;
      continue;
    }
    if (rel == "copies.jsonl") {
      if (auto s = appendFile(p.string(), target); !s) return s;
      continue;
    }
    struct stat there {};
    // A file the live folder already has wins, and the archived one goes with the folder below.
    // lstat also counts a dangling link as present.
    if (::lstat(target.c_str(), &there) != 0 && ::rename(p.c_str(), target.c_str()) != 0)
      return base::fail(base::sys_error(errno, "move " + p.string()));
  }
  // Reached only once each entry is merged, moved or outdone by a live file; an earlier error
  // leaves the archived folder in place.
  return base::remove_all(archived);
}

base::Status Archive(const std::string& id, const std::string& why) {
  auto r = Load(id);
  if (!r) return base::fail(r.error());
  r->Retired = Now();
  r->RetiredWhy = why;
  // Saved before the move, so the record arrives in the archive already marked with its time and
  // reason.
  if (auto st = r->Save(); !st) return st;
  if (auto st = base::make_dirs(ArchiveDir(), 0700); !st) return st;
  std::string to = base::join(ArchiveDir(), id);
  // The rename fails if the archive already holds a non-empty folder for this id, so an earlier
  // archived run is never overwritten.
  if (::rename(RunDir(id).c_str(), to.c_str()) != 0)
    return base::fail(base::sys_error(errno, "move " + RunDir(id)));
  // Takes the archive path because the run's folder has left `RunDir` by now.
  removeCopies(id, to);
  return {};
}

base::Status Unarchive(const std::string& id) {
  // Named in the answer: a bare "Invalid argument" does not say what was looked for.
  if (!IsRun(id)) return base::fail(id + " is not archived: a run id is r- and 8 hex digits");
  std::string from = base::join(ArchiveDir(), id), live = RunDir(id);
  struct stat st {};
  if (::stat(base::join(from, "run.json").c_str(), &st) != 0)
    return base::fail(id + " is not archived");
  // A live run.json means the run is in use. Past this check the live folder has no record, so
  // `mergeInto` moves the archived one in.
  if (::stat(base::join(live, "run.json").c_str(), &st) == 0)
    return base::fail(id + " is not retired: its record is in " + live);
  // The live folder can exist without a record, for example when an event was appended after
  // archiving; only then is a merge needed.
  if (!base::exists(live)) {
    if (::rename(from.c_str(), live.c_str()) != 0)
      return base::fail(base::sys_error(errno, "move " + from));
  } else if (auto s = mergeInto(from, live); !s) {
    return s;
  }
  // Runs after the move, since the record it changes must be in the live folder first.
  auto done = Update(id, [](Run& r) -> base::Status {
    r.Retired = 0;
    r.RetiredWhy.clear();
    return {};
  });
  if (!done) return done;
  // Last, so the copies come from the merged files: a task.md written while the run was archived
  // is what the repository gets.
  restoreCopies(id);
  return {};
}

// Any failure to load, a missing record included, reads as no archived run.
std::optional<Run> Archived(const std::string& id) {
  auto run = LoadFrom(base::join(ArchiveDir(), id), id);
  if (!run) return std::nullopt;
  return std::move(*run);
}

}  // namespace qv::orch
