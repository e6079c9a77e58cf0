// Share this terminal: ls, attach, exit, restart, and the hidden verbs that
// hand over and keep a share.
#include <fmt/format.h>

#include "base/spawn.h"
#include "qv/cli/markers.h"
#include "qv/cli/out.h"
#include "qv/cli/running.h"
#include "qv/cli/share/launch.h"
#include "qv/cli/share/move.h"
#include "qv/cli/share/start_guard.h"
#include "qv/cli/verbs.h"

namespace qv::cli {

FlagSpec startFlags() {
  return {{"--session", true},
          {"--mux", true},
          {"--command", true},
          {"--no-tunnel", false},
          {"--no-telemetry", false}};
}

namespace {

// With no share running, restart is a start and takes the start's flags.
FlagSpec restartFlags() {
  FlagSpec t = startFlags();
  t.insert({{"--yes", false}, {"-y", false}});
  return t;
}

}  // namespace

// Starting, moving and upgrading the share (qv alone is noVerb, verbs.cpp).
std::span<const Verb> shareVerbs() {
  static const std::vector<Verb> t = {
      {.name = "url", .run = urlCommand},
      {.name = "restart", .run = restartCommand, .flags = restartFlags()},
      {.name = "service", .run = serviceCommand, .flags = startFlags()},
      {.name = "__restart", .run = restartNowCommand},
      {.name = "__handover", .run = handoverCommand},
      {.name = "__keepalive", .run = keepaliveCommand, .flags = startFlags()},
      {.name = "__preflight", .run = preflightCommand},
      {.name = "upgrade", .run = upgradeCommand, .flags = {{"--channel", true}}},
      {.name = "update", .run = upgradeCommand, .flags = {{"--channel", true}}},
      {.name = "rollback", .run = rollbackCommand},
      {.name = "__upgrade", .run = upgradeJobCommand, .flags = {{"--id", true}}},
  };
  return t;
}

namespace {

void say(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int restartCommand(const Args& args) {
  const Palette& c = colours(stdout);
  state::Found found = state::Look();
  // A share that runs but does not answer can be neither moved nor started
  // beside: said once, as every verb says it.
  if (found.presence == state::Presence::NotAnswering) {
    sayNotAnswering(found.agent);
    return 1;
  }
  if (found.presence == state::Presence::None) {
    say(fmt::format("{}  not sharing \u2014 starting it{}\n", c.dim, c.reset));
    return startCommand(args);
  }
  const state::Agent* share = &found.agent;
  // A running share is moved with its own session and settings: a start's
  // flag would be dropped without a word, so it is refused instead.
  for (const auto& a : args) {
    std::string name = a.substr(0, a.find('='));
    if (name == "--session" || name == "--mux" || name == "--command" || name == "--no-tunnel" ||
        name == "--no-telemetry")
      die(args, fmt::format("{} is for starting a share; one runs already, and a restart keeps "
                            "its settings (qv exit, then qv {})",
                            name, a));
  }
  if (!saidWhatIsAtStake(args, *share, restartStake(*share))) return 0;
  auto self = selfPath();
  if (!self) return restartNowCommand({});
  // The move runs detached from this terminal, so that closing it or an
  // interrupt here does not cut a move short; its output is this verb's.
  base::SpawnOptions o;
  o.argv = {*self, "__restart"};
  o.stdout_fd = 1;
  o.stderr_fd = 2;
  o.new_session = true;
  auto child = base::spawn(o);
  if (!child) return 1;
  return base::wait_child(child->pid) == 0 ? 0 : 1;
}

int restartNowCommand(const Args&) {
  // One start or move at a time, and the marker that says one is under way,
  // for the whole move: while the successor comes up nothing else may take
  // the session.
  StartingGuard guard;
  guard.mark();
  auto share = shareIfAny();
  if (!share) {
    const Palette& c = colours(stdout);
    say(fmt::format("{}  not sharing \u2014 nothing to restart{}\n", c.dim, c.reset));
    return 0;
  }
  clearStopped();
  return moveOnto(*share, MoveMode::restart);
}

int handoverCommand(const Args&) {
  StartingGuard guard;
  guard.mark();
  const Palette& c = colours(stdout);
  auto share = shareIfAny();
  if (!share) {
    say(fmt::format("{}  not sharing \u2014 nothing to move{}\n", c.dim, c.reset));
    return 0;
  }
  if (share->version == Version()) {
    say(fmt::format("{}  sharing already runs {}{}\n", c.dim, Version(), c.reset));
    return 0;
  }
  if (adoptsHere(*share)) return moveOnto(*share, MoveMode::upgrade);
  say(fmt::format("{}  {}{}\n", c.yellow,
                  "still sharing on the old version \u2014 `qv restart` moves it over", c.reset));
  return 0;
}

}  // namespace qv::cli
