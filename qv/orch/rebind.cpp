// Rebinding a run to its panes after their ids changed (a new tmux server,
// or a project's agents opened again): by pane key, by the old id on the
// same server, or by a place only one pane has; and the run's pane options
// put back on panes that lost them.
#include "qv/orch/rebind.h"

#include <charconv>
#include <map>
#include <set>
#include <sstream>

#include "base/fs.h"
#include "base/runes.h"
#include "base/utf8_text.h"
#include "base/wire/orch_workers.h"
#include "qv/api/wire_routes.h"
#include "qv/orch/ids.h"
#include "qv/orch/text.h"

namespace qv::orch {

using ojson = nlohmann::ordered_json;

namespace {

// The first line of a worker's task file, fit for a pane option.
std::optional<std::string> readTaskTitle(const std::string& path) {
  auto text = base::read_file(path);
  if (!text) return std::nullopt;
  std::string title;
  // Control bytes and DEL are dropped, while bytes from 0x80 up stay, so UTF-8 text comes through
  // whole. A title holding "a|^|b" then becomes "a||b", and the search repeats until no separator
  // is left.
  for (char c : FirstLine(*text))
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) title += c;
  // The watcher's listing splits its fields on "|^|".
  for (size_t at; (at = title.find("|^|")) != std::string::npos;) title.erase(at + 1, 1);
  // A first line with nothing printable counts as no title, so the caller leaves @qv-task unset
  // instead of writing an empty one.
  if (title.empty()) return std::nullopt;
  return title;
}

// Working copy of one member's pane fields, so that find and bind serve the coordinator and the
// workers alike. Rebinder::run fills it from the record and copies it back afterwards. The
// coordinator has no parentKey or seen to give and passes both empty.
struct Binding {
  std::string id, key, parentKey;
  bool live = false;
  std::string place, seen;
};

// Works on one snapshot of the panes. Whatever run writes to tmux that later steps read, it also
// writes into live, because the listing is not read again during the pass. byKey and byPlace hold
// pane ids that are keys of live.
struct Rebinder {
  base::Context ctx;
  Runner tmux;
  std::map<std::string, LivePane> live;
  std::map<std::string, std::string> byKey;    // key to pane id
  std::map<std::string, std::string> byPlace;  // place to pane id
  std::map<std::string, int> places;
  std::string server;
  // Panes already given to a member in this pass; a second member that resolves to one of them
  // gets nothing.
  std::set<std::string> claimed;
  bool boundAny = false;

  // Takes a flat list of name, value, name, value, and makes one tmux call for each pair. Results
  // are ignored, so one option that fails does not stop the rest.
  void set(const std::string& pane, const std::vector<std::string>& pairs) {
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
      (void)tmux(ctx, {"set-option", "-p", "-t", pane, pairs[i], pairs[i + 1]});
  }

  // Tries the key, then the old id, then the place, from the strongest evidence to the weakest.
  // The pointer leads into live, so changes made through it are seen by later lookups.
  LivePane* find(bool sameServer, const std::string& run, const Binding& b) {
    LivePane* found = nullptr;
    if (!b.key.empty()) {
      if (auto it = byKey.find(b.key); it != byKey.end()) {
        found = &live[it->second];
        // A key match is final: if that pane is taken, the id and the place are not tried, since
        // they could only lead to some other pane.
        return claimed.contains(found->ID) ? nullptr : found;
      }
    }
    // Pane ids start over with a new tmux server, so an old %5 means something only on the server
    // that gave it out. Even there the pane must still carry this run, and two known keys that
    // differ rule it out.
    if (sameServer && !b.id.empty()) {
      if (auto it = live.find(b.id); it != live.end()) {
        LivePane& p = it->second;
        bool tagged = p.Run == run || p.InRun == run;
        bool keyOK = p.Key.empty() || b.key.empty() || p.Key == b.key;
        if (tagged && keyOK) found = &p;
      }
    }
    // The weakest match, hence the conditions: the member was live, exactly one pane has its
    // place, and that pane has no key and no run. With two windows named work:api the count is 2
    // and neither is taken.
    if (!found && b.live && !b.place.empty() && places[b.place] == 1) {
      LivePane& p = live[byPlace[b.place]];
      if (p.Key.empty() && p.Run.empty() && p.InRun.empty()) found = &p;
    }
    if (found && claimed.contains(found->ID)) return nullptr;
    return found;
  }

