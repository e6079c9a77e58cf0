// What panes say in their raw output besides text: bells, desktop
// notifications (OSC 9, OSC 777) and programs' own status reports (OSC 7501).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::watch {

// The last status report a program gave for its pane; served with the pane,
// kept in memory only.
struct Report {
  std::string State;            // "idle", "working", "done", "blocked" or "error"
  std::string Kind;             // with "blocked": "permission", "question" or "auth"
  std::optional<int> Progress;  // 0 to 100, with "working" or "blocked"
  std::string App;              // 1 to 32 of A-Z a-z 0-9 _ . + -
  std::string Title;            // at most 192 bytes of UTF-8 without control characters
  std::string Msg;              // at most 2048 bytes, likewise
  int64_t At = 0;               // Unix ms when the watcher applied it

  bool operator==(const Report&) const = default;
};

// JSON keys "state", "kind", "progress", "app", "title", "msg" (each left out
// when empty or absent) and "at".
void to_json(nlohmann::json& j, const Report& r);

// A parsed report with the id its payload carried (empty when none).
struct ParsedReport {
  Report report;
  std::string id;
};

// What one chunk of output held, each list in the order met.
struct ScanResult {
  bool bell = false;
  std::vector<std::string> notifications;
  std::vector<ParsedReport> reports;
};

// One per pane, for the pane's lifetime, so that a sequence split across
// chunks is read whole. Holds at most 4096 bytes of a sequence's body. Not
// safe for concurrent use.
class OscScanner {
 public:
  ScanResult scan(std::string_view chunk);

 private:
  void end(ScanResult& out);

  int state = 0;  // 0 ground, 1 after ESC, 2 in an OSC, 3 after ESC in an OSC
  std::string buf;
  bool over = false;
};

// The text of an OSC 9 or OSC 777 notification body; OSC 9;4 (progress) is none.
std::optional<std::string> notification(std::string_view body);

// The payload of an OSC 7501 (after "7501;"): "key=value" entries split by ":".
std::optional<ParsedReport> parseStatus(std::string_view payload);

// Up to 8 "/"-separated segments of 1 to 32 of A-Z a-z 0-9 _ . + -, at most 128 bytes.
bool validID(std::string_view id);

// Standard base64, padded or not, of UTF-8 without control characters.
std::optional<std::string> decodeText(std::string_view text);

// The pane state a report's state sets: "blocked" waits, the rest carry over.
std::string_view reportPaneState(std::string_view state);

// Whether a new report differs from the last one in what clients see (its
// state, kind, app, title, message or progress; not its time).
bool reportChanged(const Report& last, const Report& next);

}  // namespace qv::watch
