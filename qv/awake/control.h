// The share's keep-awake control: the mode the user chose (saved in
// <home>/awake.json), the agents' pane states, and the Keeper that holds the
// machine awake while the two together want it; served at /api/awake.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>

#include "qv/api/http.h"
#include "qv/awake/keeper.h"
#include "qv/stream/queue.h"

namespace qv::awake {

// A pane's coding agent and its state ("working", "waiting", ...).
struct PaneState {
  std::string Agent, State;
};
// The panes whose coding agent is known, by pane id.
using States = std::function<std::map<std::string, PaneState>()>;

// Largest POST body read; a longer one is no mode.
inline constexpr size_t kMaxBody = 1024;

class AwakeControl : public api::Routes {
 public:
  // The saved mode, then Apply. `states` and `keeper` may be absent.
  AwakeControl(std::string home, States states, std::shared_ptr<Keeper> keeper);

  std::string Mode();
  // Saves the mode first (its error returned, the mode in memory unchanged),
  // then uses it.
  base::Status SetMode(const std::string& mode);
  // Decides from the mode and the states and tells the keeper, under the
  // control's one lock: a decision taken on an older mode can never take
  // the hold after a newer mode released it.
  void Apply();
  // Applies on every change the queue brings. When `stop` is asked the
  // queue is closed and the hold released for good; when the queue closes by
  // itself (it was full) Watch returns early and the caller subscribes anew.
  void Watch(std::stop_token stop, const std::shared_ptr<stream::Queue>& changes);
  // {mode, modes, holding, can}.
  nlohmann::ordered_json Info();
  // Moves whenever Info may answer otherwise (the mode, or the keeper's
  // hold or answer), so that a caller that keeps Info asks again only then.
  uint64_t Stamp();

  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override;

 private:
  void applyLocked();  // mu_ held

  std::string home_;
  States states_;
  std::shared_ptr<Keeper> keeper_;
  std::mutex mu_;
  std::string mode_;
  uint64_t stamp_ = 0;  // moves with the mode
  bool ended_ = false;  // the share is ending: never hold again
};

// Whether the mode wants the hold for these panes.
bool Wanted(const std::string& mode, const std::map<std::string, PaneState>& states);

}  // namespace qv::awake
