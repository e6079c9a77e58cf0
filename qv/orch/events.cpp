#include "qv/orch/events.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/fs.h"
#include "base/random.h"
#include "qv/orch/ids.h"
#include "qv/orch/json_read.h"
#include "qv/orch/store.h"
#include "qv/orch/text.h"

namespace qv::orch {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

std::string base36(int64_t v) {
  if (v <= 0) return "0";
  std::string out;
  while (v > 0) {
    int d = static_cast<int>(v % 36);
    out.insert(out.begin(), static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10));
    v /= 36;
  }
  return out;
}

template <class T>
void put(ojson& j, const char* k, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.empty()) j[k] = v;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v) j[k] = true;
  } else {
    if (v != 0) j[k] = v;
  }
}

// Splits bytes at line feeds and appends the events among them.
void decodeLines(std::string_view bytes, std::vector<Event>& out) {
  size_t start = 0;
  while (start < bytes.size()) {
    size_t nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) nl = bytes.size();
    std::string_view line = bytes.substr(start, nl - start);
    start = nl + 1;
    if (line.size() >= kMaxEventLine || line.empty()) continue;
    json j = json::parse(line, nullptr, false);
    if (auto e = eventFromJSON(j)) out.push_back(std::move(*e));
  }
}

}  // namespace

ojson toJSON(const Event& e) {
  ojson j;
  j["v"] = e.V;
  j["id"] = e.ID;
  j["ts"] = e.TS;
  j["run"] = e.Run;
  j["kind"] = e.Kind;
  put(j, "from", e.From);
  put(j, "fromName", e.FromName);
  put(j, "to", e.To);
  put(j, "toName", e.ToName);
  put(j, "machine", e.Machine);
  if (!e.Up.empty()) j["up"] = e.Up;
  put(j, "doc", e.Doc);
  put(j, "file", e.File);
  put(j, "title", e.Title);
  put(j, "bytes", e.Bytes);
  put(j, "sha256", e.SHA256);
  if (e.OK) j["ok"] = *e.OK;
  put(j, "why", e.Why);
  put(j, "since", e.Since);
  put(j, "stopReason", e.StopReason);
  put(j, "resetsAt", e.ResetsAt);
  put(j, "owed", e.Owed);
  put(j, "gen", e.Gen);
  put(j, "outcome", e.Outcome);
  put(j, "ref", e.Ref);
  put(j, "text", e.Text);
  put(j, "by", e.By);
  put(j, "toKey", e.ToKey);
  put(j, "parent", e.Parent);
  put(j, "parentName", e.ParentName);
  put(j, "parentKey", e.ParentKey);
  put(j, "wasParent", e.WasParent);
  put(j, "wasParentKey", e.WasParentKey);
  put(j, "was", e.Was);
  put(j, "now", e.Now);
  put(j, "about", e.About);
  return j;
}

std::optional<Event> eventFromJSON(const json& j) {
  if (!j.is_object()) return std::nullopt;
  Event e;
  e.Kind = jr::str(j, "kind");
  if (e.Kind.empty()) return std::nullopt;
  e.V = static_cast<int>(jr::i64(j, "v"));
  e.ID = jr::str(j, "id");
  e.TS = jr::i64(j, "ts");
  e.Run = jr::str(j, "run");
  e.From = jr::str(j, "from");
  e.FromName = jr::str(j, "fromName");
  e.To = jr::str(j, "to");
  e.ToName = jr::str(j, "toName");
  e.Machine = jr::str(j, "machine");
  e.Up = jr::strs(j, "up");
  e.Doc = jr::str(j, "doc");
  e.File = jr::str(j, "file");
  e.Title = jr::str(j, "title");
  e.Bytes = jr::i64(j, "bytes");
  e.SHA256 = jr::str(j, "sha256");
  if (auto it = j.find("ok"); it != j.end() && it->is_boolean()) e.OK = it->get<bool>();
  e.Why = jr::str(j, "why");
  e.Since = jr::i64(j, "since");
  e.StopReason = jr::str(j, "stopReason");
  e.ResetsAt = jr::i64(j, "resetsAt");
  e.Owed = jr::flag(j, "owed");
  e.Gen = jr::i64(j, "gen");
  e.Outcome = jr::str(j, "outcome");
  e.Ref = jr::str(j, "ref");
  e.Text = jr::str(j, "text");
  e.By = jr::str(j, "by");
  e.ToKey = jr::str(j, "toKey");
  e.Parent = jr::str(j, "parent");
  e.ParentName = jr::str(j, "parentName");
  e.ParentKey = jr::str(j, "parentKey");
  e.WasParent = jr::str(j, "wasParent");
  e.WasParentKey = jr::str(j, "wasParentKey");
  e.Was = jr::str(j, "was");
  e.Now = jr::str(j, "now");
  e.About = jr::str(j, "about");
  return e;
}

