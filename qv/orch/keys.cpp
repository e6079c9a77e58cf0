// Pane keys: a name of its own that a pane keeps in @qv-key, by which runs
// find it again once its pane id no longer holds.
#include "qv/orch/keys.h"

#include <sstream>

#include "base/random.h"
#include "base/runes.h"
#include "base/wire/orch_workers.h"
#include "qv/api/http.h"
#include "qv/orch/adopter.h"
#include "qv/orch/frame.h"
#include "qv/orch/ids.h"
#include "qv/orch/rebind.h"
#include "qv/orch/store.h"

namespace qv::orch {

std::string NewKey() {
  return "k-" + base::random_hex(6);
}

std::string PaneKeys::server(const base::Context& ctx) {
  return CurrentServer(ctx, [this](const base::Context& c, const std::vector<std::string>& w) {
    return frame_.tmux(c, w);
  });
}

// Calling this again is harmless to the key: a pane that has one gets the same one back. A new key
// is returned only after tmux has stored it, so no caller records a key that the pane did not
// receive.
std::string PaneKeys::ensureKey(const base::Context& ctx, const std::string& pane) {
  std::string key = frame_.tmuxOpt(ctx, pane, "@qv-key");
  if (!key.empty()) return key;
  key = NewKey();
  if (!frame_.tmux(ctx, {"set-option", "-p", "-t", pane, "@qv-key", key})) return {};
  return key;
}

std::map<std::string, PaneAnchor> ParseAnchors(std::string_view output) {
  std::map<std::string, PaneAnchor> out;
  std::istringstream in{std::string(output)};
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    size_t from = 0;
    // Splits by hand so that empty fields keep their place: "%1\t\tr-1\t" gives "%1", "", "r-1"
    // and "", a pane with no key in run r-1.
    for (;;) {
      size_t tab = line.find('\t', from);
      f.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    // Short lines and lines without a pane id are dropped; a pane listed twice keeps its first
    // line.
    if (f.size() < 4 || !IsPane(f[0]) || out.contains(f[0])) continue;
    out[f[0]] = {f[1], f[2], f[3]};
  }
  return out;
}

std::map<std::string, PaneAnchor> PaneKeys::anchors(const base::Context& ctx) {
  if (!o_.Panes) return {};
  auto out = frame_.tmux(
      ctx, {"list-panes", "-a", "-F", "#{pane_id}\t#{@qv-key}\t#{@qv-run}\t#{@qv-in-run}"});
  if (!out) return {};
  return ParseAnchors(*out);
}

// Looks by the worker's ParentKey first, then by the coordinator's key when the worker names no
// parent or names the coordinator, and by pane id last. A recorded key decides alone: if no pane
// holds it the answer is empty, with no fallback to the id.
std::pair<std::string, bool> ParentHere(const Run& r, const Worker& w,
                                        const std::map<std::string, PaneAnchor>& anchors) {
  auto inRun = [&](const PaneAnchor& a) { return a.Run == r.ID || a.InRun == r.ID; };
  auto byKey = [&](const std::string& key) -> std::pair<std::string, bool> {
    for (const auto& [id, a] : anchors)
      if (a.Key == key) return {id, inRun(a)};
    return {"", false};
  };
  if (!w.ParentKey.empty()) return byKey(w.ParentKey);
  std::string p = w.Parent;
  if (p.empty() || p == r.Coordinator) {
    if (!r.CoordinatorKey.empty()) return byKey(r.CoordinatorKey);
    p = r.Coordinator;
  }
  // A pane id alone may by now belong to an unrelated pane, so it counts only when that pane's
  // tags name this run. The key branches differ: they return the pane even when it is outside the
  // run, with false.
  if (auto it = anchors.find(p); it != anchors.end() && inRun(it->second)) return {p, true};
  return {"", false};
}

std::string PaneKeys::keyPane(const base::Context& ctx, const std::string& key) {
  if (key.empty()) return {};
  for (const auto& [id, a] : anchors(ctx))
    if (a.Key == key) return id;
  return {};
}

void PaneKeys::serveByKey(api::ResponseWriter& w, api::Request& r, const std::string& rest) {
  if (r.method != "GET") return writeFail(w, 405, "method not allowed", "");
  auto key = api::PathUnescape(rest);
  const base::Context ctx = base::Context::WithTimeout(std::chrono::seconds(10));
  // Text that does not decode becomes the empty key, for which keyPane finds no pane; past the 404
  // below, key therefore holds a value.
  std::string id = keyPane(ctx, key ? *key : "");
  if (id.empty()) return writeFail(w, 404, "no pane has that key", "gone");
  auto row = frame_.remotePane(ctx, id);
  if (!row) return writeFail(w, 404, row.error().text(), "gone");
  writeJSON(w, 200, base::records::write(base::wire::OrchByKey{.pane = id, .key = *key}));
}

std::string PaneKeys::follow(const base::Context& ctx, const std::string& machine,
                             const std::string& key) {
  if (key.empty() || !o_.Elsewhere) return {};
  auto [status, raw, err] = o_.Elsewhere->Remote(
      ctx, machine, "GET",
      base::wire::path_of(base::wire::routes::orch_worker_by_key, {api::encodeURIComponent(key)}),
      std::nullopt);
  if (!err.message().empty() || status != 200) return {};
  // With exceptions turned off, a body that is not JSON parses to a discarded value instead of
  // throwing.
  auto found =
      base::records::read<base::wire::OrchByKey>(nlohmann::json::parse(raw, nullptr, false));
  if (!found || !IsPane(found->pane)) return {};
  return machine + "/" + found->pane;
}

void Adopter::moveRemote(const std::string& run, const std::string& oldID,
                         const std::string& newID) {
  std::lock_guard lock(mu_);
  (void)Update(run, [&](Run& r) -> base::Status {
    Worker* w = r.worker(oldID);
    // Refusing when newID is taken keeps two workers of a run from sharing one id.
    if (!w || r.worker(newID)) return base::fail("nothing to move");
    w->ID = newID;
    return {};
  });
}

}  // namespace qv::orch
