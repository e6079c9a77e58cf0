/*
 * Keeps a run's events as JSON lines in an append-only log and reads them back whole, from the
 * newest backwards, or through a cache that decodes just what was added. AppendEvent fills in and
 * shortens an event, turns it into a line through the field declaration and writes it under a
 * shared lock. The readers take no file lock: they rely on line feeds to part the events, and all
 * of them decode through decodeEvent, which drops a line it can't use. Other functions list the
 * runs by their folders and pick those changed lately.
 */
#include "qv/orch/events.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/fs.h"
#include "base/random.h"
#include "base/record.h"
#include "base/wire/orch_events.h"
#include "qv/orch/ids.h"
#include "qv/orch/json_dump.h"
#include "qv/orch/store.h"
#include "qv/orch/text.h"

// An event's line: every key after "kind" only when it holds something.
template <>
struct base::records::Decl<qv::orch::Event> {
  using R = qv::orch::Event;
  // Each key's member, by name.
  struct Names {
    // The wire field lists pick members by these names when an event is written. Reading does not
    // go through them: a new key also needs its place in kStrings, kNumbers or EventReader.
    static constexpr auto v = &R::V;
    static constexpr auto id = &R::ID;
    static constexpr auto ts = &R::TS;
    static constexpr auto run = &R::Run;
    static constexpr auto kind = &R::Kind;
    static constexpr auto from = &R::From;
    static constexpr auto fromName = &R::FromName;
    static constexpr auto to = &R::To;
    static constexpr auto toName = &R::ToName;
    static constexpr auto machine = &R::Machine;
    static constexpr auto up = &R::Up;
    static constexpr auto doc = &R::Doc;
    static constexpr auto file = &R::File;
    static constexpr auto title = &R::Title;
    static constexpr auto bytes = &R::Bytes;
    static constexpr auto sha256 = &R::SHA256;
    static constexpr auto ok = &R::OK;
    static constexpr auto why = &R::Why;
    static constexpr auto since = &R::Since;
    static constexpr auto stopReason = &R::StopReason;
    static constexpr auto resetsAt = &R::ResetsAt;
    static constexpr auto owed = &R::Owed;
    static constexpr auto gen = &R::Gen;
    static constexpr auto outcome = &R::Outcome;
    static constexpr auto ref = &R::Ref;
    static constexpr auto text = &R::Text;
    static constexpr auto by = &R::By;
    static constexpr auto toKey = &R::ToKey;
    static constexpr auto parent = &R::Parent;
    static constexpr auto parentName = &R::ParentName;
    static constexpr auto parentKey = &R::ParentKey;
    static constexpr auto wasParent = &R::WasParent;
    static constexpr auto wasParentKey = &R::WasParentKey;
    static constexpr auto was = &R::Was;
    static constexpr auto now = &R::Now;
    static constexpr auto about = &R::About;
  };
  static constexpr auto fields = std::tuple_cat(
      base::wire::orch_event_line_fields<Names>(), base::wire::orch_event_turn_fields<Names>(),
      base::wire::orch_event_said_fields<Names>(), base::wire::orch_event_move_fields<Names>());
};

namespace qv::orch {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// Puts the lowest digit in first and each higher one before it: 71 gives 'z' for 35, then '1', so
// "1z". Zero and negative values give "0".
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

// The keys of an event by the type of their values.
struct StringKey {
  std::string_view key;
  std::string Event::*field;
};
// A string key not listed here is lost on reading. The keys are distinct, which lets EventReader
// move a value into its member without a second match finding it empty.
constexpr StringKey kStrings[] = {
    {"id", &Event::ID},
    {"run", &Event::Run},
    {"kind", &Event::Kind},
    {"from", &Event::From},
    {"fromName", &Event::FromName},
    {"to", &Event::To},
    {"toName", &Event::ToName},
    {"machine", &Event::Machine},
    {"doc", &Event::Doc},
    {"file", &Event::File},
    {"title", &Event::Title},
    {"sha256", &Event::SHA256},
    {"why", &Event::Why},
    {"stopReason", &Event::StopReason},
    {"outcome", &Event::Outcome},
    {"ref", &Event::Ref},
    {"text", &Event::Text},
    {"by", &Event::By},
    {"toKey", &Event::ToKey},
    {"parent", &Event::Parent},
    {"parentName", &Event::ParentName},
    {"parentKey", &Event::ParentKey},
    {"wasParent", &Event::WasParent},
    {"wasParentKey", &Event::WasParentKey},
    {"was", &Event::Was},
    {"now", &Event::Now},
    {"about", &Event::About},
};
struct NumberKey {
  std::string_view key;
  int64_t Event::*field;
};
// "v" is not here because it is stored as an int; number() handles it with a cast.
constexpr NumberKey kNumbers[] = {
    {"ts", &Event::TS},       {"bytes", &Event::Bytes},
    {"since", &Event::Since}, {"resetsAt", &Event::ResetsAt},
    {"gen", &Event::Gen},
};

// Reads one line's event straight from the parser's events, without
// building the document: values of another type read as absent, nested
// values other than the strings of "up" are skipped.
class EventReader : public nlohmann::json_sax<json> {
 public:
  Event e;
  // Set once the outermost value proves to be an object. A bare string or number also parses
  // without error, and decodeEvent refuses it by this flag.
  bool object = false;

