// The hook verb that coding agents run on every event: reduce the agent's
// event, hand it to the running share over loopback, or spool it for later.
// It runs before the runtime is unpacked and must stay cheap.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::hookclient {

using json = nlohmann::ordered_json;

// One hook event as the share's /api/hook takes it and as a spool line holds it.
struct Event {
  std::string Kind;
  std::string Pane;
  std::string Socket;
  std::string Event;
  int64_t At = 0;
  json Data = json::object();
  bool Replay = false;
  bool Background = false;
};

// Compact JSON with the keys in their fixed order; empty socket and false
// flags left out.
std::string EncodeEvent(const Event& e);

struct Reduced {
  std::string name;
  std::optional<json> data;  // absent when the payload is not a JSON object (or null)
};

// The event name and the reduced fields of an agent's event.
Reduced Reduce(const std::string& agent, std::string_view payload);

// Tool events are frequent and only useful live: never spooled.
bool IsToolEvent(std::string_view name);

// The last outcome of an agent's hook, kept in <home>/hook-last/<agent>.json.
struct LastRun {
  int64_t At = 0;
  std::string Event;
  std::string Outcome;
  std::string Pane;
};

// The home folder, the same rule as home::Dir; creates nothing.
std::string quorvelHome();

// POST http://127.0.0.1:<port>/api/hook with one deadline over connect, send
// and the response head. The status, or 0 on any failure.
int Post(int port, const std::string& token, std::string_view body,
         std::chrono::milliseconds deadline);

// Reads <home>/agent.json and posts the body to that share when it is there
// and ours; 0 without a share.
int send(const std::string& home, std::string_view body);

// <home>/hook-spool/pane-<pane>.jsonl, the pane made safe for a file name.
std::string SpoolFile(const std::string& home, const std::string& pane);

// Appends one event to its pane's spool (not a tool event; not past 5 MiB).
void Spool(const std::string& home, const Event& e);

// Adds a dropped tool event's name to <home>/hook-last/dropped.log.
void noteDropped(const std::string& home, const std::string& name);

// A small file of ours (agent.json, a last run) without asking its size
// first: open, reads until one comes short, close. None when it cannot be
// opened or read.
std::optional<std::string> ReadRecord(const std::string& path);

std::optional<LastRun> ReadLast(const std::string& home, const std::string& agent);

void noteRun(const std::string& home, const std::string& agent, int64_t start,
             const std::string& event, const std::string& outcome, const std::string& pane);

// The verb: the arguments after "hook" and the agent's standard input. Writes
// at most one line to standard output and nothing to standard error; every
// failure ends in an outcome, never in an exception.
void Run(const std::vector<std::string>& args, std::FILE* in);

}  // namespace qv::hookclient
