// `qv worker done`: a worker reports its work finished. Its pane and its
// run record say so, and a "done" event names the coordinator that the
// share's mail tells between its turns. A report from a turn that took its
// prompt before the last work was sent is written down but not counted.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/runes.h"
#include "base/utf8_text.h"
#include "base/wire/worker_answers.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/orch/panes.h"
#include "qv/cli/orch/worker/send.h"
#include "qv/cli/out.h"
#include "qv/orch/ids.h"
#include "qv/orch/inbox.h"
#include "qv/orch/store.h"
#include "qv/orch/text.h"

namespace qv::cli {

using json = nlohmann::json;

base::Result<std::string> doneOutcome(const std::string& outcome, bool given,
                                      const std::string& summary) {
  if (given) {
    if (outcome == "succeeded" || outcome == "failed") return outcome;
    return std::unexpected(
        base::Error("--outcome is succeeded or failed, not " + base::quoted(outcome)));
  }
  std::string s = base::ascii_lower(base::runes::trim(summary));
  if (base::utf8_count(s) > 6 && s.starts_with("blocked")) return std::string("failed");
  return std::string("succeeded");
}

namespace {

// "15:04:05" in local time.
std::string clock(int64_t ms) {
  time_t secs = static_cast<time_t>(ms / 1000);
  struct tm tm {};
  ::localtime_r(&secs, &tm);
  return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

int workerDone(const Args& args, bool asJSON) {
  const Here h = here(asJSON);
  const std::string& p = h.pane;
  const std::string summary = flagValue(args, "--summary").value_or("");
  const auto given = flagValue(args, "--outcome");
  auto outcome = doneOutcome(given.value_or(""), given.has_value(), summary);
  if (!outcome) die(asJSON, json::object(), outcome.error().text());

  const int64_t gen = genOf(paneOpt(p, "@qv-gen"));
  int64_t sent = 0;
  if (std::string s = paneOpt(p, "@qv-sent"); !s.empty())
    sent = std::strtoll(s.c_str(), nullptr, 10);
  const std::string run = workRun(p);
  const std::string name = paneOpt(p, "@qv-name");

  if (sent > 0) {
    auto agents = agentPanes(h.share);
    auto it = agents.find(p);
    if (it != agents.end() && it->second.Submitted > 0 && it->second.Submitted < sent) {
      orch::Event late;
      late.Run = run;
      late.Kind = "late-done";
      late.From = p;
      late.FromName = name;
      late.Title = orch::FirstLine(summary);
      late.Gen = gen - 1;
      late.Outcome = *outcome;
      logEvent(late);
      if (asJSON) {
        printJSON(
            base::wire::WorkerReported{.gen = gen - 1, .id = p, .late = true, .outcome = *outcome});
      } else {
        std::printf(
            "  written down, not counted: this turn took its prompt before the work sent at %s "
            "(work %lld); qv worker done again when that is done\n",
            clock(sent).c_str(), static_cast<long long>(gen));
      }
      return 0;
    }
  }

  // The summary goes on one line into the option the watcher lists.
  std::string oneLine = summary;
  std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
  if (auto set = setPaneOpts(
          p, {"@qv-done", "1", "@qv-summary", optionText(oneLine), "@qv-outcome", *outcome});
      !set)
    die(asJSON, json::object(), set.error().text());

  // Under the run's lock, so that a start or the share's own change at the
  // same moment is kept.
  if (!run.empty())
    (void)orch::Update(run, [&](orch::Run& r) -> base::Status {
      // The worker in this pane now, not an earlier one that had its id.
      if (orch::Worker* w = r.worker(p)) {
        w->Done = true;
        w->Summary = summary;
        w->Ended = orch::Now();
      }
      return {};
    });

  orch::Event ev;
  ev.Run = run;
  ev.Kind = "done";
  ev.From = p;
  ev.FromName = name;
  ev.Title = orch::FirstLine(summary);
  ev.Gen = gen;
  ev.Outcome = *outcome;
  // One listing in the pane table's own format, which the chain walk reads.
  ev.Up = orch::ChainUpFrom(paneTable().out, p);
  if (ev.Up.empty())
    if (std::string parent = paneOpt(p, "@qv-parent"); !parent.empty()) ev.Up = {parent};
  std::string told;
  if (!ev.Up.empty()) {
    ev.To = ev.Up.front();
    if (ev.To.starts_with("%")) ev.ToName = paneName(ev.To);
    told = orch::Recipient(
        [](const std::string& pane) -> std::pair<std::string, bool> {
          return {paneOpt(pane, "@qv-parent"), paneAlive(pane)};
        },
        [](const std::string& pane) { return paneAlive(pane); },
        [](const std::string& pane) { return paneOpt(pane, "@qv-done") == "1"; }, ev);
    if (told.empty())
      for (const auto& up : ev.Up)
        if (up.find('/') != std::string::npos) {
          told = up;
          break;
        }
  }
  logEvent(ev);

  if (asJSON) {
    printJSON(base::wire::WorkerReported{.gen = gen, .id = p, .outcome = *outcome, .told = told});
  } else if (!told.empty()) {
    std::string label = paneName(told);
    std::printf("  reported done; %s%s is told between its turns\n",
                base::runes::printable(label.empty() ? "" : label + " ").c_str(), told.c_str());
  } else {
    std::printf("  reported done\n");
  }
  return 0;
}

}  // namespace qv::cli
