#include "qv/agent/version.h"

#include "base/fs.h"
#include "qv/account/account.h"
#include "qv/cmdicon/cmdicon.h"
#include "qv/orch/store.h"
#include "qv/osinfo/osinfo.h"

namespace qv::agent {

nlohmann::ordered_json VersionReply(const VersionOptions& o) {
  nlohmann::ordered_json j;
  std::string build = o.CurrentBuild ? o.CurrentBuild() : o.StartBuild;
  j["build"] = build;
  j["staleServer"] = build != o.StartBuild;
  j["mux"] = o.Mux ? o.Mux->ID() : "none";
  j["persistent"] = o.Mux && o.Mux->Persistent();
  if (std::string socket = o.MuxSocket ? o.MuxSocket() : ""; !socket.empty())
    j["muxSocket"] = socket;
  if (o.Machine) {
    auto [name, slug] = o.Machine();
    j["hostname"] = name;
    if (!slug.empty()) j["slug"] = slug;
  } else {
    j["hostname"] = account::MachineName();
  }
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
  if (o.Upgrade) j["upgrade"] = o.Upgrade();
  if (o.HooksAuto) j["hooksAuto"] = o.HooksAuto();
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
    j["vaultReady"] = o.VaultReady();
  }
  if (o.Files) {
    j["files"] = 1;
    j["git"] = 1;
  }
  if (o.Quick) j["quick"] = 1;
  if (o.Upload) j["upload"] = nlohmann::ordered_json::parse(o.Upload().dump());
  if (o.Avatar) j["avatar"] = 1;
  if (o.Awake) j["awake"] = o.Awake();
  if (o.Settings) j["settings"] = 1;
  if (o.Orch) {
    j["adopt"] = 1;
    j["worktrees"] = 2;
    j["remoteWorkers"] = 1;
    j["parents"] = 1;
    j["adoptBrief"] = 1;
    j["orchEvents"] = 1;
    j["rename"] = 1;
    j["acceptRemote"] = base::exists(base::join(orch::Dir(), "accept-remote"));
  } else if (!o.NoWorkers.empty()) {
    j["noWorkers"] = o.NoWorkers;
  }
  return j;
}

}  // namespace qv::agent
