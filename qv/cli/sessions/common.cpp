// What the attach, ls and exit verbs share with the family's other files.
#include "qv/cli/sessions/common.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/fs.h"
#include "base/record.h"
#include "base/run.h"
#include "base/runes.h"
#include "base/wire/version.h"
#include "qv/cli/client.h"
#include "qv/cli/flags.h"
#include "qv/cli/out.h"
#include "qv/cli/running.h"
#include "qv/cli/share/move.h"
#include "qv/cli/verbs.h"
#include "qv/mux/tmux.h"
#include "qv/proc/proc.h"
#include "qv/tunnel/cloudflared.h"

extern char** environ;

namespace qv::cli {

using namespace std::chrono_literals;

std::string count(long long n, std::string_view word) {
  return n == 1 ? fmt::format("{} {}", n, word) : fmt::format("{} {}s", n, word);
}

std::string notStoppedText(const std::vector<int>& pids) {
  std::string listed, words;
  for (size_t i = 0; i < pids.size(); ++i) {
    listed += (i ? ", " : "") + std::to_string(pids[i]);
    words += (i ? " " : "") + std::to_string(pids[i]);
  }
  return fmt::format(
      "\n  could not stop {} (pid {}).\n  Started with more privileges than this shell has. From "
      "a\n  root shell:\n\n    kill {}\n\n",
      count(static_cast<long long>(pids.size()), "share"), listed, words);
}

std::string summarise(std::string_view ua) {
  if (ua.empty()) return "unknown";
  auto has = [&](std::string_view s) { return ua.find(s) != std::string_view::npos; };
  std::string device;
  if (has("iPhone"))
    device = "iPhone";
  else if (has("iPad"))
    device = "iPad";
  else if (has("Android"))
    device = "Android";
  else if (has("CrOS"))
    device = "ChromeOS";
  else if (has("Macintosh") || has("Mac OS X"))
    device = "Mac";
  else if (has("Windows"))
    device = "Windows";
  else if (has("Linux"))
    device = "Linux";
  std::string browser;
  if (has("HeadlessChrome"))
    browser = "Chrome (headless)";
  else if (has("Edg/") || has("EdgiOS") || has("EdgA/"))
    browser = "Edge";
  else if (has("SamsungBrowser"))
    browser = "Samsung Internet";
  else if (has("Firefox/") || has("FxiOS"))
    browser = "Firefox";
  else if (has("CriOS") || has("Chrome/"))
    browser = "Chrome";
  else if (has("Safari/"))
    browser = "Safari";
  if (!device.empty() && !browser.empty()) return device + " \u00b7 " + browser;
  if (!device.empty()) return device;
  if (!browser.empty()) return browser;
  std::string_view s = ua.substr(0, ua.find('/'));
  s = s.substr(0, s.find(' '));
  return std::string(s.substr(0, 24));
}

int windowFlag(const std::vector<std::string>& args) {
  if (auto given = flagValue(args, "--window")) {
    const std::string& v = *given;
    bool digits = !v.empty() && v.size() <= 9 &&
                  std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) {
      std::fprintf(stderr, "  --window takes a window number: %s\n", v.c_str());
      throw Exit{1};
    }
    return std::atoi(v.c_str());
  }
  return -1;
}

bool samePath(const std::string& a, const std::string& b) {
  auto resolved = [](const std::string& p) {
    std::error_code ec;
    auto r = std::filesystem::canonical(p, ec);
    return ec ? std::filesystem::path(p).lexically_normal().string() : r.string();
  };
  return resolved(a) == resolved(b);
}

std::string socketOfTMUX(std::string_view tmux) {
  size_t last = tmux.rfind(',');
  if (last == std::string_view::npos) return std::string(tmux);
  size_t before = last == 0 ? std::string_view::npos : tmux.rfind(',', last - 1);
  return std::string(tmux.substr(0, before == std::string_view::npos ? last : before));
}

