/*
 * Lets an agent put a question to the person through the running share, and lets either side list,
 * show, answer or cancel such gates. Each sub-verb checks its words, finds the share with here(),
 * makes one call with apiDo, and ends through die() on a status other than 200. After that it
 * prints JSON or plain lines. JSON goes through the typed records, so its shape holds whatever the
 * share sent, while several of the plain messages take single fields raw with plain(). The request
 * bodies are built by functions of their own that need no share.
 */
#include "qv/cli/orch/gate.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/record.h"
#include "base/runes.h"
#include "base/wire/error.h"
#include "base/wire/fields.h"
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

// Declared early because the verb table below points at them. Asking and listing take the raw
// words, as they look up flags themselves; the other three take parsed Args and pass on just their
// operands.
int gateAsk(const std::vector<std::string>& args, bool json);
int gateList(const std::vector<std::string>& args, bool json);
int gateShow(const Args& args, bool json);
int gateAnswer(const Args& args, bool json);
int gateCancel(const Args& args, bool json);

}  // namespace

// The flag tables say whether a flag takes a value: --option and --title do, --text and --all do
// not. The verb's own flags are gathered from its sub-verbs, so a new flag is added in one place.
// gateCommand runs when no sub-verb is matched.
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
  return {.name = "gate", .run = gateCommand, .flags = flagsOf(subs), .subs = subs, .json = true};
}

namespace {

using ojson = nlohmann::ordered_json;

using base::wire::GateRecord;
namespace routes = base::wire::routes;

// A gate's figures as the verb reads them: a number with a fraction is cut
// toward zero.
constexpr base::records::Rules kGateRules{.floats_as_integers = true};

// The share's answer as record R reads it: the record's defaults for what
// is not there or not of its type.
template <base::records::Record R>
R typed(const ojson& answer) {
  // An answer that cannot be read as R becomes an R of defaults, so callers never handle a failed
  // read. They must check the status first, or a refusal would look like an empty record.
  return base::records::read<R>(answer, kGateRules).value_or(R{});
}

// One value of an answer, kept as it came.
struct Kept {
  ojson value;
};

// The value of one of an answer's fields as the messages print it
// (`orNil`). It is read under the key that record R declares for the
// member, and kept whole: the
// messages show whatever stood there, from this share, an older one or the
// route table's own refusal.
template <class R, class M>
std::string plain(const ojson& answer, M R::*member) {
  std::optional<ojson> v;
  auto one = [&](const auto& f) {
    // The type test has to be settled at compile time: members of different types cannot be
    // compared, so fields of another type must drop out before the comparison below. Among those
    // of the same type the member pointer picks the one wanted.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f)>, base::records::Field<R, M>>) {
      if (f.member != member) return;
      auto kept = base::records::read_fields<Kept>(
          answer, std::tuple{base::records::defaulted(f.key, &Kept::value)});
      if (kept) v = std::move(kept->value);
    }
  };
  // Goes over all the fields R declares; when none matches, v stays empty and orNil prints its
  // word for nothing.
  std::apply([&](const auto&... f) { (one(f), ...); }, base::records::Decl<R>::fields);
  return orNil(v);
}

// The list, show and gateRow outputs all pass through here, so a gate has the same shape in each.
base::wire::GateRow rowOf(const GateRecord& g) {
  return {.id = g.id,
          .pane = g.pane,
          .title = g.title,
          .question = g.question,
          .options = g.options,
          .status = g.status,
          .answer = g.answer,
          .told = g.told,
          .createdAt = g.createdAt,
          .answeredAt = g.answeredAt};
}

// An answer that arrived but was refused has no transport error, so a missing gate reads "no gate
// g7 (404 <nil>)".
std::string transport(const ApiDone& r) {
  return r.error.empty() ? "<nil>" : r.error;
}

// Text from the share (an agent's question, a person's answer) as the
// terminal may show it.
std::string shown(const std::string& s) {
  return base::runes::printable(s);
}

