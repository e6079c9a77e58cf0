#include "qv/mux/panes.h"

#include <algorithm>
#include <charconv>

#include "base/utf8_text.h"
#include "qv/cmdicon/cmdicon.h"
#include "qv/mux/tmux.h"
#include "qv/tmuxlayout/tmuxlayout.h"

namespace qv::mux {
namespace {

long long decimal(std::string_view s) {
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

// A trimmed non-negative integer, or -1.
long long cells(std::string_view s) {
  std::string t = trim(s);
  if (t.empty()) return -1;
  long long v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && p == t.data() + t.size() && v >= 0 ? v : -1;
}

const std::string& paneRowFormat() {
  static const std::string f = [] {
    std::string out;
    for (const char* field :
         {"#{window_index}", "#{window_id}", "#{pane_index}", "#{pane_id}", "#{pane_active}",
          "#{pane_current_command}", "#{pane_tty}", "#{pane_dead}", "#{pane_left}", "#{pane_top}",
          "#{pane_width}", "#{pane_height}", "#{window_width}", "#{window_height}",
          "#{window_zoomed_flag}", "#{window_layout}", "#{window_name}"}) {
      if (!out.empty()) out += kSep;
      out += field;
    }
    return out;
  }();
  return f;
}

constexpr const char* kShells[] = {"bash",  "zsh",  "fish",       "sh", "dash",  "ksh",
                                   "mksh",  "tcsh", "csh",        "nu", "xonsh", "elvish",
                                   "login", "pwsh", "powershell", "cmd"};

}  // namespace

std::pair<std::string, std::string> SplitPaneID(std::string_view id) {
  auto colon = id.rfind(':');
  if (colon == std::string_view::npos) return {"", std::string(id)};
  return {std::string(id.substr(0, colon)), std::string(id.substr(colon + 1))};
}

std::string QualifyPane(std::string_view session, std::string_view pane) {
  if (!session.empty() && pane.starts_with("%"))
    return std::string(session) + ":" + std::string(pane);
  return std::string(pane);
}

std::string PsmuxTarget(std::string_view target) {
  auto [session, pane] = SplitPaneID(target);
  if (!session.empty() && !session.ends_with(".") && pane.starts_with("%") && ValidPaneID(target))
    return session + ":." + pane;
  return std::string(target);
}

bool IsShell(std::string_view command) {
  std::string c = trim(command);
  if (c.empty()) return true;
  std::replace(c.begin(), c.end(), '\\', '/');
  if (auto slash = c.rfind('/'); slash != std::string::npos) c = c.substr(slash + 1);
  if (c.starts_with("-")) c.erase(0, 1);
  c = base::ascii_lower(c);
  if (c.size() > 3 && c.ends_with(".exe")) c.resize(c.size() - 4);
  if (c.empty()) return true;
  return std::find(std::begin(kShells), std::end(kShells), c) != std::end(kShells);
}

std::optional<PaneGeometry> parseGeometry(long long left, long long top, long long width,
                                          long long height, long long windowWidth,
                                          long long windowHeight) {
  if (left < 0 || top < 0 || width <= 0 || height <= 0 || windowWidth <= 0 || windowHeight <= 0)
    return std::nullopt;
  if (left + width > windowWidth || top + height > windowHeight) return std::nullopt;
  if (windowWidth > INT32_MAX || windowHeight > INT32_MAX) return std::nullopt;
  return PaneGeometry{static_cast<int>(left),        static_cast<int>(top),
                      static_cast<int>(width),       static_cast<int>(height),
                      static_cast<int>(windowWidth), static_cast<int>(windowHeight)};
}

std::vector<PaneRow> parsePaneRows(std::string_view output) {
  std::vector<PaneRow> rows;
  for (const auto& line : lines(output)) {
    auto f = splitN(line, kSep, 17, true);
    if (f[7] == "1") continue;
    PaneRow r;
    r.Window = static_cast<int>(decimal(f[0]));
    r.WindowID = f[1];
    r.Index = static_cast<int>(decimal(f[2]));
    r.ID = f[3];
    r.Active = f[4] == "1";
    r.WindowName = f[16];
    r.proc = f[5];
    r.Zoomed = f[14] == "1";
    if (auto box = tmuxlayout::Pane(f[15], r.ID))
      r.Geometry = parseGeometry(box->x, box->y, box->width, box->height, box->window_width,
                                 box->window_height);
    if (!r.Geometry && !r.Zoomed)
      r.Geometry = parseGeometry(cells(f[8]), cells(f[9]), cells(f[10]), cells(f[11]), cells(f[12]),
                                 cells(f[13]));
    if (!IsShell(r.proc)) std::tie(r.Icon, r.Command) = resolve(r.proc, f[6]);
    rows.push_back(std::move(r));
  }
  return rows;
}

std::string TmuxProgram::paneOut(std::string_view session, std::string_view pane) const {
  if (psmux_) return QualifyPane(session, pane);
  return std::string(pane);
}

std::string TmuxProgram::paneTarget(std::string_view session, std::string_view pane) const {
  auto [own, bare] = SplitPaneID(pane);
  if (psmux_) return PsmuxTarget(QualifyPane(own.empty() ? session : std::string_view(own), bare));
  return bare;
}

std::optional<std::vector<PaneRow>> Tmux::ListPanes(const Context& ctx,
                                                    std::string_view session) const {
  if (!ValidName(session)) return std::nullopt;
  Output o = program_.tmux(
      ctx, {"list-panes", "-s", "-t", "=" + std::string(session) + ":", "-F", paneRowFormat()});
  if (!o.ok) return std::nullopt;
  auto rows = parsePaneRows(o.out);
  for (auto& r : rows) r.ID = program_.paneOut(session, r.ID);
  return rows;
}

std::optional<PaneLocation> pickLocation(const Tmux& t, std::string_view output,
                                         std::string_view pane) {
  std::optional<PaneLocation> view;
  for (const auto& line : lines(output)) {
    auto f = splitN(line, kSep, 5, false);
    if (f.size() < 5) continue;
    if (f[0] != pane && t.program().paneOut(f[3], f[0]) != pane) continue;
    PaneLocation loc{f[3], static_cast<int>(decimal(f[1])), f[4], static_cast<int>(decimal(f[2])),
                     t.program().paneOut(f[3], f[0])};
    auto views = loc.Session.find("__");
    if (views == std::string::npos) return loc;
    if (!view) {
      loc.Session.resize(views);
      view = loc;
    }
  }
  return view;
}

std::optional<PaneLocation> Tmux::LocatePane(const Context& ctx, std::string_view pane) const {
  if (!ValidPaneID(pane)) return std::nullopt;
  std::string format;
  for (const char* field :
       {"#{pane_id}", "#{window_index}", "#{pane_index}", "#{session_name}", "#{window_name}"}) {
    if (!format.empty()) format += kSep;
    format += field;
  }
  Output o = program_.tmux(ctx, {"list-panes", "-a", "-F", format});
  if (!o.ok) return std::nullopt;
  return pickLocation(*this, o.out, pane);
}

std::optional<std::string> Tmux::PaneCwd(const Context& ctx, std::string_view pane) const {
  if (!ValidPaneID(pane)) return std::nullopt;
  return program_.ask(ctx, program_.paneTarget("", pane), "#{pane_current_path}");
}

std::string Tmux::PaneKey(const Context& ctx, std::string_view pane) const {
  if (!ValidPaneID(pane)) return "";
  return program_.ask(ctx, program_.paneTarget("", pane), "#{@qv-key}").value_or("");
}

void PaneAgents(std::vector<PaneRow>& rows, const PaneText& agent, const PaneText& state) {
  for (auto& r : rows) {
    if (agent) {
      std::string a = agent(r.ID);
      if (!a.empty()) {
        r.Agent = a;
        auto res = cmdicon::Resolve(a, r.proc);
        r.Icon = res.icon;
        r.Command = res.label;
      }
    }
    if (state) r.State = state(r.ID);
  }
}

}  // namespace qv::mux
