// The event sender's bodies to the maker's push service, a peer's records
// spelled here: a batch of events (POST /api/events), each event, and the
// body sealed to each device. The share binds its own records to these fields
// (qv/watch/sender.cpp) and writes every object's keys in byte order, as the
// service has always had them; each field function takes a binding whose
// members are named for the keys (`...NamesOf<R>` for a record spelled as the
// keys are), so that a member is bound to its key by name.
#pragma once

#include <tuple>

#include "base/record.h"

namespace base::wire {

// A batch: who sends it and its events.
template <class B>
constexpr auto event_batch_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("machine", B::machine), defaulted("id", B::id),
                    defaulted("events", B::events)};
}
template <class R>
struct EventBatchNamesOf {
  static constexpr auto machine = &R::machine;
  static constexpr auto id = &R::id;
  static constexpr auto events = &R::events;
};

// What every event carries.
template <class B>
constexpr auto event_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("type", B::type),     defaulted("eventId", B::eventId),
                    defaulted("at", B::at),         defaulted("session", B::session),
                    defaulted("paneId", B::paneId), defaulted("attached", B::attached)};
}
template <class R>
struct EventNamesOf {
  static constexpr auto type = &R::type;
  static constexpr auto eventId = &R::eventId;
  static constexpr auto at = &R::at;
  static constexpr auto session = &R::session;
  static constexpr auto paneId = &R::paneId;
  static constexpr auto attached = &R::attached;
};

// What only some events carry, each written when the event has it (the
// members hold no value on the others): a state change's sessions and the
// machine's state; a prompt's id, kind, agent and whether it is a gate; why
// a prompt cleared; a turn's length, result and subagents; a delegated
// turn's length and its running subagents; a document's id and size; a
// usage level; and the bodies sealed to the devices.
template <class B>
constexpr auto event_kind_fields() {
  using base::records::omit_empty;
  return std::tuple{
      omit_empty("sessions", B::sessions), omit_empty("machineState", B::machineState),
      omit_empty("promptId", B::promptId), omit_empty("kind", B::kind),
      omit_empty("agent", B::agent),       omit_empty("gate", B::gate),
      omit_empty("reason", B::reason),     omit_empty("durationMs", B::durationMs),
      omit_empty("result", B::result),     omit_empty("subagents", B::subagents),
      omit_empty("turnMs", B::turnMs),     omit_empty("running", B::running),
      omit_empty("docId", B::docId),       omit_empty("size", B::size),
      omit_empty("level", B::level),       omit_empty("sealed", B::sealed)};
}
template <class R>
struct EventKindNamesOf {
  static constexpr auto sessions = &R::sessions;
  static constexpr auto machineState = &R::machineState;
  static constexpr auto promptId = &R::promptId;
  static constexpr auto kind = &R::kind;
  static constexpr auto agent = &R::agent;
  static constexpr auto gate = &R::gate;
  static constexpr auto reason = &R::reason;
  static constexpr auto durationMs = &R::durationMs;
  static constexpr auto result = &R::result;
  static constexpr auto subagents = &R::subagents;
  static constexpr auto turnMs = &R::turnMs;
  static constexpr auto running = &R::running;
  static constexpr auto docId = &R::docId;
  static constexpr auto size = &R::size;
  static constexpr auto level = &R::level;
  static constexpr auto sealed = &R::sealed;
};

// A finished turn's subagents.
template <class B>
constexpr auto turn_subagents_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("done", B::done), defaulted("lost", B::lost)};
}
template <class R>
struct TurnSubagentsNamesOf {
  static constexpr auto done = &R::done;
  static constexpr auto lost = &R::lost;
};

// The body sealed to each device: what every one carries, then the words a
// notification shows and what only some carry (a document's id and title,
// the prompt), each written when the body has it.
template <class B>
constexpr auto sealed_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("v", B::v), defaulted("type", B::type),
                    defaulted("machine", B::machine), defaulted("session", B::session),
                    defaulted("paneId", B::paneId)};
}
template <class R>
struct SealedNamesOf {
  static constexpr auto v = &R::v;
  static constexpr auto type = &R::type;
  static constexpr auto machine = &R::machine;
  static constexpr auto session = &R::session;
  static constexpr auto paneId = &R::paneId;
};
template <class B>
constexpr auto sealed_more_fields() {
  using base::records::omit_empty;
  return std::tuple{omit_empty("title", B::title), omit_empty("body", B::body),
                    omit_empty("docId", B::docId), omit_empty("docTitle", B::docTitle),
                    omit_empty("prompt", B::prompt)};
}
template <class R>
struct SealedMoreNamesOf {
  static constexpr auto title = &R::title;
  static constexpr auto body = &R::body;
  static constexpr auto docId = &R::docId;
  static constexpr auto docTitle = &R::docTitle;
  static constexpr auto prompt = &R::prompt;
};

}  // namespace base::wire
