// The readable account of runs from their event logs, and the copies of
// messages sent as files, for GET /api/orch/history and /api/orch/doc.
#include "qv/orch/history.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "base/fs.h"
#include "base/record.h"
#include "base/wire/orch_events.h"
#include "qv/orch/ids.h"
#include "qv/orch/sent.h"
#include "qv/orch/store.h"

// What a history entry adds after its event's own fields.
template <>
struct base::records::Decl<qv::orch::HistoryEvent> {
  using R = qv::orch::HistoryEvent;
  // Each key's member, by name.
  struct Names {
    static constexpr auto at = &R::At;
    static constexpr auto sender = &R::Sender;
    static constexpr auto recipient = &R::Recipient;
    static constexpr auto sent = &R::Sent;
  };
  static constexpr auto fields = std::tuple_cat(base::wire::orch_history_at_fields<Names>(),
                                                base::wire::orch_history_side_fields<Names>());
};

namespace qv::orch {

using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

std::string utc(int64_t ms) {
  time_t secs = ms / 1000;
  struct tm tm {};
  gmtime_r(&secs, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::optional<base::wire::OrchSide> side(const std::string& pane, const std::string& name,
                                         const std::string& machine) {
  if (pane.empty() && name.empty()) return std::nullopt;
  base::wire::OrchSide s{.name = name, .pane = pane, .machine = machine};
  if (auto rid = remoteChild(pane); rid.ok) {
    s.machine = rid.machine;
    s.pane = rid.pane;
  }
  return s;
}

}  // namespace

History HistoryOf(const std::vector<std::string>& runs, int limit) {
  std::vector<Event> events;
  for (const auto& r : runs) {
    auto e = ReadEvents(r);
    events.insert(events.end(), e.begin(), e.end());
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return a.TS < b.TS; });
  if (limit > 0 && static_cast<size_t>(limit) < events.size())
    events.erase(events.begin(), events.end() - limit);
  std::map<std::string, std::string> names;
  for (const auto& e : events) {
    if (!e.FromName.empty()) names[e.Run + " " + e.From] = e.FromName;
    if (!e.ToName.empty()) names[e.Run + " " + e.To] = e.ToName;
  }
  auto nameOf = [&](const Event& e, const std::string& pane, const std::string& given) {
    if (!given.empty()) return given;
    auto it = names.find(e.Run + " " + pane);
    return it == names.end() ? std::string() : it->second;
  };
  History h;
  for (auto& e : events) {
    if (e.Kind == "delivered" && e.FromName.empty()) e.FromName = nameOf(e, e.From, "");
    HistoryEvent he{.event = e, .At = utc(e.TS)};
    bool fromMachine = e.Kind == "done" || e.Kind == "idle";
    he.Sender = side(e.From, nameOf(e, e.From, e.FromName), fromMachine ? e.Machine : "");
    he.Recipient = side(e.To, nameOf(e, e.To, e.ToName), fromMachine ? "" : e.Machine);
    if (!he.Sender && !e.By.empty())
      he.Sender = e.By == "app" ? base::wire::OrchSide{.name = "app"}
                                : base::wire::OrchSide{.machine = e.By};
    if (!e.File.empty() && !e.Run.empty()) {
      std::string dir = base::dirname(e.File);
      if (base::basename(dir) == "sent" && base::basename(base::dirname(dir)) == e.Run)
        he.Sent = base::basename(e.File);
    }
    if (!e.Run.empty() && !h.Runs.contains(e.Run)) {
      auto r = Load(e.Run);
      h.Runs[e.Run] = r ? r->Objective : "";
    }
    h.Events.push_back(std::move(he));
  }
  return h;
}

// The answer: each entry its event's line with its own fields after them.
using HistoryShown =
    base::wire::OrchHistoryOf<ojson, std::map<std::string, base::wire::OrchRunShown>>;

ojson toJSON(const History& h, bool keepFile) {
  HistoryShown shown;
  for (const auto& he : h.Events) {
    Event e = he.event;
    if (!keepFile) e.File.clear();
    ojson j = toJSON(e);
    base::records::write_into(j, he);
    shown.events.push_back(std::move(j));
  }
  for (const auto& [id, objective] : h.Runs) shown.runs[id] = {.objective = objective};
  return base::records::write(shown);
}

void serveHistory(api::ResponseWriter& w, api::Request& r) {
  if (r.method != "GET") return writeFail(w, 405, "method not allowed");
  int limit = 50;
  if (std::string l = r.query.get("limit"); !l.empty()) {
    char* end = nullptr;
    long long n = std::strtoll(l.c_str(), &end, 10);
    if (!end || *end != '\0' || n < 1 || !std::isdigit(static_cast<unsigned char>(l[0])))
      return writeFail(w, 400, "limit: a number from 1");
    limit = static_cast<int>(std::min<long long>(n, 1000));
  }
  std::vector<std::string> runs;
  if (std::string run = r.query.get("run"); !run.empty()) {
    if (!IsRun(run)) return writeFail(w, 404, "no such run");
    runs.push_back(run);
  } else {
    runs = RecentRuns(std::chrono::hours(24 * 30));
  }
  writeJSON(w, 200, toJSON(HistoryOf(runs, limit), false));
}

void serveDoc(api::ResponseWriter& w, api::Request& r) {
  if (r.method != "GET") return writeFail(w, 405, "method not allowed");
  auto none = [&] { writeFail(w, 404, "no such copy"); };
  std::string run = r.query.get("run"), file = r.query.get("file");
  if (!IsRun(run) || file.empty() || base::basename(file) != file || file == "." || file == "..")
    return none();
  std::string dir = SentDir(run);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return none();
  bool found = false;
  while (dirent* e = ::readdir(d))
    if (file == e->d_name) found = true;
  ::closedir(d);
  if (!found) return none();
  std::string path = base::join(dir, file);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return none();
  auto bytes = base::read_file(path);
  if (!bytes) return none();
  // A worker's text on the share's own origin: never sniffed, never run.
  w.header().set("content-type", "text/markdown; charset=utf-8");
  w.header().set("cache-control", "no-store");
  w.header().set("x-content-type-options", "nosniff");
  w.header().set("content-security-policy", "sandbox");
  w.WriteHeader(200);
  w.Write(*bytes);
}

}  // namespace qv::orch
