// The views of the tmux driver: with views, each browser client sees a
// session through a session of its own (`ViewNameFor`) grouped with it, so
// that clients size and move independently. Only our own views
// (`IsInternalView`) are used, made (through the control gate) or reaped.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qv/mux/tmux_program.h"

namespace qv::mux {

// The session option on a view that says when its client's last socket
// closed (Unix seconds); unset while the client is there.
inline constexpr std::string_view kViewLeftOption = "@qv-left";

// The session option ("1") that marks a session as one of our views, so that
// a listing of every pane leaves the views out (kNotAView): a window's panes
// are listed once for every session it is linked in.
inline constexpr std::string_view kViewOption = "@qv-view";
// The `list-panes -a` filter that keeps the panes of every session but our views.
inline constexpr std::string_view kNotAView = "#{?@qv-view,0,1}";

// How long a view waits for its client once the client's last socket closed:
// a reload, or a phone that slept or changed networks, comes back well within
// it and finds its window and zoom as it left them; a client that comes back
// later is given a fresh view.
inline constexpr std::chrono::seconds kReturnGrace{120};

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
  // Kills unattached views that their last client left at least max_age
  // ago, kReturnGrace at most (the view's "@qv-left", Unix seconds: a stamp
  // that old may be less, and waits a second more), or, where no client is known
  // to have left (a view of the command line's, or of an earlier share's),
  // idle for at least max_age; and gives a view whose session was renamed
  // the session's new name (ViewRenames), so that a view is always
  // "<session>__<client>". A view of ours made before views were marked is
  // marked (kViewOption).
  void reapViews(const Context& ctx, std::chrono::seconds max_age) const;
  // The client's last socket on its view closed at `at` (Unix seconds): the
  // view is kept for the client's return, ended once the grace is over.
  void LeftView(const Context& ctx, std::string_view session, std::string_view client,
                int64_t at) const;
  // The client is back on its view (made when missing): it is no longer left.
  void ReturnView(const Context& ctx, std::string_view session, std::string_view client) const;

 private:
  // MakeView, with `after` (a command line) run once the view is there.
  void makeView(const Context& ctx, std::string_view session, std::string_view client,
                const std::vector<std::string>& after) const;

  TmuxProgram program_;
  bool grouped_;
};

}  // namespace qv::mux