std::variant<CommandLines, std::string> planAttach(
    const mux::Multiplexer& m, const std::string& session, const std::string& tmuxEnv,
    const std::function<std::string()>& shareSocket) {
  CommandLines plan = {m.AttachArgs(session, "local")};
  if (m.ID() != "tmux" || tmuxEnv.empty()) return plan;
  std::string current = socketOfTMUX(tmuxEnv);
  std::string ours = shareSocket ? shareSocket() : std::string();
  if (!ours.empty() && samePath(current, ours)) {
    if (auto* t = dynamic_cast<const mux::Tmux*>(&m))
      return t->views().SwitchArgs(session, "local");
  }
  return fmt::format(
      "  this terminal is inside another tmux server ({}), not the one qv shares ({}).\n{}  Detach "
      "from it "
      "first (prefix d, or tmux detach) and run qv attach again,\n  or run TMUX= qv attach to open "
      "it nested "
      "inside this one on purpose.{}\n",
      current, ours.empty() ? "qv's" : ours, colours(stderr).dim, colours(stderr).reset);
}

CommandLines withWindow(const mux::Multiplexer& m, const std::string& session, CommandLines plan,
                        int window) {
  if (window < 0 || plan.empty() || m.ID() != "tmux") return plan;
  std::string target = session;
  CommandLines before;
  if (m.IndependentClientSize()) {
    target = mux::ViewNameFor(session, "local");
    before.push_back({"new-session", "-d", "-s", target, "-t", session});
  }
  before.push_back({"select-window", "-t", "=" + target + ":" + std::to_string(window)});
  plan.insert(plan.end() - 1, before.begin(), before.end());
  return plan;
}

namespace {

// Whether the process runs `program` with the hidden verb as its first argument.
bool runsVerb(int pid, const std::string& program, std::string_view verb) {
  if (pid <= 1 || !proc::RunsProgram(pid, program)) return false;
  auto args = proc::Args(pid);
  return args.size() > 1 && args[1] == verb;
}

}  // namespace

bool runsShare(int pid, int port) {
  // A share started on port 0 took the one the system gave it.
  if (!isShareOn(pid, port) && !isShareOn(pid, 0)) return false;
  // Any copy of qv may run it: this one, or another at its own path, such
  // as the desktop program's.
  const std::string self = proc::Exe(::getpid());
  if (proc::RunsProgram(pid, self)) return true;
  const std::string name = std::filesystem::path(proc::Exe(pid)).filename();
  return name == "qv" || name == std::filesystem::path(self).filename();
}

bool runsTunnel(int pid, const std::string& shareProgram) {
  if (pid <= 1) return false;
  // cloudflared as the share runs it: the kept copy, else the one on PATH.
  if (proc::RunsProgram(pid, tunnel::cloudflaredPath()) ||
      proc::RunsProgram(pid, base::look_path("cloudflared", true)))
    return true;
  // Our relay and tailscale children: the share's own program.
  for (const std::string& program : {shareProgram, proc::Exe(::getpid())})
    for (std::string_view verb : {"__relay", "__tailscale"})
      if (!program.empty() && runsVerb(pid, program, verb)) return true;
  return false;
}

namespace {

// Runs the program on this terminal (same process group, our standard
// streams) and waits for it: its exit status, or an error text.
std::variant<int, std::string> runAttached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The standard streams only: nothing else this process holds.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int err = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return fmt::format("exec {}: {}", argv[0], base::errno_text(err));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

std::string envOr(const char* name, std::string fallback = {}) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

}  // namespace

