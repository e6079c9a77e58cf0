#include "qv/orch/inbox.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "base/dir_watch.h"
#include "base/fs.h"
#include "base/record.h"
#include "base/runes.h"
#include "qv/orch/ids.h"
#include "qv/orch/panes.h"
#include "qv/orch/store.h"
#include "qv/proc/proc.h"

// What a mail adds after its event's own fields.
template <>
struct base::records::Decl<qv::orch::OwedMail> {
  using R = qv::orch::OwedMail;
  static constexpr auto fields =
      std::tuple{defaulted("pointed", &R::Pointed), omit_empty("pointedAt", &R::PointedAt),
                 omit_empty("typed", &R::Typed)};
};

namespace qv::orch {

namespace {

constexpr size_t kChainMax = 6;
constexpr std::chrono::seconds kWeek(604800);

struct Mark {
  bool taken = false, typed = false;
  int points = 0;
  int64_t last = 0;
};

std::vector<std::string_view> splitTabs(std::string_view line, size_t most) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < most) {
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    out.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  out.push_back(line);
  return out;
}

int64_t number(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

}  // namespace

nlohmann::ordered_json toJSON(const OwedMail& m) {
  nlohmann::ordered_json j = toJSON(m.event);
  base::records::write_into(j, m);
  return j;
}

std::string MailPane::call() const {
  if (!Name.empty()) return Name;
  return Role == "coordinator" ? "coordinator" : "";
}

MailPanes parseMailPanes(std::string_view listing) {
  MailPanes t;
  while (!listing.empty()) {
    size_t nl = listing.find('\n');
    std::string_view line = listing.substr(0, nl);
    listing.remove_prefix(nl == std::string_view::npos ? listing.size() : nl + 1);
    auto f = splitTabs(line, 10);
    if (f.size() < 8 || !IsPane(f[0]) || t.contains(std::string(f[0]))) continue;
    MailPane p{std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3]),
               std::string(f[4]), std::string(f[5]), std::string(f[6])};
    p.Sent = number(f[7]);
    p.Adopted = f.size() > 8 && f[8] == "1";
    if (f.size() > 9) p.Key = std::string(f[9]);
    t.emplace(p.ID, std::move(p));
  }
  return t;
}

bool toPane(const Event& e) {
  return e.Kind == "send" || e.Kind == "ask" || e.Kind == "reply";
}

std::map<std::string, int64_t> closedAt(const std::vector<Event>& events) {
  std::map<std::string, int64_t> out;
  for (const auto& e : events)
    if (e.Kind == "stop" && !e.To.empty()) out[e.To] = std::max(out[e.To], e.TS);
  return out;
}

bool quieted(const Event& e, const std::map<std::string, int64_t>& stops) {
  if (e.Kind != "idle") return false;
  auto it = stops.find(e.From);
  return it != stops.end() && it->second >= e.TS;
}

namespace {

// The pane the member called `name` holds now: the one with its key in
// `live`, else the record's; `id` when the record still gives that one, or
// knows no live member of that name.
std::string paneNow(const Run& r, const std::string& id, const std::string& name, int64_t ts,
                    const MailPanes* live) {
  if (name.empty() || !IsPane(id)) return id;
  auto keyed = [live](const std::string& key) -> std::string {
    if (!live || key.empty()) return {};
    for (const auto& [pane, p] : *live)
      if (p.Key == key) return pane;
    return {};
  };
  if (name == "coordinator") {
    if (auto p = keyed(r.CoordinatorKey); !p.empty()) return p;
    return r.CoordinatorLive && IsPane(r.Coordinator) ? r.Coordinator : id;
  }
  const Worker* now = nullptr;
  for (const auto& w : r.Workers) {
    if (w.Name != name || !w.Machine.empty()) continue;
    if (w.ID == id) {
      now = &w;
      break;
    }
    if (ts == 0 || w.Started <= ts) now = &w;
  }
  if (!now) return id;
  if (auto p = keyed(now->Key); !p.empty()) return p;
  if (now->ID == id) return id;
  return now->Live && IsPane(now->ID) ? now->ID : id;
}

}  // namespace

Event Current(const Run& r, Event e, const MailPanes* live) {
  e.From = paneNow(r, e.From, e.FromName, e.TS, live);
  const std::string to = paneNow(r, e.To, e.ToName, e.TS, live);
  if (to != e.To) {
    // The chain above the sender was of the old panes: the owner is found
    // from the addressee of now, up the parents its pane has now.
    e.To = to;
    e.Up = {to};
  }
  return e;
}

