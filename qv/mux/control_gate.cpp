#include "qv/mux/control_gate.h"

#include <algorithm>
#include <string_view>

namespace qv::mux {

namespace {

// The commands this process may run after which tmux writes a notice to
// every control-mode client, attached or still starting: sessions made,
// killed or renamed; windows and panes made, killed, moved or selected (a
// session's current window, a window's active pane); clients moved or
// detached; panes entering or leaving a mode (keys can end copy mode).
// Window renames reach attached clients only, and are here all the same.
// Full names, as the share writes them.
constexpr std::string_view kNotifying[] = {
    "attach-session", "break-pane",     "copy-mode",       "detach-client",  "join-pane",
    "kill-pane",      "kill-server",    "kill-session",    "kill-window",    "last-pane",
    "last-window",    "link-window",    "move-pane",       "move-window",    "new-session",
    "new-window",     "next-window",    "previous-window", "rename-session", "rename-window",
    "respawn-pane",   "respawn-window", "rotate-window",   "select-pane",    "select-window",
    "send-keys",      "split-window",   "swap-pane",       "swap-window",    "switch-client",
    "unlink-window",
};

}  // namespace

ControlGate::Pass::Pass(Pass&& other) noexcept : gate_(other.gate_), kind_(other.kind_) {
  other.gate_ = nullptr;
}

ControlGate::Pass& ControlGate::Pass::operator=(Pass&& other) noexcept {
  if (this != &other) {
    Release();
    gate_ = other.gate_;
    kind_ = other.kind_;
    other.gate_ = nullptr;
  }
  return *this;
}

void ControlGate::Pass::Release() {
  if (gate_) gate_->release(kind_);
  gate_ = nullptr;
}

ControlGate& ControlGate::Shared() {
  // Never destroyed: a command still running while the process exits may
  // pass it.
  static ControlGate* gate = new ControlGate;
  return *gate;
}

ControlGate::Pass ControlGate::Change() {
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return !starting_ && startsWaiting_ == 0; });
  ++changes_;
  return Pass(this, Pass::Kind::change);
}

ControlGate::Pass ControlGate::Start(std::stop_token stop) {
  std::unique_lock l(mu_);
  ++startsWaiting_;
  bool free = cv_.wait(l, stop, [&] { return !starting_ && changes_ == 0; });
  --startsWaiting_;
  if (!free) {
    cv_.notify_all();  // changes held back by this start may go
    return {};
  }
  starting_ = true;
  return Pass(this, Pass::Kind::start);
}

int ControlGate::StartsWaiting() {
  std::lock_guard l(mu_);
  return startsWaiting_;
}

ControlGate::Pass ControlGate::For(const std::vector<std::string>& args) {
  return Notifies(args) ? Change() : Pass();
}

bool ControlGate::Notifies(const std::vector<std::string>& args) {
  // tmux takes an argument that ends in ";" as the end of a command, so each
  // word after one is read as a command too.
  bool command = true;
  for (const auto& a : args) {
    if (command && std::ranges::find(kNotifying, a) != std::end(kNotifying)) return true;
    command = a.ends_with(';') && !a.ends_with("\\;");
  }
  return false;
}

void ControlGate::release(Pass::Kind kind) {
  {
    std::lock_guard l(mu_);
    if (kind == Pass::Kind::change)
      --changes_;
    else
      starting_ = false;
  }
  cv_.notify_all();
}

}  // namespace qv::mux
