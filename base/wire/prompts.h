// The body of POST /api/prompts/<id>/answer: an option, a text or both. The
// desktop, the command line and the web front write it, each field only
// when it holds a value; the share reads it strictly
// (qv/watch/routes.cpp), a missing or null field absent. The desktop binds
// its own answer, whose option is of its own number type; the others send
// `PromptAnswerAsk`, which the share reads.
// POST /api/gates' body. And the route's answers when the answer was taken (a prompt's, a gate's),
// GET /api/gates' list and POST /api/gates/<id>/cancel's answer, which the
// share writes and the command line reads. And a gate's fields (GET
// /api/gates[/<id>], POST /api/gates' answer and the share's gates file):
// the share's gate and `GateRecord`, the gate as a client reads it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/route_row.h"

namespace base::wire {

template <class B>
constexpr auto prompt_answer_fields() {
  using base::records::omit_empty;
  return std::tuple{omit_empty("option", B::option), omit_empty("text", B::text)};
}
template <class R>
struct PromptAnswerNamesOf {
  static constexpr auto option = &R::option;
  static constexpr auto text = &R::text;
};

// One answer of an ask-tool form: the options chosen (indexes from 0) and a
// text of the user's own.
struct FormAnswer {
  std::vector<int64_t> options;
  std::string text;
};

// The answer's body as the command line and the web front send it: the
// option as an index from 0, the text; or an ask-tool form's answers, one
// per question from the one the screen shows (null: that question answered
// with nothing), which win over the others: when they are given, nothing
// else of the body is read (the share's route drops it before the read).
struct PromptAnswerAsk {
  std::optional<int64_t> option;
  std::optional<std::string> text;
  std::optional<std::vector<std::optional<FormAnswer>>> answers;
};

// A gate's fields, each once, over its record: what was asked, where, and
// how it was settled. What only a settled gate holds, and where it was
// asked beyond its pane, is written only when it holds something.
template <class R>
struct GateField {
  static constexpr auto id() { return base::records::defaulted("id", &R::id); }
  static constexpr auto pane() { return base::records::defaulted("pane", &R::pane); }
  static constexpr auto title() { return base::records::defaulted("title", &R::title); }
  static constexpr auto question() { return base::records::defaulted("question", &R::question); }
  static constexpr auto options() { return base::records::defaulted("options", &R::options); }
  static constexpr auto allowText() { return base::records::defaulted("allowText", &R::allowText); }
  static constexpr auto createdAt() { return base::records::defaulted("createdAt", &R::createdAt); }
  static constexpr auto status() { return base::records::defaulted("status", &R::status); }
  static constexpr auto answer() { return base::records::omit_empty("answer", &R::answer); }
  static constexpr auto choice() { return base::records::omit_empty("choice", &R::choice); }
  static constexpr auto answeredAt() {
    return base::records::omit_empty("answeredAt", &R::answeredAt);
  }
  static constexpr auto told() { return base::records::omit_empty("told", &R::told); }
  static constexpr auto seq() { return base::records::defaulted("seq", &R::seq); }
  static constexpr auto session() { return base::records::omit_empty("session", &R::session); }
  static constexpr auto window() { return base::records::omit_empty("window", &R::window); }
  static constexpr auto windowName() {
    return base::records::omit_empty("windowName", &R::windowName);
  }
  static constexpr auto paneIndex() {
    return base::records::omit_empty("paneIndex", &R::paneIndex);
  }
  static constexpr auto agent() { return base::records::omit_empty("agent", &R::agent); }
  static constexpr auto cancelReason() {
    return base::records::omit_empty("cancelReason", &R::cancelReason);
  }
  static constexpr auto recorded() { return base::records::omit_empty("recorded", &R::recorded); }
  static constexpr auto recordError() {
    return base::records::omit_empty("recordError", &R::recordError);
  }
};
template <class R>
constexpr auto gate_fields() {
  using F = GateField<R>;
  return std::tuple{F::id(),         F::pane(),      F::title(),  F::question(),     F::options(),
                    F::allowText(),  F::createdAt(), F::status(), F::answer(),       F::choice(),
                    F::answeredAt(), F::told(),      F::seq(),    F::session(),      F::window(),
                    F::windowName(), F::paneIndex(), F::agent(),  F::cancelReason(), F::recorded(),
                    F::recordError()};
}

// A gate, over the type of its options: the share keeps them as texts; a
// client keeps them as the share sent them (`GateRecord`: the command line
// shows the list whole).
template <class Option>
struct GateOf {
  std::string id, pane, title, question;
  std::optional<std::vector<Option>> options;  // none: the request carried no list
  bool allowText = false;
  int64_t createdAt = 0;
  std::string status;  // "open", "answered" or "cancelled"
  std::string answer;
  std::optional<int> choice;
  int64_t answeredAt = 0;
  std::string told;
  int64_t seq = 0;
  std::string session;
  std::optional<int> window;
  std::string windowName;
  std::optional<int> paneIndex;
  std::string agent;
  std::string cancelReason;  // "replaced" or "cancelled"
  std::string recorded;      // the document's id once filed
  std::string recordError;   // the last failed filing

