// The event sender's bodies to the maker's push service, a peer's records
// spelled here: a batch of events (POST /api/events), each event, and the
// body sealed to each device. The share binds its own records to these
// fields (qv/watch/sender.cpp) and writes every object's keys in byte order,
// as the service has always had them; the field functions take the members
// in the order their parameters name.
#pragma once

#include <tuple>

#include "base/record.h"

namespace base::wire {

// A batch: who sends it and its events.
constexpr auto event_batch_fields(auto machine, auto id, auto events) {
  using base::records::defaulted;
  return std::tuple{defaulted("machine", machine), defaulted("id", id),
                    defaulted("events", events)};
}

// What every event carries.
constexpr auto event_fields(auto type, auto eventId, auto at, auto session, auto paneId,
                            auto attached) {
  using base::records::defaulted;
  return std::tuple{defaulted("type", type),     defaulted("eventId", eventId),
                    defaulted("at", at),         defaulted("session", session),
                    defaulted("paneId", paneId), defaulted("attached", attached)};
}

// What only some events carry, each written when the event has it (the
// members hold no value on the others): a state change's sessions and the
// machine's state; a prompt's id, kind, agent and whether it is a gate; why
// a prompt cleared; a turn's length, result and subagents; a delegated
// turn's length and its running subagents; a document's id and size; a
// usage level; and the bodies sealed to the devices.
constexpr auto event_kind_fields(auto sessions, auto machineState, auto promptId, auto kind,
                                 auto agent, auto gate, auto reason, auto durationMs, auto result,
                                 auto subagents, auto turnMs, auto running, auto docId, auto size,
                                 auto level, auto sealed) {
  using base::records::omit_empty;
  return std::tuple{omit_empty("sessions", sessions), omit_empty("machineState", machineState),
                    omit_empty("promptId", promptId), omit_empty("kind", kind),
                    omit_empty("agent", agent),       omit_empty("gate", gate),
                    omit_empty("reason", reason),     omit_empty("durationMs", durationMs),
                    omit_empty("result", result),     omit_empty("subagents", subagents),
                    omit_empty("turnMs", turnMs),     omit_empty("running", running),
                    omit_empty("docId", docId),       omit_empty("size", size),
                    omit_empty("level", level),       omit_empty("sealed", sealed)};
}

// A finished turn's subagents.
constexpr auto turn_subagents_fields(auto done, auto lost) {
  using base::records::defaulted;
  return std::tuple{defaulted("done", done), defaulted("lost", lost)};
}

// The body sealed to each device: what every one carries, then the words a
// notification shows and what only some carry (a document's id and title,
// the prompt), each written when the body has it.
constexpr auto sealed_fields(auto v, auto type, auto machine, auto session, auto paneId) {
  using base::records::defaulted;
  return std::tuple{defaulted("v", v), defaulted("type", type), defaulted("machine", machine),
                    defaulted("session", session), defaulted("paneId", paneId)};
}
constexpr auto sealed_more_fields(auto title, auto body, auto docId, auto docTitle, auto prompt) {
  using base::records::omit_empty;
  return std::tuple{omit_empty("title", title), omit_empty("body", body),
                    omit_empty("docId", docId), omit_empty("docTitle", docTitle),
                    omit_empty("prompt", prompt)};
}

}  // namespace base::wire
