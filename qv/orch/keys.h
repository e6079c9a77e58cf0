// Pane keys: a name of its own that a pane keeps in @qv-key, by which runs
// find it again once its pane id no longer holds.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "qv/api/http.h"
#include "qv/orch/options.h"
#include "qv/orch/store.h"

namespace qv::orch {

class Frame;

// A pane's key and the runs it is in, from one listing.
struct PaneAnchor {
  std::string Key, Run, InRun;
};

// "k-" and 12 random hexadecimal digits.
std::string NewKey();

std::map<std::string, PaneAnchor> ParseAnchors(std::string_view output);

// The pane that is the worker's parent in the run now, and whether it is in
// the run.
std::pair<std::string, bool> ParentHere(const Run& r, const Worker& w,
                                        const std::map<std::string, PaneAnchor>& anchors);

// The panes' keys as the service reads and gives them, and the keys of
// workers on other machines followed there. Its state is the hosts and the
// frame it works through; it takes no lock of the service and changes no
// run record: a key is a pane option, read or set in one command, and what
// it finds is for the caller to record under the service's lock.
class PaneKeys {
 public:
  PaneKeys(const AdoptOptions& o, Frame& frame) : o_(o), frame_(frame) {}

  // The id of the multiplexer server running now ("" when unknown).
  std::string server(const base::Context& ctx);
  // The pane's key, given one first when it has none ("" when tmux fails).
  std::string ensureKey(const base::Context& ctx, const std::string& pane);
  std::map<std::string, PaneAnchor> anchors(const base::Context& ctx);
  // The pane that holds the key here, "" when none.
  std::string keyPane(const base::Context& ctx, const std::string& key);
  // GET /api/orch/workers/by-key/<key>, given the rest of the path after "by-key/".
  void serveByKey(api::ResponseWriter& w, api::Request& r, const std::string& rest);
  // Where the machine's pane with the key is now ("machine/%N"), "" when
  // it cannot tell.
  std::string follow(const base::Context& ctx, const std::string& machine, const std::string& key);

 private:
  const AdoptOptions& o_;
  Frame& frame_;
};

}  // namespace qv::orch
