// A run's events: the line each keeps in the run's log, an entry of its
// history (GET /api/orch/history, `qv orch history --json`), the line's
// fields with the entry's own after them, and the inbox routes over the mail
// a pane is owed (GET /api/orch/inbox, POST /api/orch/inbox/ack and
// /api/orch/reply), with the history's answer. The desktop's record of an
// entry is declared here, in its order (its array form keeps it); the share
// binds its own event and entry to the same fields in its written order. Each
// field function takes a binding whose members are named for the keys
// (`...NamesOf<R>` for a record spelled as the keys are), so that a member is
// bound to its key by name.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/fields.h"
#include "base/wire/route_row.h"

namespace base::wire {

// Every key after "kind" only when it holds something.
template <class B>
constexpr auto orch_event_line_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("v", B::v),
                    defaulted("id", B::id),
                    defaulted("ts", B::ts),
                    defaulted("run", B::run),
                    defaulted("kind", B::kind),
                    omit_empty("from", B::from),
                    omit_empty("fromName", B::fromName),
                    omit_empty("to", B::to),
                    omit_empty("toName", B::toName),
                    omit_empty("machine", B::machine),
                    omit_empty("up", B::up),
                    omit_empty("doc", B::doc),
                    omit_empty("file", B::file),
                    omit_empty("title", B::title),
                    omit_empty("bytes", B::bytes),
                    omit_empty("sha256", B::sha256),
                    optional_omit_empty("ok", B::ok),
                    omit_empty("why", B::why),
                    omit_empty("since", B::since),
                    omit_empty("stopReason", B::stopReason),
                    omit_empty("resetsAt", B::resetsAt)};
}
template <class R>
struct OrchEventLineNamesOf {
  static constexpr auto v = &R::v;
  static constexpr auto id = &R::id;
  static constexpr auto ts = &R::ts;
  static constexpr auto run = &R::run;
  static constexpr auto kind = &R::kind;
  static constexpr auto from = &R::from;
  static constexpr auto fromName = &R::fromName;
  static constexpr auto to = &R::to;
  static constexpr auto toName = &R::toName;
  static constexpr auto machine = &R::machine;
  static constexpr auto up = &R::up;
  static constexpr auto doc = &R::doc;
  static constexpr auto file = &R::file;
  static constexpr auto title = &R::title;
  static constexpr auto bytes = &R::bytes;
  static constexpr auto sha256 = &R::sha256;
  static constexpr auto ok = &R::ok;
  static constexpr auto why = &R::why;
  static constexpr auto since = &R::since;
  static constexpr auto stopReason = &R::stopReason;
  static constexpr auto resetsAt = &R::resetsAt;
};
// A notice's debt and a turn end's outcome (the share's alone).
template <class B>
constexpr auto orch_event_turn_fields() {
  using base::records::omit_empty;
  return std::tuple{omit_empty("owed", B::owed), omit_empty("gen", B::gen),
                    omit_empty("outcome", B::outcome)};
}
// What was said: the question answered, the text, who acted.
template <class B>
constexpr auto orch_event_said_fields() {
  using base::records::omit_empty;
  return std::tuple{omit_empty("ref", B::ref), omit_empty("text", B::text),
                    omit_empty("by", B::by)};
}
template <class R>
struct OrchEventSaidNamesOf {
  static constexpr auto ref = &R::ref;
  static constexpr auto text = &R::text;
  static constexpr auto by = &R::by;
};
// Adoptions, releases, renames and about lines (the share's alone).
template <class B>
constexpr auto orch_event_move_fields() {
  using base::records::omit_empty;
  return std::tuple{omit_empty("toKey", B::toKey),
                    omit_empty("parent", B::parent),
                    omit_empty("parentName", B::parentName),
                    omit_empty("parentKey", B::parentKey),
                    omit_empty("wasParent", B::wasParent),
                    omit_empty("wasParentKey", B::wasParentKey),
                    omit_empty("was", B::was),
                    omit_empty("now", B::now),
                    omit_empty("about", B::about)};
}

// What a history entry adds after its event's line: when (UTC), who sent
// and who received it (none when nobody), and the copy kept in the run's
// "sent" folder.
template <class B>
constexpr auto orch_history_at_fields() {
  return std::tuple{base::records::defaulted("at", B::at)};
}
template <class B>
constexpr auto orch_history_party_fields() {
  return std::tuple{optional_omit_empty("sender", B::sender),
                    optional_omit_empty("recipient", B::recipient)};
}
template <class R>
struct OrchHistoryPartyNamesOf {
  static constexpr auto sender = &R::sender;
  static constexpr auto recipient = &R::recipient;
};
template <class B>
constexpr auto orch_history_sent_fields() {
  return std::tuple{base::records::omit_empty("sent", B::sent)};
}
template <class R>
struct OrchHistorySentNamesOf {
  static constexpr auto sent = &R::sent;
};
template <class B>
constexpr auto orch_history_side_fields() {
  return std::tuple_cat(orch_history_party_fields<B>(), orch_history_sent_fields<B>());
}

// GET /api/orch/history: its entries, oldest first, and each of their runs'
// record by the run's id, which holds its objective. Each side keeps them
// its way: the share writes entries it built and its runs' records, the
// desktop keeps both whole until it reads each.
template <class Event, class Runs>
struct OrchHistoryOf {
  std::vector<Event> events;
  Runs runs;
};
struct OrchRunShown {
  std::optional<std::string> objective;  // none when not a text
};

// One side of an entry: a pane's name, the pane and its machine, each left
// out when unknown.
struct OrchSide {
  std::string name;
  std::string pane;
  std::string machine;
  friend bool operator==(const OrchSide&, const OrchSide&) = default;
};

