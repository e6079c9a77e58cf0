#include "qv/watch/service.h"

#include "base/fs.h"
#include "qv/mux/tmux.h"
#include "qv/watch/persist.h"
#include "qv/watch/psmux.h"

namespace qv::watch {

Service::Service(ServiceOptions o) {
  const std::string id = o.Mux ? o.Mux->ID() : "none";
  Options wo;
  if (id == "tmux" || id == "psmux") {
    bin_ = o.Mux->Command();
    // Every command names the share's server: by its socket once known,
    // else as the driver itself names it.
    if (!o.Socket.empty()) {
      server_ = {"-S", o.Socket};
    } else if (auto* t = dynamic_cast<mux::Tmux*>(o.Mux.get())) {
      server_ = t->Server();
    }
    if (id == "psmux")
      wo.tmux = std::make_shared<ExecPsmux>(bin_, server_);
    else
      wo.tmux = std::make_shared<ExecTmux>(bin_, server_);
  } else {
    wo.tmux = std::make_shared<NoTmux>();
  }
  // The other services' listings of a tmux server are kept between its notices.
  runner = id == "tmux" ? std::make_shared<ExecTmux>(bin_, server_, true) : wo.tmux;
  wo.sink = o.sink;
  if (id == "tmux") wo.Socket = o.Socket;
  // The panes' state outlives a restart of the share on a tmux server only.
  wo.StatePath = StatePath(o.Home, wo.Socket);
  wo.SpoolDir = base::join(o.Home, "hook-spool");
  wo.DroppedFile = base::join(base::join(o.Home, "hook-last"), "dropped.log");
  if (!o.Home.empty()) wo.ReadsDir = base::join(o.Home, "tmux-reads");
  wo.Logf = o.Logf;
  wo.Psmux = id == "psmux";
  if (!o.Home.empty()) wo.GateFile = base::join(base::join(o.Home, "orch"), "gates.json");
  wo.GateAnswered = std::move(o.GateAnswered);
  wo.GateSettled = std::move(o.GateSettled);
  wo.Hooks = std::move(o.Hooks);
  wo.HookStates = std::move(o.HookStates);
  wo.HooksStamp = std::move(o.HooksStamp);
  watcher = std::make_shared<Watcher>(std::move(wo));
  routes =
      std::make_shared<WatchRoutes>(watcher, WatcherServices(watcher, std::move(o.snapshotSender)));
}

Service::~Service() {
  Stop();
}

void Service::Start() {
  if (bin_.empty() || loop_.joinable()) return;
  loop_ = std::jthread([w = watcher, bin = bin_, server = server_](std::stop_token st) {
    w->loop().Run(st, bin, server);
  });
  watcher->loop().WaitClientsStarted(std::chrono::seconds(3));
}

void Service::Stop() {
  if (!loop_.joinable()) return;
  loop_.request_stop();
  loop_.join();
}

}  // namespace qv::watch
