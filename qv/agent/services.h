// The share's services: built in one fixed order with the conditions under
// which each exists, wired to one another, and handed to the router. A slot
// left empty is a service this share does not run (yet); the router and the
// ending treat it as absent.
//
// To add a service: build it in a step of its own, called in its place by
// Services::build (services.cpp),
// put it into its ProxyOptions slot in routerOptions and give the slot its
// row in the route table (route_table.cpp); to add a route the share answers
// itself, set its po.Own handler in routerOptions and give it its row.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "qv/agent/admin.h"
#include "qv/agent/ending.h"
#include "qv/agent/feeds.h"
#include "qv/agent/handover.h"
#include "qv/agent/heartbeat.h"
#include "qv/agent/options.h"
#include "qv/agent/orch_service.h"
#include "qv/agent/relay.h"
#include "qv/agent/router.h"
#include "qv/agent/watchdog.h"
#include "qv/awake/control.h"
#include "qv/docs/service.h"
#include "qv/files/files.h"
#include "qv/launch/launch.h"
#include "qv/metrics/records.h"
#include "qv/mux/mux.h"
#include "qv/restore/keeper.h"
#include "qv/tunnel/keeper.h"
#include "qv/upload/upload.h"
#include "qv/watch/sender.h"
#include "qv/watch/service.h"

namespace qv::chat {
class Service;
}
namespace qv::usage {
class Service;
}

namespace qv::agent {

// What the start-up hands to the services.
struct ShareContext {
  Options options;
  std::shared_ptr<mux::Multiplexer> mux;
  std::string dist;
  std::string build;
  std::string ttydSecret;
  // The real web port, known once the listener is open.
  int webPort = 0;
  // The port of the tunnel listener, known once it is open (0: no tunnel).
  int tunnelPort = 0;
};

// Tells a decision gate's pane its answer through the chat service, and
// files a settled gate's note in the documents store, once each is built:
// "ok" or why not, and the new document's id. Shared with the watcher,
// which may outlive the services; it holds both services weakly, since the
// chat service holds the watcher.
struct GateTelling {
  std::mutex mu;
  std::weak_ptr<chat::Service> chat;
  std::weak_ptr<docs::Service> docs;
  std::string tell(const watch::Gate& g);
  base::Result<std::string> file(const watch::Gate& g);
};

// The watcher's listings, for the watchdog that starts before the watcher:
// when one last got tmux's answer (the clock's epoch while none did).
struct ListingsSeen {
  std::mutex mu;
  std::weak_ptr<watch::Watcher> watcher;
  std::chrono::steady_clock::time_point last();
};

class Services {
 public:
  explicit Services(ShareContext ctx) : ctx_(std::move(ctx)) {}
  ~Services() { stop(); }
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // Every service that exists under this share's switches, one step each.
  void build();
  // The router's options over the services.
  ProxyOptions routerOptions();
  // After the banner: starts or adopts the tunnel and its keeper.
  void startTunnel();
  // What the ending acts on.
  EndingParts endingParts();

  ShareContext& context() { return ctx_; }
  bool tunnelWanted() const;
  bool telemetryOn() const;

  // The tunnel keeper's program choice and start (the keeper's `binary` and `start`).
  std::string tunnelBinary();
  base::Result<tunnel::Started> tunnelStart(const std::string& program);

  // The tmux server's socket (asked once it answers); empty for other multiplexers.
  std::string muxSocket();

  // Runs a long-lived task on a thread of the services; `stop` asks every
  // task to end (through its stop token) and joins it.
  void spawn(std::function<void(std::stop_token)> task);
  void stop();

