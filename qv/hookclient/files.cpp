// The hook verb's files: the per-pane spool, the dropped-event log and the
// last outcome per agent. Several hook processes use them at once without a
// lock: lines are appended with one write each, records replaced by rename.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "qv/home/home.h"
#include "qv/hookclient/hookclient.h"
#include "qv/hookclient/members.h"

namespace qv::hookclient {

namespace {

constexpr off_t kSpoolLimit = 5 * 1024 * 1024;
constexpr off_t kDroppedLimit = 65536;

bool at_least(const std::string& path, off_t limit) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_size >= limit;
}

// One write to a file opened for appending, so that concurrent writers'
// lines never interleave. The write happens under a shared lock and only
// while the path still names the opened file: the share takes a spool by
// renaming it and then waits for the lock, so a line is never written into
// a file that the share has already read.
void append_line(const std::string& path, const std::string& line) {
  if (!base::make_dirs(base::dirname(path), 0700)) return;
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    ::flock(fd, LOCK_SH);
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
      ::close(fd);  // taken meanwhile: write to the new file under the name
      continue;
    }
    ssize_t n;
    do {
      n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return;
  }
}

size_t char_len(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

}  // namespace

std::string quorvelHome() {
  return home::Dir();
}

// The fields written as they come and the data dumped in place, never copied.
std::string EncodeEvent(const Event& e) {
  std::string out;
  out.reserve(1024);  // most events fit: no copies as the text grows
  out += "{\"kind\":";
  WriteText(e.Kind, out);
  out += ",\"pane\":";
  WriteText(e.Pane, out);
  if (!e.Socket.empty()) {
    out += ",\"socket\":";
    WriteText(e.Socket, out);
  }
  out += ",\"event\":";
  WriteText(e.Event, out);
  out += ",\"at\":" + std::to_string(e.At) + ",\"data\":";
  if (e.Data.is_object())
    WriteCompact(e.Data, out);
  else
    out += "{}";
  if (e.Replay) out += ",\"replay\":true";
  if (e.Background) out += ",\"background\":true";
  out += '}';
  return out;
}

std::string SpoolFile(const std::string& home, const std::string& pane) {
  std::string safe;
  for (size_t i = 0; i < pane.size();) {
    char c = pane[i];
    bool keep =
        c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    safe += keep ? c : '_';
    i += keep ? 1 : char_len(pane, i);
  }
  return base::join(base::join(home, "hook-spool"), "pane-" + safe + ".jsonl");
}

void Spool(const std::string& home, const Event& e) {
  if (IsToolEvent(e.Event)) return;
  std::string path = SpoolFile(home, e.Pane);
  if (at_least(path, kSpoolLimit)) return;
  Event copy = e;
  if (copy.Data.is_object()) {
    // The transcript path and the folder are not kept on disk.
    copy.Data.erase("transcript_path");
    copy.Data.erase("cwd");
  }
  append_line(path, EncodeEvent(copy) + "\n");
}

void noteDropped(const std::string& home, const std::string& name) {
  if (name.empty() || name.size() > 64 || name.find_first_of("\r\n") != std::string::npos) return;
  std::string path = base::join(base::join(home, "hook-last"), "dropped.log");
  if (at_least(path, kDroppedLimit)) return;
  append_line(path, name + "\n");
}

std::optional<std::string> ReadRecord(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  size_t used = 0;
  bool more = true, ok = true;
  for (size_t room = 1024; more; room *= 2)
    out.resize_and_overwrite(room, [&](char* p, size_t n) {
      ssize_t got;
      do {
        got = ::read(fd, p + used, n - used);
      } while (got < 0 && errno == EINTR);
      if (got < 0) ok = false;
      if (got > 0) used += static_cast<size_t>(got);
      // A read that does not fill the room met the end of the file (a
      // regular one; the hook handles no signal that could cut it short).
      more = got > 0 && used == n;
      return used;
    });
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<LastRun> ReadLast(const std::string& home, const std::string& agent) {
  auto text = ReadRecord(base::join(base::join(home, "hook-last"), agent + ".json"));
  if (!text) return std::nullopt;
  Members read = ReadMembers(*text, [](std::string_view parent, std::string_view key) {
    return parent.empty() && (key == "at" || key == "event" || key == "outcome" || key == "pane")
               ? Take::Whole
               : Take::Skip;
  });
  if (read.verdict != Members::Read) return std::nullopt;
  const json& j = read.object;
  LastRun r;
  auto str = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (auto it = j.find("at"); it != j.end() && it->is_number_integer()) r.At = it->get<int64_t>();
  r.Event = str("event");
  r.Outcome = str("outcome");
  r.Pane = str("pane");
  if (r.Outcome.empty()) return std::nullopt;
  return r;
}

void noteRun(const std::string& home, const std::string& agent, int64_t start,
             const std::string& event, const std::string& outcome, const std::string& pane) {
  if (agent.empty() || agent.size() > 32 || agent.find('/') != std::string::npos || agent == "." ||
      agent == "..")
    return;
  if (auto prev = ReadLast(home, agent);
      prev && prev->Outcome == outcome && prev->Pane == pane && start - prev->At < 30000)
    return;
  json j = json::object();
  j["at"] = start;
  if (!event.empty()) j["event"] = event;
  j["outcome"] = outcome;
  if (!pane.empty()) j["pane"] = pane;
  std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace);

  std::string dir = base::join(home, "hook-last");
  if (!base::make_dirs(dir, 0700)) return;
  std::string path = base::join(dir, agent + ".json");
  // The process id in the temporary name: two writers never share one.
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace qv::hookclient
