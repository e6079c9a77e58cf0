// What closing a session or a window would end, and closing one window.
#include "qv/mux/close.h"

#include <charconv>

#include "qv/cmdicon/cmdicon.h"
#include "qv/mux/tmux.h"

namespace qv::mux {
namespace {

int decimal(std::string_view s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Running& r) {
  j = base::records::write(r);
}

void to_json(nlohmann::ordered_json& j, const PreviewWindow& w) {
  j = base::records::write(w);
}

void to_json(nlohmann::ordered_json& j, const ClosePreview& p) {
  j = base::records::write(p);
}

ClosePreview Preview(std::string_view session, const std::vector<PaneInfo>& panes, bool processes,
                     const std::map<std::string, AgentState>* states) {
  ClosePreview out;
  out.Session = std::string(session);
  out.Processes = processes;
  for (const auto& p : panes) {
    auto w = std::find_if(out.Windows.begin(), out.Windows.end(),
                          [&](const PreviewWindow& x) { return x.ID == p.Window; });
    if (w == out.Windows.end()) {
      out.Windows.push_back({p.Window, p.WindowIndex, p.WindowName, 0, {}});
      w = out.Windows.end() - 1;
    }
    if (p.ID.empty()) continue;
    w->Panes++;
    if (p.Command.empty()) continue;
    Running r{p.ID, p.Command, p.Icon, "", ""};
    if (states) {
      auto s = states->find(p.ID);
      if (s != states->end() && !s->second.Agent.empty()) {
        auto res = cmdicon::Resolve(s->second.Agent, p.Proc);
        r.Command = res.label;
        r.Icon = res.icon;
        r.Agent = s->second.Agent;
        r.State = s->second.State;
      }
    }
    w->Running.push_back(std::move(r));
  }
  return out;
}

std::vector<PaneInfo> parsePanes(std::string_view output) {
  std::vector<PaneInfo> out;
  for (const auto& line : lines(output)) {
    auto f = splitN(line, kSep, 7, true);
    PaneInfo p;
    p.Window = f[0];
    p.WindowIndex = decimal(f[1]);
    p.ID = f[2];
    p.Proc = f[3];
    p.Dead = f[5] == "1";
    p.WindowName = f[6];
    if (!p.Dead && !IsShell(p.Proc)) std::tie(p.Icon, p.Command) = resolve(p.Proc, f[4]);
    out.push_back(std::move(p));
  }
  return out;
}

bool containsLine(std::string_view output, std::string_view text) {
  for (const auto& line : lines(output))
    if (trim(line) == text) return true;
  return false;
}

std::optional<SessionPanes> Tmux::Panes(const Context& ctx, std::string_view session) const {
  if (!ValidName(session)) return std::nullopt;
  Output o = program_.tmux(
      ctx, {"list-panes", "-s", "-t", "=" + std::string(session) + ":", "-F",
            joinFields({"#{window_id}", "#{window_index}", "#{pane_id}", "#{pane_current_command}",
                        "#{pane_tty}", "#{pane_dead}", "#{window_name}"})});
  if (!o.ok) return std::nullopt;
  SessionPanes out{parsePanes(o.out), views_.grouped()};
  for (auto& p : out.Panes) p.ID = program_.paneOut(session, p.ID);
  return out;
}

base::Status Tmux::KillWindow(const Context& ctx, std::string_view session,
                              std::string_view window) const {
  if (!ValidName(session) || !ValidWindowTarget(window) || !window.starts_with("@"))
    return base::fail(base::ErrorKind::NotFound, std::string(kNoSuchWindow));
  Output o = program_.tmux(
      ctx, {"list-windows", "-t", "=" + std::string(session) + ":", "-F", "#{window_id}"});
  if (!o.ok || !containsLine(o.out, window))
    return base::fail(base::ErrorKind::NotFound, std::string(kNoSuchWindow));
  if (!program_.tmux(ctx, {"kill-window", "-t", std::string(window)}).ok)
    return base::fail("tmux would not close the window");
  return {};
}

}  // namespace qv::mux
