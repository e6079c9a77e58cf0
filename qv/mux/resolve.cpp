// Choosing the driver, and the multiplexer's version.
#include <cstdlib>
#include <sstream>

#include "qv/cmdicon/cmdicon.h"
#include "qv/mux/exec.h"
#include "qv/mux/none.h"
#include "qv/mux/tmux.h"
#include "qv/mux/zellij.h"

namespace qv::mux {

base::Result<std::shared_ptr<Multiplexer>> Resolve(const Context& ctx, const Choice& choice,
                                                   const std::string& command,
                                                   const ResolveOptions& options) {
  if (choice == "none") return std::make_shared<None>(command);
  auto zellij = NewZellij();
  auto tmux = NewTmux(options.tmuxServer);
  auto psmux = NewPsmux(options.tmuxServer);
  if (choice == "auto" || choice.empty()) {
    if (tmux->Available()) return tmux;
    if (psmux->Available()) return psmux;
    if (zellij->Available()) return zellij;
    return std::make_shared<None>(command);
  }
  if (choice == "tmux") {
    if (installed(tmux->Command())) return tmux;
    if (installed(psmux->Command())) return psmux;
    return base::fail(
        "tmux is not installed, and psmux, which stands in for it, is not here either -- "
        "try --mux zellij");
  }
  if (choice == "psmux") {
    if (psmux->Available()) return psmux;
    return base::fail("psmux is not installed");
  }
  if (choice == "zellij") {
    if (zellij->Available()) return zellij;
    return base::fail("zellij is not installed");
  }
  return base::fail("unknown multiplexer: " + choice);
}

std::string parseVersion(std::string_view id, std::string_view output) {
  std::string fallback;
  bool haveFallback = false;
  for (const auto& line : lines(output)) {
    std::istringstream words(line);
    std::string first, second;
    if (!(words >> first >> second)) continue;
    if (first == id) return second;
    if (!haveFallback) {
      fallback = second;
      haveFallback = true;
    }
  }
  return id == "psmux" ? "" : fallback;
}

std::string Version(const Context& ctx, const Multiplexer& m) {
  if (m.Command().empty() || m.ID() == "none") return "";
  Output o = runEnv(ctx, 3s, {}, {m.Command(), m.ID() == "zellij" ? "--version" : "-V"});
  if (!o.ok) return "";
  return parseVersion(m.ID(), o.out);
}

void AgentIcons(std::vector<WindowInfo>& windows, const AgentLookup& agent) {
  if (!agent) return;
  for (auto& w : windows) {
    if (w.Pane.empty()) continue;
    std::string a = agent(w.Pane);
    if (a.empty()) continue;
    auto r = cmdicon::Resolve(a, w.proc);
    w.icon = r.icon;
    w.command = r.label;
  }
}

void AgentSessionIcons(std::vector<SessionInfo>& sessions, const AgentLookup& agent) {
  if (!agent) return;
  for (auto& s : sessions) {
    if (s.Pane.empty()) continue;
    std::string a = agent(s.Pane);
    if (a.empty()) continue;
    auto r = cmdicon::Resolve(a, s.proc);
    s.icon = r.icon;
    s.command = r.label;
  }
}

}  // namespace qv::mux
