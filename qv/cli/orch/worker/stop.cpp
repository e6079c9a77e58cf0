#include "qv/cli/orch/worker/stop.h"

#include <fmt/format.h>

#include <cstdio>

#include "base/runes.h"
#include "base/wire/error.h"
#include "base/wire/orch_answers.h"
#include "base/wire/orch_workers.h"
#include "base/wire/worker_answers.h"
#include "qv/account/auth.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/orch/remote.h"
#include "qv/cli/orch/worker/brief.h"
#include "qv/cli/orch/worker/names.h"
#include "qv/cli/orch/worker/own.h"
#include "qv/cli/orch/worker/target.h"
#include "qv/cli/out.h"
#include "qv/cli/share_calls.h"
#include "qv/orch/owns.h"
#include "qv/remote/remote.h"

namespace qv::cli {

using json = nlohmann::json;

namespace {

constexpr const char* kIdForms = "id: %N, a name from qv worker list, machine/%N, machine/name";

// The words after the sub-verb that follows "worker".
Args afterSubVerb(const Args& args) {
  size_t at = wordAt(args, "worker");
  if (at == std::string::npos || at + 2 > args.size()) return {};
  return Args(args.begin() + static_cast<std::ptrdiff_t>(at) + 2, args.end());
}

}  // namespace

int workerStop(const Args& args, bool asJSON) {
  const Args rest = afterSubVerb(args);
  if (rest.empty() || rest[0].starts_with("-"))
    die(asJSON, json::object(), fmt::format("qv worker stop <id> --yes   ({})", kIdForms));
  const Here h = here(asJSON);
  const std::string worker = resolveWorker(rest[0], asJSON);
  if (!hasFlag(args, "--yes"))
    die(asJSON, base::wire::WorkerNamed{worker},
        fmt::format("this closes {} and stops what runs in it: add --yes", worker));
  if (!worker.starts_with("%")) return remoteStop(worker, asJSON);

  // Pane ids are numbered again after tmux restarts: an id that names no
  // pane now, or whose worker is found in another pane by its key, is
  // answered with where that worker is, whatever the pane there is.
  const TargetCheck check = checkTarget(worker);
  const bool moved = !check.now.empty() || !paneAlive(worker);
  if (paneOpt(worker, "@qv-role") != "worker" && !(moved && !check.complaint.empty()))
    die(asJSON, base::wire::WorkerNamed{worker}, worker + " is not a worker qv started");
  if (!check.complaint.empty()) {
    const base::wire::WorkerRefused answer{
        .id = worker,
        .now = check.now.empty() ? std::nullopt : std::optional(check.now),
        .reason = "not-your-worker"};
    die(asJSON, answer, "not closed: " + targetMessage(check));
  }
  if (paneOpt(worker, "@qv-adopted") == "1")
    die(asJSON, base::wire::WorkerNamed{worker},
        fmt::format("{} was running before it was adopted: qv worker release {} lets it go, and "
                    "its pane stays",
                    worker, worker));

  // The event is filled while the pane's options can still be read.
  orch::Event ev;
  ev.Run = workRun(worker);
  ev.Kind = "stop";
  ev.From = h.pane;
  ev.FromName = paneName(h.pane);
  ev.To = worker;
  ev.ToName = paneOpt(worker, "@qv-name");
  if (auto r = tx({"kill-pane", "-t", worker}); !r.ok())
    die(asJSON, base::wire::WorkerNamed{worker}, r.error);
  // Closed by its coordinator, not lost: no rebinding looks for it again.
  if (!ev.Run.empty())
    (void)orch::Update(ev.Run, [&](orch::Run& r) -> base::Status {
      orch::Worker* w = r.worker(worker);
      if (!w || !w->Live) return base::fail("unchanged");
      w->Live = false;
      return {};
    });
  logEvent(std::move(ev));

  if (asJSON)
    printJSON(base::records::write<json>(base::wire::WorkerOk{.id = worker}));
  else
    std::printf("  closed %s\n", worker.c_str());
  return 0;
}

int workerAdopt(const Args& args, bool asJSON) {
  const std::string verb = subVerbOf(args, "worker");
  const Args rest = afterSubVerb(args);
  if (rest.empty() || rest[0].starts_with("-"))
    die(asJSON, json::object(), fmt::format("qv worker {} <id>   ({})", verb, kIdForms));
  const Here h = here(asJSON);
  std::string worker = resolveWorker(rest[0], asJSON);
  const std::optional<std::string> owns = flagValue(args, "--owns");

  if (auto parts = remote::SplitID(worker)) {
    if (!account::Read()) die(asJSON, base::wire::WorkerNamed{worker}, remote::kNotSignedIn);
    auto machine = resolveMachine(parts->first);
    if (!machine) die(asJSON, json::object(), parts->first + ": " + machine.error().text());
    worker = machine->slug + "/" + parts->second;
    if (owns) die(asJSON, base::wire::WorkerNamed{worker}, "--owns is for workers on this machine");
  }

  base::wire::OrchAdoptBody asked{.by = h.pane};
  if (verb == "adopt") {
    const std::optional<std::string> parent = flagValue(args, "--parent");
    std::string about = flagValue(args, "--role").value_or("");
    if (!hasFlag(args, "--role") && !asJSON) about = askRole(worker);
    asked.parent = parent ? resolveWorker(*parent, asJSON) : h.pane;
    asked.child = worker;
    asked.about = about;
    asked.noBrief = hasFlag(args, "--no-brief");
  } else {
    asked.pane = worker;
  }
  json body = base::records::write<json>(asked);

  nlohmann::ordered_json reply;
  const ApiDone done = verb == "adopt"
                           ? apiDo(h.share, base::wire::routes::orch_adopt, &body, &reply)
                           : apiDo(h.share, base::wire::routes::orch_release, &body, &reply);
  if (!reply.is_object()) reply = nlohmann::ordered_json::object();
  if (done.status != 200) {
    const auto refused =
        base::records::read<base::wire::ErrorGiven>(reply).value_or(base::wire::ErrorGiven{});
    std::string message = orNil(refused.error);
    if (done.status == 404 && !refused.error) message = "this qv does not adopt yet: qv upgrade";
    // The refusal may carry another machine's words: no control sequences.
    die(asJSON, base::wire::ShareSaid{json(reply)},
        base::runes::printable(fmt::format("not done ({} {}): {}", done.status,
                                           done.error.empty() ? "<nil>" : done.error, message)));
  }

  // The answer with --json: the share's keys its record knows.
  const auto answered = base::records::read<base::wire::OrchAdoptAnswer>(reply).value_or(
      base::wire::OrchAdoptAnswer{});
  if (verb == "release") {
    if (asJSON)
      printJSON(answered);
    else
      std::printf("  %s is no one's worker now\n", worker.c_str());
    return 0;
  }

  // The owned paths go on the adopted pane in both forms: the JSON answer
  // is the share's with the paths and their folder added.
  if (asJSON) {
    json answer = base::records::write<json>(answered);
    if (auto paths = owns ? orch::ParseOwns(*owns) : std::vector<std::string>{}; !paths.empty()) {
      auto root = applyOwns(worker, paths, "");
      if (!root) die(asJSON, base::wire::ShareSaid{json(reply)}, root.error().text());
      base::records::write_into(answer, base::wire::WorkerOwned{.owns = paths, .root = *root});
    }
    printJSON(answer);
    return 0;
  }
  printAdopted(worker, json(reply));
  if (auto paths = owns ? orch::ParseOwns(*owns) : std::vector<std::string>{}; !paths.empty())
    setOwns(worker, paths, "", false);
  return 0;
}

}  // namespace qv::cli