int attachTo(const state::Agent& share, const std::string& session, int window) {
  if (!mux::ValidName(session)) {
    std::fprintf(stderr, "  not a session name: %s\n", base::runes::printable(session).c_str());
    throw Exit{1};
  }
  nlohmann::json version;
  api(share, base::wire::routes::version, &version);
  auto read = base::records::read<base::wire::VersionReplyOf<base::wire::VersionClient>>(version);
  std::string muxID = read ? read->mux : "";
  std::string socket = read ? read->muxSocket : "";
  if (muxID.empty() || muxID == "none") {
    std::fputs("  running without a multiplexer -- there is no session to attach to.\n", stderr);
    const Palette& c = colours(stderr);
    std::fprintf(stderr, "%s  Start again with %s to get one.%s\n", c.dim,
                 "--mux psmux or --mux zellij", c.reset);
    throw Exit{1};
  }
  // Commands go to the share's own server when it named its socket.
  mux::ResolveOptions options;
  if (!socket.empty()) options.tmuxServer = {"-S", socket};
  auto resolved = mux::Resolve(mux::Background(), muxID, envOr("SHELL", "sh"), options);
  if (!resolved) {
    std::fprintf(stderr, "%s\n", resolved.error().text().c_str());
    throw Exit{1};
  }
  const mux::Multiplexer& m = **resolved;
  // Attaching to a name the multiplexer does not know would make a session
  // of that name (a typo's, kept and listed until someone ends it).
  if (!m.HasSession(mux::Context::WithTimeout(10s), session)) {
    std::fprintf(stderr, "  no session called %s here %s(qv ls lists them)%s\n",
                 base::runes::printable(session).c_str(), colours(stderr).dim,
                 colours(stderr).reset);
    throw Exit{1};
  }
  if (window >= 0) {
    // tmux would attach to the session's current window without a word.
    auto windows = m.ListWindows(mux::Context::WithTimeout(10s), session, "");
    if (!windows.empty() &&
        std::none_of(windows.begin(), windows.end(),
                     [&](const mux::WindowInfo& w) { return w.index == window; })) {
      std::string indexes;
      for (const auto& w : windows)
        indexes += (indexes.empty() ? "" : ", ") + std::to_string(w.index);
      std::fprintf(stderr, "  no window %d in %s (windows: %s)\n", window,
                   base::runes::printable(session).c_str(), indexes.c_str());
      throw Exit{1};
    }
  }
  auto shareSocket = [&]() -> std::string {
    if (!socket.empty()) return socket;
    if (auto* t = dynamic_cast<const mux::Tmux*>(&m); t && m.ID() == "tmux")
      return t->program().OutsideSocket(mux::Context::WithTimeout(3s));
    return {};
  };
  auto plan = planAttach(m, session, envOr("TMUX"), shareSocket);
  if (auto* refusal = std::get_if<std::string>(&plan)) {
    std::fputs(refusal->c_str(), stderr);
    throw Exit{1};
  }
  CommandLines lines = withWindow(m, session, std::get<CommandLines>(plan), window);
  auto command = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {m.Command()};
    if (auto* t = dynamic_cast<const mux::Tmux*>(&m))
      argv.insert(argv.end(), t->Server().begin(), t->Server().end());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  };
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    (void)base::run({.argv = command(lines[i]), .timeout = 30s});
  const bool attaching =
      std::find(lines.back().begin(), lines.back().end(), "new-session") != lines.back().end();
  auto ended = runAttached(command(lines.back()));
  if (auto* error = std::get_if<std::string>(&ended)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    throw Exit{1};
  }
  int status = std::get<int>(ended);
  // tmux says "[detached (from session <view>)]", naming this terminal's
  // view of the session; the view still there means that was a detach, and
  // the line is said again with the session the user attached to.
  const std::string view = mux::ViewNameFor(session, "local");
  if (status == 0 && attaching && m.IndependentClientSize() && onTerminal(stdout) &&
      m.HasSession(mux::Context::WithTimeout(3s), view)) {
    std::printf("\033[1A\r\033[2K[detached (from session %s)]\n",
                base::runes::printable(session).c_str());
    std::fflush(stdout);
  }
  if (status != 0) throw Exit{status};
  return 0;
}

}  // namespace qv::cli
