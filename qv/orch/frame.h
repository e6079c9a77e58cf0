// The frame every operation of the service works through: the multiplexer's
// commands, the panes' options and the pane table, typing into agents, and
// calls to the shares of other machines.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "qv/orch/options.h"
#include "qv/orch/panes.h"

namespace qv::orch {

class Briefs;

// Its state is the hosts it was given, and the brief task it wakes when an
// option set asks for a brief or a message. It takes no lock of the
// service: it is called with or without the service's lock held, every
// multiplexer command is one call of its own, and what it types or asks
// of another machine runs on the caller's thread within the caller's
// context.
class Frame {
 public:
  Frame(const AdoptOptions& o, Briefs& briefs) : o_(o), briefs_(briefs) {}

  base::Result<std::string> tmux(const base::Context& ctx, const std::vector<std::string>& words);
  // The pane's option, empty when unset or on any failure.
  std::string tmuxOpt(const base::Context& ctx, const std::string& pane, const std::string& option);
  base::Result<PaneTable> panes(const base::Context& ctx);
  // The table, or the 502 refusal when tmux cannot list it.
  Outcome<PaneTable> panesOrRefuse(const base::Context& ctx);
  // Writes option and value pairs in order; the first failure stops it.
  base::Status set(const base::Context& ctx, const std::string& pane,
                   const std::vector<std::string>& pairs);
  // Unsets options one command each; failures are ignored.
  void clear(const base::Context& ctx, const std::string& pane,
             const std::vector<std::string>& options);
  // The pane's row when it is a worker for a parent on another machine.
  base::Result<Pane> remotePane(const base::Context& ctx, const std::string& id);

  // Types up to two texts at once, each within 45 s; how each went by pane.
  std::map<std::string, std::string> tellBoth(const base::Context& ctx, const std::string& a,
                                              const std::string& textA, const std::string& b,
                                              const std::string& textB);
  // A call to another machine's share: its answer on 200, else the refusal
  // its answer makes.
  Outcome<nlohmann::json> remoteCall(const base::Context& ctx, const std::string& machine,
                                     const std::string& method, const std::string& path,
                                     const std::optional<nlohmann::json>& body);

 private:
  const AdoptOptions& o_;
  Briefs& briefs_;
};

}  // namespace qv::orch
