#include "qv/cli/orch/gate.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include "base/record.h"
#include "base/runes.h"
#include "base/wire/prompts.h"
#include "qv/cli/flags.h"
#include "qv/cli/help.h"
#include "qv/cli/help_texts.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/orch/orch.h"
#include "qv/cli/orch/remote.h"
#include "qv/cli/out.h"
#include "qv/cli/share_calls.h"
#include "qv/cli/verbs.h"

namespace qv::cli {
namespace {

// An answer's body as the command line sends it: the option as an index
// from 0, the text.
struct GateAnswerBody {
  std::optional<long long> option;
  std::optional<std::string> text;
};

}  // namespace
}  // namespace qv::cli

template <>
struct base::records::Decl<qv::cli::GateAnswerBody> {
  using R = qv::cli::GateAnswerBody;
  static constexpr auto fields = base::wire::prompt_answer_fields(&R::option, &R::text);
};

namespace qv::cli {

namespace {

int gateAsk(const std::vector<std::string>& args, bool json);
int gateList(const std::vector<std::string>& args, bool json);
int gateShow(const Args& args, bool json);
int gateAnswer(const Args& args, bool json);
int gateCancel(const Args& args, bool json);

}  // namespace

Verb gateVerb() {
  std::vector<SubVerb> subs = {
      {.name = "ask",
       .run = gateAsk,
       .flags = {{"--option", true}, {"--title", true}, {"--text", false}}},
      {.name = "list", .run = gateList, .flags = {{"--all", false}}},
      {.name = "show", .run = gateShow},
      {.name = "answer", .run = gateAnswer},
      {.name = "cancel", .run = gateCancel},
  };
  return {.name = "gate", .run = gateCommand, .flags = flagsOf(subs), .subs = subs};
}

namespace {

using ojson = nlohmann::ordered_json;

// The command line as the sub-verbs read it: where the sub-verb stands and
// the words after it, "--json" (which may stand anywhere) left out.
struct Words {
  std::string sub;
  std::vector<std::string> rest;
};

Words wordsOf(const std::vector<std::string>& args) {
  Words w;
  size_t at = wordAt(args, "gate");
  bool found = false;
  for (size_t i = at == std::string::npos ? 0 : at + 1; i < args.size(); ++i) {
    if (args[i] == "--json") continue;
    if (!found) {
      w.sub = args[i];
      found = true;
    } else {
      w.rest.push_back(args[i]);
    }
  }
  return w;
}

// A value as the messages print it: a text as it is, anything else as JSON,
// a missing one as <nil>.
std::string plain(const ojson& j, const char* key) {
  if (!j.is_object()) return "<nil>";
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return "<nil>";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string text(const ojson& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string transport(const ApiDone& r) {
  return r.error.empty() ? "<nil>" : r.error;
}

// Text from the share (an agent's question, a person's answer) as the
// terminal may show it.
std::string shown(const std::string& s) {
  return base::runes::printable(s);
}

void line(const std::string& s) {
  std::string l = s + "\n";
  std::fwrite(l.data(), 1, l.size(), stdout);
}

// The share's answer, an object whatever came.
ojson object(const ojson& answer) {
  return answer.is_object() ? answer : ojson::object();
}

int gateAsk(const std::vector<std::string>& args, bool json) {
  size_t at = wordAt(args, "ask");
  if (at + 1 >= args.size() || args[at + 1].starts_with("--"))
    die(json, nlohmann::json::object(),
        R"(qv gate ask "<question>" --option "<A>" --option "<B>")");
  Here h = here(json);
  nlohmann::json body = gateAskBody(args, h.pane);
  ojson answer;
  auto r = apiDo(h.share, "POST", "/api/gates", &body, &answer);
  if (r.status != 200) {
    std::string why =
        r.status == 404 ? "this qv has no decision gates yet: qv upgrade" : plain(answer, "error");
    die(json, {{"result", nlohmann::json(object(answer))}},
        fmt::format("not asked ({} {}): {}", r.status, transport(r), why));
  }
  if (json) {
    printJSON(nlohmann::json(object(answer)));
    return 0;
  }
  line(fmt::format("  gate {} is open: the person is asked on the phone and in the app.",
                   shown(plain(answer, "id"))));
  line("  Stop your turn now. The answer comes as your next message.");
  return 0;
}

int gateList(const std::vector<std::string>& args, bool json) {
  Here h = here(json);
  ojson answer;
  auto r = apiDo(h.share, "GET", "/api/gates", nullptr, &answer);
  if (r.status != 200)
    die(json, nlohmann::json::object(),
        fmt::format("could not read the gates ({} {})", r.status, transport(r)));
  const bool all = hasFlag(args, "--all");
  ojson rows = ojson::array();
  const auto listed = base::records::read<base::wire::GateListOf<ojson>>(answer).value_or(
      base::wire::GateListOf<ojson>{});
  for (const auto& g : listed.gates.value_or(std::vector<ojson>{}))
    if (g.is_object() && (all || text(g, "status") == "open")) rows.push_back(gateRow(g));
  if (json) {
    printOrderedJSON(ojson{{"gates", rows.empty() ? ojson(nullptr) : rows}});
    return 0;
  }
  if (rows.empty()) line("  no open gates");
  for (const auto& g : rows) {
    std::string l = fmt::format("  {} {:<5} {:<9} {}", shown(text(g, "id")), shown(text(g, "pane")),
                                shown(text(g, "status")), shown(text(g, "question")));
    if (std::string a = text(g, "answer"); !a.empty()) l += " → " + shown(a);
    line(l);
  }
  return 0;
}

int showGate(const Words& w, bool json) {
  if (w.rest.empty()) die(json, nlohmann::json::object(), "qv gate show <id>");
  const std::string& id = w.rest[0];
  Here h = here(json);
  ojson answer;
  auto r = apiDo(h.share, "GET", "/api/gates/" + pathEscape(id), nullptr, &answer);
  if (r.status != 200 || !answer.is_object())
    die(json, nlohmann::json::object(),
        fmt::format("no gate {} ({} {})", shown(id), r.status, transport(r)));
  ojson g = gateRow(answer);
  if (json) {
    printOrderedJSON(g);
    return 0;
  }
  line(fmt::format("  {} in {}: {}", shown(text(g, "id")), shown(text(g, "pane")),
                   shown(text(g, "status"))));
  line("  " + shown(text(g, "question")));
  if (g["options"].is_array()) {
    int n = 0;
    for (const auto& o : g["options"])
      line(fmt::format("    {}. {}", ++n, shown(o.is_string() ? o.get<std::string>() : "")));
  }
  if (std::string a = text(g, "answer"); !a.empty())
    line(fmt::format("  answer: {} (told: {})", shown(a), shown(text(g, "told"))));
  return 0;
}

int answerGate(const Words& w, bool json) {
  if (w.rest.size() < 2) die(json, nlohmann::json::object(), R"(qv gate answer <id> <n|"text">)");
  const std::string& id = w.rest[0];
  Here h = here(json);
  nlohmann::json body = gateAnswerBody({w.rest.begin() + 1, w.rest.end()});
  ojson answer;
  auto r = apiDo(h.share, "POST", "/api/prompts/" + pathEscape(id) + "/answer", &body, &answer);
  if (r.status != 200)
    die(json, {{"result", nlohmann::json(object(answer))}},
        fmt::format("not answered ({} {}): {}", r.status, transport(r), plain(answer, "error")));
  if (json) {
    printJSON(nlohmann::json(object(answer)));
    return 0;
  }
  line(fmt::format("  answered: {} (told: {})", shown(plain(answer, "answer")),
                   shown(plain(answer, "told"))));
  return 0;
}

int cancelGate(const Words& w, bool json) {
  if (w.rest.empty()) die(json, nlohmann::json::object(), "qv gate cancel <id>");
  const std::string& id = w.rest[0];
  Here h = here(json);
  nlohmann::json body = nlohmann::json::object();
  ojson answer;
  auto r = apiDo(h.share, "POST", "/api/gates/" + pathEscape(id) + "/cancel", &body, &answer);
  if (r.status != 200)
    die(json, {{"result", nlohmann::json(object(answer))}},
        fmt::format("not cancelled ({} {}): {}", r.status, transport(r), plain(answer, "error")));
  if (json) {
    printJSON(nlohmann::json(object(answer)));
    return 0;
  }
  line(fmt::format("  {} {}", shown(id), shown(plain(answer, "status"))));
  return 0;
}

// A whole decimal number, as the person counts options; nothing for other words.
std::optional<long long> wholeNumber(std::string_view s) {
  bool plus = s.starts_with("+");
  if (plus) s.remove_prefix(1);
  if (s.empty() || s.starts_with("+") || (plus && s.starts_with("-"))) return std::nullopt;
  long long n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

std::string joined(const std::vector<std::string>& words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) out += (i > from ? " " : "") + words[i];
  return out;
}

}  // namespace

nlohmann::json gateAskBody(const std::vector<std::string>& args, const std::string& pane) {
  std::optional<std::vector<std::string>> options;
  if (auto given = flagValues(args, "--option"); !given.empty()) options = std::move(given);
  const std::string title = flagValue(args, "--title").value_or("");
  size_t at = wordAt(args, "ask");
  return base::records::write<nlohmann::json>(base::wire::GateOpen{
      .pane = pane,
      .title = title,
      .question = at != std::string::npos && at + 1 < args.size() ? args[at + 1] : "",
      .options = std::move(options),
      .allowText = hasFlag(args, "--text")});
}

nlohmann::json gateAnswerBody(const std::vector<std::string>& words) {
  GateAnswerBody body;
  if (words.empty()) return base::records::write<nlohmann::json>(body);
  if (auto n = wholeNumber(words[0])) {
    // The share takes an index; one past the range of an int is refused there.
    body.option = *n - 1;
    if (words.size() > 1) body.text = joined(words, 1);
  } else {
    body.text = joined(words, 0);
  }
  return base::records::write<nlohmann::json>(body);
}

nlohmann::ordered_json gateRow(const nlohmann::ordered_json& gate) {
  auto number = [&](const char* key) -> int64_t {
    auto it = gate.find(key);
    return it != gate.end() && it->is_number() ? it->get<int64_t>() : 0;
  };
  ojson options = nullptr;
  if (auto it = gate.find("options"); it != gate.end() && it->is_array()) options = *it;
  return ojson{{"id", text(gate, "id")},
               {"pane", text(gate, "pane")},
               {"title", text(gate, "title")},
               {"question", text(gate, "question")},
               {"options", options},
               {"status", text(gate, "status")},
               {"answer", text(gate, "answer")},
               {"told", text(gate, "told")},
               {"createdAt", number("createdAt")},
               {"answeredAt", number("answeredAt")}};
}

namespace {

int gateShow(const Args& args, bool json) {
  return showGate(wordsOf(args), json);
}
int gateAnswer(const Args& args, bool json) {
  return answerGate(wordsOf(args), json);
}
int gateCancel(const Args& args, bool json) {
  return cancelGate(wordsOf(args), json);
}

}  // namespace

// Without a sub-verb, or with a word that names none: the help.
int gateCommand(const std::vector<std::string>& args) {
  std::fputs(withHome(*verbHelp("gate")).c_str(), stdout);
  return wordsOf(args).sub.empty() ? 0 : 1;
}

}  // namespace qv::cli
