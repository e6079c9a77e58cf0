/*
 * Turns what a user types for a worker into an id, and renames workers through the share.
 * Resolution splits the argument, gathers candidates from the local panes and the run records, and
 * narrows them by name and by the caller's chain of parents. One layer returns an error value with
 * its reason; the layer above waits out a tmux restore, looks again, and ends the verb with a
 * message or JSON. An empty Machine marks a local worker throughout.
 */
#include "qv/cli/orch/worker/names.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "base/record.h"
#include "base/utf8_text.h"
#include "base/wire/error.h"
#include "base/wire/orch_answers.h"
#include "base/wire/orch_workers.h"
#include "base/wire/restore.h"
#include "qv/cli/flags.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/orch/panes.h"
#include "qv/cli/orch/remote.h"
#include "qv/cli/out.h"
#include "qv/cli/share_calls.h"
#include "qv/orch/names.h"
#include "qv/orch/text.h"
#include "qv/remote/remote.h"

namespace qv::cli {

namespace {

constexpr const char* kForms = "id: %N, a name from qv worker list, machine/%N, machine/name";

bool cleanForm(std::string_view part) {
  // Letter case is forgiven, since the cleaned name is compared with the lower-cased input; a part
  // that cleaning would change in another way is refused.
  return !part.empty() && orch::Name(part) == base::ascii_lower(part);
}

std::string trimmed(std::string_view s) {
  return std::string(base::trim_space(s));
}

// Whether the share is setting its tmux server up again: a restore under
// way (the runs' rebinding included), or a snapshot that waits for one
// while tmux is not running. Its panes and their names are not all there.
bool settingUp(const state::Agent& share) {
  namespace routes = base::wire::routes;
  nlohmann::ordered_json answer;
  auto done = apiDo(share, routes::restore.method, std::string(routes::restore.path), nullptr,
                    &answer, std::chrono::seconds(5));
  // A failed or odd answer counts as not setting up, so a share that does not reply never keeps
  // the caller waiting.
  if (done.status != 200 || !answer.is_object()) return false;
  auto state = base::records::read<base::wire::RestoreStateOf<base::wire::RestoreShare>>(answer);
  return state && (state->restoring || state->pending);
}

// A name found nowhere while the share sets tmux up again: the name is
// looked for again once it is done, for at most 20 s; what is left of the
// setting up once the time is over.
constexpr auto kSettingUpWait = std::chrono::seconds(20);

// True means the time ran out with the restore still going. False covers both no restore at all
// and one that has finished, and in either case the caller may look the name up again.
bool waitedForSettingUp() {
  auto share = state::Running();
  if (!share || !settingUp(*share)) return false;
  // The steady clock keeps the wait the same length when the system time is changed.
  const auto until = std::chrono::steady_clock::now() + kSettingUpWait;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (!settingUp(*share)) return false;
  }
  return true;
}

}  // namespace

base::wire::WorkerCandidate candidateRow(const Candidate& c) {
  return {.id = c.ID, .machine = c.Machine, .name = c.Name, .parent = c.Parent, .status = c.Status};
}

std::string selfPane() {
  const char* t = std::getenv("TMUX");
  const char* p = std::getenv("TMUX_PANE");
  // An empty TMUX counts as unset, and a missing TMUX_PANE gives "" as well, so the null pointer
  // never reaches the string.
  return t && *t && p ? p : "";
}

// Splits at the first slash: "m1/parser" gives machine "m1" and name "parser", while "parser"
// leaves the machine empty. On refusal both parts come back empty with ok false, so no half-filled
// result is returned.
SplitName splitName(std::string_view arg) {
  SplitName s;
  size_t slash = arg.find('/');
  if (slash == std::string_view::npos) {
    s.name = std::string(arg);
  } else {
    s.machine = std::string(arg.substr(0, slash));
    s.name = std::string(arg.substr(slash + 1));
    // "/parser" is refused here; passing it on would make it look like a plain local name.
    if (s.machine.empty()) return {};
  }
  s.ok = cleanForm(s.name);
  if (!s.ok) return {};
  return s;
}

