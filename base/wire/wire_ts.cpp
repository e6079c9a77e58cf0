// Writes the web front's types of the share's routes (web/src/wire/*.ts)
// from the records the share and its clients speak (base/wire/): each
// route's answer and request body, and the records nested in them
// (base/wire/ts_types.h says how a field becomes a member).
//
// Usage: wire_ts <directory>. A file is rewritten only when its text
// changes, and a .ts file there that no longer has types is removed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/wire/agents.h"
#include "base/wire/chat.h"
#include "base/wire/ci.h"
#include "base/wire/clients.h"
#include "base/wire/close.h"
#include "base/wire/docs.h"
#include "base/wire/error.h"
#include "base/wire/files.h"
#include "base/wire/git.h"
#include "base/wire/graph.h"
#include "base/wire/health.h"
#include "base/wire/hooks.h"
#include "base/wire/machines.h"
#include "base/wire/orch.h"
#include "base/wire/orch_events.h"
#include "base/wire/orch_workers.h"
#include "base/wire/page.h"
#include "base/wire/panes.h"
#include "base/wire/prompts.h"
#include "base/wire/ptys.h"
#include "base/wire/quick.h"
#include "base/wire/restore.h"
#include "base/wire/routes.h"
#include "base/wire/sessions.h"
#include "base/wire/settings.h"
#include "base/wire/ts_types.h"
#include "base/wire/uploads.h"
#include "base/wire/usage.h"
#include "base/wire/vault.h"
#include "base/wire/version.h"
#include "base/wire/whatsnew.h"
#include "base/wire/windows.h"

namespace base::wire::ts {

// The parts the share writes after the desktop's part of a record.
template <>
struct Also<AgentTurn> {
  using type = std::tuple<AgentTurnMore>;
};
// An explicit specialization has to be seen before anything makes the compiler instantiate Also
// for the same record, so these all stand ahead of declare(), which sets that off. Put a new one
// here too, not beside the call that needs it.
template <>
struct Also<PromptOption> {
  using type = std::tuple<PromptOptionMore>;
};
template <>
struct Also<Prompt> {
  using type = std::tuple<PromptMore>;
};
template <>
struct Also<PaneOrch> {
  using type = std::tuple<PaneOrchMore>;
};
// The tuple can hold more than one part: an AgentPane is followed by AgentPaneMore and then by
// PaneReported.
template <>
struct Also<AgentPane> {
  using type = std::tuple<AgentPaneMore, PaneReported>;
};
template <>
struct Also<ChatHunk> {
  using type = std::tuple<ChatHunkMore>;
};
template <>
struct Also<ChatSubagent> {
  using type = std::tuple<ChatSubagentMore>;
};
template <>
struct Also<ChatSnapshot> {
  using type = std::tuple<ChatSnapshotMore>;
};

// Two parts again, WindowMore and then WindowForge, so every member of the three records belongs
// to a listed window.
template <>
struct Also<WindowInfo> {
  using type = std::tuple<WindowMore, WindowForge>;
};

template <>
struct Also<GuardAgent> {
  using type = std::tuple<GuardAgentMore>;
};
template <>
struct Also<FanMember> {
  using type = std::tuple<FanMemberMore>;
};
template <>
struct Also<OrchTree> {
  using type = std::tuple<OrchTreeMore>;
};
template <>
struct Also<GitDiff> {
  using type = std::tuple<GitDiffMore>;
};
template <>
struct Also<CiBoard> {
  using type = std::tuple<CiBoardMore>;
};
template <>
struct Also<CloseRunning> {
  using type = std::tuple<CloseRunningMore>;
};
template <>
struct Also<CloseWindow> {
  using type = std::tuple<CloseWindowMore>;
};
template <>
struct Also<ClosePreview> {
  using type = std::tuple<ClosePreviewMore>;
};
template <>
struct Also<UploadCaps> {
  using type = std::tuple<UploadCapsMore>;
};

}  // namespace base::wire::ts