// Written by length, not as a format, so a percent sign in a question comes out as it is.
void line(const std::string& s) {
  std::string l = s + "\n";
  std::fwrite(l.data(), 1, l.size(), stdout);
}

// The share's answer, an object whatever came.
ojson object(const ojson& answer) {
  // Anything else, such as an array or nothing at all, becomes {}, so the error output is built
  // from an object.
  return answer.is_object() ? answer : ojson::object();
}

int gateAsk(const std::vector<std::string>& args, bool json) {
  size_t at = wordAt(args, "ask");
  // The question must come right after "ask". With a flag first, as in ask --text "Ship it?", the
  // usage is printed and nothing is sent.
  if (at + 1 >= args.size() || args[at + 1].starts_with("--"))
    die(json, nlohmann::json::object(),
        R"(qv gate ask "<question>" --option "<A>" --option "<B>")");
  Here h = here(json);
  nlohmann::json body = gateAskBody(args, h.pane);
  ojson answer;
  auto r =
      apiDo(h.share, routes::gate_open.method, std::string(routes::gate_open.path), &body, &answer);
  if (r.status != 200) {
    // A 404 here is taken as a share without this route, so the message names the upgrade. Other
    // refusals show the share's own error text.
    std::string why = r.status == 404 ? "this qv has no decision gates yet: qv upgrade"
                                      : plain(answer, &base::wire::ErrorAnswer::error);
    die(json, base::wire::ShareSaid{nlohmann::json(object(answer))},
        fmt::format("not asked ({} {}): {}", r.status, transport(r), why));
  }
  if (json) {
    printJSON(typed<GateRecord>(answer));
    return 0;
  }
  line(fmt::format("  gate {} is open: the person is asked on the phone and in the app.",
                   shown(plain(answer, &GateRecord::id))));
  line("  Stop your turn now. The answer comes as your next message.");
  return 0;
}

int gateList(const std::vector<std::string>& args, bool json) {
  Here h = here(json);
  ojson answer;
  auto r = apiDo(h.share, routes::gates.method, std::string(routes::gates.path), nullptr, &answer);
  if (r.status != 200)
    die(json, nlohmann::json::object(),
        fmt::format("could not read the gates ({} {})", r.status, transport(r)));
  // The filter works before the output is chosen, so JSON and plain lines list the same gates: the
  // open ones unless --all is given.
  const bool all = hasFlag(args, "--all");
  const auto listed = typed<base::wire::GateListOf<GateRecord>>(answer);
  std::vector<GateRecord> shownGates;
  for (const auto& g : listed.gates.value_or(std::vector<GateRecord>{}))
    if (all || g.status == "open") shownGates.push_back(g);
  if (json) {
    base::wire::GateListOf<base::wire::GateRow> rows;
    // With nothing to list the field stays unset instead of holding an empty array. The loop below
    // may follow the optional without a check because it runs only when there is a gate, and then
    // it was set here.
    if (!shownGates.empty()) rows.gates.emplace();
    for (const auto& g : shownGates) rows.gates->push_back(rowOf(g));
    printOrderedJSON(base::records::write(rows));
    return 0;
  }
  if (shownGates.empty()) line("  no open gates");
  for (const auto& g : shownGates) {
    // The pane is padded to 5 and the status to 9 columns, so "open" takes as much room as a
    // nine-letter status. Longer values are not cut and push the rest to the right.
    std::string l = fmt::format("  {} {:<5} {:<9} {}", shown(g.id), shown(g.pane), shown(g.status),
                                shown(g.question));
    if (!g.answer.empty()) l += " → " + shown(g.answer);
    line(l);
  }
  return 0;
}