std::vector<Candidate> knownWorkers() {
  std::vector<Candidate> out;
  for (const OrchPane& p : orchPanes())
    if (p.Role == "worker") out.push_back({p.ID, p.Name, "", p.Parent, ""});
  std::set<std::string> seen;
  for (const orch::Run& r : orch::Runs())
    for (const orch::Worker& w : r.Workers) {
      // The machine test comes first, so local workers never enter `seen`. The first run that
      // holds an id wins, and later runs cannot replace its name or parent.
      if (w.Machine.empty() || !seen.insert(w.ID).second) continue;
      // A worker without a recorded parent belongs to the run's coordinator; this gives matchName
      // a link to climb from. The status stays empty until statuses() fills it.
      out.push_back({w.ID, w.Name, w.Machine, w.Parent.empty() ? r.Coordinator : w.Parent, ""});
    }
  return out;
}

std::vector<Candidate> matchName(const std::string& want, const std::string& self,
                                 const std::vector<Candidate>& cands) {
  // Parent links between local panes only. A worker on another machine starts from its own Parent
  // and climbs on through this map.
  std::map<std::string, std::string> parent;
  for (const Candidate& c : cands)
    if (c.Machine.empty()) parent.emplace(c.ID, c.Parent);
  std::vector<Candidate> fit, own;
  for (const Candidate& c : cands) {
    if (!orch::sameName(c.Name, want)) continue;
    fit.push_back(c);
    // Without a calling pane nobody can own a candidate, so `own` stays empty and every fit is
    // returned.
    if (self.empty()) continue;
    std::string p = c.Parent;
    // Climbs from the candidate's parent towards the caller. With self %1, a candidate under %2,
    // itself under %1, matches on the second step. The bound also ends the climb when parents name
    // each other.
    for (int i = 0; i < 16 && !p.empty(); ++i) {
      if (p == self) {
        own.push_back(c);
        break;
      }
      auto it = parent.find(p);
      // A parent that is no known local worker ends the chain.
      p = it == parent.end() ? "" : it->second;
    }
  }
  return own.empty() ? fit : own;
}

std::vector<std::string> names(const std::vector<Candidate>& cands) {
  // The set both sorts the names and drops duplicates, which keeps the printed list stable.
  std::set<std::string> s;
  for (const Candidate& c : cands)
    if (!c.Name.empty()) s.insert(c.Name);
  return {s.begin(), s.end()};
}

void statuses(std::vector<Candidate>& cands) {
  // The pane table and agent states are fetched at the first local candidate and reused for the
  // rest, so a list of remote workers alone costs neither.
  std::optional<std::vector<OrchPane>> table;
  std::optional<std::map<std::string, AgentPane>> agents;
  for (Candidate& c : cands) {
    if (!c.Machine.empty()) {
      // Each remote candidate is asked for separately; one that cannot be fetched is marked and
      // the loop goes on to the others.
      auto r = remoteWorker(c.ID);
      if (!r) {
        c.Status = "unreachable";
        continue;
      }
      c.Status = workerStatus(r->row ? &*r->row : nullptr, r->state, r->since);
      continue;
    }
    if (!table) table = orchPanes();
    if (!agents) {
      // Filled with an empty map first, so that when no share runs the lookup is not repeated and
      // the status comes from the pane row alone.
      agents.emplace();
      if (auto share = state::Running()) *agents = agentPanes(*share);
    }
    // Stays null when no pane has the id; workerStatus is called with that null. Otherwise it
    // points into `table`, which must outlive the call.
    const OrchPane* row = nullptr;
    for (const OrchPane& p : *table)
      if (p.ID == c.ID) row = &p;
    auto a = agents->find(c.ID);
    c.Status = a == agents->end() ? workerStatus(row, "", 0)
                                  : workerStatus(row, a->second.State, a->second.Since);
  }
}

