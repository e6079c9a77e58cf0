// The windows of the tmux driver beyond the capabilities: those of all
// sessions in one listing, those of one session or view, and a window found
// again by its name and key. Nothing here changes after it is made.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qv/mux/mux.h"
#include "qv/mux/tmux_program.h"
#include "qv/mux/windows.h"

namespace qv::mux {

class TmuxWindows {
 public:
  explicit TmuxWindows(TmuxProgram program) : program_(std::move(program)) {}

  // A window of the pane's session (of the session a view belongs to) with
  // this name and key, opened detached in `folder` running `command` when
  // there is none.
  base::Result<WindowPlace> NamedWindow(const Context& ctx, std::string_view pane,
                                        std::string_view name, std::string_view key,
                                        std::string_view folder,
                                        const std::vector<std::string>& command) const;
  // The windows of all sessions in one listing, by session.
  WindowsBySession AllWindowsListing(const Context& ctx) const;
  // The windows of one session or view, as tmux lists them.
  std::vector<WindowInfo> listWindowsOf(const Context& ctx, std::string_view target) const;

 private:
  TmuxProgram program_;
};

}  // namespace qv::mux
