/*
 * Prints what a worker last said, with the summary it reported and, if asked for, its brief.
 * workerRead resolves the id, hands a worker on another machine to remoteRead, and for a local one
 * asks this machine's share for the end of the conversation. Both ways meet in printAnswer, so
 * local and remote reads come out alike. lastAnswer picks the answer from the messages and passes
 * over entries of the wrong shape, so one odd entry does not cost the reader the rest.
 */
#include "qv/cli/orch/worker/read.h"

#include <cstdio>

#include "base/runes.h"
#include "base/wire/chat.h"
#include "base/wire/worker_answers.h"
#include "qv/api/http.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/orch/worker/brief.h"
#include "qv/cli/orch/worker/common.h"
#include "qv/cli/orch/worker/names.h"
#include "qv/cli/orch/worker/remote.h"
#include "qv/cli/orch/worker/target.h"
#include "qv/cli/out.h"
#include "qv/cli/share_calls.h"

namespace qv::cli {

using json = nlohmann::json;

namespace {

constexpr const char* kReadUsage =
    "qv worker read <id>   (id: %N, a name from qv worker list, machine/%N, machine/name)";

}  // namespace

// Walks from the newest message back to the last user message, collecting one text for each
// assistant message, and then joins them in reverse to restore the spoken order. For user "go",
// assistant "one" and "two", assistant "three", it collects "three" and then "one\ntwo", and gives
// "one\ntwo\n\nthree".
std::string lastAnswer(const json& messages) {
  if (!messages.is_array()) return "";
  using base::wire::ChatBlock;
  using base::wire::ChatMessage;
  // A message's role; a block's type and text. Each is read for these
  // alone, whatever else it holds.
  constexpr auto roleField =
      base::wire::chat_message_role_fields<base::wire::ChatMessageRoleNamesOf<ChatMessage>>();
  constexpr auto textFields =
      base::wire::chat_block_text_fields<base::wire::ChatBlockTextNamesOf<ChatBlock>>();
  std::vector<std::string> texts;
  for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
    auto message = base::records::read_fields<ChatMessage>(*m, roleField);
    if (!message) continue;  // not an object
    const std::string& role = message->role;
    // A user message ends the walk, while any other role, such as tool, is only passed over: tool
    // output between two assistant messages must not cut the answer short.
    if (role == "user") break;
    if (role != "assistant") continue;
    std::string joined;
    bool first = true;
    // Blocks that cannot be read count as none, so the message adds nothing and the walk goes on.
    const auto blocks = base::records::read<base::wire::ChatBlocksOf<json>>(*m).value_or(
        base::wire::ChatBlocksOf<json>{});
    for (const auto& b : blocks.blocks) {
      auto block = base::records::read_fields<ChatBlock>(b, textFields);
      if (!block || block->type != "text") continue;
      const std::string& t = block->text;
      // Trimming serves only this test; a block that is kept goes in with its own spaces and line
      // breaks.
      if (base::runes::trim(t).empty()) continue;
      joined += (first ? "" : "\n") + t;
      first = false;
    }
    // If first is still true, no block was kept. Adding the empty text would put stray blank lines
    // between the other messages.
    if (!first) texts.push_back(std::move(joined));
  }
  std::string answer;
  for (auto t = texts.rbegin(); t != texts.rend(); ++t)
    answer += (answer.empty() ? "" : "\n\n") + *t;
  return answer;
}