  // Takes the pane for this member and copies what it shows into b; the result says whether b now
  // differs. An empty key or place on the pane leaves the recorded one alone.
  bool bind(Binding& b, const LivePane& p) {
    bool changed = false;
    claimed.insert(p.ID);
    boundAny = true;
    if (b.id != p.ID) b.id = p.ID, changed = true;
    if (!p.Key.empty() && p.Key != b.key) b.key = p.Key, changed = true;
    if (!b.live) b.live = true, changed = true;
    if (!p.Place.empty() && p.Place != b.place) b.place = p.Place, changed = true;
    if (b.seen != server) b.seen = server, changed = true;
    return changed;
  }

  bool run(Run& r);
};

bool Rebinder::run(Run& r) {
  bool changed = false;
  // A record that names no server yet is treated as belonging to the running one, so its ids may
  // be tried.
  const bool same = r.Server.empty() || r.Server == server;
  Binding c{r.Coordinator, r.CoordinatorKey, "", r.CoordinatorLive, r.CoordinatorPlace, ""};
  std::string coordPane;
  if (LivePane* p = find(same, r.ID, c)) {
    // The pane's run tag decides: ours binds it, and another run's means this coordinator is no
    // longer live. The recorded id stays in that case, and coordPane stays empty, so no worker is
    // put under a pane that leads something else.
    if (p->Run == r.ID) {
      changed |= bind(c, *p);
      coordPane = p->ID;
    } else if (!p->Run.empty()) {
      // On the same server the very pane we recorded, now without a run tag, was let go and did
      // not merely come back bare. It is marked not live and is not tagged again.
      if (c.live) c.live = false, changed = true;
    } else if (same && p->ID == c.id) {
      if (c.live) c.live = false, changed = true;
    } else if (c.live) {
      set(p->ID, {"@qv-run", r.ID});
      p->Run = r.ID;
      // A role the pane already has is kept; only a missing one is filled in.
      if (p->Role.empty()) {
        set(p->ID, {"@qv-role", "coordinator"});
        p->Role = "coordinator";
      }
      changed |= bind(c, *p);
      coordPane = p->ID;
    }
  }
  r.Coordinator = c.id;
  r.CoordinatorKey = c.key;
  r.CoordinatorLive = c.live;
  r.CoordinatorPlace = c.place;

  for (auto& w : r.Workers) {
    // Workers on another machine have ids such as slug/%4 that no local listing holds, so they are
    // passed over unchanged.
    if (!w.Machine.empty()) continue;
    const bool team = !w.Team.empty();
    std::string parent = coordPane;
    // A coordinator id with a slash is on another machine. It cannot be found here, but it is
    // still the right value for @qv-parent.
    if (parent.empty() && r.Coordinator.find('/') != std::string::npos) parent = r.Coordinator;
    // A worker under some other pane than the coordinator follows that pane's key. If the key is
    // not in the listing the parent is empty, and no @qv-parent is written.
    if (!w.ParentKey.empty() && w.ParentKey != r.CoordinatorKey) {
      auto it = byKey.find(w.ParentKey);
      parent = it == byKey.end() ? "" : it->second;
    }
    Binding b{w.ID, w.Key, w.ParentKey, w.Live, w.Place, w.Seen};
    if (LivePane* p = find(same, r.ID, b)) {
      // A worker that leads its own team keeps that team's run in @qv-run, so its membership of
      // this run is read from @qv-in-run.
      const std::string& tag = team ? p->InRun : p->Run;
      if (tag == r.ID) {
        changed |= bind(b, *p);
        auto par = live.find(p->Parent);
        bool parentLive = par != live.end();
        // Learns the parent's key while its pane can still be seen, so that the link survives the
        // next change of ids. The coordinator's key is not stored, since it is already the
        // fallback.
        if (parentLive && !par->second.Key.empty() && par->second.Key != b.parentKey &&
            par->second.Key != r.CoordinatorKey) {
          b.parentKey = par->second.Key;
          changed = true;
        }
        // The pane names a parent that is not in the listing, so the link is pointed at the parent
        // worked out above, but never at the pane itself.
        if (!parentLive && !parent.empty() && parent != p->ID) {
          set(p->ID, {"@qv-parent", parent});
          p->Parent = parent;
        }
      } else if (!tag.empty()) {
        if (b.live) b.live = false, changed = true;
      } else if (same && p->ID == b.id) {
        if (b.live) b.live = false, changed = true;
      } else if (b.live) {
        // A bare pane of a live worker: its options are rebuilt from the record, and those with no
        // recorded value are left out.
        std::vector<std::string> opts{
            team ? "@qv-in-run" : "@qv-run", r.ID, "@qv-role", "worker", "@qv-name", w.Name};
        if (!parent.empty() && parent != p->ID) opts.insert(opts.end(), {"@qv-parent", parent});
        if (w.Adopted) opts.insert(opts.end(), {"@qv-adopted", "1"});
        if (w.Done) opts.insert(opts.end(), {"@qv-done", "1", "@qv-summary", w.Summary});
        if (!w.About.empty()) opts.insert(opts.end(), {"@qv-about", w.About});
        if (!w.BriefState.empty())
          opts.insert(opts.end(),
                      {"@qv-brief-state", w.BriefState, "@qv-brief-at", std::to_string(w.BriefAt)});
        if (!w.BriefState.empty() && !w.Brief.empty())
          opts.insert(opts.end(), {"@qv-brief", w.Brief});
        // Paths are joined with commas, so src and docs give "src,docs". The root is written only
        // along with them.
        if (!w.Owns.empty()) {
          std::string owns;
          for (const auto& o : w.Owns) owns += (owns.empty() ? "" : ",") + o;
          opts.insert(opts.end(), {"@qv-owns", owns});
          if (w.Worktree && !w.Worktree->Dir.empty())
            opts.insert(opts.end(), {"@qv-root", w.Worktree->Dir});
        }
        // What the worker verbs show of it: its task's title, its worktree
        // and its fan.
        if (auto text = w.Task.empty() ? std::nullopt : readTaskTitle(w.Task))
          opts.insert(opts.end(), {"@qv-task", *text});
        if (w.Worktree && !w.Worktree->Branch.empty())
          opts.insert(opts.end(), {"@qv-worktree", w.Worktree->Branch});
        if (!w.Fan.empty()) opts.insert(opts.end(), {"@qv-fan", w.Fan});
        set(p->ID, opts);
        (team ? p->InRun : p->Run) = r.ID;
        p->Role = "worker";
        if (!parent.empty() && parent != p->ID) p->Parent = parent;
        changed |= bind(b, *p);
      }
    } else if (b.live && !b.seen.empty() && b.seen == server) {
      b.live = false;
      changed = true;
    }
    w.ID = b.id;
    w.Key = b.key;
    w.ParentKey = b.parentKey;
    w.Live = b.live;
    w.Place = b.place;
    w.Seen = b.seen;
  }
  // With nothing bound the recorded server stays, so the next pass does not take the old ids for
  // ids of this server.
  if (boundAny && r.Server != server) {
    r.Server = server;
    changed = true;
  }
  return changed;
}

// Loads the record again and copies only the binding fields onto it, so that other fields saved
// while tmux was being asked are not overwritten with older values.
void saveRebound(const Run& rebound) {
  auto fresh = Load(rebound.ID);
  if (!fresh) return;
  fresh->Coordinator = rebound.Coordinator;
  fresh->CoordinatorKey = rebound.CoordinatorKey;
  fresh->CoordinatorConv = rebound.CoordinatorConv;
  fresh->CoordinatorLive = rebound.CoordinatorLive;
  fresh->CoordinatorPlace = rebound.CoordinatorPlace;
  fresh->Server = rebound.Server;
  // Tasks name their workers by key from here on, and follow them.
  fresh->KeyTasks();
  if (fresh->Workers.size() == rebound.Workers.size()) {
    for (size_t i = 0; i < fresh->Workers.size(); ++i) {
      Worker& f = fresh->Workers[i];
      const Worker& b = rebound.Workers[i];
      // Workers are paired by position, and start time and name must agree too, so a list that
      // changed meanwhile does not give one worker another's pane.
      if (f.Started != b.Started || f.Name != b.Name) continue;
      f.ID = b.ID;
      f.Key = b.Key;
      f.Conv = b.Conv;
      f.ParentKey = b.ParentKey;
      f.Live = b.Live;
      f.Place = b.Place;
      f.Seen = b.Seen;
    }
  }
  // Has to come after the new ids are in place: a task that named %91 then names the pane its
  // worker has now.
  fresh->FollowTasks();
  (void)fresh->Save();
}

}  // namespace

