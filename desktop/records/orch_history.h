// An orchestration run's history (`qv orch history --json`, or
// GET /api/orch/history): its events, each read on its own from the parsed
// answer so that one that does not read is dropped and the rest keep their
// order, and the runs' objectives.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/records/record.h"

namespace desktop::records {

struct OrchSide {
  std::string name;
  std::string pane;
  std::string machine;
  friend bool operator==(const OrchSide&, const OrchSide&) = default;
};

template <>
struct Decl<OrchSide> {
  static constexpr std::string_view name = "Side";
  static constexpr auto fields =
      record_fields(defaulted("name", &OrchSide::name), defaulted("pane", &OrchSide::pane),
                    defaulted("machine", &OrchSide::machine));
};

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

template <>
struct Decl<OrchEvent> {
  static constexpr std::string_view name = "OrchEvent";
  static constexpr auto fields = record_fields(
      defaulted("v", &OrchEvent::v), defaulted("id", &OrchEvent::id),
      defaulted("ts", &OrchEvent::ts), defaulted("run", &OrchEvent::run),
      defaulted("kind", &OrchEvent::kind), defaulted("from", &OrchEvent::from),
      defaulted("fromName", &OrchEvent::fromName), defaulted("to", &OrchEvent::to),
      defaulted("toName", &OrchEvent::toName), defaulted("machine", &OrchEvent::machine),
      defaulted("up", &OrchEvent::up), defaulted("doc", &OrchEvent::doc),
      defaulted("file", &OrchEvent::file), defaulted("title", &OrchEvent::title),
      defaulted("bytes", &OrchEvent::bytes), defaulted("sha256", &OrchEvent::sha256),
      optional_defaulted("ok", &OrchEvent::ok), defaulted("why", &OrchEvent::why),
      defaulted("since", &OrchEvent::since), defaulted("stopReason", &OrchEvent::stopReason),
      defaulted("resetsAt", &OrchEvent::resetsAt), defaulted("sent", &OrchEvent::sent),
      defaulted("ref", &OrchEvent::ref), defaulted("text", &OrchEvent::text),
      defaulted("by", &OrchEvent::by), optional_defaulted("sender", &OrchEvent::sender),
      optional_defaulted("recipient", &OrchEvent::recipient));
};

struct OrchHistory {
  std::vector<OrchEvent> events;
  std::map<std::string, std::string> runs;  // run id to its objective
  friend bool operator==(const OrchHistory&, const OrchHistory&) = default;
};

// The history from the bytes of one answer: an object (or an array of
// `events`, `runs`) whose `events` is required.
base::Result<OrchHistory> parse_orch_history(std::string_view body);

// The events of several histories as one list: by `ts`, equal times in the
// order given, and of events sharing an id only the one that sorts first
// (an empty id names no event and is always kept).
std::vector<OrchEvent> merge_history_events(std::vector<std::vector<OrchEvent>> lists);

// The objective of a run from its run record: a string `objective` of an
// object, else none.
std::optional<std::pair<std::string, std::string>> run_objective(std::string run_id,
                                                                 const Json& record);

}  // namespace desktop::records
