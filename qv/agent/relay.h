// The terminal socket relay: a browser's or desktop's websocket on /ws is
// joined to a websocket of our terminal server running the multiplexer's
// attach command, and messages pass both ways unchanged. Also the list of
// live terminal sockets, ttyd's token through the share, the websocket
// self-test and the pseudo-terminal report.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "qv/api/http.h"
#include "qv/mux/mux.h"

namespace qv::agent {

// One terminal client as /api/clients lists it.
struct ConnectedClient {
  std::string id;
  std::string session;
  std::string client;
  int64_t since = 0;
  std::string address;
  std::string device;
  std::string userAgent;
  std::string deviceId;
};
nlohmann::ordered_json to_json(const ConnectedClient& c);

struct RelayOptions {
  int TtydPort = 0;
  // The per-share secret our terminal server requires (X-Quorvel-Ttyd-Secret).
  std::string TtydSecret;
  std::shared_ptr<mux::Multiplexer> Mux;
  // The session a request names: (name, valid).
  std::function<std::pair<std::string, bool>(const std::string&)> Session;
  // The address recorded for a client.
  std::function<std::string(const api::Request&)> ClientIP;
  // "no free pty" (of kind Exhausted) when no pseudo terminal is free.
  std::function<base::Status()> PtyFree;
  std::function<void(const std::string&)> Log;

  std::chrono::milliseconds pingInterval{20000};
  std::chrono::milliseconds pingTimeout{10000};
  std::chrono::milliseconds writeTimeout{10000};
  std::chrono::milliseconds closeGrace{3000};
  std::chrono::milliseconds dialTimeout{10000};
};

class Relay {
 public:
  explicit Relay(RelayOptions options);
  ~Relay();

  // /ws: checks, upgrades and relays.
  void socket(api::ResponseWriter& w, api::Request& r);
  // /token: ttyd's token answer through the share.
  void token(api::ResponseWriter& w, api::Request& r);
  // GET /api/clients.
  void clients(api::ResponseWriter& w, api::Request& r);
  // DELETE /api/clients/<id>.
  void disconnect(api::ResponseWriter& w, api::Request& r, const std::string& id);
  // /api/diag/ws: one message over a websocket, then a close.
  void diagSocket(api::ResponseWriter& w, api::Request& r);

  // Closes every terminal socket, and from now on every new one, with the
  // code and reason (hand-over: 1012 "restarting"; sign-out: 4003 "signed
  // out"; a stop: 4005 "stopped"); waits at most 1 s.
  void closeAll(uint16_t code, const std::string& reason);
  // Waits, at most the limit, until every terminal socket has ended (after
  // the terminal server's death each ends with its own close).
  void waitClosed(std::chrono::milliseconds limit);
  // The device ids attached to a session, each once, sorted.
  std::vector<std::string> AttachedDevices(const std::string& session);
  // The live clients, oldest first.
  std::vector<ConnectedClient> Clients();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The /api/ptys service: pseudo-terminal figures and ghost shells are not
// examined here.
class PtysService : public api::Routes {
 public:
  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override;
  bool Blocks(const api::Request&) const override { return false; }
};

}  // namespace qv::agent
