// What a graph view asks of its window (GraphViewEvent), and where a
// history row's document is. Apart from the view, so that the window can
// name them without the view's own header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace desktop::graph {

struct DocLocation {
  enum class Kind { Nowhere, File, RunSent } kind = Kind::Nowhere;
  std::string file, run, sent;
  friend bool operator==(const DocLocation&, const DocLocation&) = default;
};

namespace events {
struct OpenTerminal {
  std::string session, pane;
  int64_t window = 0;
  bool beside = false;
};
struct ShowAllSessions {};
struct TargetChanged {
  std::optional<int64_t> window;
};
struct OpenWorkerChanges {
  std::string node;
};
struct ReleaseElsewhere {
  std::string coordinator, worker;
};
struct GotoMachineWindow {
  std::string machine, session;
  int64_t window = 0;
};
struct OpenDocument {
  std::string doc, sha256;
  DocLocation location;
};
}  // namespace events
using GraphViewEvent =
    std::variant<events::OpenTerminal, events::ShowAllSessions, events::TargetChanged,
                 events::OpenWorkerChanges, events::ReleaseElsewhere, events::GotoMachineWindow,
                 events::OpenDocument>;

}  // namespace desktop::graph
