// Prints the keys of the records the share and its clients speak, as JSON:
// one row per record with the route it belongs to, its keys in declared
// order and, where the web front reads it, the TypeScript type that mirrors
// it. The web front's check (tests/web/wire_keys.mjs) reads this.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/agents.h"
#include "base/wire/awake.h"
#include "base/wire/chat.h"
#include "base/wire/ci.h"
#include "base/wire/clients.h"
#include "base/wire/close.h"
#include "base/wire/docs.h"
#include "base/wire/error.h"
#include "base/wire/files.h"
#include "base/wire/git.h"
#include "base/wire/graph.h"
#include "base/wire/handover.h"
#include "base/wire/health.h"
#include "base/wire/history.h"
#include "base/wire/hooks.h"
#include "base/wire/machines.h"
#include "base/wire/metrics.h"
#include "base/wire/mint.h"
#include "base/wire/orch.h"
#include "base/wire/orch_events.h"
#include "base/wire/orch_workers.h"
#include "base/wire/page.h"
#include "base/wire/panes.h"
#include "base/wire/project.h"
#include "base/wire/prompts.h"
#include "base/wire/ptys.h"
#include "base/wire/quick.h"
#include "base/wire/restore.h"
#include "base/wire/route.h"
#include "base/wire/sessions.h"
#include "base/wire/settings.h"
#include "base/wire/stream.h"
#include "base/wire/tunnel.h"
#include "base/wire/uploads.h"
#include "base/wire/usage.h"
#include "base/wire/vault.h"
#include "base/wire/version.h"
#include "base/wire/whatsnew.h"
#include "base/wire/windows.h"

namespace {

using nlohmann::ordered_json;

// Names the TypeScript mirror of a row. Both views default to empty, and row looks at `type` alone
// to decide whether a mirror was given, so a row without one is simply built from Web{}. row
// copies both views into strings of the JSON, so views over literals are enough here.
struct Web {
  // Reaches the output only together with `type`; row would drop a file given alone, so the two
  // are filled in as a pair.
  std::string_view file;  // under web/src
  // The switch for the "web" entry: left empty, the row carries no such key. Several rows may name
  // the same file with different types, as the three metrics rows do with Metrics, MachineFacts
  // and Sample in lib/machine.ts.
  std::string_view type;
};

// Appends one record's keys and name to what earlier calls left in the two arguments; it resets
// neither. row calls it once per record with the same array and string, so the order of the
// template arguments is the order of the keys. ChatHunk then ChatHunkMore gives oldStart,
// newStart, lines, oldLines, newLines. Nothing removes repeats: PaneRow followed by PaneInfo lists
// id and active twice, since both declare them.
template <class R>
void add_keys(ordered_json& keys, std::string& name) {
  // The declaration is a tuple whose elements differ in type, so it cannot be looped over;
  // std::apply unpacks it into a generic lambda instead. The fold over the comma operator runs
  // from left to right, which is what keeps the declared order, and with an empty tuple it does
  // nothing and leaves the array as it was.
  std::apply([&](const auto&... f) { (keys.push_back(std::string(f.key)), ...); },
             base::records::Decl<R>::fields);
  // A name that is still empty marks the first record of the row, so the separator goes between
  // names and not before them: declared names A and B turn "" into "A" and then into "A+B".
  if (!name.empty()) name += "+";
  // Taken from the declaration, which need not spell the C++ type: the wire test, for one,
  // declares EventBatchOf under the name EventBatch. Templates appear under their declared name
  // too, whichever side's instance a row uses.
  name += base::records::Decl<R>::name;
}

// One answer: its records' keys, in order (an answer written from two
// records has the keys of both).
template <class... R>
ordered_json row(std::string_view route, Web web = {}) {
  // An array from the start, and not a default value, which would be null. push_back would turn
  // null into an array by itself, but a record with no fields pushes nothing, and its row would
  // then print null where a reader expects [].
  ordered_json keys = ordered_json::array();
  // Must start empty, since add_keys takes an empty name as the sign of a first record.
  std::string name;
  (add_keys<R>(keys, name), ...);
  // Inner lists of two elements that begin with a string make nlohmann build an object here and
  // not an array. ordered_json keeps insertion order, so a row prints record, route, keys in that
  // order. The name and the keys are moved out, so this has to come after the pack has been
  // expanded over them.
  ordered_json out = {
      {"record", std::move(name)}, {"route", std::string(route)}, {"keys", std::move(keys)}};
  // The mirror is left out as a whole when no type was given, so a reader tells the two kinds of
  // row apart by whether "web" is present and not by an empty text. Added last, it follows the
  // keys in the printed row.
  if (!web.type.empty())
    out["web"] = {{"file", std::string(web.file)}, {"type", std::string(web.type)}};
  return out;
}

// A side's types for the records that are templates over the metadata: the
// keys are the same whatever they are.
struct KeysOnly {
  using Meta = int;
  using Docs = std::vector<Meta>;
  using Folders = std::vector<std::string>;
  using Size = int;
};

}  // namespace

