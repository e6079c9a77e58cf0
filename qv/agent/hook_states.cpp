#include "qv/agent/hook_states.h"

#include "qv/hooks/hooks.h"

namespace qv::agent {

void HookStates::freshLocked() {
  const auto now = std::chrono::steady_clock::now();
  if (have_ && now - read_ < std::chrono::seconds(10)) return;
  auto read = hooks::States(hooks::DefaultEnv());
  if (!have_ || read != states_) ++stamp_;
  states_ = std::move(read);
  read_ = now;
  have_ = true;
}

std::map<std::string, std::string> HookStates::states() {
  std::lock_guard l(mu_);
  freshLocked();
  return states_;
}

uint64_t HookStates::stamp() {
  std::lock_guard l(mu_);
  freshLocked();
  return stamp_;
}

std::map<std::string, bool> HookStates::installed() {
  std::map<std::string, bool> out;
  for (const auto& [id, state] : states()) out[id] = state != "none";
  return out;
}

}  // namespace qv::agent