  bool open() const { return status == "open"; }
  bool operator==(const GateOf&) const = default;
};
using GateRecord = GateOf<nlohmann::ordered_json>;

// A gate's JSON as its record writes it (for `ordered_json j = gate`).
template <class Option>
void to_json(nlohmann::ordered_json& j, const GateOf<Option>& g);

// POST /api/gates' body: a decision gate opened on a pane (no options: a
// written answer only). The command line writes it; the share reads it
// strictly.
struct GateOpen {
  std::string pane;
  std::string title;
  std::string question;
  std::optional<std::vector<std::string>> options;
  bool allowText = false;
};

// The keys of the route's answers when the answer was taken, each once
// over its record.
template <class R>
struct PromptAnswerField {
  static constexpr auto ok() { return base::records::defaulted("ok", &R::ok); }
  static constexpr auto id() { return base::records::defaulted("id", &R::id); }
  static constexpr auto confirmed() { return base::records::defaulted("confirmed", &R::confirmed); }
  static constexpr auto already() { return base::records::defaulted("already", &R::already); }
  static constexpr auto answer() { return base::records::defaulted("answer", &R::answer); }
  static constexpr auto told() { return base::records::defaulted("told", &R::told); }
  static constexpr auto recordError() {
    return base::records::omit_empty("recordError", &R::recordError);
  }
  static constexpr auto recorded() { return base::records::omit_empty("recorded", &R::recorded); }
};

// A prompt's answer typed: whether the screen moved on from the question.
struct PromptAnswered {
  bool ok = true;
  std::string id;
  bool confirmed = false;
};

// The same answer given before.
struct PromptAlready {
  bool ok = true;
  std::string id;
  bool already = true;
};

// A gate's answer taken: what it was and how the pane was told, then the
// filed note's id or why it was not filed (at most one of them; neither when
// nothing files gates).
struct GateAnswered {
  bool ok = true;
  std::string id;
  std::string answer;
  std::string told;
  std::optional<std::string> recordError;
  std::optional<std::string> recorded;
};

// Any of the three answers above as `qv gate answer` reads them (it answers
// a prompt or a gate by its id): each key held when the share wrote it.
struct PromptAnswerTaken {
  bool ok = true;
  std::string id;
  std::optional<std::string> answer;
  std::optional<std::string> told;
  std::optional<std::string> recordError;
  std::optional<std::string> recorded;
  std::optional<bool> confirmed;
  std::optional<bool> already;
};

// The refusal of an answer to a prompt or gate that ended before: the
// refusal's text and how it ended, written even when that is empty (a gate
// from a file with no status).
struct PromptEnded {
  std::string error = "answered";
  std::string reason;
};

// The refusal of an answer to a prompt that is still open while the screen
// shows another question (422): the question the screen shows now, which
// the pane's prompt becomes once the screen's reading settles.
struct PromptReadsOther {
  std::string error = "stale";
  std::string question;
};

// A gate as `qv gate list|show --json` writes it: the fields the verb
// shows, in its order, each one always written.
struct GateRow {
  std::string id, pane, title, question;
  std::optional<std::vector<nlohmann::ordered_json>> options;
  std::string status, answer, told;
  int64_t createdAt = 0;
  int64_t answeredAt = 0;
};

// GET /api/gates: the gates, each as its side keeps it; null when there
// are none.
template <class G>
struct GateListOf {
  std::optional<std::vector<G>> gates;
};

// A gate cancelled (or already settled): its status, and why its filing
// failed when it did.
struct GateCancelled {
  bool ok = true;
  std::string id;
  std::string status;
  std::optional<std::string> recordError;
};

}  // namespace base::wire

template <class Option>
struct base::records::Decl<base::wire::GateOf<Option>> {
  using R = base::wire::GateOf<Option>;
  static constexpr std::string_view name = "Gate";
  static constexpr auto fields = base::wire::gate_fields<R>();
};

template <class Option>
void base::wire::to_json(nlohmann::ordered_json& j, const GateOf<Option>& g) {
  j = base::records::write(g);
}

template <>
struct base::records::Decl<base::wire::GateOpen> {
  using R = base::wire::GateOpen;
  static constexpr std::string_view name = "GateOpen";
  static constexpr auto fields =
      std::tuple{defaulted("pane", &R::pane), defaulted("title", &R::title),
                 defaulted("question", &R::question), defaulted("options", &R::options),
                 defaulted("allowText", &R::allowText)};
};

template <>
struct base::records::Decl<base::wire::PromptAnswered> {
  using R = base::wire::PromptAnswered;
  using F = base::wire::PromptAnswerField<R>;
  static constexpr std::string_view name = "PromptAnswered";
  static constexpr auto fields = std::tuple{F::ok(), F::id(), F::confirmed()};
};

