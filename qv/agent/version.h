// The answer of /api/version: qv's version, the web front's build and the
// capability flags by which clients show or hide features. Only features
// this share really serves are announced.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/watched_read.h"
#include "qv/mux/mux.h"

namespace qv::agent {

struct VersionOptions {
  std::string Version;
  std::string StartBuild;                     // the web front's build at start
  std::function<std::string()> CurrentBuild;  // the build now on disk
  std::shared_ptr<mux::Multiplexer> Mux;
  std::function<std::string()> MuxSocket;  // may be empty
  bool Ptys = false;                       // the pty report is served
  bool Graph = false;                      // the agent watcher serves /api/graph
  bool MachineAgents = false;              // /api/machines/agents and /api/machines/open
  bool Orch = false;                       // the orchestration service runs
  std::string NoWorkers;                   // why it does not, when there is a reason to say
  bool Metrics = false;                    // /api/metrics is served
  bool History = false;                    // /api/history is served
  bool HistoryResume = false;              // and can resume a past conversation
  bool Usage = false;                      // /api/usage and its guard are served
  bool Actions = false;                    // /api/actions answers for panes
  bool Restore = false;                    // a keeper answers /api/restore
  int Chat = 0;  // the chat service's level (2: it types into panes); 0 when not wired
  // This machine's name and slug on the account (the heartbeat's identity);
  // empty without a heartbeat: the local machine name and no slug.
  std::function<std::pair<std::string, std::string>()> Machine;
  // Set when the documents service runs: whether its store keeps a vault.
  std::function<bool()> VaultReady;
  bool Files = false;  // a pane's files and git state are served
  bool Quick = false;  // /api/quick is served
  // The upload service's facts (limits, keep days, paste); absent: none.
  std::function<nlohmann::json()> Upload;
  bool Avatar = false;    // /api/avatar is served
  bool Settings = false;  // /api/settings passes through to the account
  // The keep-awake control's info; absent: not wired.
  std::function<nlohmann::ordered_json()> Awake;
  // The admin routes' upgrade entry and automatic-hooks flag; absent: not wired.
  std::function<nlohmann::ordered_json()> Upgrade;
  std::function<bool()> HooksAuto;
  // Stamps that move whenever the info or the entry may have changed: given,
  // VersionAnswer asks for the part only when its stamp moved.
  std::function<uint64_t()> AwakeStamp, UpgradeStamp;
  // The folders of the files the page's build and the upload facts are
  // read from (accept-remote's is known). Given, those parts are read again
  // by VersionAnswer only after a change in one of them or in the folder
  // above one, as an inotify watch tells; empty: on every reply.
  std::vector<std::string> Folders;
};

// The parts of the reply that may change while the share runs; the rest is
// fixed by the options.
struct VersionLive {
  // Read from files (see VersionOptions::Folders).
  std::string Build;
  nlohmann::json Upload;
  bool AcceptRemote = false;

  std::string MuxSocket, Hostname, Slug;
  nlohmann::ordered_json Upgrade;
  bool HooksAuto = false;
  bool VaultReady = false;
  nlohmann::ordered_json Awake;
  // Where VersionAnswer compares stamps instead of the parts (see
  // VersionOptions::AwakeStamp); 0 elsewhere.
  uint64_t AwakeStamp = 0, UpgradeStamp = 0;
  bool operator==(const VersionLive&) const = default;
};
VersionLive VersionLiveParts(const VersionOptions& o);

nlohmann::ordered_json VersionReply(const VersionOptions& o);

// The reply's body as the route sends it: encoded again only when one of its
// live parts changed, since clients ask for it often and most of it never
// changes. Safe to use from any thread.
class VersionAnswer {
 public:
  explicit VersionAnswer(VersionOptions o);
  std::shared_ptr<const std::string> Body();

 private:
  const VersionOptions o_;
  const std::string hostname_;  // without a heartbeat: this machine's name
  // The parts read from files (the others left empty), kept until a change
  // in their folders.
  std::vector<std::string> folders_;
  base::WatchedRead<VersionLive> files_;
  std::mutex mu_;
  VersionLive last_;                              // the body's parts from memory
  std::shared_ptr<const VersionLive> filesMade_;  // and from files
  std::shared_ptr<const std::string> body_;
};

}  // namespace qv::agent
