#include "qv/hooks/codex_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <re2/re2.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include "base/fs.h"
#include "base/spawn.h"
#include "qv/hooks/codex.h"
#include "qv/hooks/settings.h"

namespace qv::hooks {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kProbeLimit = 10s;

}  // namespace

std::vector<std::string> CodexShell() {
  const char* shell = std::getenv("SHELL");
  std::string s = shell ? shell : "";
  std::string last = base::basename(s);
  if (s.empty() || (last != "sh" && last != "bash" && last != "zsh")) s = "/bin/sh";
  return {s, "-c"};
}

std::string codexCommand(const Env& env) {
  auto loaded = loadSettings(env.CodexHooksFile());
  if (!loaded) return {};
  auto hooks = codexHooksObject(loaded->doc, false);
  if (!hooks || !*hooks) return {};
  for (auto& m : (*hooks)->members) {
    if (!m.val.is_array()) continue;
    for (auto& g : m.val.items) {
      if (!g.is_object()) continue;
      const Value* hs = g.get("hooks");
      if (!hs || !hs->is_array()) continue;
      for (auto& h : hs->items) {
        if (!ourVersion(h).ours) continue;
        if (const Value* c = h.get("command"); c && c->is_string()) return c->text;
      }
    }
  }
  return {};
}

std::pair<CodexProbe, bool> ProbeCodex(const Env& env) {
  std::string command = codexCommand(env);
  auto shell = CodexShell();
  if (command.empty() || shell.empty()) return {CodexProbe{}, false};
  return {runProbe(shell, command), true};
}

CodexProbe runProbe(const std::vector<std::string>& shell, const std::string& command) {
  CodexProbe p;
  p.Shell = shell;
  p.Command = command;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    p.Saying = base::sys_error(errno, "pipe").text();
    return p;
  }
  base::SpawnOptions o;
  o.argv = shell;
  o.argv.push_back(command);
  o.env_set = {"QV_HOOK_PROBE=1", "NO_COLOR=1"};
  o.stdout_fd = fds[1];
  o.stderr_fd = fds[1];
  auto child = base::spawn(o);
  ::close(fds[1]);
  if (!child) {
    ::close(fds[0]);
    p.Saying = child.error().text();
    return p;
  }
  // Output in the order written, until the shell and what it started are
  // done or the time is up.
  std::string out;
  auto deadline = Clock::now() + kProbeLimit;
  bool late = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      late = true;
      break;
    }
    pollfd pf{fds[0], POLLIN, 0};
    int n = ::poll(&pf, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char buf[4096];
    ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (out.size() < (1 << 20)) out.append(buf, static_cast<size_t>(got));
  }
  ::close(fds[0]);
  if (late) ::kill(-child->pgid, SIGKILL);
  int status = 0;
  while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string runError;
  if (late) {
    runError = "it did not finish within 10 s";
  } else if (WIFEXITED(status)) {
    p.Exit = WEXITSTATUS(status);
    if (p.Exit != 0) runError = "exit status " + std::to_string(p.Exit);
  } else if (WIFSIGNALED(status)) {
    runError = "signal " + std::to_string(WTERMSIG(status));
  }
  static const RE2 escapes(R"(\x1b\[[0-9;?]*[A-Za-z])");
  RE2::GlobalReplace(&out, escapes, "");
  p.OK = runError.empty() && out.find("qv hook ok") != std::string::npos;
  if (!p.OK) {
    p.Saying = firstSaying(out);
    if (p.Saying.empty()) p.Saying = runError;
  }
  return p;
}

std::string firstSaying(std::string_view output) {
  static const RE2 numbered(R"(^\d+\s*\|)");
  std::vector<std::string> kept;
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find('\n', start);
    std::string_view line =
        output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    line = trimmed(line);
    while (!line.empty() && (line.front() == '|' || line.front() == '~' || line.front() == ' '))
      line.remove_prefix(1);
    line = trimmed(line);
    if (!line.empty() && !line.starts_with("Line") && !RE2::PartialMatch(line, numbered))
      kept.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (auto& k : kept)
    for (const char* word : {"Unexpected", "not recognized", "not found", "No such"})
      if (k.find(word) != std::string::npos) return k;
  return kept.empty() ? std::string() : kept.front();
}

}  // namespace qv::hooks
