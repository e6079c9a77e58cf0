#include "qv/hookclient/hookclient.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "base/agents/kinds.h"
#include "base/clock.h"
#include "qv/hookclient/guards.h"
#include "qv/mux/mux.h"
#include "qv/orch/owns.h"
#include "qv/usage/guard.h"

namespace qv::hookclient {

namespace {

constexpr size_t kMaxInput = 1 << 20;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// At most 1 MiB of standard input; the rest and any read error are ignored.
// Read straight into the text, which grows as the input does from room for
// a small event (each page of heap a hook touches is a fault).
std::string read_input(std::FILE* in) {
  std::string out;
  if (!in) return out;
  // The agent's event comes on standard input, whose number is known: asking
  // for it would cost a hook a symbol's binding and a page of the C library.
  int fd = in == stdin ? STDIN_FILENO : ::fileno(in);
  if (fd < 0) return out;
  bool more = true;
  size_t used = 0;
  for (size_t room = 1024; more && used < kMaxInput; room = std::min(kMaxInput, room * 2))
    out.resize_and_overwrite(room, [&](char* p, size_t n) {
      while (used < n) {
        ssize_t got = ::read(fd, p + used, n - used);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          more = false;
          break;
        }
        used += static_cast<size_t>(got);
      }
      return used;
    });
  return out;
}

// The first answer of the guards, asked in order; the lookups reach the
// multiplexer and the usage files only when a guard gets that far.
std::string guardAnswer(const std::string& agent, const std::string& event,
                        const std::string& payload, const std::string& pane,
                        const std::string& socket, const std::string& home) {
  auto paneOwns = [&] {
    PaneOwned out;
    if (auto v = paneOptions(pane, {"@qv-owns", "@qv-root"})) {
      out.owned = orch::ParseOwns((*v)[0]);
      out.root = (*v)[1];
    }
    return out;
  };
  auto paneGoal = [&] {
    auto v = paneOptions(pane, {"@qv-goal"});
    return v ? ReadGoal((*v)[0]) : std::string();
  };
  auto homeGuard = [&] {
    HomeVerdict out;
    const usage::Env uenv = usage::DefaultEnv(home);
    const usage::GuardConfig cfg = usage::ReadGuard(uenv);
    out.on = cfg.on;
    if (!cfg.on) return out;
    auto verdict = usage::GuardFor(cfg, "claude", env("CLAUDE_CONFIG_DIR"), uenv);
    out.stop = verdict.Stop;
    out.reason = verdict.Reason;
    return out;
  };
  if (auto a = ownsCheck(agent, event, payload, paneOwns); !a.empty()) return a;
  if (auto a = tmuxGuard(agent, event, payload, socket); !a.empty()) return a;
  return stopDecision(agent, event, payload, paneGoal, homeGuard);
}

void run(const std::vector<std::string>& args, std::FILE* in) {
  if (args.empty()) return;
  const std::string& agent = args[0];
  if (!env("QV_HOOK_PROBE").empty()) {
    std::fputs("qv hook ok\n", stdout);
    std::fflush(stdout);
    return;
  }
  const std::string home = quorvelHome();
  const int64_t start = base::now_ms();
  const std::string pane = env("TMUX_PANE");
  const bool background =
      pane.empty() && agent == "claude" && env("CLAUDE_CODE_SESSION_KIND") == "bg";

  std::vector<std::string> rest;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--hv") {
      ++i;
      continue;
    }
    rest.push_back(args[i]);
  }
  std::string last = rest.empty() ? std::string() : rest.back();

  std::string payload;
  if (const auto* k = base::agents::byId(agent); k && k->eventAsArg && !last.empty()) {
    payload = last;
  } else {
    payload = read_input(in);
  }

  Reduced r = Reduce(agent, payload);
  // A pane id of any other form names no tmux pane: the share would refuse
  // the event, and the guards must not hand it to tmux.
  if ((pane.empty() && !background) || (!pane.empty() && !mux::ValidBarePaneID(pane))) {
    noteRun(home, agent, start, r.name, "outside-tmux", "");
    return;
  }
  if (!r.data) {
    noteRun(home, agent, start, "", "unreadable", pane);
    return;
  }
  // The guards answer before the event is sent, so that the agent hears
  // them even when the share is down.
  const std::string tmux = env("TMUX");
  const std::string socket = tmux.substr(0, tmux.find(','));
  if (!background) {
    std::string said;
    try {
      said = guardAnswer(agent, r.name, payload, pane, socket, home);
    } catch (...) {
      // A guard that fails gives no answer; the event still goes on.
    }
    if (!said.empty()) {
      said += '\n';
      std::fwrite(said.data(), 1, said.size(), stdout);
      std::fflush(stdout);
    }
  }

  if (agent == "claude")
    if (std::string dir = env("CLAUDE_CONFIG_DIR"); !dir.empty()) (*r.data)["config_dir"] = dir;

  Event e;
  e.Kind = agent;
  e.Pane = pane;
  e.Socket = socket;
  e.Event = r.name;
  e.At = base::now_ms();
  e.Data = std::move(*r.data);
  e.Background = background;

  int status = send(home, EncodeEvent(e));
  std::string outcome;
  if (status >= 200 && status <= 299) {
    outcome = "delivered";
  } else if (IsToolEvent(e.Event)) {
    noteDropped(home, e.Event);
    outcome = "dropped";
  } else {
    Spool(home, e);
    outcome = "spooled";
  }
  noteRun(home, agent, start, e.Event, outcome, pane);
}

}  // namespace

void Run(const std::vector<std::string>& args, std::FILE* in) {
  // The agent may close our output early; that must never kill the run.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    run(args, in);
  } catch (...) {
    // Nothing is reported to the agent: the caller exits 0.
  }
}

}  // namespace qv::hookclient
