// qv doc here: where the documents sent from this pane go, asked of the
// tmux server the pane belongs to and of the running share.
#include <cstdlib>

#include "base/context.h"
#include "base/record.h"
#include "base/runes.h"
#include "base/wire/docs.h"
#include "base/wire/panes.h"
#include "qv/api/http.h"
#include "qv/cli/doc/doc.h"
#include "qv/cli/out.h"
#include "qv/cli/running.h"
#include "qv/cli/share_calls.h"
#include "qv/docs/dirs.h"
#include "qv/docs/records.h"
#include "qv/docs/vault.h"
#include "qv/mux/tmux.h"

namespace qv::cli {

namespace {

using ojson = nlohmann::ordered_json;

// Writes by length rather than as a format string, so a "%" in a title or folder goes out as it
// stands.
void out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
}

// The server the pane's own tmux names in $TMUX ("<socket>,<pid>,<session>").
std::vector<std::string> paneServer() {
  // An empty result means no server option for the driver. With TMUX set to
  // "/tmp/tmux-1000/default,4242,0" the cut at the first comma leaves "/tmp/tmux-1000/default",
  // and the result is {"-S", "/tmp/tmux-1000/default"}. A value without a comma is taken whole.
  const char* tmux = std::getenv("TMUX");
  if (!tmux || !*tmux) return {};
  std::string socket(tmux);
  socket = socket.substr(0, socket.find(','));
  if (socket.empty()) return {};
  return {"-S", socket};
}

// Dresses the pane up as a document's metadata, so that docs::FolderOf can be asked about the pane
// and about each stored document by the same rule. Source stays unset, which is why docHerePlace
// clears a brief's Source before it compares folders.
docs::Meta placeMeta(const DocPlace& p) {
  docs::Meta m;
  m.Session = p.session;
  m.Window = p.window;
  m.WindowName = p.windowName;
  m.Pane = p.pane;
  m.Agent = p.agent;
  return m;
}

// The rows of GET /api/panes: a list, or an object that holds it.
struct PaneRows {
  std::vector<ojson> panes;
};

}  // namespace
}  // namespace qv::cli

// The specialization has to stand outside qv::cli, since that namespace does not enclose
// base::records, and before docHerePlace, which reads PaneRows through it.
template <>
struct base::records::Decl<qv::cli::PaneRows> {
  static constexpr auto fields = std::tuple{defaulted("panes", &qv::cli::PaneRows::panes)};
};