// A pid can be used again after a server ends, so the start time is part of the id: 812 and 1700
// give "812:1700".
std::string ServerID(int64_t pid, int64_t start) {
  return std::to_string(pid) + ":" + std::to_string(start);
}

std::map<std::string, LivePane> parseLive(std::string_view listing) {
  std::map<std::string, LivePane> out;
  std::istringstream lines{std::string(listing)};
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    size_t start = 0;
    // Empty fields are kept, because options are told apart by position alone: "%2" followed by
    // four tabs is five fields.
    while (true) {
      size_t tab = line.find('\t', start);
      f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // Short lines and bad ids are skipped, and the first line for a pane wins. The fields after
    // the fifth are optional.
    if (f.size() < 5 || !IsPane(f[0]) || out.contains(f[0])) continue;
    LivePane p{.ID = f[0], .Key = f[1], .Run = f[2], .Role = f[3], .Parent = f[4]};
    if (f.size() >= 6) p.InRun = f[5];
    if (f.size() >= 8 && !f[6].empty()) p.Place = f[6] + ":" + f[7];
    out[p.ID] = p;
  }
  return out;
}

base::Status RebindRun(const base::Context& ctx, const Runner& tmux, const std::string& server,
                       const std::string& id) {
  auto r = Load(id);
  if (!r) return base::fail(r.error());
  auto listing = tmux(ctx, {"list-panes", "-a", "-F",
                            "#{pane_id}\t#{@qv-key}\t#{@qv-run}\t#{@qv-role}\t#{@qv-parent}\t#{@"
                            "qv-in-run}\t#{session_name}\t#{window_name}"});
  if (!listing) return base::fail(listing.error());
  Rebinder rb{.ctx = ctx, .tmux = tmux, .live = parseLive(*listing), .server = server};
  // pid is a pane id here, not a process. byPlace keeps just the last pane of a place, which is
  // why find asks places for a count of 1 first.
  for (const auto& [pid, p] : rb.live) {
    if (!p.Place.empty()) {
      rb.byPlace[p.Place] = pid;
      ++rb.places[p.Place];
    }
    if (!p.Key.empty()) rb.byKey[p.Key] = pid;
  }
  if (rb.run(*r)) saveRebound(*r);
  return {};
}

