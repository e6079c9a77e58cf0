/*
 * Lets one pane put a question to another pane of its run and wait for the answer, and lets the
 * asked side write that answer. The two processes meet only in the run's events: the asker waits
 * for a reply to its question's ID, and the answerer finds the question by that same ID and adds
 * the reply. Bad arguments end either verb through die before anything is recorded. A wait that
 * runs out leaves the question standing, so a later call can take it up again by its ID.
 */
#include "qv/cli/orch/worker/question.h"

#include <fmt/format.h>

#include <cstdio>

#include "base/runes.h"
#include "base/utf8_text.h"
#include "base/wire/worker_answers.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/orch/worker/inbox.h"
#include "qv/cli/orch/worker/names.h"
#include "qv/cli/orch/worker/wait.h"
#include "qv/cli/orch/worker/waiting_mark.h"
#include "qv/cli/out.h"
#include "qv/orch/inbox.h"
#include "qv/orch/questions.h"
#include "qv/orch/store.h"

namespace qv::cli {

using json = nlohmann::json;
using namespace std::chrono;

namespace {

// The interval handed to WaitReply, which bounds how late an answer is noticed.
constexpr auto kPoll = seconds(1);
constexpr auto kLongest = minutes(30);
constexpr const char* kQuestionUsage =
    "qv worker question [<id>] \"<question>\" [--timeout 10m]; qv worker question --resume "
    "<question id>";

// The mail pane table, or the verb ends.
orch::MailPanes mailPanes(bool asJSON) {
  // -a lists the panes of every session on the tmux server, since the panes of one run need not
  // share a session.
  auto listing = tx({"list-panes", "-a", "-F", std::string(orch::kMailPaneFormat)});
  if (!listing.ok()) die(asJSON, json::object(), "reading the panes: " + listing.error);
  return orch::parseMailPanes(listing.out);
}

// The run a new question from `self` to `asked` goes into, or the verb
// ends: only a run both panes are in.
std::string askRun(const std::string& self, const std::string& asked, bool asJSON) {
  if (auto run = orch::AskRun(mailPanes(asJSON), self, asked)) return *run;
  // Both ways from here end the verb. firstRun only picks the wording: no run at all, or no run in
  // common.
  if (firstRun(asked, self).empty())
    die(asJSON, json::object(),
        fmt::format("{} and {} are in no run: qv worker question is between a coordinator and "
                    "its workers",
                    self, asked));
  die(asJSON, json::object(),
      fmt::format("{} and {} are in no run together: qv worker question is between a "
                  "coordinator and its workers",
                  self, asked));
}

}  // namespace

nanoseconds waitFor(const std::vector<std::string>& args, bool asJSON) {
  auto t = flagValue(args, "--timeout");
  if (!t) return minutes(10);
  auto d = parseDuration(*t);
  // The limit itself is allowed: 30m passes, while 31m, 0s, a negative time and a text that is no
  // duration end the verb.
  if (!d || d->count() <= 0 || *d > kLongest)
    die(asJSON, json::object(), "--timeout takes a duration up to 30m, like 10m");
  return *d;
}

// Gets its question in one of two ways, found again by --resume or newly asked, and then waits and
// prints the same way for both.
int workerQuestion(const std::vector<std::string>& args, bool asJSON) {
  const Here h = here(asJSON);
  const std::string& self = h.pane;
  // Every argument is checked before the question is recorded.
  const nanoseconds limit = waitFor(args, asJSON);
  orch::Event q;
  if (auto id = flagValue(args, "--resume")) {
    // Only the pane that asked may take a question up again, and the kind is checked so that the
    // ID of a reply or a send is not waited on.
    auto found = orch::FindEvent(*id);
    if (!found || found->Kind != "ask" || found->From != self)
      die(asJSON, json::object(), fmt::format("no question {} asked from {}", *id, self));
    q = std::move(*found);
  } else {
    const auto ops = operandsAfter(args, "worker");
    std::string asked, text;
    // One operand is the question alone and goes to the coordinator named in @qv-parent; two are
    // the pane and the question. An unquoted question falls apart into more operands and ends in
    // the usage.
    if (ops.size() == 1) {
      asked = paneOpt(self, "@qv-parent");
      if (asked.empty())
        die(asJSON, json::object(),
            fmt::format("{} has no coordinator to ask: qv worker question <id> \"<question>\"",
                        self));
      text = ops[0];
    } else if (ops.size() == 2) {
      asked = resolveWorker(ops[0], asJSON);
      text = ops[1];
    } else {
      die(asJSON, json::object(), kQuestionUsage);
    }
    // A slash marks an id of the form machine/%N. The test stands after both branches because such
    // an id can come from @qv-parent as well as from resolveWorker.
    if (asked.find('/') != std::string::npos)
      die(asJSON, json::object(),
          fmt::format("{} is on another machine: qv worker question reaches a pane on this one "
                      "only, for now",
                      asked));
    if (base::is_blank(text)) die(asJSON, json::object(), "the question is empty");
    const std::string run = askRun(self, asked, asJSON);
    auto asking = orch::Ask(run, self, paneName(self), asked, paneName(asked), text);
    if (!asking) die(asJSON, json::object(), asking.error().text());
    q = std::move(*asking);
    // Flushed before the wait, because a piped stdout is buffered and the ID needed for --resume
    // would otherwise show only at the end. With JSON nothing is printed here, so that the output
    // stays a single value.
    if (!asJSON) {
      std::printf("  asked %s (question %s); waiting for the answer\n",
                  base::runes::printable(named(asked)).c_str(), q.ID.c_str());
      std::fflush(stdout);
    }
  }

  std::optional<orch::Event> answer;
  {
    // The mark lives as long as this block. It is what workerReply looks for with IsWaiting, to
    // tell the answerer whether the asker is still there.
    WaitingMark mark(self);
    // The deadline counts from now, not from when the question was asked, so a resumed question
    // gets its whole limit again. The cast is needed where the system clock ticks more coarsely
    // than nanoseconds, as that conversion is not implicit.
    answer = orch::WaitReply(q, system_clock::now() + duration_cast<system_clock::duration>(limit),
                             duration_cast<milliseconds>(kPoll));
    // Taken while still marked, so that the mail loop never types it into
    // this pane as well.
    if (answer) (void)orch::Ack(self, {orch::OwedMail{*answer}});
  }
  // Nothing is withdrawn on a timeout: the question stays in the log, and both forms of output
  // give its ID for the next try.
  if (!answer) {
    if (asJSON)
      printJSON(base::wire::WorkerQuestion{.id = q.ID, .timeout = true});
    else
      std::printf(
          "  no answer yet: a checkpoint, not a failure. qv worker question --resume %s waits "
          "again\n",
          q.ID.c_str());
    return 2;
  }
  const std::string full = orch::FullText(*answer);
  if (asJSON) {
    printJSON(base::wire::WorkerQuestion{.answer = full,
                                         .answered = true,
                                         .by = answer->By,
                                         .from = answer->From,
                                         .id = q.ID,
                                         .reply = answer->ID});
    return 0;
  }
  // The answerer's name if it has one, else its pane; an answer with neither is put down to the
  // app.
  const std::string who = !answer->FromName.empty() ? answer->FromName
                          : !answer->From.empty()   ? answer->From
                                                    : "the app";
  const std::string out =
      base::runes::printable(fmt::format("  {} answered:\n{}\n", who, full), true);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// Checks in turn that the question exists, that this pane may answer it, that nobody has yet and
// that the answer is not blank, and writes only after that.
int workerReply(const std::vector<std::string>& args, bool asJSON) {
  const Here h = here(asJSON);
  const std::string& self = h.pane;
  const auto ops = operandsAfter(args, "worker");
  if (ops.size() != 2) die(asJSON, json::object(), "qv worker reply <question id> \"<answer>\"");
  const std::string& id = ops[0];
  const std::string& text = ops[1];
  auto q = orch::FindEvent(id);
  if (!q || q->Kind != "ask")
    die(asJSON, json::object(),
        fmt::format("no question {} (qv worker inbox lists the ones for you)", id));
  // One pane table serves both the permission check and the search for the asker's present pane,
  // so the two judge the same state.
  const orch::MailPanes panes = mailPanes(asJSON);
  // Only the asked pane and the panes of the question's run answer it.
  if (!orch::MayAnswer(panes, *q, self))
    die(asJSON, json::object(),
        fmt::format("{} may not answer question {}: only {} and the panes of its run {} answer it",
                    self, id, q->To, q->Run));
  // The first answer stands: a later one is refused with the time of the first, and is not added
  // beside it.
  if (auto first = orch::ReplyTo(*q))
    die(asJSON, json::object(), fmt::format("{} was answered at {}", id, hourMinute(first->TS)));
  if (base::is_blank(text)) die(asJSON, json::object(), "the answer is empty");
  // The asker by its key: a restore since the question may have moved it
  // to another pane, and given its old one to another member.
  std::string asker = q->From;
  // If the run cannot be loaded, the pane recorded in the question is used as it is.
  if (auto r = orch::Load(q->Run)) asker = orch::Current(*r, *q, &panes).From;
  // Looked at before the answer is written: a waiting asker takes it at
  // once and is gone by the time a look after the write is made.
  const bool waiting = orch::IsWaiting(asker);
  auto a = orch::Reply(*q, self, paneName(self), "", text);
  if (!a) die(asJSON, json::object(), a.error().text());
  if (asJSON) {
    printJSON(base::wire::WorkerReplied{.id = a->ID, .to = asker, .waiting = waiting});
    return 0;
  }
  const std::string who = base::runes::printable(named(asker));
  if (waiting)
    std::printf("  answered %s; it was waiting and has it now\n", who.c_str());
  else
    std::printf("  answered %s; it is told between its turns\n", who.c_str());
  return 0;
}

}  // namespace qv::cli