  // Slots, with the step that fills them; empty: not run by this share.
  std::shared_ptr<PtysService> ptys;                        // makePtys
  std::shared_ptr<Watchdog> watchdog;                       // startWatchdog
  std::function<nlohmann::json()> health;                   // the watchdog's snapshot
  std::shared_ptr<api::Routes> metrics;                     // startMachineMetrics
  std::shared_ptr<HeartbeatSyncer> heartbeat;               // makeHeartbeat: only with a tunnel
  std::function<void()> changed;                            // pokes the heartbeat
  std::shared_ptr<tunnel::TunnelKeeper> keeper;             // makeTunnelKeeper
  std::shared_ptr<api::Routes> relayControl, routeControl;  // makeTunnelKeeper
  std::shared_ptr<watch::Sender> sender;    // startEventSender: only with a heartbeat
  std::shared_ptr<watch::Service> watcher;  // startWatcher: the agent watcher
  std::shared_ptr<api::Routes> agents;      // the watcher's routes
  std::function<void()> flushWatcher;       // startWatcher
  std::shared_ptr<api::Routes> docs, chat, orch, usage, history, admin, awake;
  std::shared_ptr<awake::AwakeControl> awakeControl;  // as `awake` is to the router
  OrchService orchestration;                          // startOrchestration
  std::shared_ptr<chat::Service> chatService;         // the chat service behind `chat`
  std::shared_ptr<usage::Service> usageService;       // plan usage behind `usage`
  std::shared_ptr<api::Routes> upload, files, actions, quick, settings, machines, elsewhere, avatar;
  std::shared_ptr<Relay> relay;            // the terminal socket relay
  std::shared_ptr<launch::Finder> finder;  // the installed coding agents
  // /api/handover, opened once the share's ending exists.
  std::shared_ptr<HandoverDoor> handoverDoor;
  // The keeper of the tmux server and its restore route; none off tmux.
  std::shared_ptr<restore::Keeper> muxKeeper;
  std::shared_ptr<api::Routes> restoreRoute;

  // The heartbeat's feed of metrics: those of the last 30 s, or none.
  std::function<std::optional<metrics::Summary>()> metricsSummary;
  std::shared_ptr<docs::Service> docsService;      // as `docs` is to the router
  std::shared_ptr<files::Service> filesService;    // as `files` is to the router
  std::shared_ptr<upload::Service> uploadService;  // as `upload` is to the router
  std::shared_ptr<Admin> adminService;             // as `admin` is to the router
  std::shared_ptr<upgrade::Latest> latest;         // the newest release, cached
  std::shared_ptr<ChangelogCache> whatsNew;        // the release notes, cached

 private:
  // The steps of build, in its order.
  void makeRelay();
  void makePtys();
  void startWatchdog();
  void startViewReaper();
  void startMachineMetrics();
  void makeHeartbeat();
  void makeTunnelKeeper();
  void startEventSender();
  void startUsage();
  void makeAdmin();
  void makeAccountFeeds();
  void makeElsewhere();
  void makeQuickPrompts();
  void makeAvatars();
  void updateAgentHooks();
  void startWatcher();
  void startKeepAwake();
  void makeFiles();
  void startDocs();
  void startUploads();
  void feedHeartbeat();
  void startChat();
  void makeActions();
  void makeHistory();
  void findCodingAgents();
  void startMuxKeeper();
  void startOrchestration();

  ShareContext ctx_;
  std::mutex tasksMu_;
  std::vector<std::jthread> tasks_;
  std::mutex socketMu_;
  std::string socket_;
  std::string self_;          // this program's own path
  std::atomic<int> mode_{0};  // the remembered route: 0 cloudflare, 1 relay, 2 tailscale
  bool historyResume_ = false;
  std::shared_ptr<GateTelling> gateTelling_ = std::make_shared<GateTelling>();
  std::shared_ptr<ListingsSeen> listings_ = std::make_shared<ListingsSeen>();
  bool actionsServed_ = false;
  std::shared_ptr<tunnel::ExitQueue> firstEnd_;
  std::shared_ptr<tunnel::TunnelProc> firstProc_;
  std::shared_ptr<std::jthread> keeperTask_;  // the tmux keeper's loop
};

}  // namespace qv::agent