// The brief is put in the JSON whether or not it was asked for; showBrief bears on the text output
// alone.
void printAnswer(const ReadAnswer& a, const json& chat, bool asJSON) {
  const std::string& id = a.id;
  const std::string& summary = a.summary;
  const std::string& brief = a.brief;
  using base::wire::ChatSnapshot;
  // The page's unavailable, since and cause; its messages as they came.
  constexpr auto pageFields = std::tuple_cat(
      base::wire::chat_snapshot_unavailable_fields<
          base::wire::ChatSnapshotUnavailableNamesOf<ChatSnapshot>>(),
      base::wire::chat_snapshot_since_fields<base::wire::ChatSnapshotSinceNamesOf<ChatSnapshot>>());
  // The page's state and its messages are read apart, each with an empty default, so that a part
  // that cannot be read does not take the other with it.
  const auto page =
      base::records::read_fields<ChatSnapshot>(chat, pageFields).value_or(ChatSnapshot{});
  const auto listed = base::records::read<base::wire::ChatMsgsOf<json>>(chat).value_or(
      base::wire::ChatMsgsOf<json>{});
  const std::string& unavailable = page.unavailable;
  const std::string& cause = page.cause;
  const int64_t since = page.since.value_or(0);
  const std::string answer = lastAnswer(json(listed.messages));
  if (asJSON) {
    printJSON(base::wire::WorkerRead{.answer = answer,
                                     .brief = brief,
                                     .cause = cause,
                                     .id = id,
                                     .since = since,
                                     .summary = summary,
                                     .unavailable = unavailable});
    return;
  }
  std::string out;
  if (!brief.empty() && a.showBrief) {
    out += "  brief (when it was adopted):\n";
    size_t start = 0;
    // The last line need not end in a line break. For "a\nb", of size 3, start goes 0, 2, 4: the
    // second search finds nothing, so nl becomes 3, and start = 4 ends the loop.
    while (start <= brief.size()) {
      size_t nl = brief.find('\n', start);
      if (nl == std::string::npos) nl = brief.size();
      out += "    " + brief.substr(start, nl - start) + "\n";
      start = nl + 1;
    }
    out += "\n";
  }
  if (!summary.empty()) out += "  summary: " + summary + "\n\n";
  if (std::string line = unavailableLine(unavailable, since, cause); !line.empty())
    out += "  " + line + "\n\n";
  out += answer.empty() ? "  (no answer yet)\n" : answer + "\n";
  // The answer is an agent's text: its lines stay, its escape sequences go.
  put(base::runes::printable(out, true));
}

int workerRead(const Args& args, bool asJSON) {
  // The id must come right after the word read: "read %4 --brief" works, "read --brief %4" ends in
  // the usage.
  size_t at = wordAt(args, "read");
  if (at == std::string::npos || at + 1 >= args.size() || args[at + 1].starts_with("-"))
    die(asJSON, json::object(), kReadUsage);
  const Here h = here(asJSON);
  const std::string id = resolveWorker(args[at + 1], asJSON);
  const bool showBrief = hasFlag(args, "--brief");
  if (!id.starts_with("%")) return remoteRead(id, showBrief, asJSON);

  // Reading a pane that is not this one's worker is only warned about, where workerSend refuses
  // without --force. The warning goes to stderr so that JSON on stdout stays whole.
  if (auto check = checkTarget(id); !check.complaint.empty())
    std::fprintf(stderr, "  warning: %s\n", targetMessage(check).c_str());

  nlohmann::ordered_json snap;
  // The pane id must be escaped, because % begins an escape in a URL: %4 travels as %254.
  auto r =
      apiDo(h.share, base::wire::routes::chat.method,
            std::string(base::wire::routes::chat.path) + "?tail=40&pane=" + api::QueryEscape(id),
            nullptr, &snap);
  if (!r.error.empty() || r.status != 200)
    die(asJSON, base::wire::WorkerNamed{id},
        "could not read " + id + "'s conversation (" + std::to_string(r.status) + " " +
            (r.error.empty() ? "<nil>" : r.error) + ")");
  const json s = json(snap);
  const std::string summary = paneOpt(id, "@qv-summary");
  std::string brief = paneOpt(id, "@qv-brief");
  // The pane option holds line breaks as a backslash and an n. After a replacement i points at the
  // new line break, which cannot begin another match, so the search moves on.
  for (size_t i = 0; (i = brief.find("\\n", i)) != std::string::npos;) brief.replace(i, 2, "\n");
  printAnswer({id, summary, brief, showBrief}, s, asJSON);
  return 0;
}

}  // namespace qv::cli