// Each verb's words: those after the sub-verb that are no flag (the
// dispatcher's reading of them).
int showGate(const std::vector<std::string>& words, bool json) {
  // Reading words[0] next relies on die() not returning. The same holds for the checks at the top
  // of the other verbs.
  if (words.empty()) die(json, nlohmann::json::object(), "qv gate show <id>");
  const std::string& id = words[0];
  Here h = here(json);
  ojson answer;
  // The id is typed by a person, so it is escaped: a slash in it must not turn into another path
  // segment.
  auto r = apiDo(h.share, routes::gate.method, base::wire::path_of(routes::gate, {pathEscape(id)}),
                 nullptr, &answer);
  // A 200 whose body is no object counts as no gate too; otherwise a gate of default values would
  // be shown.
  if (r.status != 200 || !answer.is_object())
    die(json, nlohmann::json::object(),
        fmt::format("no gate {} ({} {})", shown(id), r.status, transport(r)));
  const auto g = typed<GateRecord>(answer);
  if (json) {
    printOrderedJSON(base::records::write(rowOf(g)));
    return 0;
  }
  line(fmt::format("  {} in {}: {}", shown(g.id), shown(g.pane), shown(g.status)));
  line("  " + shown(g.question));
  if (g.options) {
    // Counted from 1, the same numbers gateAnswerBody takes back. An option that is not a string
    // prints blank but keeps its number, so those after it do not shift.
    int n = 0;
    for (const auto& o : *g.options)
      line(fmt::format("    {}. {}", ++n, shown(o.is_string() ? o.get<std::string>() : "")));
  }
  if (!g.answer.empty())
    line(fmt::format("  answer: {} (told: {})", shown(g.answer), shown(g.told)));
  return 0;
}

int answerGate(const std::vector<std::string>& words, bool json) {
  if (words.size() < 2) die(json, nlohmann::json::object(), R"(qv gate answer <id> <n|"text">)");
  const std::string& id = words[0];
  Here h = here(json);
  // The words after the id are handed on unjoined, because the first of them alone decides between
  // an option and free text.
  nlohmann::json body = gateAnswerBody({words.begin() + 1, words.end()});
  ojson answer;
  // Answers go by the prompt route with the gate's id, not by a gate route like the others.
  auto r = apiDo(h.share, routes::prompt_answer.method,
                 base::wire::path_of(routes::prompt_answer, {pathEscape(id)}), &body, &answer);
  if (r.status != 200)
    die(json, base::wire::ShareSaid{nlohmann::json(object(answer))},
        fmt::format("not answered ({} {}): {}", r.status, transport(r),
                    plain(answer, &base::wire::ErrorAnswer::error)));
  if (json) {
    printJSON(typed<base::wire::PromptAnswerTaken>(answer));
    return 0;
  }
  // Both values are read raw from the answer, while the JSON form above goes through its own typed
  // record.
  line(fmt::format("  answered: {} (told: {})",
                   shown(plain(answer, &base::wire::GateAnswered::answer)),
                   shown(plain(answer, &base::wire::GateAnswered::told))));
  return 0;
}

int cancelGate(const std::vector<std::string>& words, bool json) {
  if (words.empty()) die(json, nlohmann::json::object(), "qv gate cancel <id>");
  const std::string& id = words[0];
  Here h = here(json);
  // The call carries an empty object as its body; the id in the path says which gate is meant.
  nlohmann::json body = nlohmann::json::object();
  ojson answer;
  auto r = apiDo(h.share, routes::gate_cancel.method,
                 base::wire::path_of(routes::gate_cancel, {pathEscape(id)}), &body, &answer);
  if (r.status != 200)
    die(json, base::wire::ShareSaid{nlohmann::json(object(answer))},
        fmt::format("not cancelled ({} {}): {}", r.status, transport(r),
                    plain(answer, &base::wire::ErrorAnswer::error)));
  if (json) {
    printJSON(typed<base::wire::GateCancelled>(answer));
    return 0;
  }
  // The id is the one typed; the status is what the share reports, not a fixed "cancelled".
  line(fmt::format("  {} {}", shown(id), shown(plain(answer, &base::wire::GateCancelled::status))));
  return 0;
}

