// The views of the tmux driver: with views, each browser client sees a
// session through a session of its own (`ViewNameFor`) grouped with it, so
// that clients size and move independently. Only our own views
// (`IsInternalView`) are used, made (through the control gate) or reaped.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "qv/mux/tmux_program.h"

namespace qv::mux {

class TmuxViews {
 public:
  // Without `grouped` there are no views: a client attaches to the session.
  TmuxViews(TmuxProgram program, bool grouped) : program_(std::move(program)), grouped_(grouped) {}

  bool grouped() const { return grouped_; }
  // The client's view of the session, made detached when it is not there,
  // so that the terminal's own tmux (AttachArgs) only attaches to it and the
  // session is made through the control gate. Nothing without views.
  void MakeView(const Context& ctx, std::string_view session, std::string_view client) const;
  // Command lines (each for the program) that move an attached client to the session.
  std::vector<std::vector<std::string>> SwitchArgs(std::string_view session,
                                                   std::string_view client) const;
  // Whether `view` is one of our views of `session` (same group).
  bool ownView(const Context& ctx, std::string_view view, std::string_view session) const;
  // Kills unattached views idle for at least max_age, and gives a view
  // whose session was renamed the session's new name (ViewRenames), so
  // that a view is always "<session>__<client>".
  void reapViews(const Context& ctx, std::chrono::seconds max_age) const;

 private:
  TmuxProgram program_;
  bool grouped_;
};

}  // namespace qv::mux