// Builds the whole table as one braced list. Its elements are objects and not pairs that begin
// with a string, so nlohmann makes the list an array, printed in the order written here. Rows are
// not merged: a record gets a further row for another route or another mirror, as AgentPane with
// AgentPaneMore does for /api/agents and /api/machines/agents. The order inside the angle brackets
// matters as well: OrchAboutMore before OrchAbout puts ok and pane ahead of about.
int main() {
  using namespace base::wire;
  // Either side's instance: the keys are the declaration's, the same for both.
  ordered_json rows = {
      row<ErrorAnswer>("the routes' refusals"),
      row<OkAnswer>("the routes' plain acknowledgements"),
      row<StreamMessage>("the event streams' websocket messages",
                         {"lib/stream.ts", "StreamMessage"}),
      row<PageConfig>("the pages' configuration (window.QUORVEL)"),
      row<PageAccount>("the pages' configuration (window.QUORVEL)"),
      row<OrchRefusal>("the orchestration routes' refusals"),
      row<Agents>("GET /api/agents"),
      row<AgentPane, AgentPaneMore>("GET /api/agents"),
      row<AgentTurn, AgentTurnMore>("GET /api/agents"),
      row<Prompt, PromptMore>("GET /api/agents"),
      row<PromptOption, PromptOptionMore>("GET /api/agents"),
      row<PaneOrch, PaneOrchMore>("GET /api/agents"),
      row<TeamLead>("GET /api/agents"),
      row<SubagentItem>("GET /api/agents"),
      row<Subagents>("GET /api/agents"),
      row<PaneTeam>("GET /api/agents"),
      row<Teammate>("GET /api/agents"),
      row<MetricsOf<MetricsShare>>("GET /api/metrics", {"lib/machine.ts", "Metrics"}),
      row<MetricsMachineOf<MetricsShare>>("GET /api/metrics", {"lib/machine.ts", "MachineFacts"}),
      row<MetricsSampleOf<MetricsShare>>("GET /api/metrics", {"lib/machine.ts", "Sample"}),
      row<GraphEdge>("GET /api/graph"),
      row<GraphSummaryOf<GraphShare>>("GET /api/graph"),
      row<GraphNodeOf<nlohmann::ordered_json>>("GET /api/graph"),
      row<PaneRow, PaneInfo, PaneRowMore>("GET /api/panes"),
      row<Geometry>("GET /api/panes"),
      row<HealthMemory>("GET /api/health"),
      row<HealthProcess>("GET /api/health"),
      row<PendingInfoOf<RestoreShare>>("GET /api/restore"),
      row<RestoreStateOf<RestoreShare>>("GET /api/restore"),
      row<RestoreRequest>("POST /api/restore"),
      row<RestoreDone, RestoreDoneMore>("POST /api/restore"),
      row<RestoreConflictOf<RestoreShare>>("POST /api/restore"),
      row<SessionInfo>("GET /api/sessions"),
      row<WindowInfo, WindowMore>("GET /api/windows"),
      row<VersionReplyOf<VersionShare>, VersionMore>("GET /api/version"),
      row<UploadCaps>("GET /api/version"),
      row<UsageReport>("GET /api/usage"),
      row<UsageAgent, UsageAgentMore>("GET /api/usage"),
      row<UsageWindow, UsageWindowMore>("GET /api/usage"),
      row<GuardAgent, GuardAgentMore>("GET /api/usage"),
      row<GuardAgent, GuardAgentMore>("GET /api/usage"),
      row<Guard>("GET /api/usage"),
      row<Guard>("GET /api/usage"),
      row<UpgradeInfo>("GET /api/version"),
      row<UploadedOf<UploadShare>>("POST /api/upload"),
      row<UploadRefusal>("POST /api/upload"),
      row<UploadUsage>("GET /api/uploads"),
      row<UploadEntry>("GET /api/uploads"),
      row<UploadListing>("GET /api/uploads"),
      row<UploadKeep>("PUT /api/uploads/keep"),
      row<ChatHunk, ChatHunkMore>("GET /api/chat"),
      row<ChatBlock>("GET /api/chat"),
      row<ChatSubagent, ChatSubagentMore>("GET /api/chat"),
      row<ChatMessage>("GET /api/chat"),
      row<ChatTurn>("GET /api/chat"),
      row<ChatSnapshot, ChatSnapshotMore>("GET /api/chat"),
      row<OrchTree, OrchTreeMore>("GET /api/orch/trees"),
      row<WorkerChanges, WorkerChangesMore>("GET /api/orch/diff",
                                            {"terminal/worker_changes.ts", "WorkerDiff"}),
      row<FanMember, FanMemberMore>("GET /api/orch/diff"),
      row<OrchAsked>("POST /api/orch/ask"),
      row<GitStatus>("GET /api/git/status"),
      row<StatusFile>("GET /api/git/status"),
      row<DiffLine>("GET /api/git/diff"),
      row<GitHunk, GitHunkMore>("GET /api/git/diff"),
      row<DiffFile>("GET /api/git/diff"),
      row<GitDiff, GitDiffMore>("GET /api/git/diff"),
      row<ProjectMember, ProjectMemberMore>("qv project --json"),
      row<RefBlock>("qv project save --json"),
      row<ProjectSaved, ProjectOk>("qv project save --json"),
      row<Manifest>("qv project show --json"),
      row<MissingDir>("qv project show --json"),
      row<OpenedMember>("qv project open --json"),
      row<ProjectOpened, ProjectOk>("qv project open --json"),
      row<DocListOf<KeysOnly>>("GET /api/docs", {"lib/docs.ts", "DocList"}),
      row<DocConflictAnswerOf<KeysOnly>>("PUT /api/docs/<id>"),
      row<CiRun>("GET /api/actions/run"),
      row<CiJob>("GET /api/actions/run"),
      row<CiRunner>("GET /api/actions/run"),
      row<CiStep>("GET /api/actions/run"),
      row<OrchPickAnswer>("POST /api/orch/pick"),
      row<OrchPick>("POST /api/orch/pick"),
      row<GitRefusal>("GET /api/git/status"),
      row<MachineEntry>("GET /api/machines", {"lib/machinerows.ts", "MachineRecord"}),
      row<ElsewhereEntry>("GET /api/machines/agents", {"lib/agentgraph.ts", "Machine"}),
      row<CiWorkflow>("GET /api/actions/board"),
      row<CiBoard, CiBoardMore>("GET /api/actions/board"),
      row<CiOwner>("GET /api/actions/boards"),
      row<CiSkipped>("GET /api/actions/boards"),
      row<CiGroupOwn>("GET /api/actions/boards", {"lib/ciboard.ts", "CIGroup"}),
      row<TerminalSettingsValues>("the control plane's /api/settings",
                                  {"lib/settings.ts", "TerminalSettings"}),
      row<DocBody>("POST /api/docs"),
      row<DocBody::FromFile>("POST /api/docs"),
      row<DocText>("PUT /api/docs/<id>"),
      row<DocPatch>("PATCH /api/docs/<id>"),
      row<DocLinksOf<int, int>>("GET /api/docs/<id>/links", {"terminal/docs_view.ts", "DocLinks"}),
      row<DocFoldersOf<KeysOnly>>("GET /api/docs/folders"),
      row<DocFolderPath>("POST /api/docs/folders"),
      row<DocFolderMade>("POST /api/docs/folders"),
      row<DocOk>("DELETE /api/docs/folders"),
      row<DocFolderMove>("POST /api/docs/folders/move"),
      row<DocFolderMoved>("POST /api/docs/folders/move"),
      row<DocPlace>("qv doc here --json"),
      row<DocListed<int>>("qv doc ls --json"),
      row<DocViewed<int, int>>("qv doc ls --by --json"),
      row<DocGone>("qv doc rm --json"),
      row<DocRemoved>("qv doc rm --json"),
      row<DocMigrated<int>>("qv doc migrate --json"),
      row<VaultDescription>("GET /api/docs/vault"),
      row<VaultSettings>("GET /api/docs/vault/settings"),
      row<VaultEntry>("GET /api/docs/vault/snapshot"),
      row<VaultSnapshot>("GET /api/docs/vault/snapshot"),
      row<VaultChange>("GET /api/docs/vault/stream"),
      row<VaultHello>("GET /api/docs/vault/stream"),
      row<VaultDirList>("GET /api/docs/vault/dir"),
      row<VaultSearch>("GET /api/docs/vault/search"),
      row<VaultSearchHit>("GET /api/docs/vault/search"),
      row<VaultTags>("GET /api/docs/vault/tags"),
      row<VaultTag>("GET /api/docs/vault/tags"),
      row<VaultBacklinks>("GET /api/docs/vault/backlinks"),
      row<VaultBacklink>("GET /api/docs/vault/backlinks"),
      row<VaultFetched>("POST /api/docs/vault/http"),
      row<VaultTheme>("the desktop's vault page", {"lib/vaulttext.ts", "VaultTheme"}),
      row<ChatBlockAnswerOf<ChatBlock>>("GET /api/chat/block"),
      row<ChatBlocksOf<ChatBlock>>("GET /api/chat/block"),
      row<ChatMsgsOf<ChatMessage>>("GET /api/chat/stream"),
      row<ChatReason>("GET /api/chat/stream"),
      row<ChatSend>("POST /api/chat/send"),
      row<ChatSent>("POST /api/chat/send"),
      row<ChatTyped>("POST /api/chat/send"),
      row<ChatRefusal>("POST /api/chat/send"),
      row<ChatTooLong>("POST /api/chat/send"),
      row<ChatStopped>("POST /api/chat/stop"),
      row<OrchWorkerStart>("POST /api/orch/workers"),
      row<OrchSend>("POST /api/orch/workers/<pane>/send"),
      row<OrchSentDoc>("POST /api/orch/workers/<pane>/send"),
      row<OrchWorkerSent>("POST /api/orch/workers/<pane>/send"),
      row<OrchWorkerAbout>("POST /api/orch/workers/<pane>/about"),
      row<OrchByKey>("GET /api/orch/workers/by-key/<key>"),
      row<OrchParent>("GET /api/orch/parents/<pane>"),
      row<OrchRelease>("POST /api/orch/workers/<pane>/release"),
      row<OrchNameBody>("POST /api/orch/name"),
      row<OrchAboutBody>("POST /api/orch/about"),
      row<OrchAboutMore, OrchAbout>("POST /api/orch/about"),
      row<OrchAdoptBody>("POST /api/orch/adopt"),
      row<OrchAdopted, OrchAdoptedMore>("POST /api/orch/adopt"),
      row<OrchEvent>("GET /api/orch/history"),
      row<OrchSide>("GET /api/orch/history"),
      row<OrchInbox>("GET /api/orch/inbox"),
      row<OrchAck>("POST /api/orch/inbox/ack"),
      row<OrchAcked>("POST /api/orch/inbox/ack"),
      row<OrchReply>("POST /api/orch/reply"),
      row<OrchReplied>("POST /api/orch/reply"),
      row<PromptAnswered>("POST /api/prompts/<id>/answer"),
      row<PromptAlready>("POST /api/prompts/<id>/answer"),
      row<GateAnswered>("POST /api/prompts/<id>/answer"),
      row<PromptEnded>("POST /api/prompts/<id>/answer"),
      row<PromptReadsOther>("POST /api/prompts/<id>/answer"),
      row<GateListOf<int>>("GET /api/gates"),
      row<GateOpen>("POST /api/gates"),
      row<GateCancelled>("POST /api/gates/<id>/cancel"),
      row<OrchWorkerStopped>("POST /api/orch/workers/<pane>/stop"),
      row<CiOpened>("POST /api/actions/open"),
      row<QuickPrompt>("GET /api/quick"),
      row<QuickList>("GET /api/quick"),
      row<QuickPut>("PUT /api/quick"),
      row<QuickChanged>("PUT /api/quick"),
      row<ErrorText>("the routes' refusals"),
      row<DocAdded>("POST /api/docs"),
      row<FileRead>("GET /api/files/read"),
      row<FileRefusal>("GET /api/files/read"),
      row<VaultStale>("PUT /api/docs/vault/file/<path>"),
      row<VaultPluginManifest>("GET /api/docs/vault/plugins"),
      row<VaultPluginListed>("GET /api/docs/vault/plugins"),
      row<VaultPlugins>("GET /api/docs/vault/plugins"),
      row<VaultPluginInstalled>("POST /api/docs/vault/plugins"),
      row<OkAnswer>("POST /api/docs/vault/rename"),
      row<UploadPasted>("POST /api/upload/paste"),
      row<UploadCaps, UploadCapsMore>("GET /api/version"),
      row<SessionAsk>("POST /api/sessions"),
      row<SessionMade>("POST /api/sessions"),
      row<WindowAsk>("POST /api/windows"),
      row<WindowMade>("POST /api/windows"),
      row<WindowClosed>("DELETE /api/windows"),
      row<ActionAsk>("POST /api/action"),
      row<OkAnswer, PaneActed>("POST /api/action"),
      row<ViewAsk>("POST /api/view"),
      row<PaneHistory, PaneHistoryCursor>("GET /api/panes/history"),
      row<DiagHello>("/api/diag/ws"),
      row<CloseRunning, CloseRunningMore>("GET /api/close"),
      row<CloseWindow, CloseWindowMore>("GET /api/close"),
      row<ClosePreview, ClosePreviewMore>("GET /api/close"),
      row<CiAsk>("POST /api/actions/open"),
      row<GateRecord>("GET /api/gates/<id>"),
      row<PtysAnswer>("GET /api/ptys"),
      row<Ptys>("GET /api/ptys"),
      row<Ghost>("GET /api/ptys"),
      row<GhostList>("GET /api/ptys"),
      row<CleanAnswer>("POST /api/ptys/clean"),
      row<CleanOutcome>("POST /api/ptys/clean"),
      row<ErrorGiven>("the routes' refusals"),
      row<ChatDelivered>("POST /api/chat/send"),
      row<OrchRenamed>("POST /api/orch/name"),
      row<Health>("GET /api/health"),
      row<TunnelState>("GET /api/tunnel"),
      row<TailnetState>("GET /api/route"),
      row<RouteOption>("GET /api/route"),
      row<RouteState>("GET /api/route"),
      row<RelayState>("GET /api/relay"),
      row<Handover>("POST /api/handover"),
      row<OrchAskBody>("POST /api/orch/ask"),
      row<OrchPickBody>("POST /api/orch/pick"),
      row<OrchMerge>("POST /api/orch/pick"),
      row<SessionSummary>("GET /api/agents"),
      row<SessionCount>("GET /api/agents"),
      row<AgentSessions>("GET /api/agents"),
      row<PaneReported>("GET /api/agents"),
      row<AgentPane, AgentPaneMore>("GET /api/machines/agents",
                                    {"lib/agentgraph.ts", "RemotePane"}),
      row<SubagentItem>("GET /api/machines/agents"),
      row<Ptys>("GET /api/ptys"),
      row<GraphNodeOf<nlohmann::ordered_json>>("GET /api/graph",
                                               {"lib/agentgraph.ts", "GraphNodeRecord"}),
      row<HistoryList>("GET /api/history"),
      row<HistorySession>("GET /api/history"),
      row<HistoryResumeAsk>("POST /api/history/resume"),
      row<HistoryResumed>("POST /api/history/resume"),
      row<MetricsSummaryOf<MetricsShare>>("the heartbeat's metrics"),
      row<AwakeInfo>("GET /api/awake"),
      row<AwakeShown>("GET /api/awake"),
      row<AwakeAsk>("POST /api/awake"),
      row<ElsewhereAnswer>("GET /api/machines/agents"),
      row<MintAsk>("POST /api/mint"),
      row<MintAnswer>("POST /api/mint"),
      row<OrchTreesOf<OrchTree>>("GET /api/orch/trees"),
      row<OrchHistoryOf<int, int>>("GET /api/orch/history"),
      row<OrchRunShown>("GET /api/orch/history"),
      row<UpgradeInfoMore>("GET /api/version"),
      row<Release>("GET /api/whatsnew"),
      row<WhatsNew>("GET /api/whatsnew"),
      row<WhatsNewRefusal>("GET /api/whatsnew"),
      row<WhatsNew, WhatsNewRefusal>("GET /api/whatsnew"),
      row<RelayAsk>("PUT /api/relay"),
      row<RouteAsk>("PUT /api/route"),
      row<HooksAutoAsk>("POST /api/hooks/auto"),
      row<HooksInstallAsk>("POST /api/hooks/install"),
      row<AccountSettingsPut>("PUT /api/settings"),
      row<VaultFetchAsk>("POST /api/docs/vault/http"),
      row<VaultPluginInstall>("POST /api/docs/vault/plugins"),
      row<VaultPathAsk>("POST /api/docs/vault/trash"),
      row<VaultMoveAsk>("POST /api/docs/vault/rename"),
      row<VaultSettingsAsk>("PATCH /api/docs/vault/settings"),
      row<OsInfo>("GET /api/version"),
      row<UsageAccount>("GET /api/usage"),
      row<Health>("GET /api/health"),
      row<UploadKeep>("PUT /api/uploads/keep"),
      row<CiRunAnswer>("GET /api/actions/run"),
      row<AccountSettingsAnswer>("the control plane's /api/settings"),
      row<AgentsVersion, AgentsSnapshot, Agents>("GET /api/agents"),
      row<UsageReport>("GET /api/usage"),
      row<HooksState, ErrorAnswer>("POST /api/hooks/install"),
      row<HookResult>("POST /api/hooks/install"),
      row<DocListOf<KeysOnly>>("GET /api/docs", {"lib/compose.ts", "DocEntries"}),
      row<DocText>("GET /api/docs/<id>", {"lib/compose.ts", "DocContent"}),
      row<ChatStopped, ChatRefusal>("POST /api/chat/stop"),
      row<MachineOpened>("POST /api/machines/open"),
  };
  // Indents by two and lets puts add the closing newline. The temporary string lives until the end
  // of the full expression, so the pointer from c_str() is good for the call. Standard output
  // carries this text and nothing else from here, which lets a reader parse it whole as one JSON
  // value.
  std::puts(rows.dump(2).c_str());
  // Reached only when the table was built and dumped: an exception from the JSON library would
  // leave main and end the program abnormally, so a zero status never stands beside a table that
  // was cut short while it was being built.
  return 0;
}
