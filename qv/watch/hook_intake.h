// The watcher's intake of hook events, live (POST /api/hook) or replayed
// from the spool: the event checked as outside input, placed on its pane
// (psmux's per-session numbering, a background session found by its job's
// title), the subagent meta files it calls for read, and its steps applied
// to the pane's record.
//
// Lock rules: what it remembers (the lookups made, the background sessions'
// names, psmux's servers) is guarded by the watcher's record lock and
// reached only with its proof; files are read and commands run without it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "qv/hookclient/hookclient.h"
#include "qv/watch/lock.h"
#include "qv/watch/records.h"

namespace qv::watch {

class PaneBook;
class GateBook;
class PaneRestore;
class PaneConversations;
struct FoundSubagent;

class HookIntake {
 public:
  // `listSoon` asks the watch loop for a listing (never waits): the one ask
  // of the loop, handed down by whoever made both.
  HookIntake(PaneBook& book, std::function<void()> listSoon, GateBook& gates, PaneRestore& restore,
             PaneConversations& conversations);
  HookIntake(const HookIntake&) = delete;
  HookIntake& operator=(const HookIntake&) = delete;

  // Applies one hook event (live or replayed); never fails.
  void Hook(const hookclient::Event& e);
  // The intake of POST /api/hook after access control: 200 {"ok":true} when
  // the body is an event (handed to Hook), else 400 {"error":"bad event"}.
  std::pair<int, ojson> Body(std::string_view body);
  // The same for a body already decoded (nothing: not an event).
  std::pair<int, ojson> Answer(const std::optional<hookclient::Event>& e);
  // Whether Hook may read files or run commands for the event (a subagent's
  // meta file, a background session's job, psmux's panes, another socket
  // path): the rest is answered without waiting on either.
  bool Reads(const hookclient::Event& e);

  // For the poll: psmux's servers as its listing found them (server
  // process id -> a session of that server).
  void psmuxServers(const Locked& l, std::map<std::string, std::string> servers);

 private:
  // Whether the event's subagent is to be looked up in its meta file, to
  // adopt it or to learn its description; `mark` counts the lookup as made.
  struct SubagentLookup {
    bool adopt = false, desc = false;
  };
  SubagentLookup lookupDue(const Locked& l, const hookclient::Event& e, bool mark);
  // The event's steps on its pane, under one hold.
  void apply(hookclient::Event e, std::optional<FoundSubagent> adopt,
             std::optional<FoundSubagent> desc);
  // A hook event's bare pane id under psmux, qualified with the session of
  // the server its socket path names; empty when that cannot be found.
  std::string psmuxPane(const std::string& socket, const std::string& pane);
  // Background Claude sessions.
  std::string bgPane(const std::string& sessionID, const std::string& configDir);
  std::string bgSessionName(const std::string& sessionID, const std::string& configDir);

  PaneBook& book_;
  // Called when an event names a pane no listing found.
  const std::function<void()> listSoon_;
  // The intake's own options (watcher.h): the server's socket, which other
  // sockets' events are not of, and the home the events' folders lie in.
  const std::string socket_, userHome_;
  GateBook& gates_;
  PaneRestore& restore_;
  PaneConversations& conversations_;
  Guarded<std::set<std::string>> adoptTried_;      // ids looked up for adoption
  Guarded<std::map<std::string, int>> descTried_;  // lookups made for a missing description
  struct BgEntry {
    std::string name;
    std::chrono::system_clock::time_point at;
  };
  Guarded<std::map<std::string, BgEntry>> bgNames_;  // session id → job name (misses too)
  // psmux server process id -> a session of that server; none until filled.
  Guarded<std::optional<std::map<std::string, std::string>>> psmuxServers_;
};

}  // namespace qv::watch