std::expected<std::string, ResolveError> resolveWorkerID(const std::string& arg) {
  std::string a = trimmed(arg);
  // A pane id is returned as typed, without checking that such a pane exists.
  if (a.starts_with("%")) return a;
  if (auto id = remote::SplitID(a)) {
    auto m = resolveMachine(id->first);
    // An id on a machine that cannot be resolved is passed on as typed, while the name form
    // further down turns the same failure into an error.
    if (!m) return a;
    return m->slug + "/" + id->second;
  }
  SplitName s = splitName(a);
  if (!s.ok)
    return std::unexpected(
        ResolveError{fmt::format("{} is not a worker id ({})", base::quoted(a), kForms)});
  std::vector<Candidate> cands = knownWorkers();
  if (!s.machine.empty()) {
    auto m = resolveMachine(s.machine);
    if (!m) return std::unexpected(ResolveError{s.machine + ": " + m.error().text()});
    // Candidates hold the slug, so the comparison uses the resolved slug and not the typed name.
    // Local workers have an empty Machine and are dropped too.
    std::erase_if(cands, [&](const Candidate& c) { return c.Machine != m->slug; });
    // noWorker stays false here, so resolveWorker neither waits for a restore nor lists names; it
    // prints this message as it is.
    if (cands.empty())
      return std::unexpected(ResolveError{fmt::format(
          "no worker on {} is in this machine's runs: give its id, {}/%N", s.machine, s.machine)});
  }
  auto fit = matchName(s.name, selfPane(), cands);
  if (fit.size() == 1) return fit[0].ID;
  ResolveError e;
  if (fit.size() > 1) {
    e.message = std::to_string(fit.size()) + " workers";
    e.ambiguous = std::move(fit);
  } else {
    e.message = "no such worker";
    // Marks the one failure that a second look may cure; the names let the caller show what was
    // searched.
    e.noWorker = true;
    e.names = names(cands);
  }
  return std::unexpected(std::move(e));
}

std::string resolveWorker(const std::string& arg, bool json) {
  auto id = resolveWorkerID(arg);
  bool stillSettingUp = false;
  // Only a name found nowhere is worth waiting for. A malformed argument or an ambiguous name
  // fails at once.
  if (!id && id.error().noWorker) {
    stillSettingUp = waitedForSettingUp();
    // Runs also when there was nothing to wait for, so a name found nowhere is looked up twice
    // before it is refused.
    if (!stillSettingUp) id = resolveWorkerID(arg);
  }
  if (id) return *id;
  base::wire::WorkerUnresolved fields{.arg = arg};
  ResolveError& e = id.error();
  std::string want = base::quoted(trimmed(arg));
  // Must come before the noWorker case: `id` still holds the first lookup's error, and its list of
  // names may be incomplete during a restore.
  if (stillSettingUp) {
    fields.reason = "setting-up";
    die(json, fields,
        fmt::format("no worker is called {} while qv sets tmux up again after it stopped: try "
                    "again in a moment",
                    want));
  }
  if (e.noWorker) {
    fields.reason = "no-such-worker";
    if (e.names.empty()) die(json, fields, "no worker is called " + want);
    fields.names = e.names;
    std::string list;
    for (const auto& n : e.names) list += (list.empty() ? "" : ", ") + n;
    die(json, fields, fmt::format("no worker is called {} ({})", want, list));
  }
  if (!e.ambiguous.empty()) {
    // Statuses are fetched only now, because they can need a request to another machine for each
    // candidate.
    statuses(e.ambiguous);
    fields.reason = "ambiguous-name";
    for (const Candidate& c : e.ambiguous) fields.candidates.push_back(candidateRow(c));
    std::string head = fmt::format("{} is {} workers; say which", want, e.ambiguous.size());
    // With --json the candidates are already in the fields, so the verb ends here and the table
    // below is for people only.
    if (json) die(json, fields, head);
    size_t width = 4;
    for (const Candidate& c : e.ambiguous) width = std::max(width, c.ID.size());
    std::string text = "  " + head + ":\n";
    for (const Candidate& c : e.ambiguous)
      text += fmt::format("    {:<{}}  {:<16} {:<11} parent {}\n", c.ID, width, c.Name, c.Status,
                          c.Parent);
    // Flushes standard output first, so text printed earlier does not appear after this list when
    // both go to one terminal.
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    // The message is already written, so this exits directly; die would print another.
    throw Exit{1};
  }
  // Left over are a malformed argument, a machine that did not resolve, and a machine without
  // known workers.
  die(json, fields, e.message);
}

std::vector<std::string> resolveArgs(const std::vector<std::string>& args, bool json) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].starts_with("-")) {
      // Steps over the flag's value, which would otherwise be resolved as a worker. If the flag
      // comes last, the index passes the end and the loop stops.
      if (isValueFlag(args[i])) ++i;
      continue;
    }
    out.push_back(resolveWorker(args[i], json));
  }
  return out;
}

