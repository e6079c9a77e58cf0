/*
 * Keeps snapshots as JSON files named by their ids in one folder, beside a marker that records
 * what was done with one of them. Save compares a capture with the newest file, then rewrites that
 * file or adds one and prunes; these writes and the marker's go through writeAtomic, so a reader
 * meets the old text or the new. FindPending weighs the newest snapshot against its age, the
 * marker and a probe of the running server. Nothing is cached between calls: the folder is the
 * state, so a caller that reads and then writes must hold its lock across both.
 */
#include "qv/restore/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "base/fs.h"
#include "base/random.h"
#include "base/utf8_text.h"
#include "qv/home/home.h"
#include "qv/restore/records.h"

namespace qv::restore {

namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirMode = 0700;

// Invalid UTF-8, say in a session name, is written as U+FFFD; the default handler would throw
// instead.
std::string dump(const ojson& j) {
  return j.dump(1, ' ', false, ojson::error_handler_t::replace);
}

}  // namespace

ojson toJSON(const Marker& m) {
  return base::records::write(m);
}

std::optional<Marker> markerFrom(const nlohmann::json& j) {
  auto m = base::records::read<Marker>(j);
  if (!m) return std::nullopt;
  return std::move(*m);
}

int Config::Lines() const {
  return std::clamp(scrollbackLines, 0, 2000);
}

Config LoadConfig(const std::string& home) {
  Config c;
  auto bytes = base::read_file(base::join(home, "restore.json"));
  if (!bytes) return c;
  auto j = nlohmann::json::parse(*bytes, nullptr, false);
  if (!j.is_object()) return c;
  if (auto it = j.find("auto"); it != j.end() && it->is_boolean()) c.autoRestore = it->get<bool>();
  if (auto it = j.find("resumeAgents"); it != j.end() && it->is_boolean())
    c.resumeAgents = it->get<bool>();
  // Clamped before the narrowing to int, which could otherwise change the value; Lines() sets the
  // real bounds. 99999 is kept as it is here and comes out of Lines() as 2000.
  if (auto it = j.find("scrollbackLines"); it != j.end() && it->is_number_integer())
    c.scrollbackLines = static_cast<int>(std::clamp<int64_t>(it->get<int64_t>(), -1, 1 << 20));
  return c;
}

ojson toJSON(const PendingInfo& p) {
  return base::records::write(p);
}

base::Status writeAtomic(const std::string& path, std::string_view bytes, mode_t mode) {
  std::string dir = base::dirname(path);
  if (auto made = base::make_dirs(dir, kDirMode); !made) return made;
  // A sibling, because rename can't cross file systems; the leading dot makes List pass over one
  // that a crash leaves behind.
  std::string tmp = base::join(dir, ".tmp-" + base::random_hex(8));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return base::fail(base::sys_error(errno, "open " + tmp));
  base::Status st;
  size_t done = 0;
  while (st && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      st = base::fail(base::sys_error(errno, "write " + tmp));
    else
      done += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that after a crash the final name doesn't stand for data that
  // never reached the disk.
  if (st && ::fsync(fd) != 0) st = base::fail(base::sys_error(errno, "fsync " + tmp));
  if (::close(fd) != 0 && st) st = base::fail(base::sys_error(errno, "close " + tmp));
  // The mode given to open is cut by the umask, the one given to chmod is not.
  if (st && ::chmod(tmp.c_str(), mode) != 0)
    st = base::fail(base::sys_error(errno, "chmod " + tmp));
  if (st && ::rename(tmp.c_str(), path.c_str()) != 0)
    st = base::fail(base::sys_error(errno, "rename " + tmp));
  if (!st) ::unlink(tmp.c_str());
  return st;
}

std::string SnapshotDir() {
  return base::join(home::Dir(), "snapshots");
}

std::string Store::markerPath() const {
  return base::join(Dir, "restored.json");
}
std::string Store::lockPath() const {
  return base::join(Dir, ".lock");
}

base::Result<base::LockFile> Store::Lock(const base::Context& ctx) const {
  if (auto made = base::make_dirs(Dir, kDirMode); !made) return base::fail(made.error());
  return base::LockFile::acquire_within(lockPath(), ctx, kFileMode);
}

std::vector<Snapshot> Store::List() const {
  std::vector<Snapshot> out;
  DIR* d = ::opendir(Dir.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.starts_with(".") || !name.ends_with(".json") || name == "restored.json") continue;
    if (base::is_dir(base::join(Dir, name))) continue;
    names.push_back(name.substr(0, name.size() - 5));
  }
  ::closedir(d);
  for (const auto& id : names)
    if (auto s = Load(id)) out.push_back(std::move(*s));
  // Sorted by the number, since as text "999" would rank above "1000".
  std::stable_sort(out.begin(), out.end(),
                   [](const Snapshot& a, const Snapshot& b) { return a.first > b.first; });
  return out;
}