  // Returning true keeps the parse going, so a null leaves its member at the default as if the key
  // were absent.
  bool null() override { return true; }
  bool boolean(bool v) override {
    if (depth_ == 1 && key_ == "ok") e.OK = v;
    if (depth_ == 1 && key_ == "owed") e.Owed = v;
    return true;
  }
  bool number_integer(number_integer_t v) override { return number(v); }
  bool number_unsigned(number_unsigned_t v) override { return number(static_cast<int64_t>(v)); }
  // A fraction is cut toward zero: 12.9 reads as 12.
  bool number_float(number_float_t v, const string_t&) override {
    return number(static_cast<int64_t>(v));
  }
  bool string(string_t& v) override {
    // Depth 1 is the event's own level, so a "kind" inside a nested object can't overwrite the
    // event's.
    if (depth_ == 1) {
      for (const auto& k : kStrings)
        if (k.key == key_) e.*k.field = std::move(v);
    } else if (depth_ == 2 && inUp_) {
      e.Up.push_back(std::move(v));
    }
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (depth_ == 0) object = true;
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    // An array as the outermost value is no event; returning false ends the parse there.
    if (depth_ == 0) return false;
    inUp_ = depth_ == 1 && key_ == "up";
    // A value of "up" that is not a list of strings reads as absent.
    if (depth_ == 1 && key_ == "up") e.Up.clear();
    ++depth_;
    return true;
  }
  bool end_array() override {
    if (--depth_ == 1) inUp_ = false;
    return true;
  }
  bool key(string_t& k) override {
    // Keys deeper down are not kept, so key_ goes on naming the event's key whose value is being
    // read.
    if (depth_ == 1) key_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool number(int64_t v) {
    if (depth_ != 1) return true;
    if (key_ == "v") e.V = static_cast<int>(v);
    for (const auto& k : kNumbers)
      if (k.key == key_) e.*k.field = v;
    return true;
  }
  // How many objects and arrays are open: 0 outside the event, 1 among its own keys, 2 inside the
  // value of one of them.
  int depth_ = 0;
  bool inUp_ = false;
  std::string key_;
};

}  // namespace

std::optional<Event> decodeEvent(std::string_view line) {
  EventReader r;
  // The whole line must be one JSON value, with nothing after it and no comments. A line cut off
  // in the middle fails here.
  if (!json::sax_parse(line, &r, json::input_format_t::json, true, false) || !r.object)
    return std::nullopt;
  // Kind is the one key an event must have.
  if (r.e.Kind.empty()) return std::nullopt;
  return std::move(r.e);
}

namespace {

// Splits bytes at line feeds and appends the events among them.
void decodeLines(std::string_view bytes, std::vector<Event>& out) {
  size_t start = 0;
  while (start < bytes.size()) {
    size_t nl = bytes.find('\n', start);
    // Bytes after the last line feed count as a line too. EventCache therefore cuts its input at
    // the last line feed before it calls this.
    if (nl == std::string_view::npos) nl = bytes.size();
    std::string_view line = bytes.substr(start, nl - start);
    start = nl + 1;
    if (line.size() >= kMaxEventLine || line.empty()) continue;
    if (auto e = decodeEvent(line)) out.push_back(std::move(*e));
  }
}

}  // namespace

ojson toJSON(const Event& e) {
  return base::records::write(e);
}

std::string EventsFile(const std::string& run) {
  return base::join(RunDir(run), "events.jsonl");
}

// Returns the event as it was logged, with its id and time filled in and its texts shortened, so a
// caller should go on with the result and not with what it passed.
base::Result<Event> AppendEvent(Event e) {
  if (!IsRun(e.Run)) return base::fail(base::sys_error(EINVAL));
  int64_t now = Now();
  e.V = 1;
  // Time alone would give two events of the same millisecond one id; the random part tells them
  // apart.
  if (e.ID.empty()) e.ID = "e-" + base36(now) + base::random_hex(3);
  if (e.TS == 0) e.TS = now;
  e.Title = clip(e.Title, 120);
  e.Why = clip(e.Why, 200);
  e.Text = clip(e.Text, 400);
  if (e.Up.size() > 6) e.Up.resize(6);
  std::string line = dumpJSON(toJSON(e)) + "\n";
  if (auto st = base::make_dirs(RunDir(e.Run), 0700); !st) return base::fail(st.error());
  std::string path = EventsFile(e.Run);
  int fd = -1;
  // The log's lock, shared: a merge of the log (bringing an archived run
  // back) holds it alone until its rename. A log replaced while this waited
  // is opened again, so the line lands in the log that stays.
  for (int tries = 0; tries < 5; ++tries) {
    // Opened anew on each try, because a rename puts another file under the same path and the old
    // descriptor would still lead to the replaced one.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return base::fail(base::sys_error(errno, "open " + path));
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    struct stat held {
    }, named{};
    // Same inode and device for the descriptor and the path means the locked file is still the
    // log. Otherwise the line would go into a file nobody reads any more.
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev)
      break;
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) return base::fail("open " + path + ": replaced while waiting");
  // One write of the whole line: appends of other writers land before or after it.
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  // Saved before the close, which may set errno itself.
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

// Walks from the end in chunks of 64 KiB: a log of 150 KiB is read as 86 to 150, 22 to 86 and 0 to
// 22. The size is taken once, so events appended during the walk are not seen. A false from `each`
// ends it, which spares a caller who wants the latest few from reading the whole log.
void ReadEventsBack(const std::string& run, const std::function<bool(Event&&)>& each) {
  if (!IsRun(run)) return;
  int fd = ::open(EventsFile(run).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  constexpr off_t kChunk = 64 * 1024;
  // The front of the bytes read so far, whose line begins in a chunk not read
  // yet; `overlong`: that line is too long to be an event already, and what
  // is left of it is dropped.
  std::string carried;
  bool overlong = false;
  bool more = true;
  for (off_t end = st.st_size; more && end > 0;) {
    const off_t start = std::max<off_t>(0, end - kChunk);
    std::string data(static_cast<size_t>(end - start), '\0');
    size_t got = 0;
    // pread may return fewer bytes than asked for, so it is repeated until the chunk is full.
    while (got < data.size()) {
      ssize_t n =
          ::pread(fd, data.data() + got, data.size() - got, start + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got < data.size()) break;  // the log was cut meanwhile
    // The carried bytes follow this chunk in the log, so joining them here makes their line whole
    // again.
    data += carried;
    carried.clear();
    // The pieces between line feeds, the newest first; the last one goes on
    // the line carried.
    bool last = true;
    // With "b\nc\n" the pieces are an empty one, "c" and then "b". In a chunk that isn't the log's
    // first, "b" may be the tail of a longer line, so it is carried and not decoded.
    for (size_t stop = data.size();;) {
      // At 0 nothing is left to search; stop - 1 would wrap around and the search would start over
      // from the end.
      const size_t nl = stop == 0 ? std::string::npos : data.rfind('\n', stop - 1);
      const size_t from = nl == std::string::npos ? 0 : nl + 1;
      const std::string_view piece(data.data() + from, stop - from);
      const bool dropped = last && overlong;
      if (nl == std::string::npos && start > 0) {
        // While chunks without a line feed follow, this stays set, so an overlong line never piles
        // up in memory. The line feed before it clears it.
        overlong = dropped || piece.size() >= kMaxEventLine;
        if (!overlong) carried.assign(piece);
        break;
      }
      if (!dropped && !piece.empty() && piece.size() < kMaxEventLine)
        if (auto e = decodeEvent(piece); e && !each(std::move(*e))) {
          more = false;
          break;
        }
      if (nl == std::string::npos) break;
      last = false;
      overlong = false;
      stop = nl;
    }
    // The next chunk ends where this one began.
    end = start;
  }
  ::close(fd);
}

std::vector<std::string> RunIDs() {
  std::vector<std::string> names;
  DIR* d = ::opendir(Dir().c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d))
    if (IsRun(e->d_name)) names.emplace_back(e->d_name);
  ::closedir(d);
  // readdir gives no order, so the names are sorted for a stable result.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> RecentRuns(std::chrono::milliseconds span) {
  std::vector<std::string> out;
  const std::vector<std::string> names = RunIDs();
  const int64_t after = Now() - span.count();
  for (const auto& name : names) {
    for (const char* file : {"events.jsonl", "run.json"}) {
      struct stat st {};
      if (::stat(base::join(RunDir(name), file).c_str(), &st) != 0) continue;
      // Milliseconds, to match Now(): 5 s and 250000000 ns give 5250.
      int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
      if (mtime > after) {
        out.push_back(name);
        // One fresh file is enough; without the break a run with both files fresh would be listed
        // twice.
        break;
      }
    }
  }
  return out;
}

// Decodes what was added since the last call and returns the shared list. With offset 100, a size
// of 160 and the last line feed at index 49 of the 60 new bytes, the offset moves to 150 and the
// 10 bytes of the unfinished line wait for the next call.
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
  // Another file under the path, or one shorter than what was read, makes the kept offset
  // meaningless, so the log is read again from its start.
  if (it == logs_.end() || it->second.dev != st.st_dev || it->second.ino != st.st_ino ||
      st.st_size < it->second.offset)
    it = logs_.insert_or_assign(run, EventLog{}).first;
  EventLog& log = it->second;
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
    // Without a line feed the new bytes are a line still being written; the offset stays and they
    // are read again later.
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

// A run dropped here is decoded from its start when it is next read. Lists already handed out stay
// valid, as their holders share ownership.
void EventCache::Keep(const std::vector<std::string>& runs) {
  std::lock_guard lock(mu_);
  std::set<std::string> keep(runs.begin(), runs.end());
  std::erase_if(logs_, [&](const auto& kv) { return !keep.contains(kv.first); });
}

}  // namespace qv::orch
