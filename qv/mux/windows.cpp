// Windows of many sessions, named windows, new windows for a client, the
// first pane of a session and pasting text into a pane.
#include "qv/mux/windows.h"

#include <charconv>

#include "base/random.h"
#include "qv/mux/tmux.h"

namespace qv::mux {
namespace {

// A non-negative decimal integer, or nothing.
std::optional<int> index(std::string_view s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

}  // namespace

WindowsBySession parseAllWindows(std::string_view output) {
  std::map<std::string, std::string> text;
  for (const auto& line : lines(output)) {
    auto at = line.find(kSep);
    if (at == std::string::npos || at == 0) continue;
    auto& t = text[line.substr(0, at)];
    t += line.substr(at + kSep.size());
    t += '\n';
  }
  WindowsBySession out;
  for (const auto& [session, rows] : text) out[session] = parseWindows(rows);
  return out;
}

WindowsBySession AllWindows(const Context& ctx, const Multiplexer& m,
                            const std::vector<SessionInfo>& sessions, size_t limit) {
  WindowsBySession out;
  if (sessions.empty()) return out;
  if (auto* t = dynamic_cast<const Tmux*>(&m); t && t->views().grouped()) {
    auto all = t->windows().AllWindowsListing(ctx);
    for (const auto& s : sessions) {
      auto it = all.find(s.name);
      if (it != all.end() && !it->second.empty()) out[s.name] = std::move(it->second);
    }
    return out;
  }
  for (size_t i = 0; i < sessions.size() && i < limit; ++i) {
    auto w = m.ListWindows(ctx, sessions[i].name, "");
    if (!w.empty()) out[sessions[i].name] = std::move(w);
  }
  return out;
}

base::Result<WindowPlace> TmuxWindows::NamedWindow(const Context& ctx, std::string_view pane,
                                                   std::string_view name, std::string_view key,
                                                   std::string_view folder,
                                                   const std::vector<std::string>& command) const {
  if (program_.bin().empty()) return base::fail("no tmux");
  if (!ValidPaneID(pane) || name.empty() || command.empty() || command[0].empty())
    return base::fail("bad window");
  auto answer = program_.ask(ctx, program_.paneTarget("", pane),
                             joinFields({"#{session_name}", "#{session_group}"}));
  if (!answer) return base::fail(base::ErrorKind::NotFound, std::string(kNoSuchPane));
  auto sg = splitN(*answer, kSep, 2, true);
  std::string session = sg[0];
  // tmux answers a pane it cannot find with empty fields rather than a failure.
  if (session.empty()) return base::fail(base::ErrorKind::NotFound, std::string(kNoSuchPane));
  if (!sg[1].empty()) {
    // A pane seen through a client's view opens its window in the session the
    // view belongs to.
    Output o = program_.tmux(
        ctx, {"list-sessions", "-F", joinFields({"#{session_name}", "#{session_group}"})});
    std::vector<std::string> members;
    for (const auto& line : lines(o.out)) {
      auto p = splitN(trim(line), kSep, 2, true);
      if (p[1] == sg[1]) members.push_back(p[0]);
    }
    if (std::string base = ViewBase(session, sg[1], members); !base.empty()) session = base;
  }
  if (!ValidName(session)) return base::fail("could not open a window in " + session);

  Output listed = program_.tmux(
      ctx,
      {"list-windows", "-t", "=" + session + ":", "-F",
       joinFields({"#{window_id}", "#{window_index}", "#{@qv-window-key}", "#{window_name}"})});
  if (listed.ok) {
    for (const auto& line : lines(trim(listed.out))) {
      auto f = splitN(line, kSep, 4, false);
      if (f.size() == 4 && f[3] == name && f[2] == key)
        if (auto i = index(f[1])) return WindowPlace{session, *i};
    }
  }

  std::vector<std::string> args = {"new-window",        "-d", "-t",
                                   "=" + session + ":", "-n", escapeFormat(name)};
  if (!folder.empty()) {
    args.push_back("-c");
    args.push_back(escapeFormat(folder));
  }
  for (auto a : {std::string("-P"), std::string("-F"),
                 joinFields({"#{window_id}", "#{window_index}"}), std::string("--")})
    args.push_back(a);
  // tmux runs a single command word through the shell; a program is never
  // a shell line, so one word goes through env as an argument vector.
  if (command.size() == 1) {
    args.push_back("env");
    args.push_back("--");
  }
  args.insert(args.end(), command.begin(), command.end());
  Output made = program_.tmux(ctx, args);
  auto f = splitN(trim(made.out), kSep, 2, true);
  auto i = index(f[1]);
  if (!made.ok || !ValidWindowTarget(f[0]) || !i)
    return base::fail("could not open a window in " + session);
  program_.tmux(ctx, {"set-option", "-w", "-t", f[0], "@qv-window-key", std::string(key)});
  return WindowPlace{session, *i};
}

base::Result<NewPane> Tmux::NewWindowPane(const Context& ctx, std::string_view session,
                                          std::string_view client) const {
  if (program_.bin().empty()) return base::fail("no tmux");
  if (!ValidName(session)) return base::fail("invalid session name: " + std::string(session));
  std::vector<std::string> targets;
  if (views_.grouped() && ValidClient(client)) {
    const std::string view = ViewNameFor(session, client);
    if (views_.ownView(ctx, view, session)) targets.push_back(view);
  }
  targets.emplace_back(session);
  for (const auto& t : targets) {
    Output o = program_.tmux(ctx, {"new-window", "-t", "=" + t + ":", "-P", "-F",
                                   joinFields({"#{pane_id}", "#{window_index}"})});
    if (!o.ok) continue;
    auto f = splitN(trim(o.out), kSep, 2, false);
    if (f.size() != 2 || !ValidPaneID(f[0])) continue;
    return NewPane{program_.paneOut(session, f[0]), index(f[1]).value_or(0)};
  }
  return base::fail("could not open a window in " + std::string(session));
}

base::Status Tmux::PasteText(const Context& ctx, std::string_view pane,
                             std::string_view text) const {
  if (!ValidPaneID(pane)) return base::fail("bad pane");
  if (program_.bin().empty()) return base::fail("no tmux");
  const std::string buffer = "qv-paste-" + base::random_hex(6);
  // The text reaches tmux on standard input: no length limit of a command
  // line, and never read as a command or a format.
  const std::string input(text);
  Output loaded = program_.run(ctx, 30s, {}, {"load-buffer", "-b", buffer, "-"}, &input);
  if (!loaded.ok) return base::fail("could not set a buffer");
  if (program_
          .tmux(ctx,
                {"paste-buffer", "-p", "-d", "-b", buffer, "-t", program_.paneTarget("", pane)})
          .ok)
    return {};
  program_.tmux(ctx, {"delete-buffer", "-b", buffer});
  return base::fail(base::ErrorKind::NotFound, std::string(kNoSuchPane));
}

std::optional<std::string> Tmux::FirstPane(const Context& ctx, std::string_view session) const {
  if (!ValidName(session)) return std::nullopt;
  auto p = program_.ask(ctx, "=" + std::string(session) + ":", "#{pane_id}");
  if (!p || !ValidPaneID(*p)) return std::nullopt;
  return program_.paneOut(session, *p);
}

}  // namespace qv::mux