std::optional<Snapshot> Store::Latest() const {
  auto all = List();
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

base::Result<Snapshot> Store::Load(const std::string& id) const {
  if (id.empty() || id.find_first_of("/\\") != std::string::npos)
    return base::fail(base::ErrorKind::NotFound, "no snapshot " + base::quoted(id));
  auto bytes = base::read_file(base::join(Dir, id + ".json"));
  if (!bytes) return base::fail(base::ErrorKind::NotFound, "no snapshot " + base::quoted(id));
  return decode(*bytes);
}

base::Result<Saved> Store::Save(Snapshot s, int64_t nowMs) const {
  if (s.sessions.empty()) return base::fail("nothing to save");
  s.taken = nowMs;
  // The comparison is with the newest snapshot alone: going from layout A to B and back to A gives
  // three files, not two.
  if (auto latest = Latest();
      latest && Same(latest->server, s.server) && fingerprint(*latest) == fingerprint(s)) {
    s.id = latest->id;
    s.first = latest->first;
    if (auto w = writeAtomic(base::join(Dir, s.id + ".json"), encode(s), kFileMode); !w)
      return base::fail(w.error());
    return Saved{std::move(s), false};
  }
  s.id = std::to_string(nowMs);
  s.first = nowMs;
  if (auto w = writeAtomic(base::join(Dir, s.id + ".json"), encode(s), kFileMode); !w)
    return base::fail(w.error());
  prune();
  return Saved{std::move(s), true};
}

// Beyond the keep() newest, two more can stay: the marker's, and the newest of a server other than
// the current one. With keep() at 5, one server's 1001 to 1007, a marker naming 1001 and an older
// server's 100, just 1002 goes.
void Store::prune() const {
  auto all = List();
  std::set<std::string> keepIDs;
  if (auto m = GetMarker()) keepIDs.insert(m->from);
  if (!all.empty())
    for (size_t i = 1; i < all.size(); ++i)
      if (!Same(all[i].server, all.front().server)) {
        keepIDs.insert(all[i].id);
        break;
      }
  // The id comes from the file's content, not its name, so it is checked again before it becomes a
  // path to delete; an empty one could name the store folder itself.
  for (size_t i = static_cast<size_t>(keep()); i < all.size(); ++i) {
    const std::string& id = all[i].id;
    if (keepIDs.contains(id) || id.empty() || id.find_first_of("/\\") != std::string::npos ||
        id.starts_with("."))
      continue;
    ::unlink(base::join(Dir, id + ".json").c_str());
    (void)base::remove_all(base::join(Dir, id));
  }
}

std::optional<Marker> Store::GetMarker() const {
  auto bytes = base::read_file(markerPath());
  if (!bytes) return std::nullopt;
  auto j = nlohmann::json::parse(*bytes, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return markerFrom(j);
}

base::Status Store::SetMarker(const Marker& m) const {
  return writeAtomic(markerPath(), dump(toJSON(m)), kFileMode);
}

// A second decline passes and just moves `at`; a marker left by a restore of this id blocks it,
// while one that names another snapshot is overwritten.
base::Status Store::Decline(const std::string& id, int64_t nowMs) const {
  auto s = Load(id);
  if (!s) return base::fail(s.error());
  if (auto m = GetMarker(); m && m->from == id && !m->declined)
    return base::fail("snapshot " + id + " was restored already");
  Marker m;
  m.at = nowMs;
  m.stoppedAt = s->taken;
  m.from = id;
  m.declined = true;
  m.shown = true;
  return SetMarker(m);
}

// The checks that need no more than the disk come first, so the multiplexer is asked only when a
// snapshot could be offered.
Pending FindPending(const Context& ctx, const Tmux& tmux, const Store& store, int64_t nowMs) {
  auto latest = store.Latest();
  if (!latest || latest->sessions.empty()) return {};
  if (nowMs - latest->taken > kPendingMs) return {};
  if (auto m = store.GetMarker(); m && m->from == latest->id) return {};
  ProbeResult p = Probe(ctx, tmux);
  if (p.state == ServerState::unsure) return {std::nullopt, false};
  if (p.state == ServerState::running && Same(Server{p.pid, p.start}, latest->server)) return {};
  return {std::move(latest), true};
}

PendingInfo Describe(const Snapshot& in, const RunsByKey& runs, const ApplyOptions& options) {
  // Keys are applied before counting, so a pane whose agent is known just by its key is counted
  // under `agents`.
  Snapshot s = WithKeys(in, options.Keys, options.HasRecord);
  PendingInfo p;
  p.id = s.id;
  p.taken = s.taken;
  p.first = s.first;
  // A set, as several panes can share runs: each is listed once, in sorted order.
  std::set<std::string> runIDs;
  for (const auto& session : s.sessions) {
    p.sessions.push_back(session.name);
    p.windows += static_cast<int>(session.windows.size());
    for (const auto& w : session.windows)
      for (const auto& pane : w.panes) {
        ++p.panes;
        if (pane.agent) ++p.agents[pane.agent->kind];
        if (auto it = runs.find(pane.key); !pane.key.empty() && it != runs.end())
          runIDs.insert(it->second.begin(), it->second.end());
      }
  }
  PaneCounts c = CountPanes(s, std::nullopt, options);
  p.resumes = c.resumed;
  p.typed = c.typed;
  p.runs.assign(runIDs.begin(), runIDs.end());
  return p;
}

}  // namespace qv::restore
