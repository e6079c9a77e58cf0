/*
 * Finds the workers to wait for, polls them once a second and turns the way the wait ended into
 * text or JSON and an exit status. workerWait drives it: waitTargets and waitStates read the
 * command line, waitRows builds fresh rows on each pass, and waitLoop compares their statuses with
 * the wanted set and the clock. StopLogs explains idle rows from the run logs. It keeps what it
 * has read and does not see later events in those runs, so waitRows makes a new one for every
 * pass.
 */
#include "qv/cli/orch/worker/wait.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <thread>

#include "base/runes.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/orch/panes.h"
#include "qv/cli/orch/remote.h"
#include "qv/cli/orch/worker/names.h"
#include "qv/cli/orch/worker/waiting_mark.h"
#include "qv/cli/out.h"
#include "qv/orch/events.h"
#include "qv/orch/ids.h"
#include "qv/orch/inbox.h"
#include "qv/orch/names.h"
#include "qv/orch/store.h"
#include "qv/tunnel/keeper.h"

namespace qv::cli {

using json = nlohmann::json;
using namespace std::chrono;
using base::wire::WorkerWaitRow;

namespace {

struct Unit {
  std::string_view name;
  double ns;
};
// Longest names first, so that "ms" is not read as "m" and "s".
constexpr Unit kUnits[] = {{"ns", 1},   {"us", 1e3}, {"\xc2\xb5s", 1e3}, {"\xce\xbcs", 1e3},
                           {"ms", 1e6}, {"s", 1e9},  {"m", 60e9},        {"h", 3600e9}};

}  // namespace

// Adds the parts up as doubles in nanoseconds and applies the sign last: "2h45m" is 7.2e12 +
// 2.7e12 = 9.9e12 ns.
std::optional<nanoseconds> parseDuration(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The one form that needs no unit. The sign is already gone, so "-0" and "+0" end here too.
  if (s == "0") return nanoseconds(0);
  if (s.empty()) return std::nullopt;
  double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    double whole = 0, frac = 0, scale = 1;
    bool digits = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      whole = whole * 10 + (s[i++] - '0');
      digits = true;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        scale /= 10;
        frac += (s[i++] - '0') * scale;
        digits = true;
      }
    }
    // One digit on either side of the dot is enough: "1." and ".5" are numbers, "." is not.
    if (!digits) return std::nullopt;
    s.remove_prefix(i);
    const Unit* found = nullptr;
    // The longest matching name wins, whatever the order of the table: "ms" matches both "m" and
    // "ms", and taking "m" would leave a stray "s" that fails the next round.
    for (const auto& u : kUnits)
      if (s.starts_with(u.name) && (!found || u.name.size() > found->name.size())) found = &u;
    if (!found) return std::nullopt;
    s.remove_prefix(found->name.size());
    total += (whole + frac) * found->ns;
    // An int64_t ends near 9.22e18, so this keeps the sum, about 291 years at most, within what
    // llround and the cast can hold.
    if (total > 9.2e18) return std::nullopt;
  }
  auto ns = nanoseconds(static_cast<int64_t>(std::llround(total)));
  return negative ? -ns : ns;
}

// Polls before it looks at the clock, so a deadline already past still yields one set of rows, and
// a state reached in the last pass counts as met.
std::pair<std::vector<WorkerWaitRow>, WaitEnd> waitLoop(
    const std::set<std::string>& states, bool any, system_clock::time_point deadline,
    std::optional<system_clock::time_point> checkIn, milliseconds interval,
    const std::function<std::vector<WorkerWaitRow>()>& poll) {
  for (;;) {
    auto rows = poll();
    size_t reached = 0;
    for (const auto& r : rows)
      if (states.contains(r.status)) ++reached;
    // With no rows both counts are zero and the wait is met at once, so a caller that means to
    // wait must have targets.
    if ((any && reached > 0) || reached == rows.size()) return {std::move(rows), WaitEnd::met};
    const auto now = system_clock::now();
    if (now > deadline) return {std::move(rows), WaitEnd::timedOut};
    if (checkIn && now >= *checkIn) return {std::move(rows), WaitEnd::checkedIn};
    // The rows come from the panes and the share's states: read again.
    std::this_thread::sleep_for(interval);
  }
}