namespace qv::cli {

ojson toJSON(const DocPlace& p) {
  return base::records::write(p);
}

// Fills the place step by step: tmux gives the position and key, the share gives the agent and the
// documents. A failure returns early with error set and keeps what was found so far, so docHere
// can still name the pane when only the share failed.
HereFound docHerePlace() {
  HereFound f;
  std::string ref = docPaneRef();
  if (ref.empty()) {
    f.error = "not in a pane of qv's tmux (no TMUX_PANE): documents sent from here have no place";
    return f;
  }
  // The multiplexer here is tmux, on the server this pane runs in.
  auto driver = mux::NewTmux(paneServer());
  // One limit of five seconds covers both tmux calls, LocatePane and PaneKey, as they share this
  // context.
  auto ctx = base::Context::WithTimeout(std::chrono::seconds(5));
  auto loc = driver->LocatePane(ctx, ref);
  if (!loc) {
    f.error = "pane " + ref + " is not in this tmux server";
    return f;
  }
  f.place.session = loc->Session;
  f.place.window = loc->Window;
  f.place.windowName = loc->WindowName;
  f.place.pane = loc->Pane;
  f.place.paneId = loc->ID;
  f.place.qvKey = driver->PaneKey(ctx, loc->ID);
  f.place.vault = docs::VaultDir();
  // The pane's agent, and so its folder, are known only to the share.
  const state::Found found = state::Look();
  // The place already holds the pane's position here, but share, agent, folder and count are still
  // unset.
  if (found.presence != state::Presence::Answering) {
    f.error = shareStateText(found);
    return f;
  }
  f.share = found.agent;
  ojson panes;
  auto r = apiDo(*f.share, base::wire::routes::panes.method,
                 std::string(base::wire::routes::panes.path) + "?session=" +
                     api::QueryEscape(loc->Session) + "&window=" + std::to_string(loc->Window),
                 nullptr, &panes, std::chrono::seconds(5));
  // A refused pane list is no error of its own: the agent stays empty, and the documents request
  // below decides whether the share can be used.
  if (r.status >= 200 && r.status <= 299) {
    std::vector<ojson> rows =
        panes.is_array()
            ? base::records::read_value<std::vector<ojson>>(panes).value_or(std::vector<ojson>{})
            : base::records::read<PaneRows>(panes).value_or(PaneRows{}).panes;
    // A row may carry the pane's id whole or only its second part, so both forms are compared
    // below.
    std::string bare = mux::SplitPaneID(loc->ID).second;
    for (auto& row : rows) {
      if (!row.is_object()) continue;
      std::string id =
          base::records::read<base::wire::PaneInfo>(row).value_or(base::wire::PaneInfo{}).id;
      if (id == loc->ID || id == bare) {
        f.place.agent = base::records::read<base::wire::PaneRowMore>(row)
                            .value_or(base::wire::PaneRowMore{})
                            .agent;
        break;
      }
    }
  }
  ojson answer;
  r = apiDo(*f.share, base::wire::routes::docs, nullptr, &answer, std::chrono::seconds(5));
  auto list = base::records::read<KeptList>(answer).value_or(KeptList{});
  // A missing list and an empty one differ: without docs the command fails, while an empty list
  // goes on and gives a count of 0.
  if (r.status < 200 || r.status > 299 || !list.docs) {
    f.error = "this qv does not keep documents yet; qv upgrade";
    return f;
  }
  // Must come after the agent is filled in, because placeMeta copies it into the metadata the
  // folder is worked out from.
  auto [folder, migrated] = docs::FolderOf(f.place.vault, placeMeta(f.place));
  f.place.vaultFolder = folder;
  f.place.migrated = migrated;
  for (auto& d : *list.docs) {
    if (!d.is_object()) continue;
    docs::Meta m = base::records::read<docs::Meta>(d).value_or(docs::Meta{});
    // A brief counts in its window's folder, not in the hidden one below.
    if (m.Source == "brief") m.Source.clear();
    // The folder is worked out afresh from each document's metadata and compared with the pane's.
    // The JSON is kept as the share sent it, without the change to Source.
    if (docs::FolderOf(f.place.vault, m).first == folder) f.docs.push_back(d);
  }
  f.place.count = static_cast<int64_t>(f.docs.size());
  return f;
}

// A set paneId is the sign that tmux found the pane. Only then does a failure also report the
// position, as extra fields in the JSON or as a line on stderr.
int docHere(bool json) {
  HereFound f = docHerePlace();
  const DocPlace& p = f.place;
  if (!f.error.empty()) {
    if (json) {
      nlohmann::json extra = nlohmann::json::object();
      if (!p.paneId.empty())
        extra = base::records::write_fields<nlohmann::json>(base::wire::doc_place_pane, p);
      die(true, extra, f.error);
    }
    if (!p.paneId.empty()) {
      std::string line = "  session " + base::runes::printable(p.session) + " · window " +
                         std::to_string(p.window) + " " + base::runes::printable(p.windowName) +
                         " · pane " + std::to_string(p.pane) + " " + p.paneId + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    fail("  {}", f.error);
  }
  if (json) {
    printJSON(toJSON(p));
    return 0;
  }
  std::string folder = p.vault + "/" + p.vaultFolder;
  // The vault path is shown even before the migration, with a note saying where the documents are
  // until then.
  if (!p.migrated) folder += "  (after qv doc migrate; until then ~/.quorvel/docs)";
  out("  session  " + base::runes::printable(p.session) + "\n  window   " +
      std::to_string(p.window) + " " + base::runes::printable(p.windowName) + "\n  pane     " +
      std::to_string(p.pane) + " " + p.paneId + " · " +
      (p.agent.empty() ? "(no agent)" : base::runes::printable(p.agent)) + "\n  qv-key   " +
      (p.qvKey.empty() ? "(none)" : base::runes::printable(p.qvKey)) + "\n  folder   " +
      base::runes::printable(folder) + "\n  docs     " + std::to_string(p.count) +
      " (qv doc ls --here)\n");
  return 0;
}

}  // namespace qv::cli
