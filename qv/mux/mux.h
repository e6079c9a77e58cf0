// The multiplexer behind the share: one interface for every driver (tmux and
// psmux through the tmux command language, zellij, none), the records that
// clients read, and the optional capabilities a caller asks a driver for.
//
// Drivers keep no state that changes after they are made; one driver serves
// every concurrent caller. Every call that runs the multiplexer is blocking
// (call it from a worker thread) and takes the caller's Context first.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "qv/mux/context.h"
#include "qv/mux/forge.h"

namespace qv::mux {

// One action of the share's action route ("next-window", "split-right" ...).
using Action = std::string;

// Every action, in the order drivers list them.
const std::vector<Action>& AllActions();

// One session as clients list it.
struct SessionInfo {
  std::string name;
  std::string id;  // tmux's "$N", kept across renames; omitted when empty
  int windows = 0;
  int attached = 0;
  int64_t created = 0;  // Unix seconds
  std::string currentWindow;
  std::string icon;     // omitted when empty
  std::string command;  // omitted when empty
  int agents = 0;       // omitted when 0; filled by the share
  // Not written to JSON.
  std::string Pane;  // the current pane (qualified for psmux)
  std::string proc;  // that pane's foreground command
  bool operator==(const SessionInfo&) const = default;
};

// One window of a session as one client sees it.
struct WindowInfo {
  int index = 0;
  std::string id;  // omitted when empty
  std::string name;
  bool active = false;
  int width = 0;
  int panes = 0;               // omitted when 0
  bool zoomed = false;         // omitted when false
  std::string icon;            // omitted when empty
  std::string command;         // omitted when empty
  std::string restored;        // omitted when empty
  std::string restoredAgent;   // omitted when empty
  std::string repo;            // omitted when empty
  std::optional<Forge> forge;  // omitted when absent
  // Not written to JSON.
  std::string Pane;
  std::string proc;
  std::string path;
  bool operator==(const WindowInfo&) const = default;
};

void to_json(nlohmann::ordered_json& j, const SessionInfo& s);
void to_json(nlohmann::ordered_json& j, const WindowInfo& w);

class Multiplexer {
 public:
  virtual ~Multiplexer() = default;

