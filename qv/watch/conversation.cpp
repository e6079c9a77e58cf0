// Which conversation each pane shows and where its transcript lies: learnt
// from hook events, or for Claude from its per-process session files.
#include <fcntl.h>
#include <limits.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "base/fs.h"
#include "qv/watch/conversations.h"
#include "qv/watch/pane_book.h"
#include "qv/watch/pane_state.h"
#include "qv/watch/record_fields.h"

namespace qv::watch {

using namespace std::chrono_literals;

namespace {

// The whole string must match, so an empty id, one over 128 characters, or one with a slash, dot
// or colon is refused.
bool goodID(const std::string& id) {
  static const RE2 re(R"(^[A-Za-z0-9_-]{1,128}$)");
  return RE2::FullMatch(id, re);
}

// The path with links resolved; a file not there yet resolves through its folder.
std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  std::string dir = base::dirname(path), name = base::basename(path);
  // Just the last component may be missing: with /h/link pointing to /data, /h/link/new.jsonl
  // becomes /data/new.jsonl. "." and ".." are refused because they would be appended unresolved.
  // An empty result means the path could not be resolved.
  if (name.empty() || name == "." || name == ".." || !::realpath(dir.c_str(), buf)) return {};
  return base::join(buf, name);
}

// Compares text alone, so callers pass resolved paths. The added slash keeps /a/bc from counting
// as inside /a/b, and a root of "/" becomes "" so that the prefix is "/" and not "//".
bool within(const std::string& path, const std::string& root, bool orEqual) {
  if (path.empty() || root.empty()) return false;
  std::string r = root == "/" ? "" : root;
  return (orEqual && path == root) || path.starts_with(r + "/");
}

TimePoint fileTime(const struct stat& st) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

// Edits the event's data in place, erasing a folder or transcript path that resolves outside the
// allowed roots. config_dir has to be judged first, since an accepted one becomes a root for
// transcript_path.
void confineHookFolders(ojson& data, const std::vector<std::string>& claudeDirs,
                        const std::string& home) {
  if (!data.is_object()) return;
  std::string realHome = home.empty() ? "" : resolved(home);
  std::vector<std::string> roots;
  if (auto it = data.find("config_dir"); it != data.end() && it->is_string()) {
    std::string dir = resolved(it->get<std::string>());
    // The home folder itself does not pass, only folders below it. With no home, realHome is empty
    // and no config_dir passes.
    if (!base::is_dir(dir) || !within(dir, realHome, false))
      data.erase("config_dir");
    else
      roots.push_back(dir);
  }
  if (auto it = data.find("transcript_path"); it != data.end() && it->is_string()) {
    for (const auto& d : claudeDirs)
      if (std::string r = resolved(d); !r.empty()) roots.push_back(r);
    const char* codex = std::getenv("CODEX_HOME");
    // A CODEX_HOME that is set but empty counts as unset.
    std::string codexHome = codex && *codex ? codex
                            : home.empty()  ? ""
                                            : base::join(home, ".codex");
    if (std::string r = codexHome.empty() ? "" : resolved(codexHome); !r.empty())
      roots.push_back(r);
    std::string path = resolved(it->get<std::string>());
    bool inside = std::any_of(roots.begin(), roots.end(),
                              [&](const std::string& r) { return within(path, r, false); });
    if (!inside) data.erase("transcript_path");
  }
}

PaneConversations::PaneConversations(PaneBook& book) : book_(book), procsOf_(book.opts().Procs) {}

// Called with the book's lock held, after the record has its new resumeID; resumeBefore is the id
// it had before the event.
void PaneConversations::note(const Locked& l, PaneRecord& ps, const std::string& resumeBefore,
                             TimePoint now, const std::string& event, const ojson& data) {
  std::string path = dataText(data, "transcript_path");
  std::string cwd = dataText(data, "cwd");
  Conversation& c = talks_(l)[ps.id];
  // A new conversation must not keep the old one's transcript path. Learning the first id
  // (resumeBefore empty) is no change of conversation, so a path already noted stays.
  if (event == "SessionStart" || (!resumeBefore.empty() && resumeBefore != ps.resumeID)) {
    c.transcript.clear();
    c.since = now;
  }
  if (!c.since) c.since = now;
  if (!path.empty()) c.transcript = path;
  if (!cwd.empty()) c.cwd = cwd;
  if (!ps.resumeID.empty()) {
    // Bounds the map. Clearing loses only the hints of who shows what, and later events fill them
    // in again.
    if (owner_(l).size() > 4096) owner_(l).clear();
    owner_(l)[ps.m.agent + ":" + ps.resumeID] = ps.id;
  }
}

// Entries in owner_ may still name this pane afterwards; Transcript checks them against the book
// before using one.
void PaneConversations::forget(const Locked& l, const std::string& pane) {
  talks_(l).erase(pane);
}

// Copies what it needs under the book's lock, then lets go while processes and session files are
// read, and locks again to look for another owner. The bool is false for an unknown pane, or one
// with no agent or with "other".
std::pair<TranscriptSource, bool> PaneConversations::Transcript(const std::string& pane) {
  TranscriptSource s;
  std::string tty;
  {
    Hold l(book_.lock());
    const PaneRecord* found = book_.pane(l, pane);
    if (!found) return {{}, false};
    const PaneRecord& ps = *found;
    if (ps.m.agent.empty() || ps.m.agent == "other") return {{}, false};
    s.Agent = ps.m.agent;
    s.SessionID = ps.resumeID;
    if (auto c = talks_(l).find(pane); c != talks_(l).end()) {
      s.Path = c->second.transcript;
      s.Cwd = c->second.cwd;
      s.Since = c->second.since.value_or(TimePoint());
    }
    s.Submitted = ps.m.submitAt.value_or(TimePoint());
    s.Stopped = ps.m.stoppedAt.value_or(TimePoint());
    s.ClaudeDirs = book_.claudeDirs(l);
    tty = ps.tty;
  }
  // Falls back to session files only when events gave neither an id nor a path.
  if (s.Agent == "claude" && s.SessionID.empty() && s.Path.empty()) {
    auto [id, cwd] = claudeSession(tty, s.ClaudeDirs);
    if (!id.empty()) {
      s.SessionID = id;
      if (s.Cwd.empty()) s.Cwd = cwd;
    }
  }
  if (!s.SessionID.empty()) {
    Hold l(book_.lock());
    auto own = owner_(l).find(s.Agent + ":" + s.SessionID);
    if (own != owner_(l).end() && own->second != pane) {
      const PaneRecord* other = book_.pane(l, own->second);
      // The entry may be stale, so the other pane must still exist and show the same agent and id
      // before it is named as owner.
      if (other && other->m.agent == s.Agent && other->resumeID == s.SessionID)
        s.Owner = own->second;
    }
  }
  return {s, true};
}

std::string PaneConversations::NotRecordingCause(const std::string& pane) {
  std::string tty;
  {
    Hold l(book_.lock());
    if (const PaneRecord* ps = book_.pane(l, pane)) tty = ps->tty;
  }
  if (!tty.empty()) ttyProcs(tty);
  return {};
}

std::pair<std::string, std::string> PaneConversations::claudeSession(
    const std::string& tty, std::vector<std::string> dirs) {
  if (tty.empty() || dirs.empty()) return {};
  auto procs = ttyProcs(tty);
  // With the folders in order, equal file times always favour the same one, as only a strictly
  // newer file replaces the best.
  std::sort(dirs.begin(), dirs.end());
  for (const auto& proc : procs) {
    std::optional<ClaudeSessionFile> best;
    TimePoint bestAt;
    for (const auto& dir : dirs) {
      auto path = base::join(base::join(dir, "sessions"), std::to_string(proc.PID) + ".json");
      auto [file, mtime] = readClaudeSession(path);
      if (!file || file->pid != proc.PID || !plausibleStart(*file, proc.Start)) continue;
      if (!best || mtime > bestAt) {
        best = file;
        bestAt = mtime;
      }
    }
    // The first process with a usable file decides; later ones are not looked at, even if their
    // files are newer.
    if (best) return {best->sessionId, best->cwd.starts_with("/") ? best->cwd : std::string()};
  }
  return {};
}

std::vector<Proc> PaneConversations::ttyProcs(const std::string& tty) {
  {
    std::lock_guard l(cacheMu_);
    auto it = procs_.find(tty);
    if (it != procs_.end() && std::chrono::steady_clock::now() - it->second.at < 5s)
      return it->second.procs;
  }
  // Runs without cacheMu_, so a slow lookup does not block other panes. Two callers may both look
  // up one tty, and the later result stays.
  auto procs = procsOf_ ? procsOf_(tty) : std::vector<Proc>();
  std::lock_guard l(cacheMu_);
  if (procs_.size() > 256) procs_.clear();
  procs_[tty] = {procs, std::chrono::steady_clock::now()};
  return procs;
}

std::pair<std::optional<ClaudeSessionFile>, TimePoint> PaneConversations::readClaudeSession(
    const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {std::nullopt, {}};
  TimePoint mtime = fileTime(st);
  {
    std::lock_guard l(cacheMu_);
    auto it = sessions_.find(path);
    // Same time and size means the parsed result is reused, including a failed parse kept as
    // nullopt. The time is taken before reading, so a later write that alters it causes a fresh
    // parse.
    if (it != sessions_.end() && it->second.mtime == mtime && it->second.size == st.st_size)
      return {it->second.file, mtime};
  }
  auto file = parseClaudeSession(path);
  std::lock_guard l(cacheMu_);
  if (sessions_.size() > 256) sessions_.clear();
  sessions_[path] = {mtime, static_cast<int64_t>(st.st_size), file};
  return {file, mtime};
}

std::optional<ClaudeSessionFile> parseClaudeSession(const std::string& path) {
  // The path may have changed since the lstat: O_NOFOLLOW refuses a link as its last component,
  // and O_NONBLOCK keeps a FIFO from blocking the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[8192];
  // Reads at most 64 KiB; JSON cut off there fails to parse and gives nullopt.
  while (text.size() < 64 * 1024) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, 64 * 1024 - text.size()));
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  ClaudeSessionFile f;
  if (!base::records::read_into(j, f, base::records::kStrict, "session")) return std::nullopt;
  if (f.pid <= 0 || !goodID(f.sessionId)) return std::nullopt;
  return f;
}

// Guards against a process id used again: a file left by an earlier process tells of a start well
// before this one's. A time that is missing or unreadable counts as plausible.
bool plausibleStart(const ClaudeSessionFile& f, TimePoint procStart) {
  if (procStart == TimePoint()) return true;
  TimePoint start;
  if (f.startedAt > 0) {
    start = TimePoint(std::chrono::milliseconds(f.startedAt));
  } else {
    if (f.procStart.empty()) return true;
    std::tm tm{};
    const char* end = ::strptime(f.procStart.c_str(), "%a %b %e %H:%M:%S %Y", &tm);
    if (!end || *end != '\0') return true;
    // The text carries no zone, so it is read as local time, and -1 lets mktime work out daylight
    // saving.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == -1) return true;
    start = std::chrono::system_clock::from_time_t(t);
  }
  // For a process started at 12:00:00, a file saying 11:59:40 passes and one saying 11:59:20 does
  // not. Later times pass without limit.
  return !(start < procStart - 30s);
}

}  // namespace qv::watch