// The desktop's record of an entry.
struct OrchEvent {
  uint32_t v = 0;
  std::string id;
  int64_t ts = 0;  // Unix ms
  std::string run;
  std::string kind;
  std::string from;  // a pane, or machine/pane
  std::string fromName;
  std::string to;
  std::string toName;
  std::string machine;
  std::vector<std::string> up;
  std::string doc;
  std::string file;
  std::string title;
  uint64_t bytes = 0;
  std::string sha256;
  std::optional<bool> ok;
  std::string why;
  int64_t since = 0;
  std::string stopReason;
  int64_t resetsAt = 0;
  std::string sent;
  std::string ref;
  std::string text;
  std::string by;
  std::optional<OrchSide> sender;
  std::optional<OrchSide> recipient;
  friend bool operator==(const OrchEvent&, const OrchEvent&) = default;
};

// GET /api/orch/inbox: the pane's owed mail, each an event's line with
// its pointers after it.
struct OrchInbox {
  std::string pane;
  std::vector<nlohmann::ordered_json> mail;
};

// POST /api/orch/inbox/ack: the mail acknowledged, by id or all of it, and
// the ids whose acknowledgement was written.
struct OrchAck {
  std::string pane;
  std::vector<std::string> ids;
  bool all = false;
};
struct OrchAcked {
  bool ok = false;
  std::vector<std::string> acked;
};

// POST /api/orch/reply: an answer to a question from the phone or the
// desktop, and the answer's id, the pane asked and whether it waits for it.
struct OrchReply {
  std::string id;
  std::string text;
};
struct OrchReplied {
  bool ok = false;
  std::string id;
  std::string to;
  bool waiting = false;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::OrchInbox> {
  using R = base::wire::OrchInbox;
  static constexpr std::string_view name = "Inbox";
  static constexpr auto fields =
      std::tuple{defaulted("pane", &R::pane), defaulted("mail", &R::mail)};
};

template <>
struct base::records::Decl<base::wire::OrchAck> {
  using R = base::wire::OrchAck;
  static constexpr std::string_view name = "Ack";
  static constexpr auto fields =
      std::tuple{defaulted("pane", &R::pane), defaulted("ids", &R::ids), defaulted("all", &R::all)};
};

template <>
struct base::records::Decl<base::wire::OrchAcked> {
  using R = base::wire::OrchAcked;
  static constexpr std::string_view name = "Acked";
  static constexpr auto fields = std::tuple{defaulted("ok", &R::ok), defaulted("acked", &R::acked)};
};

template <>
struct base::records::Decl<base::wire::OrchReply> {
  using R = base::wire::OrchReply;
  static constexpr std::string_view name = "Reply";
  static constexpr auto fields = std::tuple{defaulted("id", &R::id), defaulted("text", &R::text)};
};

template <>
struct base::records::Decl<base::wire::OrchReplied> {
  using R = base::wire::OrchReplied;
  static constexpr std::string_view name = "Replied";
  static constexpr auto fields =
      std::tuple{defaulted("ok", &R::ok), defaulted("id", &R::id), defaulted("to", &R::to),
                 defaulted("waiting", &R::waiting)};
};

template <class Event, class Runs>
struct base::records::Decl<base::wire::OrchHistoryOf<Event, Runs>> {
  using R = base::wire::OrchHistoryOf<Event, Runs>;
  static constexpr std::string_view name = "OrchHistory";
  static constexpr auto fields =
      std::tuple{required("events", &R::events), defaulted("runs", &R::runs)};
};

template <>
struct base::records::Decl<base::wire::OrchRunShown> {
  using R = base::wire::OrchRunShown;
  static constexpr std::string_view name = "Run";
  static constexpr auto fields = std::tuple{defaulted("objective", &R::objective)};
};

template <>
struct base::records::Decl<base::wire::OrchSide> {
  using R = base::wire::OrchSide;
  static constexpr std::string_view name = "Side";
  static constexpr auto fields =
      std::tuple{omit_empty("name", &R::name), omit_empty("pane", &R::pane),
                 omit_empty("machine", &R::machine)};
};

template <>
struct base::records::Decl<base::wire::OrchEvent> {
  using R = base::wire::OrchEvent;
  static constexpr std::string_view name = "OrchEvent";
  static constexpr auto fields = std::tuple_cat(
      base::wire::orch_event_line_fields<base::wire::OrchEventLineNamesOf<R>>(),
      base::wire::orch_history_sent_fields<base::wire::OrchHistorySentNamesOf<R>>(),
      base::wire::orch_event_said_fields<base::wire::OrchEventSaidNamesOf<R>>(),
      base::wire::orch_history_party_fields<base::wire::OrchHistoryPartyNamesOf<R>>());
};

// The routes: the history, a run's sent copy (a text), the inbox, its
// acknowledgement and a reply.
namespace base::wire::routes {
inline constexpr Route<NoAsk, OrchHistoryOf<OrchEvent, std::map<std::string, OrchRunShown>>>
    orch_history{"GET", "/api/orch/history", "orch_events"};
inline constexpr Route<NoAsk, NoAnswer> orch_doc{"GET", "/api/orch/doc", "orch_events"};
inline constexpr Route<NoAsk, OrchInbox> orch_inbox{"GET", "/api/orch/inbox", "orch_events"};
inline constexpr Route<OrchAck, OrchAcked> orch_inbox_ack{"POST", "/api/orch/inbox/ack",
                                                          "orch_events"};
inline constexpr Route<OrchReply, OrchReplied> orch_reply{"POST", "/api/orch/reply", "orch_events"};
}  // namespace base::wire::routes
