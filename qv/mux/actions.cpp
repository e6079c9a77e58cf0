// The actions of the web terminal and the desktop program on a session, as
// one client sees it (its view session when the driver keeps views).
#include <charconv>
#include <thread>

#include "qv/mux/action_table.h"
#include "qv/mux/tmux.h"

namespace qv::mux {

std::vector<std::string> retarget(std::vector<std::string> cmd, std::string_view from,
                                  std::string_view to) {
  for (size_t i = 0; i + 1 < cmd.size(); ++i) {
    if (cmd[i] == "-t" && cmd[i + 1].starts_with(from))
      cmd[i + 1] = std::string(to) + cmd[i + 1].substr(from.size());
  }
  return cmd;
}

namespace {

// The copy-mode steps of the scroll actions, on one target.
class CopyModeSteps {
 public:
  explicit CopyModeSteps(const TmuxProgram& program) : program_(program) {}

  void scroll(const Context& ctx, const std::string& target, std::string_view direction,
              long long count) const;
  void leaveCopyMode(const Context& ctx, const std::string& target) const;

 private:
  std::optional<long long> scrollPosition(const Context& ctx, const std::string& target) const;
  std::optional<long long> settledPosition(const Context& ctx, const std::string& target) const;

  const TmuxProgram& program_;
};

// A command on the client's view, tried again on the session itself and
// without its folder.
base::Status runPlain(const TmuxProgram& program, const Context& ctx, std::string_view session,
                      const std::string& view, std::vector<std::string> cmd) {
  if (program.tmux(ctx, cmd).ok) return {};
  const bool other = view != session;
  // Targets name sessions exactly ("=name:") so that a missing view never
  // falls on another session whose name begins like it. A command without a
  // target on the view (detach names the view itself) is not tried again.
  const std::string from = "=" + view, to = "=" + std::string(session);
  if (other) {
    auto onSession = retarget(cmd, from, to);
    if (onSession != cmd && program.tmux(ctx, onSession).ok) return {};
  }
  for (size_t i = 0; i + 1 < cmd.size(); ++i) {
    if (cmd[i] != "-c") continue;
    std::vector<std::string> shorter(cmd);
    shorter.erase(shorter.begin() + i, shorter.begin() + i + 2);
    if (program.tmux(ctx, shorter).ok) return {};
    if (other && program.tmux(ctx, retarget(shorter, from, to)).ok) return {};
    break;
  }
  return base::fail("tmux " + cmd[0] + " on " + view + ": failed");
}

}  // namespace

base::Status Tmux::Run(const Context& ctx, std::string_view session, std::string_view action,
                       std::string_view arg, std::string_view client) const {
  if (!ValidName(session)) return base::fail("invalid session name: " + std::string(session));
  const ActionRow* row = FindAction(action);
  if (!row) return {};
  const std::string view = views_.grouped() ? ViewNameFor(session, client) : std::string(session);
  const std::string T = "=" + view + ":";
  const long long n = num(arg);
  const std::string ns = std::to_string(n);
  const std::string sessionT = "=" + std::string(session) + ":";

  switch (row->tmux.step) {
    case Step::None:
      break;
    case Step::Command:
      return runPlain(program_, ctx, session, view,
                      ActionCommand(row->tmux.words, {T, view, ns, escapeFormat(arg)}));
    case Step::Quiet:
      program_.tmux(ctx, ActionCommand(row->tmux.words, {T, view, ns, escapeFormat(arg)}));
      break;
    case Step::ScrollUp:
    case Step::ScrollDown:
      CopyModeSteps{program_}.scroll(ctx, T, row->tmux.step == Step::ScrollUp ? "up" : "down",
                                     n < 2 ? 1 : n);
      break;
    case Step::ScrollEnd:
      CopyModeSteps{program_}.leaveCopyMode(ctx, T);
      break;
    case Step::SelectPane:
    case Step::ZoomPane: {
      std::optional<std::string> target = T + "." + ns;
      if (!program_.tmux(ctx, {"select-pane", "-t", *target}).ok) {
        target.reset();
        if (view != session && program_.tmux(ctx, {"select-pane", "-t", sessionT + "." + ns}).ok)
          target = sessionT + "." + ns;
      }
      if (row->tmux.step == Step::ZoomPane && target) {
        auto zoomed = program_.ask(ctx, *target, "#{window_zoomed_flag}");
        if (zoomed && *zoomed == "0") program_.tmux(ctx, {"resize-pane", "-Z", "-t", *target});
      }
      break;
    }
    case Step::Unzoom: {
      std::string target = arg.empty() ? T : sessionT + ns;
      auto zoomed = program_.ask(ctx, target, "#{window_zoomed_flag}");
      if (zoomed && *zoomed == "1") program_.tmux(ctx, {"resize-pane", "-Z", "-t", target});
      break;
    }
  }
  return {};
}

std::optional<long long> CopyModeSteps::scrollPosition(const Context& ctx,
                                                       const std::string& target) const {
  auto p = program_.ask(ctx, target, "#{scroll_position}");
  if (!p) return std::nullopt;
  long long v = 0;
  auto [end, ec] = std::from_chars(p->data(), p->data() + p->size(), v);
  return ec == std::errc() && end == p->data() + p->size() ? v : 0;
}

std::optional<long long> CopyModeSteps::settledPosition(const Context& ctx,
                                                        const std::string& target) const {
  auto last = scrollPosition(ctx, target);
  for (int i = 0; i < 8; ++i) {
    // tmux sends no notice when a scroll has settled: ask again.
    std::this_thread::sleep_for(40ms);
    auto next = scrollPosition(ctx, target);
    if (next == last) return next;
    last = next;
  }
  return last;
}

void CopyModeSteps::leaveCopyMode(const Context& ctx, const std::string& target) const {
  auto mode = program_.ask(ctx, target, "#{pane_in_mode}");
  if (mode && *mode != "1") return;
  program_.tmux(ctx, {"send-keys", "-t", target, "-X", "cancel"});
  mode = program_.ask(ctx, target, "#{pane_in_mode}");
  if (mode && *mode != "1") return;
  program_.tmux(ctx, {"send-keys", "-t", target, "Escape"});
  program_.tmux(ctx, {"send-keys", "-t", target, "-X", "cancel"});
}

void CopyModeSteps::scroll(const Context& ctx, const std::string& target,
                           std::string_view direction, long long count) const {
  if (direction == "up") {
    auto mode = program_.ask(ctx, target, "#{pane_in_mode}");
    if (mode && *mode != "1") program_.tmux(ctx, {"copy-mode", "-t", target});
  }
  // Scroll keys go only to a pane that reads as being in copy mode.
  auto mode = program_.ask(ctx, target, "#{pane_in_mode}");
  if (!mode || *mode != "1") return;
  auto pos = scrollPosition(ctx, target);
  if (direction == "down" && pos && *pos <= 0) {
    leaveCopyMode(ctx, target);
    return;
  }
  program_.tmux(ctx, {"send-keys", "-t", target, "-XN", std::to_string(count),
                      "scroll-" + std::string(direction)});
  if (direction == "down") {
    auto settled = settledPosition(ctx, target);
    if (settled && *settled > 0) return;
    leaveCopyMode(ctx, target);
  }
}

}  // namespace qv::mux