namespace {

namespace fs = std::filesystem;

// Fills t in three steps: the renames, then the records by file, then the route map. It returns
// nothing; a problem met on the way is kept in t, and main() asks fault() for it before it writes
// anything.
void declare(base::wire::ts::Types& t) {
  using namespace base::wire;
  // Records whose `Decl` names others have too go by their own names.
  t.rename<ChatSnapshot>("ChatSnapshot");
  t.rename<VaultSnapshot>("VaultSnapshot");
  t.rename<UploadEntry>("UploadEntry");
  t.rename<VaultEntry>("VaultEntry");
  t.rename<VaultSearch>("VaultSearch");
  t.rename<VaultSearchHit>("VaultSearchHit");
  t.rename<VaultTag>("VaultTag");
  t.rename<VaultTags>("VaultTags");
  t.rename<VaultBacklink>("VaultBacklink");
  t.rename<VaultBacklinks>("VaultBacklinks");
  t.rename<GitHunk>("GitHunk");
  t.rename<CiOpened>("CiOpened");
  t.rename<CiRun>("CiRun");
  // The one rename made for a request body, and the one whose new name differs from the C++ name.
  // QuickPrompt is not listed in the calls below, so a reader searching the web code should look
  // for QuickPromptAsk.
  t.rename_ask<QuickPrompt>("QuickPromptAsk");
  t.rename<OrchSend>("OrchSend");
  t.rename<OrchRelease>("OrchRelease");

  // The first argument names the output file without its ending, so "error" becomes error.ts. The
  // second is free text that says where the record is spoken: usually a method and path, here a
  // phrase.
  t.answer<ErrorAnswer>("error", "the routes' refusals");

  // Several records with a name at the end describe one answer made of parts, here AgentsAnswer
  // from three. That differs from either(), whose records are alternatives.
  t.answer<AgentsVersion, AgentsSnapshot, Agents>("agents", "GET /api/agents", "AgentsAnswer");

  t.answer<ChatSnapshot>("chat", "GET /api/chat");
  t.answer<ChatBlockAnswerOf<ChatBlock>>("chat", "GET /api/chat/block");
  t.ask<ChatSend>("chat", "POST /api/chat/send");
  t.ask<ChatStopAsk>("chat", "POST /api/chat/stop");
  // The route answers with one of these records, not with both, so the web front has to tell
  // ChatStopped from ChatRefusal before it reads members.
  t.either<ChatStopped, ChatRefusal>("chat", "POST /api/chat/stop", "StopAnswer");
  // Five outcomes share one name. ErrorAnswer is among them though it was declared under "error",
  // so a union may draw on a record from another file.
  t.either<ChatSent, ChatTyped, ChatRefusal, ChatTooLong, ErrorAnswer>(
      "chat", "POST /api/chat/send", "SendAnswer");

  t.ask<ActionAsk>("windows", "POST /api/action");
  t.ask<SessionAsk>("sessions", "POST /api/sessions");

  t.ask<OrchAboutBody>("orch", "POST /api/orch/about");
  t.ask<OrchAdoptBody>("orch", "POST /api/orch/adopt");
  t.answer<OrchAdopted, OrchAdoptedMore>("orch", "POST /api/orch/adopt", "AdoptAnswer");
  t.ask<OrchPickBody>("orch", "POST /api/orch/pick");
  t.answer<OrchPickAnswer>("orch", "POST /api/orch/pick");
  t.answer<OrchMerge>("orch", "POST /api/orch/pick's merge, written whole as the merge gave it");

  t.ask<DocBody>("docs", "POST /api/docs");
  t.ask<DocText>("docs", "PUT /api/docs/<id>");
  t.ask<DocPatch>("docs", "PATCH /api/docs/<id>");
  t.ask<DocFolderPath>("docs", "POST /api/docs/folders");
  t.ask<DocFolderMove>("docs", "POST /api/docs/folders/move");

  // The file is chosen per record, not per route: this request goes under "clients" while the same
  // route's CleanAnswer goes under "ptys" below.
  t.ask<PtysCleanRequest>("clients", "POST /api/ptys/clean");
  t.ask<HooksInstallAsk>("hooks", "POST /api/hooks/install");
  t.ask<AccountSettingsPut>("settings", "PUT /api/settings");
  t.answer<AccountSettingsAnswer>("settings", "the control plane's /api/settings");
  t.answer<TerminalSettingsValues>("settings", "the control plane's /api/settings");

  t.answer<OkAnswer>("error", "the routes' plain acknowledgements");
  t.either<OkAnswer, PaneActedOk>("windows", "POST /api/action", "ActionAnswer");
  t.answer<WindowInfo>("windows", "GET /api/windows");
  t.answer<PaneListed>("panes", "GET /api/panes");
  t.answer<PageConfig>("page", "the pages' configuration (window.QUORVEL)");
  t.answer<WindowClosed>("windows", "DELETE /api/windows");
  t.answer<SessionInfo>("sessions", "GET /api/sessions");
  t.answer<SessionMade>("sessions", "POST /api/sessions");
  t.answer<ClosePreview>("close", "GET /api/close");

  t.answer<UploadListing>("uploads", "GET /api/uploads");
  t.answer<UploadUsage>("uploads", "GET /api/uploads");
  t.answer<UploadKeep>("uploads", "PUT /api/uploads/keep");
  t.ask<UploadKeepAsk>("uploads", "PUT /api/uploads/keep");
  t.ask<PromptAnswerAsk>("prompts", "POST /api/prompts/<id>/answer");
  // VersionReplyOf is a template, so the share's own VersionShare has to be named to get a
  // concrete record; VersionMore then joins it under the name VersionReply.
  t.answer<VersionReplyOf<VersionShare>, VersionMore>("version", "GET /api/version",
                                                      "VersionReply");
  t.answer<UploadCaps>("version", "GET /api/version");
  t.answer<PtysAnswer>("ptys", "GET /api/ptys");
  t.answer<CleanAnswer>("ptys", "POST /api/ptys/clean");
  t.answer<Health>("health", "GET /api/health");
  t.either<WhatsNew, WhatsNewRefusal>("whatsnew", "GET /api/whatsnew", "WhatsNewAnswer");
  t.either<HooksState, ErrorAnswer>("hooks", "POST /api/hooks/install", "InstallAnswer");
  t.answer<HookResult>("hooks", "POST /api/hooks/install");

  t.answer<MachineEntry>("machines", "GET /api/machines");
  t.answer<ElsewhereAnswer>("machines", "GET /api/machines/agents");
  t.answer<MachineOpened>("machines", "POST /api/machines/open");
  t.ask<MachineOpenAsk>("machines", "POST /api/machines/open");

  t.answer<GitStatus>("git", "GET /api/git/status");
  // The refusal is declared by itself as well as in the GitStatusAnswer and GitDiffAnswer unions
  // below, which both use it.
  t.answer<GitRefusal>("git", "GET /api/git/status");
  t.answer<GitDiff>("git", "GET /api/git/diff");
  t.either<GitStatus, GitRefusal>("git", "GET /api/git/status", "GitStatusAnswer");
  t.either<GitDiff, GitRefusal>("git", "GET /api/git/diff", "GitDiffAnswer");
  t.answer<GraphEdge>("graph", "GET /api/graph");
  t.answer<OrchTreesOf<OrchTree>>("orch", "GET /api/orch/trees");
  t.answer<FanMember>("orch", "GET /api/orch/diff");
  t.answer<OrchAsked>("orch", "POST /api/orch/ask");
  // Both template arguments are fixed here: the event record, and a map from a string key to
  // OrchRunShown.
  t.answer<OrchHistoryOf<OrchEvent, std::map<std::string, OrchRunShown>>>("orch_events",
                                                                          "GET /api/orch/history");

  t.answer<CiBoard>("ci", "GET /api/actions/board");
  t.answer<CiOwner>("ci", "GET /api/actions/boards");
  t.answer<CiRunAnswer>("ci", "GET /api/actions/run");
  t.ask<CiAsk>("ci", "POST /api/actions/open");
  t.answer<CiOpened>("ci", "POST /api/actions/open");

  t.answer<FileRead>("files", "GET /api/files/read");
  t.answer<FileRefusal>("files", "GET /api/files/read");
  t.either<FileRead, FileRefusal>("files", "GET /api/files/read", "FileAnswer");

  t.answer<VaultDescription>("vault", "GET /api/docs/vault");
  t.answer<VaultSnapshot>("vault", "GET /api/docs/vault/snapshot");
  t.answer<VaultChange>("vault", "GET /api/docs/vault/stream");
  t.answer<VaultSearch>("vault", "GET /api/docs/vault/search");
  t.answer<VaultTags>("vault", "GET /api/docs/vault/tags");
  t.answer<VaultBacklinks>("vault", "GET /api/docs/vault/backlinks");
  t.answer<VaultTheme>("vault", "the desktop's vault page");
  t.answer<VaultStale>("vault", "PUT /api/docs/vault/file/<path>");
  t.answer<VaultPlugins>("vault", "GET /api/docs/vault/plugins");
  t.ask<VaultPluginInstall>("vault", "POST /api/docs/vault/plugins");
  // One body serves two routes, so a change to VaultPathAsk changes the request of both mkdir and
  // trash. VaultMoveAsk is shared in the same way by rename and copy.
  t.ask<VaultPathAsk>("vault", "POST /api/docs/vault/mkdir and /trash");
  t.ask<VaultMoveAsk>("vault", "POST /api/docs/vault/rename and /copy");
  t.answer<VaultSettings>("vault", "GET, PUT or PATCH /api/docs/vault/settings");
  t.ask<VaultSettingsAsk>("vault", "PUT or PATCH /api/docs/vault/settings");
  t.answer<VaultPluginInstalled>("vault", "POST /api/docs/vault/plugins");

  // The route map, after the records above have their names and files.
  std::apply([&](const auto&... row) { (t.route(row), ...); }, routes::kAll);
}

// Returns the whole file, byte for byte: binary mode keeps line endings as they are, to match the
// binary write in main(). A file that cannot be opened gives an empty string, which main() takes
// as changed text unless the new text is empty too.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Exits with 2 on a wrong argument count, 1 on a fault in the types or a failed write, and 0
// otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: wire_ts <directory>\n", stderr);
    return 2;
  }
  base::wire::ts::Types types;
  declare(types);
  // Checked before the directory is touched, so a fault leaves the earlier output as it was.
  if (!types.fault().empty()) {
    std::fprintf(stderr, "wire_ts: %s\n", types.fault().c_str());
    return 1;
  }
  const fs::path dir = argv[1];
  std::error_code ec;
  // A directory that already exists is no error. If it cannot be made, ec is not read here;
  // opening the first temporary file fails instead and ends the run with 1.
  fs::create_directories(dir, ec);
  const auto files = types.files();
  for (const auto& [name, text] : files) {
    const fs::path p = dir / (name + ".ts");
    // Skipping equal text leaves the file's modification time alone, so tools that watch it see no
    // change.
    if (fs::exists(p) && read_all(p) == text) continue;
    // For "chat" this is .chat.ts.new. It lies in the same directory so that the rename stays
    // within one file system, and its extension is .new, so the clean-up loop passes over it.
    const fs::path tmp = dir / ("." + name + ".ts.new");
    {
      // The inner block closes the stream before the file is renamed.
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << text;
      // Flushing brings out errors still held in the buffer. A failed open shows up here too,
      // since the stream is already in a failed state.
      if (!out.flush()) {
        std::fprintf(stderr, "wire_ts: cannot write %s\n", tmp.c_str());
        return 1;
      }
    }
    // Replaces the old file in one step, so a reader finds the old text or the new, not half of
    // one. Files renamed before a later failure stay replaced.
    fs::rename(tmp, p, ec);
    if (ec) {
      std::fprintf(stderr, "wire_ts: cannot write %s: %s\n", p.c_str(), ec.message().c_str());
      return 1;
    }
  }
  // Runs only after every write has succeeded. It looks at the directory itself, not at
  // subdirectories.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const auto& p = e.path();
    // The directory belongs to this tool: a handwritten helper.ts is removed, as its stem "helper"
    // is not a key of files. Even index.d.ts goes, since its stem is "index.d" and its extension
    // .ts. A directory whose name ends in .ts is kept.
    if (p.extension() == ".ts" && !files.contains(p.stem().string()) && e.is_regular_file())
      fs::remove(p, ec);
  }
  return 0;
}
