#include "qv/agent/hook_states.h"

#include "qv/hooks/hooks.h"

namespace qv::agent {

std::map<std::string, std::string> HookStates::states() {
  std::lock_guard l(mu_);
  const auto now = std::chrono::steady_clock::now();
  if (!have_ || now - read_ >= std::chrono::seconds(10)) {
    states_ = hooks::States(hooks::DefaultEnv());
    read_ = now;
    have_ = true;
  }
  return states_;
}

std::map<std::string, bool> HookStates::installed() {
  std::map<std::string, bool> out;
  for (const auto& [id, state] : states()) out[id] = state != "none";
  return out;
}

}  // namespace qv::agent
