#include "qv/agent/version.h"

#include <mutex>
#include <tuple>

#include "base/fs.h"
#include "qv/account/account.h"
#include "qv/api/http.h"
#include "qv/cmdicon/cmdicon.h"
#include "qv/orch/store.h"
#include "qv/osinfo/osinfo.h"

namespace qv::agent {

namespace {

nlohmann::ordered_json compose(const VersionOptions& o, const VersionLive& live) {
  nlohmann::ordered_json j;
  j["build"] = live.Build;
  j["staleServer"] = live.Build != o.StartBuild;
  j["mux"] = o.Mux ? o.Mux->ID() : "none";
  j["persistent"] = o.Mux && o.Mux->Persistent();
  if (!live.MuxSocket.empty()) j["muxSocket"] = live.MuxSocket;
  j["hostname"] = live.Hostname;
  if (!live.Slug.empty()) j["slug"] = live.Slug;
  // The system does not change under a running share.
  static const nlohmann::ordered_json os =
      nlohmann::ordered_json::parse(osinfo::ToJSON(osinfo::Get()));
  j["os"] = os;
  // A driver that keeps a view of a session per client can show a pane's
  // history there; views sized each by their own client can be drawn by
  // that client in its own UI mode.
  if (o.Mux && mux::As<mux::Viewer>(*o.Mux)) {
    j["paneHistory"] = 1;
    if (o.Mux->IndependentClientSize()) j["uiMode"] = 1;
  }
  j["handover"] = 1;
  // Clients ask about a waiting snapshot only when this is there.
  if (o.Restore) j["restore"] = 1;
  j["whatsNew"] = 1;
  if (o.Ptys) j["ptys"] = 1;
  if (o.Graph) j["graph"] = 1;
  if (o.MachineAgents) j["machineAgents"] = 1;
  if (o.Metrics) j["metrics"] = 1;
  if (o.History) j["history"] = 1;
  if (o.HistoryResume) j["historyResume"] = 1;
  if (o.Usage) {
    j["usage"] = 1;
    j["usageGuard"] = 1;
  }
  if (o.Actions) {
    j["actions"] = 1;
    j["actionsBoard"] = 1;
    j["actionsBoards"] = 2;
  }
  j["version"] = o.Version;
  if (o.Upgrade) j["upgrade"] = live.Upgrade;
  if (o.HooksAuto) j["hooksAuto"] = live.HooksAuto;
  j["iconsVersion"] = cmdicon::IconsVersion();
  if (o.Chat > 0) {
    j["chat"] = o.Chat;
    j["chatAgents"] = {"claude", "codex"};
    j["chatSubagents"] = 1;
  }
  j["diag"] = 1;
  j["streamWs"] = 1;
  if (o.VaultReady) {
    j["docs"] = 5;
    j["vault"] = 1;
    j["vaultReady"] = live.VaultReady;
  }
  if (o.Files) {
    j["files"] = 1;
    j["git"] = 1;
  }
  if (o.Quick) j["quick"] = 1;
  if (o.Upload) j["upload"] = nlohmann::ordered_json::parse(live.Upload.dump());
  if (o.Avatar) j["avatar"] = 1;
  if (o.Awake) j["awake"] = live.Awake;
  if (o.Settings) j["settings"] = 1;
  if (o.Orch) {
    j["adopt"] = 1;
    j["worktrees"] = 2;
    j["remoteWorkers"] = 1;
    j["parents"] = 1;
    j["adoptBrief"] = 1;
    j["orchEvents"] = 1;
    j["rename"] = 1;
    j["acceptRemote"] = live.AcceptRemote;
  } else if (!o.NoWorkers.empty()) {
    j["noWorkers"] = o.NoWorkers;
  }
  return j;
}

// The parts read from files.
void fileParts(const VersionOptions& o, VersionLive& l) {
  l.Build = o.CurrentBuild ? o.CurrentBuild() : o.StartBuild;
  if (o.Upload) l.Upload = o.Upload();
  if (o.Orch) l.AcceptRemote = base::exists(base::join(orch::Dir(), "accept-remote"));
}

// The rest, kept by this share in memory; `hostname` is the machine's name
// when there is no heartbeat to name it. `stamped`: a part with a stamp
// gives its stamp instead.
void memoryParts(const VersionOptions& o, VersionLive& l, const std::string& hostname,
                 bool stamped = false) {
  if (o.MuxSocket) l.MuxSocket = o.MuxSocket();
  if (o.Machine)
    std::tie(l.Hostname, l.Slug) = o.Machine();
  else
    l.Hostname = hostname;
  if (stamped && o.UpgradeStamp)
    l.UpgradeStamp = o.UpgradeStamp();
  else if (o.Upgrade)
    l.Upgrade = o.Upgrade();
  if (o.HooksAuto) l.HooksAuto = o.HooksAuto();
  if (o.VaultReady) l.VaultReady = o.VaultReady();
  if (stamped && o.AwakeStamp)
    l.AwakeStamp = o.AwakeStamp();
  else if (o.Awake)
    l.Awake = o.Awake();
}

}  // namespace

VersionLive VersionLiveParts(const VersionOptions& o) {
  VersionLive l;
  fileParts(o, l);
  memoryParts(o, l, o.Machine ? std::string() : account::MachineName());
  return l;
}

nlohmann::ordered_json VersionReply(const VersionOptions& o) {
  return compose(o, VersionLiveParts(o));
}

std::string EncodeVersionReply(const VersionOptions& o, const VersionLive& live) {
  // As writeJSON gives it: keys in byte order, escaped for pages, a line feed.
  return api::EncodeJSON(nlohmann::json(compose(o, live))) + "\n";
}

VersionAnswer::VersionAnswer(VersionOptions o)
    : o_(std::move(o)),
      hostname_(o_.Machine ? std::string() : account::MachineName()),
      folders_(o_.Folders),
      files_([this] {
        VersionLive files;
        fileParts(o_, files);
        return files;
      }) {
  if (!folders_.empty() && o_.Orch) folders_.push_back(orch::Dir());
}

std::shared_ptr<const std::string> VersionAnswer::Body() {
  // The parts from files come as one kept read while they hold, and the
  // stamped parts as their stamps, so that the usual ask compares only a
  // few small values.
  auto files = files_.Get(folders_);
  VersionLive memory;
  memoryParts(o_, memory, hostname_, true);
  {
    std::lock_guard l(mu_);
    if (body_ && (files == filesMade_ || *files == *filesMade_) && memory == last_) return body_;
  }
  // Asked after their stamps: a change in between moves the stamp again.
  VersionLive live = memory;
  if (o_.UpgradeStamp && o_.Upgrade) live.Upgrade = o_.Upgrade();
  if (o_.AwakeStamp && o_.Awake) live.Awake = o_.Awake();
  live.Build = files->Build;
  live.Upload = files->Upload;
  live.AcceptRemote = files->AcceptRemote;
  auto body = std::make_shared<const std::string>(EncodeVersionReply(o_, live));
  std::lock_guard l(mu_);
  last_ = std::move(memory);
  filesMade_ = std::move(files);
  body_ = body;
  return body;
}

}  // namespace qv::agent