std::string EventsFile(const std::string& run) {
  return base::join(RunDir(run), "events.jsonl");
}

base::Result<Event> AppendEvent(Event e) {
  if (!IsRun(e.Run)) return base::fail(base::sys_error(EINVAL));
  int64_t now = Now();
  e.V = 1;
  if (e.ID.empty()) e.ID = "e-" + base36(now) + base::random_hex(3);
  if (e.TS == 0) e.TS = now;
  e.Title = clip(e.Title, 120);
  e.Why = clip(e.Why, 200);
  e.Text = clip(e.Text, 400);
  if (e.Up.size() > 6) e.Up.resize(6);
  std::string line = jr::dump(toJSON(e)) + "\n";
  if (auto st = base::make_dirs(RunDir(e.Run), 0700); !st) return base::fail(st.error());
  std::string path = EventsFile(e.Run);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(base::sys_error(errno, "open " + path));
  // One write of the whole line: appends of other writers land before or after it.
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  int err = errno;
  ::close(fd);
  if (n < 0) return base::fail(base::sys_error(err, "write " + path));
  if (static_cast<size_t>(n) != line.size()) return base::fail("write " + path + ": short write");
  return e;
}

std::vector<Event> ReadEvents(const std::string& run) {
  std::vector<Event> out;
  if (!IsRun(run)) return out;
  auto bytes = base::read_file(EventsFile(run));
  if (!bytes) return out;
  decodeLines(*bytes, out);
  return out;
}

std::vector<std::string> RecentRuns(std::chrono::milliseconds span) {
  std::vector<std::string> names, out;
  DIR* d = ::opendir(Dir().c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d))
    if (IsRun(e->d_name)) names.emplace_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  const int64_t after = Now() - span.count();
  for (const auto& name : names) {
    for (const char* file : {"events.jsonl", "run.json"}) {
      struct stat st {};
      if (::stat(base::join(RunDir(name), file).c_str(), &st) != 0) continue;
      int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
      if (mtime > after) {
        out.push_back(name);
        break;
      }
    }
  }
  return out;
}

std::shared_ptr<const std::vector<Event>> EventCache::Read(const std::string& run) {
  static const auto none = std::make_shared<const std::vector<Event>>();
  std::lock_guard lock(mu_);
  if (!IsRun(run)) return none;
  int fd = ::open(EventsFile(run).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    logs_.erase(run);
    return none;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return none;
  }
  auto it = logs_.find(run);
  if (it == logs_.end() || it->second.dev != st.st_dev || it->second.ino != st.st_ino ||
      st.st_size < it->second.offset)
    it = logs_.insert_or_assign(run, eventLog{}).first;
  eventLog& log = it->second;
  log.dev = st.st_dev;
  log.ino = st.st_ino;
  if (log.offset < st.st_size) {
    std::string bytes(static_cast<size_t>(st.st_size - log.offset), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got,
                          static_cast<off_t>(log.offset + static_cast<int64_t>(got)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    size_t last = bytes.rfind('\n');
    if (last != std::string::npos) {
      // An answer still held elsewhere keeps what it saw.
      if (log.events.use_count() > 1)
        log.events = std::make_shared<std::vector<Event>>(*log.events);
      decodeLines(std::string_view(bytes).substr(0, last), *log.events);
      log.offset += static_cast<int64_t>(last + 1);
    }
  }
  ::close(fd);
  return log.events;
}

void EventCache::Keep(const std::vector<std::string>& runs) {
  std::lock_guard lock(mu_);
  std::set<std::string> keep(runs.begin(), runs.end());
  std::erase_if(logs_, [&](const auto& kv) { return !keep.contains(kv.first); });
}

}  // namespace qv::orch