std::string named(const std::string& id) {
  // Only a local pane has the name option to read; other ids are returned unchanged.
  if (!id.starts_with("%")) return id;
  std::string n = paneOpt(id, "@qv-name");
  return n.empty() ? id : n + " (" + id + ")";
}

std::optional<account::Machine> machineCalled(const std::string& name,
                                              const std::vector<account::Machine>& machines) {
  // `name` must already be cleaned: display names and hostnames are cleaned before comparing, but
  // the slug is compared as it stands. A machine without a hostname skips that last test.
  for (const auto& m : machines)
    if (m.slug == name || orch::Name(m.name) == name ||
        (!m.hostname.empty() && orch::Name(m.hostname) == name))
      return m;
  return std::nullopt;
}

int workerRename(const std::vector<std::string>& args, bool json) {
  std::vector<std::string> pos;
  size_t at = wordAt(args, "rename");
  // If "rename" is not found, npos + 1 wraps to 0 and the scan covers all arguments. Only words
  // starting with "--" are skipped, so the id and the name must be the two that remain.
  for (size_t i = at + 1; i < args.size(); ++i)
    if (!args[i].starts_with("--")) pos.push_back(args[i]);
  if (pos.size() != 2)
    die(json, nlohmann::json::object(), fmt::format("qv worker rename <id> <name>   ({})", kForms));
  Here h = here(json);
  std::string id = resolveWorker(pos[0], json);
  base::wire::WorkerRenameRefused fields{.id = id};
  auto clean = orch::CheckName(pos[1]);
  if (!clean) {
    fields.reason = "bad-name";
    die(json, fields, clean.error().Msg);
  }
  // When the machine list cannot be had, this check is skipped and the rename goes on.
  if (const auto& machines = accountMachines())
    if (auto m = machineCalled(*clean, *machines)) {
      fields.reason = "machine-name";
      die(json, fields,
          fmt::format("{} is what the machine {} ({}) is called; a worker by that name reads as "
                      "the machine. Pick a name for what it does",
                      base::quoted(*clean), m->name, m->slug));
    }
  nlohmann::json body = base::records::write<nlohmann::json>(
      base::wire::OrchNameBody{.pane = id, .name = *clean, .by = h.pane});
  nlohmann::ordered_json answer;
  auto r = apiDo(h.share, "POST", std::string(base::wire::routes::orch_name.path), &body, &answer);
  // An answer that is no object becomes an empty one, so the reads below find no fields and the
  // raw result stays an object.
  if (!answer.is_object()) answer = nlohmann::ordered_json::object();
  if (r.status != 200) {
    const auto refused =
        base::records::read<base::wire::ErrorGiven>(answer).value_or(base::wire::ErrorGiven{});
    std::string why;
    // The share's own error comes first, as text or dumped JSON. A 404 without one is taken as a
    // share that lacks this route.
    if (const auto& e = refused.error)
      why = e->is_string() ? e->get<std::string>() : e->dump();
    else if (r.status == 404)
      why = "this qv does not rename workers yet: qv upgrade";
    else
      why = "<nil>";
    fields.result = nlohmann::json(answer);
    if (refused.reason) fields.reason = *refused.reason;
    die(json, fields,
        fmt::format("not renamed ({} {}): {}", r.status, r.error.empty() ? "<nil>" : r.error, why));
  }
  const auto renamed =
      base::records::read<base::wire::OrchRenamed>(answer).value_or(base::wire::OrchRenamed{});
  if (json) {
    printJSON(renamed);
    return 0;
  }
  std::string was;
  if (const auto& w = renamed.was; !w.is_null())
    was = w.is_string() ? w.get<std::string>() : w.dump();
  // The old name is mentioned only when there was one and it differs from the new one.
  if (was.empty() || was == "<nil>" || was == *clean)
    std::printf("  %s is %s\n", id.c_str(), clean->c_str());
  else
    std::printf("  %s is %s now (was %s)\n", id.c_str(), clean->c_str(), was.c_str());
  return 0;
}

}  // namespace qv::cli
