#include "qv/agent/version.h"

#include <mutex>
#include <tuple>

#include "base/agents/kinds.h"
#include "base/fs.h"
#include "base/record.h"
#include "base/wire/version.h"
#include "qv/account/account.h"
#include "qv/api/http.h"
#include "qv/cmdicon/cmdicon.h"
#include "qv/orch/store.h"
#include "qv/osinfo/osinfo.h"

namespace qv::agent {

namespace {

nlohmann::ordered_json compose(const VersionOptions& o, const VersionLive& live) {
  base::wire::VersionReplyOf<base::wire::VersionShare> r;
  base::wire::VersionMore more;
  more.build = live.Build;
  more.staleServer = live.Build != o.StartBuild;
  r.mux = o.Mux ? o.Mux->ID() : "none";
  r.persistent = o.Mux && o.Mux->Persistent();
  r.muxSocket = live.MuxSocket;
  r.hostname = live.Hostname;
  r.slug = live.Slug;
  // The system does not change under a running share.
  static const nlohmann::ordered_json os =
      nlohmann::ordered_json::parse(osinfo::ToJSON(osinfo::Get()));
  r.os = os;
  // A driver that keeps a view of a session per client can show a pane's
  // history there; views sized each by their own client can be drawn by
  // that client in its own UI mode.
  if (o.Mux && mux::As<mux::Viewer>(*o.Mux)) {
    r.paneHistory = 1;
    if (o.Mux->IndependentClientSize()) r.uiMode = 1;
  }
  r.handover = 1;
  // Clients ask about a waiting snapshot only when this is there.
  if (o.Restore) r.restore = 1;
  more.whatsNew = 1;
  if (o.Ptys) r.ptys = 1;
  if (o.Graph) more.graph = 1;
  if (o.MachineAgents) more.machineAgents = 1;
  if (o.Metrics) more.metrics = 1;
  if (o.History) more.history = 1;
  if (o.HistoryResume) more.historyResume = 1;
  if (o.Usage) {
    more.usage = 1;
    r.usageGuard = 1;
  }
  if (o.Actions) {
    more.actions = 1;
    r.actionsBoard = 1;
    r.actionsBoards = 2;
  }
  r.version = o.Version;
  if (o.Upgrade) r.upgrade = live.Upgrade;
  if (o.HooksAuto) more.hooksAuto = live.HooksAuto;
  more.iconsVersion = cmdicon::IconsVersion();
  if (o.Chat > 0) {
    r.chat = static_cast<uint32_t>(o.Chat);
    for (const auto* k : base::agents::kinds())
      if (k->chat) r.chatAgents.emplace_back(k->id);
    r.chatSubagents = 1;
  }
  more.diag = 1;
  r.streamWs = 1;
  if (o.VaultReady) {
    r.docs = 5;
    r.vault = 1;
    r.vaultReady = live.VaultReady;
  }
  if (o.Files) {
    more.files = 1;
    r.git = 1;
  }
  if (o.Quick) more.quick = 1;
  if (o.Upload) r.upload = nlohmann::ordered_json::parse(live.Upload.dump());
  if (o.Avatar) more.avatar = 1;
  if (o.Awake) more.awake = live.Awake;
  if (o.Settings) more.settings = 1;
  if (o.Orch) {
    r.adopt = 1;
    r.worktrees = 2;
    r.remoteWorkers = 1;
    more.parents = 1;
    r.adoptBrief = 1;
    r.orchEvents = 1;
    more.rename = 1;
    more.acceptRemote = live.AcceptRemote;
  } else {
    more.noWorkers = o.NoWorkers;
  }
  nlohmann::ordered_json j = base::records::write(r);
  base::records::write_into(j, more);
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
