#include "qv/cli/orch/worker/read.h"

#include <cstdio>

#include "base/runes.h"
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

std::string str(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string lastAnswer(const json& messages) {
  if (!messages.is_array()) return "";
  std::vector<std::string> texts;
  for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
    if (!m->is_object()) continue;
    const std::string role = str(*m, "role");
    if (role == "user") break;
    if (role != "assistant") continue;
    std::string joined;
    bool first = true;
    if (auto blocks = m->find("blocks"); blocks != m->end() && blocks->is_array())
      for (const auto& b : *blocks) {
        if (!b.is_object() || str(b, "type") != "text") continue;
        const std::string t = str(b, "text");
        if (base::runes::trim(t).empty()) continue;
        joined += (first ? "" : "\n") + t;
        first = false;
      }
    if (!first) texts.push_back(std::move(joined));
  }
  std::string answer;
  for (auto t = texts.rbegin(); t != texts.rend(); ++t)
    answer += (answer.empty() ? "" : "\n\n") + *t;
  return answer;
}

void printAnswer(const ReadAnswer& a, const json& chat, bool asJSON) {
  const std::string& id = a.id;
  const std::string& summary = a.summary;
  const std::string& brief = a.brief;
  const json messages = chat.contains("messages") ? chat["messages"] : json::array();
  const std::string unavailable = str(chat, "unavailable");
  const std::string cause = str(chat, "cause");
  const int64_t since = chat.contains("since") && chat["since"].is_number_integer()
                            ? chat["since"].get<int64_t>()
                            : 0;
  const std::string answer = lastAnswer(messages);
  if (asJSON) {
    printJSON(json{{"id", id},
                   {"summary", summary},
                   {"brief", brief},
                   {"answer", answer},
                   {"unavailable", unavailable},
                   {"since", since},
                   {"cause", cause}});
    return;
  }
  std::string out;
  if (!brief.empty() && a.showBrief) {
    out += "  brief (when it was adopted):\n";
    size_t start = 0;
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
  size_t at = wordAt(args, "read");
  if (at == std::string::npos || at + 1 >= args.size() || args[at + 1].starts_with("-"))
    die(asJSON, json::object(), kReadUsage);
  const Here h = here(asJSON);
  const std::string id = resolveWorker(args[at + 1], asJSON);
  const bool showBrief = hasFlag(args, "--brief");
  if (!id.starts_with("%")) return remoteRead(id, showBrief, asJSON);

  if (auto check = checkTarget(id); !check.complaint.empty())
    std::fprintf(stderr, "  warning: %s\n", targetMessage(check).c_str());

  nlohmann::ordered_json snap;
  auto r = apiDo(h.share, "GET", "/api/chat?tail=40&pane=" + api::QueryEscape(id), nullptr, &snap);
  if (!r.error.empty() || r.status != 200)
    die(asJSON, json{{"id", id}},
        "could not read " + id + "'s conversation (" + std::to_string(r.status) + " " +
            (r.error.empty() ? "<nil>" : r.error) + ")");
  const json s = json(snap);
  const std::string summary = paneOpt(id, "@qv-summary");
  std::string brief = paneOpt(id, "@qv-brief");
  for (size_t i = 0; (i = brief.find("\\n", i)) != std::string::npos;) brief.replace(i, 2, "\n");
  printAnswer({id, summary, brief, showBrief}, s, asJSON);
  return 0;
}

}  // namespace qv::cli
