// tmux 3.3 crashes when it writes a notice (a session made, killed or
// renamed, a window or pane selected, a client gone, a pane's mode changed)
// to a control-mode client that has sent its first identifying message but
// not yet its last. The gate keeps this process's own tmux commands that make
// such notices apart from the starts of its own control-mode clients.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace qv::mux {

class ControlGate {
 public:
  // A hold on the gate, given back when released or destroyed.
  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept;
    Pass& operator=(Pass&& other) noexcept;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass() { Release(); }

    explicit operator bool() const { return gate_ != nullptr; }
    void Release();

   private:
    friend class ControlGate;
    enum class Kind { change, start };
    Pass(ControlGate* gate, Kind kind) : gate_(gate), kind_(kind) {}
    ControlGate* gate_ = nullptr;
    Kind kind_ = Kind::change;
  };

  ControlGate() = default;
  ControlGate(const ControlGate&) = delete;
  ControlGate& operator=(const ControlGate&) = delete;

  // The process's gate: a share drives one tmux server, and every command of
  // every driver and of the watcher passes here.
  static ControlGate& Shared();

  // For a command that makes tmux write notices, or for ending one of our
  // control-mode clients: waits while a start runs or waits. Changes run side
  // by side.
  Pass Change();
  // For starting one of our control-mode clients, held until tmux has told
  // it its session: waits until no change and no other start runs; changes
  // asked for meanwhile wait behind it. Empty when `stop` is set first.
  Pass Start(std::stop_token stop = {});
  // A change when tmux writes notices for this command, else an empty pass.
  Pass For(const std::vector<std::string>& args);

  // How many starts wait (for tests).
  int StartsWaiting();

  // Whether tmux tells its control-mode clients about this command (args[0]
  // is the command's name, the rest its arguments).
  static bool Notifies(const std::vector<std::string>& args);

 private:
  void release(Pass::Kind kind);

  std::mutex mu_;
  std::condition_variable_any cv_;
  int changes_ = 0;
  int startsWaiting_ = 0;
  bool starting_ = false;
};

}  // namespace qv::mux
