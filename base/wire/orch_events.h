// A run's events: the line each keeps in the run's log, an entry of its
// history (GET /api/orch/history, `qv orch history --json`), the line's
// fields with the entry's own after them, and the inbox routes over the
// mail a pane is owed (GET /api/orch/inbox, POST /api/orch/inbox/ack and
// /api/orch/reply), with the history's answer. The desktop's record of an entry
// is declared here, in its order (its array form keeps it); the share binds
// its own event and entry to the same fields in its written order. The
// field functions take the members in the order their parameters name.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/fields.h"

namespace base::wire {

// Every key after "kind" only when it holds something.
constexpr auto orch_event_line_fields(auto v, auto id, auto ts, auto run, auto kind, auto from,
                                      auto fromName, auto to, auto toName, auto machine, auto up,
                                      auto doc, auto file, auto title, auto bytes, auto sha256,
                                      auto ok, auto why, auto since, auto stopReason,
                                      auto resetsAt) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("v", v),
                    defaulted("id", id),
                    defaulted("ts", ts),
                    defaulted("run", run),
                    defaulted("kind", kind),
                    omit_empty("from", from),
                    omit_empty("fromName", fromName),
                    omit_empty("to", to),
                    omit_empty("toName", toName),
                    omit_empty("machine", machine),
                    omit_empty("up", up),
                    omit_empty("doc", doc),
                    omit_empty("file", file),
                    omit_empty("title", title),
                    omit_empty("bytes", bytes),
                    omit_empty("sha256", sha256),
                    optional_omit_empty("ok", ok),
                    omit_empty("why", why),
                    omit_empty("since", since),
                    omit_empty("stopReason", stopReason),
                    omit_empty("resetsAt", resetsAt)};
}
// A notice's debt and a turn end's outcome (the share's alone).
constexpr auto orch_event_turn_fields(auto owed, auto gen, auto outcome) {
  using base::records::omit_empty;
  return std::tuple{omit_empty("owed", owed), omit_empty("gen", gen),
                    omit_empty("outcome", outcome)};
}
// What was said: the question answered, the text, who acted.
constexpr auto orch_event_said_fields(auto ref, auto text, auto by) {
  using base::records::omit_empty;
  return std::tuple{omit_empty("ref", ref), omit_empty("text", text), omit_empty("by", by)};
}
// Adoptions, releases, renames and about lines (the share's alone).
constexpr auto orch_event_move_fields(auto toKey, auto parent, auto parentName, auto parentKey,
                                      auto wasParent, auto wasParentKey, auto was, auto now,
                                      auto about) {
  using base::records::omit_empty;
  return std::tuple{omit_empty("toKey", toKey),
                    omit_empty("parent", parent),
                    omit_empty("parentName", parentName),
                    omit_empty("parentKey", parentKey),
                    omit_empty("wasParent", wasParent),
                    omit_empty("wasParentKey", wasParentKey),
                    omit_empty("was", was),
                    omit_empty("now", now),
                    omit_empty("about", about)};
}

// What a history entry adds after its event's line: when (UTC), who sent
// and who received it (none when nobody), and the copy kept in the run's
// "sent" folder.
constexpr auto orch_history_at_fields(auto at) {
  return std::tuple{base::records::defaulted("at", at)};
}
constexpr auto orch_history_party_fields(auto sender, auto recipient) {
  return std::tuple{optional_omit_empty("sender", sender),
                    optional_omit_empty("recipient", recipient)};
}
constexpr auto orch_history_sent_fields(auto sent) {
  return std::tuple{base::records::omit_empty("sent", sent)};
}
constexpr auto orch_history_side_fields(auto sender, auto recipient, auto sent) {
  return std::tuple_cat(orch_history_party_fields(sender, recipient),
                        orch_history_sent_fields(sent));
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
  static constexpr auto fields =
      std::tuple_cat(base::wire::orch_event_line_fields(
                         &R::v, &R::id, &R::ts, &R::run, &R::kind, &R::from, &R::fromName, &R::to,
                         &R::toName, &R::machine, &R::up, &R::doc, &R::file, &R::title, &R::bytes,
                         &R::sha256, &R::ok, &R::why, &R::since, &R::stopReason, &R::resetsAt),
                     base::wire::orch_history_sent_fields(&R::sent),
                     base::wire::orch_event_said_fields(&R::ref, &R::text, &R::by),
                     base::wire::orch_history_party_fields(&R::sender, &R::recipient));
};