  // The actions the share's action route may pass to Run.
  virtual std::vector<Action> Actions() const = 0;
  // Arguments that, given to Command, attach one terminal client to the session.
  virtual std::vector<std::string> AttachArgs(std::string_view session,
                                              std::string_view client) const = 0;
  virtual bool Available() const = 0;
  // The program the terminal server runs with AttachArgs.
  virtual std::string Command() const = 0;
  virtual base::Status CreateSession(const Context& ctx, std::string_view session) const = 0;
  virtual bool HasSession(const Context& ctx, std::string_view session) const = 0;
  virtual std::string ID() const = 0;
  virtual bool IndependentClientSize() const = 0;
  virtual base::Status KillSession(const Context& ctx, std::string_view session) const = 0;
  virtual std::string Label() const = 0;
  virtual std::vector<SessionInfo> ListSessions(const Context& ctx) const = 0;
  virtual std::vector<WindowInfo> ListWindows(const Context& ctx, std::string_view session,
                                              std::string_view client) const = 0;
  virtual bool Persistent() const = 0;
  // One action on the session as the client sees it; an unknown action succeeds.
  virtual base::Status Run(const Context& ctx, std::string_view session, std::string_view action,
                           std::string_view arg, std::string_view client) const = 0;
};

// Optional capabilities: ask with As<PaneLister>(driver).
struct PaneRow;
struct PaneLocation;

class PaneLister {
 public:
  virtual ~PaneLister() = default;
  // The session's panes, or nothing when they could not be listed.
  virtual std::optional<std::vector<PaneRow>> ListPanes(const Context& ctx,
                                                        std::string_view session) const = 0;
  // Where a pane is on the server, or nothing.
  virtual std::optional<PaneLocation> LocatePane(const Context& ctx,
                                                 std::string_view pane) const = 0;
};

// The server's socket path, or empty.
class ServerSocketer {
 public:
  virtual ~ServerSocketer() = default;
  virtual std::string ServerSocket(const Context& ctx) const = 0;
};

// Session name -> its pane ids (qualified for psmux), or nothing.
class PaneSessionLister {
 public:
  virtual ~PaneSessionLister() = default;
  virtual std::optional<std::map<std::string, std::vector<std::string>>> PanesBySession(
      const Context& ctx) const = 0;
};

struct PaneResult;
struct PaneHistory;
struct SessionPanes;
struct NewPane;

// The sentences of the NotFound errors by which a pane or a window is not there.
inline constexpr std::string_view kNoSuchPane = "no such pane";
inline constexpr std::string_view kNoSuchWindow = "no such window";

// Acts on one pane named by a target (a pane id, or "<window>.<pane>").
class PaneTargeter {
 public:
  virtual ~PaneTargeter() = default;
  // "select-pane", "zoom-pane" or "unzoom"; fails with kNoSuchPane for a pane
  // it cannot find.
  virtual base::Result<PaneResult> RunPane(const Context& ctx, std::string_view session,
                                           std::string_view action, std::string_view target,
                                           std::string_view client) const = 0;
};

// What closing a session or a window would end, and closing one window.
class Closer {
 public:
  virtual ~Closer() = default;
  // Fails with kNoSuchWindow when the session has no such window.
  virtual base::Status KillWindow(const Context& ctx, std::string_view session,
                                  std::string_view window) const = 0;
  // The session's panes, or nothing when it could not be listed.
  virtual std::optional<SessionPanes> Panes(const Context& ctx, std::string_view session) const = 0;
};

// A pane's past output, and the look of a client's own view.
class Viewer {
 public:
  virtual ~Viewer() = default;
  // The pane's screen and at most `lines` (1..10000) lines of scrollback, or
  // nothing for an unknown session or pane.
  virtual std::optional<mux::PaneHistory> PaneHistory(const Context& ctx, std::string_view session,
                                                      std::string_view pane, int lines) const = 0;
  // The plain look (no status line, mouse on) or the configured one on the
  // client's view; whether it was set.
  virtual bool SetUIMode(const Context& ctx, std::string_view session, std::string_view client,
                         bool on) const = 0;
};

// Opens windows and types text into panes.
class WindowMaker {
 public:
  virtual ~WindowMaker() = default;
  // The id of the session's first pane, or nothing.
  virtual std::optional<std::string> FirstPane(const Context& ctx,
                                               std::string_view session) const = 0;
  // A new window for the client (in its view when it has one): its pane and index.
  virtual base::Result<NewPane> NewWindowPane(const Context& ctx, std::string_view session,
                                              std::string_view client) const = 0;
  // The text as one paste into the pane, exactly as given.
  virtual base::Status PasteText(const Context& ctx, std::string_view pane,
                                 std::string_view text) const = 0;
};

// The capability `T` of a driver, or null when it has none.
template <class T>
const T* As(const Multiplexer& m) {
  return dynamic_cast<const T*>(&m);
}

// The user's multiplexer choice: "auto" (or empty), "tmux", "psmux", "zellij", "none".
using Choice = std::string;

struct ResolveOptions {
  // Global arguments that name the tmux server (["-S", socket] or ["-L", name]).
  std::vector<std::string> tmuxServer;
};

// The driver for a choice; `command` is what the driver without a multiplexer runs.
base::Result<std::shared_ptr<Multiplexer>> Resolve(const Context& ctx, const Choice& choice,
                                                   const std::string& command,
                                                   const ResolveOptions& options = {});

// The multiplexer's version ("3.3a"), or empty.
std::string Version(const Context& ctx, const Multiplexer& m);
std::string parseVersion(std::string_view id, std::string_view output);

// Names: sessions "^[A-Za-z0-9_-]{1,64}$", client ids "^[a-z0-9]{1,16}$".
bool ValidName(std::string_view session);
bool ValidClient(std::string_view client);
// "^(?:[A-Za-z0-9_-]{1,64}:)?%[0-9]{1,9}$"
bool ValidPaneID(std::string_view pane);
// A pane id as tmux hands it out and TMUX_PANE holds it: "%" and 1 to 9
// digits (the unqualified form of ValidPaneID). Hook events name their pane
// so; every place a hook's pane comes in checks it with this.
bool ValidBarePaneID(std::string_view pane);
// A pane id, or window and pane index ("2.1").
bool ValidPaneTarget(std::string_view target);
// "^@?[0-9]{1,9}$"
bool ValidWindowTarget(std::string_view window);

// The view session of a client: "<session>__<client>", "anon" for a bad client id.
std::string ViewNameFor(std::string_view session, std::string_view client);
// What a name has before a view's "__<client>" or "-mobile"; none for a name
// that is not a view's.
std::optional<std::string> ViewNameBase(std::string_view name);

// Whether a session is one of our per-client views (or a "-mobile" view) of
// another session of its group, or a view left in a group of views alone
// (its session renamed, then ended).
bool IsInternalView(std::string_view name, std::string_view group,
                    const std::vector<std::string>& members);

// The session that the view belongs to (its group's session, or the member
// it is named after), or empty when it is not one of our views.
std::string ViewBase(std::string_view name, std::string_view group,
                     const std::vector<std::string>& members);

// Replaces each window's or session's icon and command with its agent's.
using AgentLookup = std::function<std::string(const std::string& pane)>;
void AgentIcons(std::vector<WindowInfo>& windows, const AgentLookup& agent);
void AgentSessionIcons(std::vector<SessionInfo>& sessions, const AgentLookup& agent);

}  // namespace qv::mux
