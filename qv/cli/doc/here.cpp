// qv doc here: where the documents sent from this pane go, asked of the
// tmux server the pane belongs to and of the running share.
#include <cstdlib>

#include "base/context.h"
#include "base/runes.h"
#include "qv/api/http.h"
#include "qv/cli/doc/doc.h"
#include "qv/cli/out.h"
#include "qv/cli/share_calls.h"
#include "qv/docs/dirs.h"
#include "qv/docs/vault.h"
#include "qv/mux/tmux.h"

namespace qv::cli {

namespace {

using ojson = nlohmann::ordered_json;

void out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
}

// The server the pane's own tmux names in $TMUX ("<socket>,<pid>,<session>").
std::vector<std::string> paneServer() {
  const char* tmux = std::getenv("TMUX");
  if (!tmux || !*tmux) return {};
  std::string socket(tmux);
  socket = socket.substr(0, socket.find(','));
  if (socket.empty()) return {};
  return {"-S", socket};
}

std::string str(const ojson& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

std::optional<int64_t> num(const ojson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

docs::Meta placeMeta(const DocPlace& p) {
  docs::Meta m;
  m.Session = p.session;
  m.Window = p.window;
  m.WindowName = p.windowName;
  m.Pane = p.pane;
  m.Agent = p.agent;
  return m;
}

}  // namespace

ojson toJSON(const DocPlace& p) {
  ojson j;
  j["session"] = p.session;
  j["window"] = p.window;
  j["windowName"] = p.windowName;
  j["pane"] = p.pane;
  j["paneId"] = p.paneId;
  if (!p.agent.empty()) j["agent"] = p.agent;
  if (!p.qvKey.empty()) j["qvKey"] = p.qvKey;
  j["vault"] = p.vault;
  j["vaultFolder"] = p.vaultFolder;
  j["migrated"] = p.migrated;
  j["count"] = p.count;
  return j;
}

HereFound docHerePlace() {
  HereFound f;
  std::string ref = docPaneRef();
  if (ref.empty()) {
    f.error = "not in a pane of qv's tmux (no TMUX_PANE): documents sent from here have no place";
    return f;
  }
  // The multiplexer here is tmux, on the server this pane runs in.
  auto driver = mux::NewTmux(paneServer());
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
  f.share = state::Running();
  if (!f.share) {
    f.error = "qv is not running: the pane's agent, and so its folder, are not known";
    return f;
  }
  ojson panes;
  auto r = apiDo(*f.share, "GET",
                 "/api/panes?session=" + api::QueryEscape(loc->Session) +
                     "&window=" + std::to_string(loc->Window),
                 nullptr, &panes, std::chrono::seconds(5));
  if (r.status >= 200 && r.status <= 299) {
    const ojson* rows = panes.is_array() ? &panes : nullptr;
    if (!rows && panes.is_object() && panes.contains("panes") && panes["panes"].is_array())
      rows = &panes["panes"];
    std::string bare = mux::SplitPaneID(loc->ID).second;
    if (rows)
      for (auto& row : *rows)
        if (row.is_object() && (str(row, "id") == loc->ID || str(row, "id") == bare)) {
          f.place.agent = str(row, "agent");
          break;
        }
  }
  ojson list;
  r = apiDo(*f.share, "GET", "/api/docs", nullptr, &list, std::chrono::seconds(5));
  if (r.status < 200 || r.status > 299 || !list.is_object() || !list["docs"].is_array()) {
    f.error = "this qv does not keep documents yet; qv upgrade";
    return f;
  }
  auto [folder, migrated] = docs::FolderOf(f.place.vault, placeMeta(f.place));
  f.place.vaultFolder = folder;
  f.place.migrated = migrated;
  for (auto& d : list["docs"]) {
    if (!d.is_object()) continue;
    docs::Meta m;
    m.Session = str(d, "session");
    m.Window = num(d, "window");
    m.WindowName = str(d, "windowName");
    m.Pane = num(d, "pane");
    m.Agent = str(d, "agent");
    m.Folder = str(d, "folder");
    m.Source = str(d, "source");
    // A brief counts in its window's folder, not in the hidden one below.
    if (m.Source == "brief") m.Source.clear();
    if (docs::FolderOf(f.place.vault, m).first == folder) f.docs.push_back(d);
  }
  f.place.count = static_cast<int64_t>(f.docs.size());
  return f;
}

int docHere(bool json) {
  HereFound f = docHerePlace();
  const DocPlace& p = f.place;
  if (!f.error.empty()) {
    if (json) {
      nlohmann::json extra = nlohmann::json::object();
      if (!p.paneId.empty()) {
        extra["session"] = p.session;
        extra["window"] = p.window;
        extra["windowName"] = p.windowName;
        extra["pane"] = p.pane;
        extra["paneId"] = p.paneId;
        if (!p.qvKey.empty()) extra["qvKey"] = p.qvKey;
      }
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