template <>
struct base::records::Decl<base::wire::PromptAlready> {
  using R = base::wire::PromptAlready;
  using F = base::wire::PromptAnswerField<R>;
  static constexpr std::string_view name = "PromptAlready";
  static constexpr auto fields = std::tuple{F::ok(), F::id(), F::already()};
};

template <>
struct base::records::Decl<base::wire::GateAnswered> {
  using R = base::wire::GateAnswered;
  using F = base::wire::PromptAnswerField<R>;
  static constexpr std::string_view name = "GateAnswered";
  static constexpr auto fields =
      std::tuple{F::ok(), F::id(), F::answer(), F::told(), F::recordError(), F::recorded()};
};

// Every key of the three; what none of them always writes, only when it came.
template <>
struct base::records::Decl<base::wire::PromptAnswerTaken> {
  using R = base::wire::PromptAnswerTaken;
  static constexpr std::string_view name = "PromptAnswerTaken";
  static constexpr auto fields = [] {
    using F = base::wire::PromptAnswerField<R>;
    auto held = std::tuple{F::answer(),   F::told(),      F::recordError(),
                           F::recorded(), F::confirmed(), F::already()};
    std::apply([](auto&... f) { ((f.write = base::records::Write::OmitEmpty), ...); }, held);
    return std::tuple_cat(std::tuple{F::ok(), F::id()}, held);
  }();
};

template <>
struct base::records::Decl<base::wire::PromptEnded> {
  using R = base::wire::PromptEnded;
  static constexpr std::string_view name = "PromptEnded";
  static constexpr auto fields =
      std::tuple{defaulted("error", &R::error), defaulted("reason", &R::reason)};
};

template <>
struct base::records::Decl<base::wire::PromptReadsOther> {
  using R = base::wire::PromptReadsOther;
  static constexpr std::string_view name = "PromptReadsOther";
  static constexpr auto fields =
      std::tuple{defaulted("error", &R::error), defaulted("question", &R::question)};
};

template <>
struct base::records::Decl<base::wire::FormAnswer> {
  using R = base::wire::FormAnswer;
  static constexpr std::string_view name = "FormAnswer";
  static constexpr auto fields =
      std::tuple{defaulted("options", &R::options), omit_empty("text", &R::text)};
};

template <>
struct base::records::Decl<base::wire::PromptAnswerAsk> {
  using R = base::wire::PromptAnswerAsk;
  static constexpr std::string_view name = "PromptAnswerAsk";
  static constexpr auto fields =
      std::tuple_cat(base::wire::prompt_answer_fields<base::wire::PromptAnswerNamesOf<R>>(),
                     std::tuple{omit_empty("answers", &R::answers)});
};

template <>
struct base::records::Decl<base::wire::GateRow> {
  using R = base::wire::GateRow;
  static constexpr std::string_view name = "GateRow";
  static constexpr auto fields = [] {
    using F = base::wire::GateField<R>;
    auto row = std::tuple{F::id(),     F::pane(),   F::title(), F::question(),  F::options(),
                          F::status(), F::answer(), F::told(),  F::createdAt(), F::answeredAt()};
    std::apply([](auto&... f) { ((f.write = base::records::Write::Always), ...); }, row);
    return row;
  }();
};

template <class G>
struct base::records::Decl<base::wire::GateListOf<G>> {
  using R = base::wire::GateListOf<G>;
  static constexpr std::string_view name = "GateList";
  static constexpr auto fields = std::tuple{defaulted("gates", &R::gates)};
};

template <>
struct base::records::Decl<base::wire::GateCancelled> {
  using R = base::wire::GateCancelled;
  static constexpr std::string_view name = "GateCancelled";
  static constexpr auto fields =
      std::tuple{defaulted("ok", &R::ok), defaulted("id", &R::id), defaulted("status", &R::status),
                 omit_empty("recordError", &R::recordError)};
};

// The route of an answer to a question; what it answers is the question's
// outcome, not typed here.
namespace base::wire::routes {
inline constexpr Route<PromptAnswerAsk, NoAnswer> prompt_answer{
    "POST", "/api/prompts/{id:hex24}/answer", "prompts"};
}  // namespace base::wire::routes

// The gates' routes, a gate as the share writes it (its options as texts);
// a refusal is {"error": text}.
namespace base::wire::routes {
inline constexpr Route<NoAsk, GateListOf<GateOf<std::string>>> gates{"GET", "/api/gates",
                                                                     "prompts"};
inline constexpr Route<GateOpen, GateOf<std::string>> gate_open{"POST", "/api/gates", "prompts"};
inline constexpr Route<NoAsk, GateOf<std::string>> gate{"GET", "/api/gates/{id:hex24}", "prompts"};
inline constexpr Route<NoAsk, GateCancelled> gate_cancel{"POST", "/api/gates/{id:hex24}/cancel",
                                                         "prompts"};
}  // namespace base::wire::routes
