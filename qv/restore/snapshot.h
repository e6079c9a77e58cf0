// The picture of a tmux server that a restore sets up again: its sessions,
// windows, panes, their folders and the coding agents in them. The record is
// the content of every <home>/snapshots/<id>.json file; keys are written in
// the order of the fields below.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace qv::restore {

using ojson = nlohmann::ordered_json;

// The multiplexer server that was captured.
struct Server {
  int64_t pid = 0;
  int64_t start = 0;  // Unix seconds
  bool operator==(const Server&) const = default;
};

// Whether two records name the same server: pid and start equal when both
// starts are known, else equal non-zero pids.
bool Same(const Server& a, const Server& b);

// A pane's coding agent and its conversation.
struct Agent {
  std::string kind;  // "claude", "codex", "gemini" ...
  std::string id;    // the conversation id; omitted when empty
  bool operator==(const Agent&) const = default;
};

struct Pane {
  int index = 0;
  std::string id{};  // "%N"
  bool active = false;
  std::string cwd{};
  std::string command{};
  std::string args{};   // the foreground program's command line; omitted when empty
  std::string title{};  // omitted when empty
  std::optional<Agent> agent{};
  std::string scrollback{};  // the file of its last lines; omitted when empty
  std::string key{};         // the pane option @qv-key; omitted when empty
  bool operator==(const Pane&) const = default;
};

struct Window {
  int index = 0;
  std::string name;
  std::string layout;
  bool active = false;
  std::vector<Pane> panes;
  std::string restored;  // the window option @qv_restored; omitted when empty
  bool operator==(const Window&) const = default;
};

struct Session {
  std::string name;
  int64_t created = 0;          // Unix seconds
  std::string groupOf;          // the group's leading session; omitted when empty
  std::vector<Window> windows;  // empty for a grouped session
  bool operator==(const Session&) const = default;
};

struct Snapshot {
  int v = 1;
  std::string id;  // decimal Unix ms of the first save; empty in a fresh capture
  int64_t taken = 0;
  int64_t first = 0;
  Server server;
  std::string socket;  // the server's socket; omitted when empty
  std::vector<Session> sessions;
  bool operator==(const Snapshot&) const = default;

  // Every pane gets the agent the map names for its id (with a kind);
  // otherwise a pane running the program of a kind qv launches (base/agents)
  // gets that agent without a conversation.
  void Attach(const std::map<std::string, Agent>& agents);
};

// Conversations known by pane key, from the orchestration records.
using Keys = std::map<std::string, Agent>;
// Whether an agent's conversation can be resumed here.
using RecordTest = std::function<bool(const Agent&)>;

// A copy in which panes with a key take the conversation the map knows for
// the key (see the store's README); the snapshot passed in is never changed,
// and an empty map answers it as it is.
Snapshot WithKeys(const Snapshot& s, const Keys& keys, const RecordTest& hasRecord = {});

// 16 lowercase hex digits naming the layout whatever server and time it was
// taken from (ids, titles, scrollback files and times left out).
std::string fingerprint(const Snapshot& s);

ojson toJSON(const Snapshot& s);
// A snapshot from its JSON; an error names the first field of a wrong type.
base::Result<Snapshot> fromJSON(const nlohmann::json& j);
// The snapshot file's text (one space a level) and its parse.
std::string encode(const Snapshot& s);
base::Result<Snapshot> decode(std::string_view text);

// Panes in all windows of a session, and of a snapshot.
int paneCount(const Session& s);
int windowCount(const Snapshot& s);
int paneCount(const Snapshot& s);

}  // namespace qv::restore
