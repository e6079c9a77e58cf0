// Orchestration on psmux. psmux numbers the panes of every session from %1
// again, so a bare pane id may name a pane in several sessions; this
// adapter sits between orchestration (made for tmux, whose pane ids are
// unique on the server) and psmux: it qualifies bare pane targets with
// their session, stands in for display-message (whose target psmux does not
// resolve across sessions), refuses worker starts, hides panes whose id is
// ambiguous, and translates the watcher's pane keys ("main:%3") and bare ids
// into each other. psmuxProbe tells whether this psmux keeps pane options,
// on which orchestration's bookkeeping rests.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "qv/restore/runner.h"

namespace qv::agent {

// "%" and one or more decimal digits.
bool isPaneID(const std::string& s);

class PsmuxOrch {
 public:
  using Runner = std::function<base::Result<std::string>(const base::Context&,
                                                         const std::vector<std::string>&)>;
  explicit PsmuxOrch(Runner run) : run_(std::move(run)) {}

  // Every pane of the server: pane id -> the sessions holding a pane of
  // that id, in listing order; kept as the latest listing.
  base::Result<std::map<std::string, std::vector<std::string>>> sessions(const base::Context& ctx);
  // "session:%N" for a pane id that one session holds.
  base::Result<std::string> qualify(const base::Context& ctx, const std::string& pane);
  // The runner orchestration uses on psmux.
  base::Result<std::string> Tmux(const base::Context& ctx, const std::vector<std::string>& args);
  // display-message, for a target psmux resolves only within a session.
  base::Result<std::string> display(const base::Context& ctx, const std::vector<std::string>& args);
  // The bare pane id of "session:%N" when the latest listing places it in
  // that session alone (or not at all); the target unchanged when it is
  // not qualified; empty when the id is another session's or ambiguous.
  std::string bare(const std::string& target);
  // The agents function orchestration gets: the watcher's agents by bare
  // pane id, for the panes that are unambiguous.
  std::map<std::string, std::string> agents(
      const std::function<std::map<std::string, std::string>()>& paneAgents);
  // One command as it is, through the adapter's runner.
  base::Result<std::string> run(const base::Context& ctx, const std::vector<std::string>& args) {
    return run_(ctx, args);
  }

 private:
  Runner run_;
  std::mutex mu_;
  std::map<std::string, std::vector<std::string>> known_;
};

// The runner the launch code gets on psmux: display-message through the
// adapter's stand-in (psmux resolves its target only within a session),
// every other command as it is.
class PsmuxTmux : public restore::Tmux {
 public:
  explicit PsmuxTmux(std::shared_ptr<PsmuxOrch> adapter) : adapter_(std::move(adapter)) {}
  base::Result<std::string> Run(const restore::Context& ctx,
                                const std::vector<std::string>& args) const override;

 private:
  std::shared_ptr<PsmuxOrch> adapter_;
};

// The one watcher key that ends in ":" and the bare pane; empty when none or
// several do. A target that is not a bare pane id is answered unchanged.
std::string watched(const std::vector<std::string>& keys, const std::string& pane);
// `watched`, or the pane itself when that is empty.
std::string watchedOf(const std::function<std::vector<std::string>()>& keys,
                      const std::string& pane);

// Whether this psmux keeps pane options; when not, the reason.
std::pair<bool, std::string> psmuxProbe(const base::Context& ctx, PsmuxOrch& adapter);

}  // namespace qv::agent
