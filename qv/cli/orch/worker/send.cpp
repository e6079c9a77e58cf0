/*
 * Hands work to a worker by having this machine's share type it into the worker's pane, and keeps
 * account of it in the run's log and the pane's options. workerSend gathers the text and any file,
 * passes workers on other machines to remoteSend, and refuses its own pane. The share's reply then
 * decides: the work was typed, was taken without confirmation, is held for now, or is refused. In
 * a run, unconfirmed and held work is logged as owed together with its text.
 */
#include "qv/cli/orch/worker/send.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "base/fs.h"
#include "base/runes.h"
#include "base/wire/chat.h"
#include "base/wire/orch_answers.h"
#include "qv/api/http.h"
#include "qv/chat/service.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/orch/worker/common.h"
#include "qv/cli/orch/worker/names.h"
#include "qv/cli/orch/worker/remote.h"
#include "qv/cli/orch/worker/send_file.h"
#include "qv/cli/orch/worker/target.h"
#include "qv/cli/out.h"
#include "qv/cli/share_calls.h"
#include "qv/orch/copies.h"
#include "qv/orch/ids.h"
#include "qv/orch/sent.h"
#include "qv/orch/text.h"

namespace qv::cli {

using json = nlohmann::json;

namespace {

constexpr const char* kSendUsage =
    "qv worker send <id> \"<text>\" | --file <file|-> [\"<note>\"] | --doc <doc> [--force]   "
    "(id: %N, a name from qv worker list, machine/%N, machine/name)";

// The held reasons: the pane cannot take typing just now.
constexpr std::string_view kHeld[] = {"sending", "no-input", "busy-input", "prompt-pending"};

// Takes the whole text or fails: "" and "12x" are refused, "-3" is read. On "12x" out has already
// become 12, so callers must look at the result before they use it.
bool parseInt(std::string_view s, int64_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// A line for people: names and titles come from agents and files.
void say(const std::string& text) {
  std::string out = base::runes::printable(text, true);
  std::fwrite(out.data(), 1, out.size(), stdout);
}

// The value of the flag's last occurrence: a later one stands for an
// earlier one.
std::optional<std::string> lastValue(const Args& args, std::string_view flag) {
  auto given = flagValues(args, flag);
  if (given.empty()) return std::nullopt;
  return std::move(given.back());
}

}  // namespace

// Writes the text field alone, whatever other fields a ChatSend has.
nlohmann::json chatSendBody(const std::string& text) {
  return base::records::write_fields<nlohmann::json>(base::wire::chat_send_text_fields(),
                                                     base::wire::ChatSend{.text = text});
}

// Makes the call once and reports what came back without judging it; the caller tells typed, held
// and refused apart from status, error and reply.
Delivery deliverWork(const state::Agent& share, const std::string& pane, const std::string& text) {
  Delivery d;
  // Taken before the call, so that whatever the worker does in response comes later than this
  // time.
  d.at = orch::Now();
  const json body = chatSendBody(text);
  nlohmann::ordered_json reply;
  auto r =
      apiDo(share, base::wire::routes::chat_send.method,
            std::string(base::wire::routes::chat_send.path) + "?pane=" + api::QueryEscape(pane),
            &body, &reply);
  d.status = r.status;
  d.error = r.error;
  if (reply.is_object()) d.reply = json(reply);
  return d;
}

// A missing, unreadable or too small value counts as generation 1, so the next is 2: "", "0" and
// "1" give 2, "4" gives 5. This matches genOf, which gives 1 for the same bad values; change the
// two together.
int64_t nextGen(std::string_view value) {
  int64_t g = 0;
  if (!parseInt(value, g) || g < 1) return 2;
  return g + 1;
}

int64_t genOf(std::string_view value) {
  int64_t g = 0;
  if (!parseInt(value, g) || g < 1) return 1;
  return g;
}

// Unsets the marks of the earlier work before it sets the new ones, so that the new generation
// never stands beside an old outcome. tmux failures are ignored, since the work is already handed
// over or logged by then.
void gave(const std::string& pane, int64_t gen, int64_t at) {
  for (const char* option : {"@qv-done", "@qv-outcome"})
    (void)tx({"set-option", "-p", "-u", "-t", pane, option});
  (void)setPaneOpts(pane, {"@qv-sent", std::to_string(at), "@qv-gen", std::to_string(gen)});
}

// Fills in what is known before the call; the time and the outcome are added by the caller. Title
// and Bytes describe the text here, and both send paths overwrite them with the file's when one
// goes along.
orch::Event sendEvent(const std::string& run, const std::string& from, const std::string& to,
                      const std::string& text) {
  orch::Event ev;
  ev.Run = run;
  ev.Kind = "send";
  ev.From = from;
  ev.FromName = paneName(from);
  ev.To = to;
  ev.Title = orch::FirstLine(text);
  ev.Bytes = static_cast<int64_t>(text.size());
  return ev;
}

// The tail of a failure message: nothing without a file, the path if only a copy was kept, and the
// command that sends it again if it became a document.
std::string resendHint(const std::string& id, const std::string& file, const std::string& doc) {
  if (file.empty()) return "";
  if (doc.empty()) return "; the copy is kept: " + file;
  return fmt::format("; kept as a document -- qv worker send {} --doc {} sends it again", id, doc);
}

bool heldReason(std::string_view reason) {
  return std::find(std::begin(kHeld), std::end(kHeld), reason) != std::end(kHeld);
}

int workerSend(const Args& args, bool asJSON) {
  // The words as the dispatcher reads them: a text such as "-1" or "-" is
  // a word, and goes as typed.
  const std::vector<std::string> positional = operandsAfter(args, "worker");
  const std::optional<std::string> fileGiven = lastValue(args, "--file");
  const bool hasFile = fileGiven.has_value();
  const std::string fileArg = fileGiven.value_or("");
  const std::vector<std::string> docs = flagValues(args, "--doc");
  const bool hasDoc = !docs.empty();
  // One empty --doc is refused even if a later one has a value, although only the last is used.
  if (std::ranges::any_of(docs, &std::string::empty))
    die(asJSON, json::object(),
        "--doc takes a document: its id, title or folder/title (qv doc ls)");
  const std::string docArg = hasDoc ? docs.back() : "";
  const std::string titleArg = lastValue(args, "--title").value_or("");
  const bool force = hasFlag(args, "--force");
  // With a file or a document the note may be left out, so the id alone is enough; without one
  // there must be text as well.
  if (positional.empty() || (!hasFile && !hasDoc && positional.size() < 2))
    die(asJSON, json::object(), kSendUsage);

  const Here h = here(asJSON);
  const std::string worker = resolveWorker(positional[0], asJSON);
  std::string text;
  // Words after the id are joined by single spaces, so an unquoted "send %4 run the tests" sends
  // "run the tests".
  for (size_t i = 1; i < positional.size(); ++i) text += (i > 1 ? " " : "") + positional[i];

  std::optional<SendFile> file;
  // Read before the local and remote paths part, since both need it, and before anything is logged
  // or typed.
  if (hasFile || hasDoc) file = readSendFile(h.share, fileArg, hasFile, docArg, titleArg, asJSON);

  if (!worker.starts_with("%")) return remoteSend(h, worker, text, file ? &*file : nullptr, asJSON);
  // Typed into its own input box, it would sit under what the agent writes.
  if (worker == h.pane)
    die(asJSON,
        base::records::write<json>(base::wire::WorkerRefused{.id = worker, .reason = "self"}),
        "not sent: " + worker + " is this pane; qv worker send is for its workers");

  // --force turns this refusal into a warning. It goes to stderr, which leaves stdout to the
  // answer alone.
  if (auto check = checkTarget(worker); !check.complaint.empty()) {
    const std::string message = targetMessage(check);
    if (!force) {
      const base::wire::WorkerRefused answer{
          .id = worker,
          .now = check.now.empty() ? std::nullopt : std::optional(check.now),
          .reason = "not-your-worker"};
      die(asJSON, answer, "not sent: " + message + " (--force sends it all the same)");
    }
    std::fprintf(stderr, "  warning: %s; sending anyway (--force)\n", message.c_str());
  }

  // May be empty, and that changes the outcome below: without a run there is no log for held work
  // to wait in, so a held send then fails.
  const std::string run = firstRun(worker, h.pane);
  const std::string workerName = paneOpt(worker, "@qv-name");
  orch::Event ev = sendEvent(run, h.pane, worker, text);
  ev.ToName = workerName;

  base::wire::WorkerSent result{.id = worker};
  if (file) {
    keep(*file, h.share, run, h.pane, workerName.empty() ? worker : workerName, asJSON);
    std::string folder = tx({"display-message", "-p", "-t", worker, "#{pane_current_path}"}).out;
    while (!folder.empty() && (folder.back() == ' ' || folder.back() == '\n')) folder.pop_back();
    // The line names the copy made for the worker's folder if there is one, else the file kept by
    // keep.
    std::string path = file->file;
    if (std::string copy = orch::ProjectCopy(
            folder, run, "sent/" + std::string(base::basename(file->file)), file->content);
        !copy.empty())
      path = copy;
    // From here on text is the line that points to the file, with the typed words as its note. The
    // same line is sent and logged, so work that is owed keeps its pointer.
    text = orch::SentLine(ev.FromName, path, file->title,
                          static_cast<int64_t>(file->content.size()), text);
    ev.Doc = file->doc;
    ev.File = file->file;
    ev.Title = file->title;
    ev.Bytes = static_cast<int64_t>(file->content.size());
    ev.SHA256 = sha(file->content);
    if (!file->doc.empty()) result.doc = file->doc;
    result.file = file->file;
  }
  const std::string fileNote = !file                ? ""
                               : !file->doc.empty() ? "  doc: " + file->title
                                                    : "  copy: " + file->file;

  // Worked out once, before the call, so that the event and the pane's @qv-gen carry the same
  // number.
  const int64_t gen = nextGen(paneOpt(worker, "@qv-gen"));
  const Delivery d = deliverWork(h.share, worker, text);
  ev.TS = d.at;
  const bool ok = d.error.empty() && d.status == 200;
  ev.OK = ok;
  result.result = d.reply;

  if (!ok) {
    const std::string reason = base::records::read<base::wire::ChatRefusal>(d.reply)
                                   .value_or(base::wire::ChatRefusal{})
                                   .reason;
    ev.Why = d.error.empty() ? reason : d.error;
    const std::string words = d.error.empty() ? chat::RefusalWords(d.status, d.reply) : d.error;
    // A 409 with a held reason means the pane is only busy. The text is logged as owed, the pane
    // is marked as given work and the verb succeeds. Any other refusal, or a held one without a
    // run, ends the verb and leaves the pane's marks alone.
    if (d.error.empty() && d.status == 409 && heldReason(reason) && !run.empty()) {
      ev.Owed = true;
      ev.Text = text;
      ev.Gen = gen;
      logEvent(ev);
      gave(worker, gen, d.at);
      if (asJSON) {
        result.ok = true;
        result.owed = true;
        printJSON(base::records::write<json>(result));
      } else {
        say(fmt::format(
            "  not typed now: {}; it waits in {}'s inbox -- qv types a pointer there between its "
            "turns{}\n",
            words, named(worker), fileNote));
      }
      return 0;
    }
    logEvent(ev);
    die(asJSON, result,
        "not sent: " + words + resendHint(worker, file ? file->file : "", file ? file->doc : ""));
  }

  const auto sent =
      base::records::read<base::wire::ChatDelivered>(d.reply).value_or(base::wire::ChatDelivered{});
  // Only a JSON true counts as typed. A string or a missing value is still shown to the person
  // below, but in a run it leaves the work owed.
  const bool delivered = sent.delivered && *sent.delivered == true;
  if (!delivered && !run.empty()) {
    ev.Owed = true;
    ev.Text = text;
  }
  ev.Gen = gen;
  if (!run.empty()) {
    // Called directly and not through logEvent, because the "delivered" event needs the ID this
    // returns. A failed write is only reported, as the share has already taken the text.
    if (auto written = orch::AppendEvent(ev); !written) {
      std::fprintf(stderr, "  (not written to the run's history: %s)\n",
                   written.error().text().c_str());
    } else if (delivered) {
      // Points back to the send by Ref, so it can be written only once that event has its ID.
      orch::Event told;
      told.Run = run;
      told.Kind = "delivered";
      told.Ref = written->ID;
      told.From = h.pane;
      told.To = worker;
      told.ToName = workerName;
      told.Text = text;
      logEvent(told);
    }
  }
  // Comes after every refusal, so a send that was turned down does not wipe the worker's last
  // outcome.
  gave(worker, gen, d.at);
  if (asJSON) {
    result.ok = true;
    printJSON(base::records::write<json>(result));
  } else {
    std::string shown = !sent.delivered               ? "<nil>"
                        : sent.delivered->is_string() ? sent.delivered->get<std::string>()
                                                      : sent.delivered->dump();
    say(fmt::format("  sent to {} (delivered: {}){}\n", named(worker), shown, fileNote));
  }
  return 0;
}

}  // namespace qv::cli