std::vector<OwedMail> owed(const std::vector<Event>& events) {
  const auto stops = closedAt(events);
  std::map<std::string, Mark> marks;
  for (const auto& e : events) {
    if (e.Kind == "acked") {
      marks[e.Ref].taken = true;
    } else if (e.Kind == "delivered") {
      if (e.Why == "unconfirmed")
        marks[e.Ref].typed = true;
      else
        marks[e.Ref].taken = true;
    } else if (e.Kind == "pointed") {
      auto& m = marks[e.Ref];
      ++m.points;
      m.last = std::max(m.last, e.TS);
    }
  }
  static const std::set<std::string> kinds = {"ask", "reply", "done", "idle", "send"};
  std::vector<OwedMail> out;
  for (const auto& e : events) {
    if (!kinds.contains(e.Kind) || e.ID.empty() || quieted(e, stops)) continue;
    // A message typed at once, or sent to another machine, is no mail here.
    if (e.Kind == "send" &&
        (!e.Owed || !e.Machine.empty() || e.To.empty() || e.To.find('/') != std::string::npos))
      continue;
    OwedMail m{e};
    if (auto it = marks.find(e.ID); it != marks.end()) {
      if (it->second.taken) continue;
      m.Typed = it->second.typed;
      m.Pointed = it->second.points;
      m.PointedAt = it->second.last;
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::string Recipient(const ParentFn& parent, const PaneTest& live, const PaneTest& done,
                      const Event& e) {
  std::vector<std::string> starts = e.Up;
  if (starts.empty() && !e.To.empty()) starts.push_back(e.To);
  std::set<std::string> seen;
  for (const auto& start : starts) {
    std::string cur = start;
    while (!cur.empty() && seen.insert(cur).second) {
      if (cur.find('/') != std::string::npos) return "";
      if (live(cur) && !done(cur)) return cur;
      auto [up, found] = parent(cur);
      if (!found) break;
      cur = up;
    }
  }
  return "";
}

OwnerFn mailOwner(MailPanes t, StateFn state) {
  auto table = std::make_shared<const MailPanes>(std::move(t));
  return [table, state = std::move(state)](const Event& e) -> std::string {
    auto live = [&](const std::string& id) {
      auto it = table->find(id);
      if (it == table->end() || !state || state(id).first.empty()) return false;
      return e.Run.empty() || e.Run == it->second.Run || e.Run == it->second.InRun;
    };
    if (toPane(e)) return live(e.To) ? e.To : "";
    auto done = [&](const std::string& id) {
      auto it = table->find(id);
      return it != table->end() && it->second.Done == "1";
    };
    auto parent = [&](const std::string& id) -> std::pair<std::string, bool> {
      auto it = table->find(id);
      if (it == table->end()) return {"", false};
      return {it->second.Parent, true};
    };
    return Recipient(parent, live, done, e);
  };
}

OwnerFn OwnerFrom(std::string_view listing, StateFn state) {
  return mailOwner(parseMailPanes(listing), std::move(state));
}

std::vector<std::string> ChainUp(const ParentFn& parent, const std::string& pane) {
  std::set<std::string> seen = {pane};
  std::vector<std::string> chain;
  std::string cur = pane;
  while (chain.size() < kChainMax) {
    auto [up, found] = parent(cur);
    if (!found || up.empty() || !seen.insert(up).second) break;
    chain.push_back(up);
    if (up.find('/') != std::string::npos) break;
    cur = up;
  }
  return chain;
}

std::vector<std::string> ChainUpFrom(std::string_view paneListing, const std::string& pane) {
  const PaneTable t = parsePanes(paneListing);
  return ChainUp(
      [&](const std::string& id) -> std::pair<std::string, bool> {
        auto it = t.find(id);
        if (it == t.end()) return {"", false};
        return {it->second.Parent, true};
      },
      pane);
}

std::vector<OwedMail> Inbox(const std::string& pane, const OwnerFn& owner, const MailPanes* live) {
  std::vector<OwedMail> out;
  for (const auto& run : RecentRuns(kWeek)) {
    auto r = Load(run);
    for (auto& m : owed(ReadEvents(run))) {
      if (r) m.event = Current(*r, std::move(m.event), live);
      if (owner(m.event) == pane) out.push_back(std::move(m));
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const OwedMail& a, const OwedMail& b) { return a.event.TS < b.event.TS; });
  return out;
}

std::vector<std::string> Ack(const std::string& pane, const std::vector<OwedMail>& mail) {
  std::vector<std::string> acked;
  for (const auto& m : mail) {
    Event e;
    e.Kind = "acked";
    e.Run = m.event.Run;
    e.From = pane;
    e.Ref = m.event.ID;
    if (AppendEvent(std::move(e))) acked.push_back(m.event.ID);
  }
  return acked;
}

std::string waitFile(const std::string& pane) {
  std::string name = pane;
  for (char& c : name) {
    if (c == '%') c = 'p';
    if (c == '/' || c == ':') c = '_';
  }
  return base::join(base::join(Dir(), "waiting"), name);
}

std::function<void()> Waiting(const std::string& pane) {
  const std::string file = waitFile(pane);
  (void)base::make_dirs(base::join(Dir(), "waiting"), 0700);
  // The start time with the id: a marker left behind never names a later
  // process that got the same id. Written whole, since the mail loop reads
  // it at any moment.
  const int pid = static_cast<int>(::getpid());
  (void)base::write_file_atomic(
      file, std::to_string(pid) + " " + std::to_string(proc::StartTime(pid)) + "\n", 0600);
  return [file] { ::unlink(file.c_str()); };
}

bool IsWaiting(const std::string& pane) {
  auto text = base::read_file(waitFile(pane));
  if (!text) return false;
  std::string_view t = base::runes::trim(*text);
  size_t blank = t.find(' ');
  if (blank == std::string_view::npos) return false;
  const int64_t pid = number(t.substr(0, blank));
  std::string_view start = base::runes::trim(t.substr(blank + 1));
  if (pid <= 0 || pid > INT32_MAX || start.empty()) return false;
  if (proc::Probe(static_cast<int>(pid)) != proc::State::Running) return false;
  const auto now = proc::StartTime(static_cast<int>(pid));
  return now != 0 && std::to_string(now) == start;
}

std::vector<OwedMail> WaitMail(const std::string& pane, const OwnerFn& owner,
                               std::chrono::system_clock::time_point deadline,
                               std::chrono::milliseconds interval) {
  // Mail is an event in a run's log: a change to the runs' folders brings
  // the next look forward.
  base::DirWatch watch;
  for (;;) {
    std::set<std::string> folders{Dir()};
    for (const auto& run : RecentRuns(kWeek)) folders.insert(RunDir(run));
    watch.Watch(folders);
    auto got = Inbox(pane, owner);
    if (!got.empty()) return got;
    const auto now = std::chrono::system_clock::now();
    if (now >= deadline) return {};
    (void)watch.Wait(
        std::min(interval, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
  }
}

}  // namespace qv::orch