std::string CurrentServer(const base::Context& ctx, const Runner& tmux) {
  auto got = tmux(ctx, {"display-message", "-p", "#{pid}\t#{start_time}"});
  if (!got) return {};
  std::string_view text = base::trim_space(*got);
  size_t tab = text.find('\t');
  if (tab == std::string_view::npos) return {};
  int64_t pid = 0, start = 0;
  auto a = std::from_chars(text.data(), text.data() + tab, pid);
  auto b = std::from_chars(text.data() + tab + 1, text.data() + text.size(), start);
  // Anything that does not read as two numbers with a positive pid gives the empty id.
  if (a.ec != std::errc() || b.ec != std::errc() || pid <= 0) return {};
  return ServerID(pid, start);
}

std::vector<std::string> RebindAll(const base::Context& ctx, const Runner& tmux) {
  std::vector<std::string> out;
  const std::string server = CurrentServer(ctx, tmux);
  for (const Run& r : Runs()) {
    if (r.Retired != 0) continue;
    bool live = r.CoordinatorLive;
    // Only local workers count here; a live worker on another machine does not by itself bring its
    // run in.
    for (const auto& w : r.Workers) live |= w.Machine.empty() && w.Live;
    if (!live) continue;
    // Each call lists the panes afresh, so an older run sees the tags a newer one has just set. A
    // run that fails is left out of the result and the loop goes on.
    if (RebindRun(ctx, tmux, server, r.ID)) out.push_back(r.ID);
  }
  return out;
}

bool Adopter::serveParent(api::ResponseWriter& w, api::Request& r) {
  const api::ServeHow how{.miss = [](api::ResponseWriter& w, const api::RouteLookup&) {
    writeFail(w, 405, "method not allowed");
  }};
  return api::Serve(
      w, r, how,
      api::on(base::wire::routes::orch_parent,
              [this](api::ResponseWriter& w, api::Request& r, const api::PathParams& params) {
                answerParent(w, r, params.get("pane"));
              }));
}

void Adopter::answerParent(api::ResponseWriter& w, const api::Request& r, const std::string& p) {
  if (!IsPane(p)) return writeFail(w, 400, "bad pane");
  auto ctx = base::Context::WithTimeout(std::chrono::seconds(10));
  auto t = frame_.panes(ctx);
  if (!t) return writeFail(w, 502, t.error().text());
  auto it = t->find(p);
  // A missing pane is a normal answer with alive false, not a 404. The coordinator is named only
  // if its run loads and its pane is in the table.
  base::wire::OrchParent here{.pane = p, .alive = it != t->end()};
  if (it != t->end()) here.run = it->second.Run;
  if (std::string run = r.query.get("run"); IsRun(run))
    if (auto rec = Load(run); rec && t->contains(rec->Coordinator))
      here.coordinator = rec->Coordinator;
  writeJSON(w, 200, base::records::write(here));
}

}  // namespace qv::orch
