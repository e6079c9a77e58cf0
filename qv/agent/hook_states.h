// What /api/agents says of the report-back hooks on this machine: which
// agents have them ("hooks") and how each set stands ("hookState"). Read
// from the agents' settings files at most every 10 s, however often the
// snapshot is asked for.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace qv::agent {

class HookStates {
 public:
  // Agent id to "installed", "partial" or "none", for every agent qv hooks.
  std::map<std::string, std::string> states();
  // Agent id to whether any of qv's hooks are in its settings.
  std::map<std::string, bool> installed();
  // Moves whenever what the two above answer changed (read again at most
  // every 10 s, as they are).
  uint64_t stamp();

 private:
  std::mutex mu_;
  std::map<std::string, std::string> states_;
  std::chrono::steady_clock::time_point read_{};
  bool have_ = false;
  uint64_t stamp_ = 0;
  void freshLocked();
};

}  // namespace qv::agent
