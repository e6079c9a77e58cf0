/*
 * Carries a read or a send to the share of another machine and prints the outcome much as the
 * local verbs do. An id "machine/%N" is split in two: the machine picks the client, the pane goes
 * into the request. A read ends in the printAnswer that local reads use. A send keeps its file
 * here first, makes the call, and logs one event with the outcome before it prints or ends the
 * verb.
 */
#include "qv/cli/orch/worker/remote.h"

#include <fmt/format.h>

#include <cstdio>

#include "base/runes.h"
#include "base/wire/chat.h"
#include "base/wire/orch_answers.h"
#include "base/wire/orch_workers.h"
#include "base/wire/worker_answers.h"
#include "qv/api/http.h"
#include "qv/chat/service.h"
#include "qv/cli/orch/remote.h"
#include "qv/cli/orch/worker/common.h"
#include "qv/cli/orch/worker/send_file.h"
#include "qv/cli/out.h"
#include "qv/orch/ids.h"
#include "qv/orch/text.h"

namespace qv::cli {

using json = nlohmann::json;

namespace {

// find on a value that is not an object gives end(), so a reply of any shape is accepted here and
// yields an empty text.
std::string str(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A Status is true when there is no error, so "!r.error" in this code means that the call failed.
std::string errorText(const base::Status& s) {
  return s ? "<nil>" : s.error().text();
}

// A value as a person reads it: a text as it is, anything else as JSON,
// nothing at all as "<nil>".
std::string shown(const json& j, const char* key) {
  // The key is looked for first, because [] with a missing key is undefined on a const json.
  if (!j.is_object() || !j.contains(key)) return "<nil>";
  const json& v = j[key];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// The other machine's words reach the terminal without escape sequences.
[[noreturn]] void refuse(bool asJSON, const json& answer, const std::string& message) {
  die(asJSON, answer, base::runes::printable(message));
}

}  // namespace

// An error of the call itself is told in its own words, and the status and answer are then
// ignored. Otherwise the words come from these two: 409 with reason "gone" gives "box's %4: its
// pane is gone". An answer that is not an object is replaced by an empty one, which leaves the
// status to speak.
std::string remoteRefusal(const std::string& label, const std::string& pane, int status,
                          const base::Status& error, const json& answer) {
  if (!error) return label + "'s " + pane + ": " + error.error().text();
  return label + "'s " + pane + ": " +
         chat::RefusalWords(status, answer.is_object() ? answer : json::object());
}

int remoteRead(const std::string& id, bool brief, bool asJSON) {
  // Built before the first check, because the failures below send it along to name the worker in
  // JSON.
  const json answer = base::records::write<json>(base::wire::WorkerNamed{id});
  auto parts = remote::SplitID(id);
  if (!parts) die(asJSON, answer, id + " is not a worker on another machine");
  auto client = remoteClient(parts->first, asJSON, answer);
  json snap;
  auto r = remoteDo(*client, std::string(base::wire::routes::chat.method),
                    std::string(base::wire::routes::chat.path) +
                        "?tail=40&pane=" + api::QueryEscape(parts->second),
                    nullptr, &snap);
  if (r.status != 200 || !r.error)
    refuse(asJSON, answer,
           "could not read " + id + "'s conversation (" + std::to_string(r.status) + " " +
               errorText(r.error) + ")");
  // A body that is not an object is read as an empty page, which prints as no answer yet and not
  // as a failure.
  if (!snap.is_object()) snap = json::object();
  std::string summary, briefText;
  // Summary and brief come from the worker's row, not from the conversation. Without a row they
  // stay empty and the conversation is still printed.
  if (auto w = remoteWorker(id); w && w->row) {
    summary = w->row->Summary;
    briefText = w->row->Brief;
  }
  printAnswer({id, summary, briefText, brief}, snap, asJSON);
  return 0;
}

// The order of steps matters: keep settles the file's paths, which the event, the result and the
// hint then copy, and the event is logged only once the outcome is known.
int remoteSend(const Here& h, const std::string& id, const std::string& text, SendFile* file,
               bool asJSON) {
  base::wire::WorkerSent result{.id = id};
  auto parts = remote::SplitID(id);
  if (!parts) die(asJSON, result, id + " is not a worker on another machine");
  const auto& [machine, pane] = *parts;
  auto client = remoteClient(machine, asJSON, base::records::write<json>(result));
  const std::string label = client->machine().name.empty() ? machine : client->machine().name;

  const std::string run = workRun(h.pane);
  orch::Event ev = sendEvent(run, h.pane, id, text);
  ev.Machine = machine;

  base::wire::OrchSend send{.text = text, .doc = std::nullopt};
  if (file) {
    // Kept before the call, so that a send that fails still leaves a copy for the hint to name.
    // substr(1) drops the %, so pane %4 on lab is kept under "lab-4".
    keep(*file, h.share, run, h.pane, machine + "-" + pane.substr(1), asJSON);
    ev.Doc = file->doc;
    ev.File = file->file;
    ev.Title = file->title;
    ev.Bytes = static_cast<int64_t>(file->content.size());
    ev.SHA256 = sha(file->content);
    // With a file the text travels as the document's note and the text field stays unset; exactly
    // one of the two fields is filled.
    send = {.text = std::nullopt,
            .doc = base::wire::OrchSentDoc{
                .content = file->content, .from = ev.FromName, .title = file->title, .note = text}};
    if (!file->doc.empty()) result.doc = file->doc;
    result.file = file->file;
  }
  const std::string hint =
      file ? resendHint(id, file->file, file->doc) : std::string();  // empty without a file

  json body = base::records::write<json>(send), got;
  ev.TS = orch::Now();
  auto r = remoteDo(*client, "POST",
                    base::wire::path_of(base::wire::routes::orch_worker_send, {pathEscape(pane)}),
                    &body, &got);
  // This says only that the other share took the call. Its own word on the typing is in the reply
  // and is printed further down.
  const bool delivered = r.status == 200 && static_cast<bool>(r.error);
  ev.OK = delivered;
  if (!delivered) {
    // A share that does not know documents sees a send without text and answers 400 "no text".
    // With a file in the request, that answer is taken to mean an old qv.
    const bool tooOld = file && r.status == 400 && str(got, "error") == "no text";
    if (tooOld)
      ev.Why = "too-old";
    else if (const std::string& reason = base::records::text_at(got, "reason"); !reason.empty())
      ev.Why = reason;
    else
      ev.Why = std::to_string(r.status) + " " + errorText(r.error);
    // Logged before the refusals below, as refuse does not return.
    logEvent(ev);
    result.result = got;
    if (tooOld)
      refuse(asJSON, base::records::write<json>(result),
             "not sent: the qv on " + machine + " is too old to take a file (qv upgrade there)" +
                 hint);
    refuse(asJSON, base::records::write<json>(result),
           "not sent: " + remoteRefusal(label, pane, r.status, r.error, got) + hint);
  }
  logEvent(ev);

  const auto sent =
      base::records::read<base::wire::OrchWorkerSent>(got).value_or(base::wire::OrchWorkerSent{});
  const json reply = json(sent.result);
  if (asJSON) {
    result.ok = true;
    result.result = reply;
    // result.file is the copy on this machine, remoteFile the one the other machine names.
    if (!sent.file.empty()) result.remoteFile = sent.file;
    printJSON(base::records::write<json>(result));
    return 0;
  }
  const std::string fileNote = !file                ? ""
                               : !file->doc.empty() ? "  doc: " + file->title
                                                    : "  copy: " + file->file;
  std::string line =
      fmt::format("  sent to {} (delivered: {}){}\n", id, shown(reply, "delivered"), fileNote);
  line = base::runes::printable(line, true);
  std::fwrite(line.data(), 1, line.size(), stdout);
  return 0;
}

}  // namespace qv::cli