std::set<std::string> waitStates(const Args& args) {
  // Returns before --for is looked at, so --for has no effect beside --brief.
  if (hasFlag(args, "--brief")) return {"brief", "no-brief", "exited"};
  std::set<std::string> states = {"done", "waiting", "idle", "exited"};
  // A flag that takes a value and is the last word counts as absent.
  if (const auto given = flagValue(args, "--for")) {
    // "exited" stays in the set whatever the list says: a worker that has gone may never reach the
    // named state, and would hold the wait until the deadline.
    states = {"exited"};
    std::string_view list = *given;
    while (true) {
      // Without a comma, substr takes the whole rest, so the last item is trimmed and added like
      // the others before the loop breaks.
      size_t comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
      states.insert(std::string(item));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  return states;
}

const std::map<std::string, std::optional<orch::Event>>& StopLogs::stopsOf(const std::string& run) {
  // The entry is made before the log is read, so a run with nothing to tell is remembered as well
  // and its log is not read again.
  auto [it, fresh] = runs_.try_emplace(run);
  auto& stops = it->second;
  if (!fresh || workers_.empty()) return stops;
  orch::ReadEventsBack(run, [&](orch::Event&& e) {
    // The worker an event concerns is its receiver when work is handed over and its sender when it
    // reports. Other kinds leave this empty and are passed over.
    std::string id;
    if (e.Kind == "start" || e.Kind == "send" || e.Kind == "adopt")
      id = e.To;
    else if (e.Kind == "done" || e.Kind == "idle")
      id = e.From;
    if (!id.empty() && workers_.contains(id) && !stops.contains(id))
      stops.emplace(id, e.Kind == "idle" ? std::optional<orch::Event>(std::move(e)) : std::nullopt);
    // Reading runs backwards, so the first event found for a worker settles it and older ones are
    // ignored. False ends the reading once every worker has an entry; a worker without any event
    // in this run makes it go through the whole log.
    return stops.size() < workers_.size();
  });
  return stops;
}

void StopLogs::fill(base::wire::WorkerStop& row, const std::string& id,
                    const std::vector<std::string>& runs) {
  std::set<std::string> seen;
  for (const auto& run : runs) {
    // The run a worker works in and its own run may be the same or empty; neither is looked up
    // twice.
    if (run.empty() || !seen.insert(run).second) continue;
    const auto& stops = stopsOf(run);
    auto it = stops.find(id);
    // A stop that later work cleared does not end the search: the next run may still hold one. If
    // none does, the row is left as it came.
    if (it == stops.end() || !it->second || it->second->StopReason.empty()) continue;
    const orch::Event& stop = *it->second;
    row.stopReason = stop.StopReason;
    row.stopWhy = stop.Why;
    row.resetsAt = std::max<int64_t>(stop.ResetsAt, 0);
    return;
  }
}

void stopRows(std::vector<base::wire::WorkerListRow>& rows) {
  std::set<std::string> idle;
  for (const auto& row : rows)
    if (row.status == "idle") idle.insert(row.id);
  // The full set of idle workers must be known first, since StopLogs stops reading a log once the
  // workers it was made for are settled.
  StopLogs logs(std::move(idle));
  for (auto& row : rows)
    if (row.status == "idle") logs.fill(row, row.id, {row.inRun, row.run});
}

std::string idleNote(const WorkerWaitRow& row, const orch::NowIn& now) {
  const std::string& reason = row.stopReason;
  const std::string& id = row.id;
  if (reason == "error") return fmt::format("  (stopped on an error: qv worker read {})", id);
  if (reason == "_limit") {
    std::string until = orch::ResetsLine(row.resetsAt, now);
    if (until.empty()) return "  (at its usage limit: nothing to read)";
    return "  (at its usage limit until " + until + ": nothing to read)";
  }
  if (reason == "cancelled")
    return fmt::format("  (interrupted at its pane: qv worker read {})", id);
  // Catches an empty reason, when no stop was found, as well as any reason not named above.
  return fmt::format("  (ended its turn without qv worker done: qv worker read {})", id);
}

std::string checkInNote(const WorkerWaitRow& row) {
  std::string note;
  // Rounded to whole seconds before printing: 45400 ms reads as 45s. Without a known start only
  // the title is shown.
  if (row.forMs) {
    auto secs = round<seconds>(milliseconds(*row.forMs));
    note = "  (for " + tunnel::goDuration(duration_cast<milliseconds>(secs)) + ")";
  }
  if (!row.title.empty()) note += "  " + row.title;
  return note;
}

}  // namespace qv::cli

namespace qv::cli {

namespace {

// The words after the sub-verb, the word after "worker".
Args afterSubVerb(const Args& args) {
  size_t at = wordAt(args, "worker");
  // Keeps the iterator below from passing the end when "worker" is the last word.
  if (at == std::string::npos || at + 2 > args.size()) return {};
  return Args(args.begin() + static_cast<std::ptrdiff_t>(at) + 2, args.end());
}

// The local worker of the pane's runs called `name` whose pane has closed:
// its record keeps its id, its end and its summary.
std::optional<std::string> closedByName(const std::string& pane, const std::string& name) {
  // The run the pane works in comes before the run it owns. Within one run a later record replaces
  // an earlier one of the same name.
  std::optional<std::string> found;
  for (const std::string& run : {paneOpt(pane, "@qv-in-run"), paneOpt(pane, "@qv-run")}) {
    if (run.empty()) continue;
    auto r = orch::Load(run);
    if (!r) continue;
    for (const auto& w : r->Workers)
      if (w.Machine.empty() && orch::sameName(w.Name, name) && !paneAlive(w.ID)) found = w.ID;
    if (found) return found;
  }
  return found;
}

// The workers named on the command line; a finished worker whose window
// has closed is found by its name in the pane's runs.
std::vector<std::string> waitTargets(const Args& words, const std::string& pane, bool asJSON) {
  std::vector<std::string> out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].starts_with("-")) {
      // The word after such a flag is its value, not a worker: in "--timeout 5m" the "5m" must be
      // skipped.
      if (isValueFlag(words[i])) ++i;
      continue;
    }
    if (auto id = resolveWorkerID(words[i])) {
      // A live worker is preferred. Closed records are searched only when the error says that no
      // worker matched; any other error goes on to resolveWorker.
      out.push_back(*id);
    } else if (auto closed = id.error().noWorker ? closedByName(pane, words[i]) : std::nullopt) {
      out.push_back(*closed);
    } else {
      out.push_back(resolveWorker(words[i], asJSON));
    }
  }
  return out;
}