// A whole decimal number, as the person counts options; nothing for other words.
std::optional<long long> wholeNumber(std::string_view s) {
  // from_chars takes a minus but no plus, so one plus is removed by hand. "+2" gives 2 and "-3"
  // gives -3, while "++2", "+-2" and a lone "+" are no numbers.
  bool plus = s.starts_with("+");
  if (plus) s.remove_prefix(1);
  if (s.empty() || s.starts_with("+") || (plus && s.starts_with("-"))) return std::nullopt;
  long long n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole word must be used up: "2x" stops early and 99999999999999999999 is out of range, so
  // both are treated as text.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// Puts one space between words, whatever spacing the shell saw; with `from` past the end the
// result is empty.
std::string joined(const std::vector<std::string>& words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) out += (i > from ? " " : "") + words[i];
  return out;
}

}  // namespace

nlohmann::json gateAskBody(const std::vector<std::string>& args, const std::string& pane) {
  // Kept unset when no --option is given, so the body tells "no options" apart from a list that is
  // empty.
  std::optional<std::vector<std::string>> options;
  if (auto given = flagValues(args, "--option"); !given.empty()) options = std::move(given);
  const std::string title = flagValue(args, "--title").value_or("");
  size_t at = wordAt(args, "ask");
  // Looks again for the question instead of relying on gateAsk's check, so a call without one
  // gives an empty question and does not read past the end.
  return base::records::write<nlohmann::json>(base::wire::GateOpen{
      .pane = pane,
      .title = title,
      .question = at != std::string::npos && at + 1 < args.size() ? args[at + 1] : "",
      .options = std::move(options),
      .allowText = hasFlag(args, "--text")});
}

// The first word decides. 2 "because it is faster" gives option 1 with that text, and "ship it"
// gives text alone. A quoted "2 apples" is a single word and no number, so it is text too.
nlohmann::json gateAnswerBody(const std::vector<std::string>& words) {
  base::wire::PromptAnswerAsk body;
  if (words.empty()) return base::records::write<nlohmann::json>(body);
  if (auto n = wholeNumber(words[0])) {
    // The share takes an index; one past the range of an int is refused there.
    body.option = *n - 1;
    // Without further words the text is left as the record has it, so a bare number sends only a
    // choice.
    if (words.size() > 1) body.text = joined(words, 1);
  } else {
    body.text = joined(words, 0);
  }
  return base::records::write<nlohmann::json>(body);
}

// Takes a gate as raw JSON and gives the row the JSON output uses; what cannot be read comes out
// as a row of defaults.
nlohmann::ordered_json gateRow(const nlohmann::ordered_json& gate) {
  return base::records::write(rowOf(typed<GateRecord>(gate)));
}

namespace {

int gateShow(const Args& args, bool json) {
  return showGate(operandsAfter(args, "gate"), json);
}
int gateAnswer(const Args& args, bool json) {
  return answerGate(operandsAfter(args, "gate"), json);
}
int gateCancel(const Args& args, bool json) {
  return cancelGate(operandsAfter(args, "gate"), json);
}

}  // namespace

// Without a sub-verb, or with a word that names none: the help (status 1
// when anything but a global flag follows the verb).
int gateCommand(const std::vector<std::string>& args) {
  // Relies on there being a help text under "gate", since the result is used unchecked. It is
  // printed in both cases; only the status differs: qv gate gives 0, qv gate foo gives 1.
  std::fputs(withHome(*verbHelp("gate")).c_str(), stdout);
  size_t at = wordAt(args, "gate");
  // If "gate" is not among the words the loop starts at the end and the status is 0.
  for (size_t i = at == std::string::npos ? args.size() : at + 1; i < args.size(); ++i)
    if (!isGlobalFlag(args[i])) return 1;
  return 0;
}

}  // namespace qv::cli
