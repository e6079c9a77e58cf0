// The driver of the tmux command language: tmux itself (id "tmux", a view
// session per browser client) or psmux (id "psmux", no views). Every call runs
// the program and reads its output; nothing is remembered between calls but
// the process's note of the servers whose options CreateSession set.
//
// Every command names the driver's server through its server arguments
// (["-S", socket] or ["-L", name]) when they are given.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv/mux/close.h"
#include "qv/mux/exec.h"
#include "qv/mux/history.h"
#include "qv/mux/mux.h"
#include "qv/mux/pane_action.h"
#include "qv/mux/panes.h"
#include "qv/mux/tmux_program.h"
#include "qv/mux/tmux_windows.h"
#include "qv/mux/views.h"
#include "qv/mux/windows.h"

namespace qv::mux {

// Fields of our listings are joined by the unit separator, which names,
// folders and commands do not hold, so a bar in a window name or folder
// cannot shift the fields.
inline constexpr std::string_view kSep = "\x1f";

class Tmux : public Multiplexer,
             public PaneLister,
             public ServerSocketer,
             public PaneSessionLister,
             public PaneTargeter,
             public Closer,
             public Viewer,
             public WindowMaker {
 public:
  Tmux(std::string bin, std::string id, bool grouped, std::vector<std::string> server = {});

  // Multiplexer
  std::vector<Action> Actions() const override;
  std::vector<std::string> AttachArgs(std::string_view session,
                                      std::string_view client) const override;
  bool Available() const override;
  std::string Command() const override { return program_.bin(); }
  base::Status CreateSession(const Context& ctx, std::string_view session) const override;
  bool HasSession(const Context& ctx, std::string_view session) const override;
  std::string ID() const override { return id_; }
  bool IndependentClientSize() const override { return views_.grouped(); }
  base::Status KillSession(const Context& ctx, std::string_view session) const override;
  std::string Label() const override { return id_; }
  std::vector<SessionInfo> ListSessions(const Context& ctx) const override;
  std::vector<WindowInfo> ListWindows(const Context& ctx, std::string_view session,
                                      std::string_view client) const override;
  bool Persistent() const override { return true; }
  base::Status Run(const Context& ctx, std::string_view session, std::string_view action,
                   std::string_view arg, std::string_view client) const override;

  // PaneLister
  std::optional<std::vector<PaneRow>> ListPanes(const Context& ctx,
                                                std::string_view session) const override;
  std::optional<PaneLocation> LocatePane(const Context& ctx, std::string_view pane) const override;

  // ServerSocketer, PaneSessionLister
  std::string ServerSocket(const Context& ctx) const override;
  std::optional<std::map<std::string, std::vector<std::string>>> PanesBySession(
      const Context& ctx) const override;

  // PaneTargeter
  base::Result<PaneResult> RunPane(const Context& ctx, std::string_view session,
                                   std::string_view action, std::string_view target,
                                   std::string_view client) const override;

  // Closer
  base::Status KillWindow(const Context& ctx, std::string_view session,
                          std::string_view window) const override;
  std::optional<SessionPanes> Panes(const Context& ctx, std::string_view session) const override;

  // Viewer
  std::optional<mux::PaneHistory> PaneHistory(const Context& ctx, std::string_view session,
                                              std::string_view pane, int lines) const override;
  bool SetUIMode(const Context& ctx, std::string_view session, std::string_view client,
                 bool on) const override;

  // WindowMaker
  std::optional<std::string> FirstPane(const Context& ctx, std::string_view session) const override;
  base::Result<NewPane> NewWindowPane(const Context& ctx, std::string_view session,
                                      std::string_view client) const override;
  base::Status PasteText(const Context& ctx, std::string_view pane,
                         std::string_view text) const override;

  // A pane's current folder, or nothing.
  std::optional<std::string> PaneCwd(const Context& ctx, std::string_view pane) const;
  // A pane's @qv-key option, or empty.
  std::string PaneKey(const Context& ctx, std::string_view pane) const;

  // The server arguments every command carries.
  const std::vector<std::string>& Server() const { return program_.server(); }
  // The same driver naming another server (once the share knows its socket:
  // WithServer({"-S", socket})).
  std::shared_ptr<Tmux> WithServer(std::vector<std::string> server) const {
    return std::make_shared<Tmux>(program_.bin(), id_, views_.grouped(), std::move(server));
  }
  // The program on its server: how its commands run and how it names panes.
  const TmuxProgram& program() const { return program_; }
  // The clients' views of sessions.
  const TmuxViews& views() const { return views_; }
  // Window listings and named windows.
  const TmuxWindows& windows() const { return windows_; }

 private:
  std::string id_;
  TmuxProgram program_;
  TmuxViews views_;
  TmuxWindows windows_;
};

// The psmux driver: psmux from PATH, else QUORVEL_PSMUX_BIN, else "psmux".
std::shared_ptr<Tmux> NewPsmux(std::vector<std::string> server = {});
// The tmux driver: QUORVEL_TMUX_BIN, else tmux from PATH, else "tmux".
std::shared_ptr<Tmux> NewTmux(std::vector<std::string> server = {});

// The server tmux itself would take here without -S or -L (TMUX unset): the
// socket "default" in tmux-<uid> under TMUX_TMPDIR, else /tmp, that folder
// made as tmux makes it; as ["-S", socket], so that a process names its
// server in every command from the start. Empty when that folder is not this
// user's alone (tmux would refuse it: left to tmux to say).
std::vector<std::string> DefaultServer();

// Parsers of the listings (exposed for tests).
std::vector<SessionInfo> parseSessions(std::string_view output);
std::vector<WindowInfo> parseWindows(std::string_view output);
std::vector<PaneRow> parsePaneRows(std::string_view output);
std::optional<PaneLocation> pickLocation(const Tmux& t, std::string_view output,
                                         std::string_view pane);
// A session's name and its group, as tmux lists them.
struct SessionRow {
  std::string name, group;
};
// Our views named after a session that is no longer in their group (it
// was renamed: tmux keeps the view in the group), each with the name it
// takes: the group's one session's name with the view's own suffix.
// Those in `leave` keep their names.
std::vector<std::pair<std::string, std::string>> ViewRenames(
    const std::vector<SessionRow>& rows, const std::set<std::string>& leave = {});
// The name under which a view of `session` makes its group, when tmux
// would join it to a group of the session's name that it is not in (rows
// of name, group and id); none when the view may be made as usual.
std::optional<std::string> GroupApart(const std::vector<std::vector<std::string>>& rows,
                                      std::string_view session);
// Session -> the watcher's control-mode clients, from "flags<sep>session" lines.
std::map<std::string, int> WatcherClients(std::string_view listing);
// A copy of the command whose "-t" arguments beginning with `from` begin with `to`.
std::vector<std::string> retarget(std::vector<std::string> cmd, std::string_view from,
                                  std::string_view to);
// The icon and label of a pane's foreground program.
std::pair<std::string, std::string> resolve(std::string_view command, std::string_view terminal);
// The fields of a listing format joined by kSep.
std::string joinFields(std::initializer_list<std::string_view> fields);
// "#" doubled, so that tmux does not expand outside text as a format.
std::string escapeFormat(std::string_view text);

}  // namespace qv::mux
