/*
 * Runs single multiplexer commands as child processes and turns what comes back into text, typed
 * errors, a server state or rows. Exec::Run checks the remaining time, waits on the control gate,
 * runs the program and then sorts its failures by kind. Probe works through any Tmux runner and
 * relies on those kinds, by way of `unsure`, to tell a missing server from one that gave no
 * answer.
 */
#include "qv/restore/runner.h"

#include <unistd.h>

#include "base/run.h"
#include "qv/mux/control_gate.h"
#include "qv/mux/exec.h"
#include "qv/mux/read_cache.h"

extern char** environ;

namespace qv::restore {

namespace {

std::string trimmed(std::string_view s) {
  return mux::trim(s);
}

}  // namespace

base::Result<std::string> Exec::Run(const Context& ctx,
                                    const std::vector<std::string>& args) const {
  std::string what = args.empty() ? std::string() : args[0];
  if (args.size() > 1) what += " " + args[1];
  if (ctx.done()) return base::fail(base::ErrorKind::TimedOut, what + ": deadline exceeded");
  auto limit = ctx.limit(std::chrono::duration_cast<std::chrono::milliseconds>(kCommandLimit));
  if (limit <= std::chrono::milliseconds(0))
    return base::fail(base::ErrorKind::TimedOut, what + ": deadline exceeded");
  base::RunOptions o;
  o.argv = mux::TmuxArgv(Bin, Prefix, args);
  o.timeout = limit;
  // Every inherited name is unset before `Env` is applied; otherwise variables of ours that `Env`
  // does not mention would reach the child. The entry "A=1" gives the name "A".
  if (Env) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      o.env_unset.emplace_back(entry.substr(0, entry.find('=')));
    }
    o.env_set = *Env;
  }
  auto pass = mux::ControlGate::Shared().For(args);
  auto r = base::run(o);
  pass.Release();
  // This comes before the failure checks because a command that failed or ran out of time may
  // still have changed the server.
  if (!mux::ReadCache::Reads(args)) mux::ReadCache::Shared().Stir();
  if (!r) return base::fail(r.error());
  // Tested before the signal, so that a child ended for running too long is reported as a timeout
  // and not as a kill.
  if (r->timed_out) return base::fail(base::ErrorKind::TimedOut, what + ": deadline exceeded");
  if (r->term_signal != 0) return base::fail(base::ErrorKind::Killed, what + ": signal: killed");
  if (r->exit_code != 0) {
    std::string err = trimmed(r->err);
    // tmux says so in words only when the server it reached ended under it.
    if (!err.empty())
      return base::fail(err.find(kServerExited) != std::string::npos ? base::ErrorKind::Exited
                                                                     : base::ErrorKind::None,
                        what + ": " + err);
    return base::fail(what + ": exit status " + std::to_string(r->exit_code));
  }
  return std::move(r->out);
}

bool unsure(const Context& ctx, const base::Error& error) {
  return ctx.done() || error.is(base::ErrorKind::TimedOut) || error.is(base::ErrorKind::Killed);
}

ProbeResult Probe(const Context& ctx, const Tmux& tmux) {
  auto out = tmux.Run(ctx, {"list-sessions", "-F", "#{pid}|&|#{start_time}"});
  if (!out) return {0, 0, unsure(ctx, out.error()) ? ServerState::unsure : ServerState::none};
  std::string text = trimmed(*out);
  std::string first = text.substr(0, text.find('\n'));
  auto parts = mux::splitN(first, "|&|", 3, false);
  if (parts.size() == 2) {
    int64_t pid = mux::num(trimmed(parts[0]));
    int64_t start = mux::num(trimmed(parts[1]));
    if (pid != 0 && start != 0) return {pid, start, ServerState::running};
  }
  // A reply that cannot be read is no proof that the server is gone, so it counts as unsure, not
  // none.
  return {0, 0, ServerState::unsure};
}

std::vector<std::string> rows(std::string_view output) {
  std::vector<std::string> out;
  std::string end = std::string(kRowEnd) + "\n";
  size_t at = 0;
  while (at < output.size()) {
    size_t stop = output.find(end, at);
    if (stop == std::string_view::npos) {
      // Line breaks go first, because the end mark is a suffix only once they are gone:
      // "c\x1e\r\n" becomes "c". An empty remainder adds no row, though empty rows before it are
      // kept.
      std::string_view last = output.substr(at);
      while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.remove_suffix(1);
      if (last.ends_with(kRowEnd)) last.remove_suffix(kRowEnd.size());
      if (!last.empty()) out.emplace_back(last);
      break;
    }
    out.emplace_back(output.substr(at, stop - at));
    at = stop + end.size();
  }
  return out;
}

}  // namespace qv::restore