// The record of a local worker whose pane is gone, newest run first.
std::optional<orch::Worker> closedRecord(const std::string& id) {
  for (const auto& r : orch::Runs())
    for (const auto& w : r.Workers)
      if (w.Machine.empty() && w.ID == id) return w;
  return std::nullopt;
}

}  // namespace

int workerWait(const Args& args, bool asJSON) {
  const Here h = here(asJSON);
  const std::string& p = h.pane;
  std::vector<std::string> targets = waitTargets(afterSubVerb(args), p, asJSON);
  // With no worker named, the targets are the pane's own: local panes whose parent it is, then
  // workers on other machines recorded in its run.
  if (targets.empty()) {
    for (const auto& pane : orchPanes())
      if (pane.Parent == p) targets.push_back(pane.ID);
    if (std::string run = paneOpt(p, "@qv-run"); !run.empty())
      if (auto r = orch::Load(run))
        for (const auto& w : r->Workers) {
          if (w.Machine.empty()) continue;
          auto rw = remoteWorker(w.ID);
          // A remote row gives its parent with a prefix before the slash, so only the end is
          // compared. A worker whose row cannot be had is left out.
          if (rw && rw->row && rw->row->Parent.ends_with("/" + p)) targets.push_back(w.ID);
        }
  }
  if (targets.empty()) die(asJSON, json::object(), "no workers of " + p + " to wait for");

  const std::set<std::string> states = waitStates(args);
  const bool brief = hasFlag(args, "--brief");
  const bool any = hasFlag(args, "--any");
  // Stays in force when --timeout is absent or does not parse; a --check-in that does not parse,
  // or is not above zero, ends the command instead.
  nanoseconds length = minutes(15);
  if (auto t = flagValue(args, "--timeout"))
    if (auto d = parseDuration(*t)) length = *d;
  std::optional<nanoseconds> checkInAfter;
  if (auto c = flagValue(args, "--check-in")) {
    auto d = parseDuration(*c);
    if (!d || d->count() <= 0) die(asJSON, json::object(), "--check-in takes a duration (3m)");
    checkInAfter = *d;
  }
  // Both times are measured from this one moment, so a check-in shorter than the timeout comes
  // first.
  const auto start = system_clock::now();
  const auto deadline = start + duration_cast<system_clock::duration>(length);
  std::optional<system_clock::time_point> checkIn;
  if (checkInAfter) checkIn = start + duration_cast<system_clock::duration>(*checkInAfter);

  // Set only after the arguments have been accepted, and held until the function returns, so it
  // covers the printing too.
  WaitingMark marker(p);
  auto poll = [&]() { return waitRows(h.share, targets, brief); };
  auto [rows, end] = waitLoop(states, any, deadline, checkIn, seconds(1), poll);

  const orch::NowIn now{orch::Now(), orch::Zone::Local()};
  if (asJSON) {
    base::wire::WorkerWait answer;
    answer.workers = rows;
    answer.timeout = end == WaitEnd::timedOut;
    answer.checkedIn = end == WaitEnd::checkedIn;
    printJSON(base::records::write<json>(answer));
  } else {
    // An idle row at a check-in carries both notes, the reason for its stop first.
    std::string out;
    for (const auto& r : rows) {
      std::string note;
      if (r.status == "idle") note = idleNote(r, now);
      if (end == WaitEnd::checkedIn) note += checkInNote(r);
      out += fmt::format("  {:<6} {:<8} {} {}{}\n", r.id, r.status, r.name.value_or(""),
                         r.summary.value_or(""), note);
    }
    if (end == WaitEnd::timedOut)
      out += "  timed out: a checkpoint, not a failure. qv worker list, then wait again\n";
    if (end == WaitEnd::checkedIn)
      out += "  checked in: the workers go on. Wait again, or look at the one that worries you\n";
    // Names, summaries and titles come from agents.
    out = base::runes::printable(out, true);
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  // Comes before the test for "waiting", so a timeout or check-in returns 2 even when a worker
  // asks something. Once met, any waiting row gives 3, also one that --for did not name.
  if (end != WaitEnd::met) return 2;
  for (const auto& r : rows)
    if (r.status == "waiting") return 3;
  return 0;
}

std::vector<WorkerWaitRow> waitRows(const state::Agent& share,
                                    const std::vector<std::string>& targets, bool brief) {
  const auto agents = agentPanes(share);
  const auto panes = orchPanes();
  std::map<std::string, const OrchPane*> byID;
  // Holds pointers into `panes`, which must stay unchanged while the rows are built.
  for (const auto& pane : panes) byID.emplace(pane.ID, &pane);
  const int64_t now = orch::Now();
  StopLogs logs({targets.begin(), targets.end()});
  std::vector<WorkerWaitRow> rows;
  for (const auto& id : targets) {
    // Keeps the remote row alive for the rest of the pass, because `rw` ends with its branch while
    // `row` is still read below.
    std::optional<OrchPane> remote;
    const OrchPane* row = nullptr;
    std::string state, title;
    int64_t since = 0;
    if (id.starts_with("%")) {
      if (auto it = byID.find(id); it != byID.end()) row = it->second;
      if (auto it = agents.find(id); it != agents.end()) {
        state = it->second.State;
        since = it->second.Since;
        title = it->second.Title;
      }
    } else if (auto rw = remoteWorker(id)) {
      remote = rw->row;
      if (remote) row = &*remote;
      state = rw->state;
      since = rw->since;
    } else {
      // A machine that cannot be asked: the wait goes on rather than fails.
      state = "working";
    }
    WorkerWaitRow r;
    r.id = id;
    r.status = workerStatus(row, state, since);
    // Zero means the start of the state is unknown; forMs then stays unset and no length is shown.
    if (since > 0) r.forMs = now - since;
    r.title = title;
    if (row) {
      r.name = row->Name;
      r.summary = row->Summary;
      if (r.status == "idle") logs.fill(r, id, {row->InRun, row->Run});
    } else if (auto w = id.starts_with("%") ? closedRecord(id) : std::nullopt) {
      // Its window closed: what its record kept, done when it reported so.
      r.name = w->Name;
      r.summary = w->Summary;
      if (w->Done) r.status = "done";
    }
    // A worker that was asked and has not answered keeps its ordinary status. "working", for
    // example, is not among the --brief states, so the wait goes on for it.
    if (brief && r.status != "exited") {
      const std::string bs = row ? row->BriefState : "";
      if (bs == "answered")
        r.status = "brief";
      else if (bs != "asked")
        r.status = "no-brief";
      r.summary = row ? row->Brief : "";
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace qv::cli
