// The watcher as the share runs it: built for the share's multiplexer, its
// routes for the router, and its watch loop on a thread of its own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qv/mux/mux.h"
#include "qv/watch/routes.h"
#include "qv/watch/watcher.h"

namespace qv::watch {

struct ServiceOptions {
  std::shared_ptr<mux::Multiplexer> Mux;
  // The tmux server's socket; empty when unknown or not tmux.
  std::string Socket;
  std::string Home;  // the share's home folder: the hook spool and dropped-hook file
  std::function<void(const std::string& line)> Logf;
  std::shared_ptr<Sink> sink;  // may be absent
  // How a decision gate's answer reaches its pane, and how a settled gate is
  // filed; either may be absent.
  std::function<std::string(const Gate&)> GateAnswered;
  std::function<base::Result<std::string>(const Gate&)> GateSettled;
  // What the snapshot says of the report-back hooks; either may be absent.
  std::function<std::map<std::string, bool>()> Hooks;
  std::function<std::map<std::string, std::string>()> HookStates;
  std::function<uint64_t()> HooksStamp;  // see Options::HooksStamp
  // How the snapshot's body is sent; absent: as it is.
  std::shared_ptr<SnapshotSender> snapshotSender;
};

// A runner for multiplexers that the watcher cannot drive: every command
// fails with "no tmux".
class NoTmux : public Tmux {
 public:
  base::Result<std::string> Run(const mux::Context&, const std::vector<std::string>&) override {
    return base::fail("no tmux");
  }
};

class Service {
 public:
  explicit Service(ServiceOptions o);
  ~Service();  // stops the loop
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Starts the watch loop for tmux and psmux, and waits (at most 3 s) until
  // its first control-mode clients have started; nothing for other
  // multiplexers.
  void Start();
  // Ends the loop and its control-mode clients, and waits for them.
  void Stop();

  std::shared_ptr<Watcher> watcher;
  std::shared_ptr<WatchRoutes> routes;
  // The watcher's multiplexer runner, for the services that run commands
  // against the same server.
  std::shared_ptr<Tmux> runner;

 private:
  std::string bin_;                  // the multiplexer's program; empty: no loop
  std::vector<std::string> server_;  // the server arguments of every command
  std::jthread loop_;
};

}  // namespace qv::watch
