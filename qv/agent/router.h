// The share's HTTP front: one fixed walk over the route table (route_table.h:
// open routes, the login forms, the access check, the sub-services in order,
// the routes the share answers itself, the pages, the web front's files).
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/wire/page.h"
#include "qv/agent/access.h"
#include "qv/agent/signin.h"
#include "qv/api/http.h"
#include "qv/api/server.h"

namespace qv::agent {

// Optional operations of the documents service that the router uses.
class VaultReader {
 public:
  virtual ~VaultReader() = default;
  // Whether the request's vault file read token is valid and its read lies
  // in the token's folder (open read of row 2).
  virtual bool ReadTokenReads(const api::Request& r) = 0;
  // The path of a vault note for the vault page, when found.
  virtual std::optional<std::string> VaultNote(const std::string& scope,
                                               const std::string& note) = 0;
};

using Handler = std::function<void(api::ResponseWriter&, api::Request&)>;
// A handler that also takes the name the route's pattern captured.
using NamedHandler = std::function<void(api::ResponseWriter&, api::Request&, const std::string&)>;

struct ProxyOptions {
  int TtydPort = 0;
  std::string DistDir;
  std::string DefaultSession;
  // The multiplexer driver's id ("tmux", "psmux", "zellij" or "none").
  std::string MuxID;
  std::string Build;
  AuthConfig Auth;
  // The share's part of every page's configuration; a page adds its own.
  base::wire::PageConfig Config;
  // Called after a session is created or killed, and when a window or session closes.
  std::function<void()> Changed;
  std::function<void()> Closed;
  // Tunnel state (TunnelStatus as JSON); none: {"state": "off"}.
  std::function<nlohmann::json()> Tunnel;
  // The health snapshot as JSON; none: the zero snapshot.
  std::function<nlohmann::json()> Health;

  // Sub-services; an empty one is off and its rows fall through.
  std::shared_ptr<api::Routes> Admin;
  std::shared_ptr<api::Routes> Restore;  // none: the built-in refusal
  std::shared_ptr<api::Routes> Agents;
  std::shared_ptr<api::Routes> Metrics;
  std::shared_ptr<api::Routes> Docs;  // may also be a VaultReader
  std::shared_ptr<api::Routes> Chat;
  std::shared_ptr<api::Routes> Orch;
  std::shared_ptr<api::Routes> Usage;
  std::shared_ptr<api::Routes> History;
  std::shared_ptr<api::Routes> Files;
  std::shared_ptr<api::Routes> Quick;
  std::shared_ptr<api::Routes> Actions;
  std::shared_ptr<api::Routes> Ptys;
  std::shared_ptr<api::Routes> Settings;
  std::shared_ptr<api::Routes> Elsewhere;
  std::shared_ptr<api::Routes> Machines;
  std::shared_ptr<api::Routes> Avatar;
  std::shared_ptr<api::Routes> Upload;
  std::shared_ptr<api::Routes> Awake;
  std::shared_ptr<api::Routes> Relay;
  std::shared_ptr<api::Routes> Route;

  // Routes the share answers itself whose handlers other parts of the share
  // provide; one left empty is not built and its row falls through (in the
  // end to 404 "not found").
  struct Own {
    Handler Handover;          // any /api/handover (open; checks its own caller)
    Handler Panes;             // GET /api/panes
    Handler PaneHistory;       // GET /api/panes/history
    Handler View;              // POST /api/view
    Handler WhatsNew;          // GET /api/whatsnew
    Handler DiagSocket;        // any /api/diag/ws
    Handler Socket;            // any /ws: the terminal socket relay (client address in client_ip)
    Handler Token;             // any /token
    Handler Clients;           // GET /api/clients
    Handler Windows;           // GET /api/windows
    Handler Version;           // any /api/version
    Handler Action;            // POST /api/action
    Handler ClosePreview;      // GET /api/close
    Handler CloseWindow;       // DELETE /api/windows
    Handler NewWindow;         // POST /api/windows
    Handler Sessions;          // GET and POST /api/sessions (others: 405)
    NamedHandler Disconnect;   // DELETE /api/clients/<id>
    NamedHandler KillSession;  // DELETE /api/sessions/<escaped name>
  } Own;

  // The command icon registry: the SVG document of an icon id, or none.
  std::function<std::optional<std::string>(const std::string& id)> IconSVG;
  // The machine's sign-in (pages' `account`, minting); default ReadSignIn.
  std::function<std::optional<SignIn>()> SignInReader;
  // Addresses besides the share's own loopback ones from which browsers may
  // change state: the tunnel, relay or tailnet address ("https://host[:port]").
  std::function<std::vector<std::string>()> PublicOrigins;
  // Whether the share's tunnel is a Cloudflare tunnel, whose edge sets
  // cf-connecting-ip; only then (and only for loopback peers) is it believed.
  std::function<bool()> CloudflareTunnel;
  // Key-set fetches of the access check (tests); default HttpGet.
  Fetcher Fetch;
};

// The lock-out record of the senders the relay and the tailnet bring.
inline constexpr const char* kTunnelClient = "tunnel";

class Proxy : public api::Routes {
 public:
  // NewProxy.
  explicit Proxy(ProxyOptions options);

  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override;

  const ProxyOptions& options() const { return opts_; }
  Auth& auth() { return auth_; }
  const std::string& ttydOrigin() const { return ttydOrigin_; }

  // The address that keys lock-outs and is recorded for terminal sockets;
  // kTunnelClient for what the tunnel listener brings without Cloudflare's
  // header.
  std::string clientIP(const api::Request& r) const;
  // The session a request names: (name, valid).
  std::pair<std::string, bool> session(const std::string& name) const;
  // BuildIDFor of terminal.html as it is now; Build when it cannot be read.
  std::string currentBuild() const;
  // Whether a browser's Origin may change state here.
  bool OriginAllowed(const api::Request& r) const;
  // Whether the browser's address is https: a forwarding proxy on this
  // machine (the tunnel) says so, or the Host is one of the share's https
  // public addresses. Never for a loopback name, reached over plain http.
  bool OverHTTPS(const api::Request& r) const;
  // What the server must know of the request's route before it reads the
  // body, taken over the rows that may answer it: the largest body, a stream
  // when one of them streams, blocking when one of them may block (or when
  // the access check may have to fetch keys for headers that prove nothing).
  api::RouteTraits Traits(const api::Request& r, bool proven) const;

  // A page of the web front with its configuration written in: the page's
  // own (the share's part with the page's keys set), with the build and the
  // signed-in account filled in here.
  void page(api::ResponseWriter& w, const api::Request& r, const std::string& file,
            base::wire::PageConfig config) const;
  // A command icon by id.
  void icon(api::ResponseWriter& w, const std::string& id) const;

 private:
  // The route table's walk, behind the encoder.
  bool serve(api::ResponseWriter& w, api::Request& r);

  ProxyOptions opts_;
  Auth auth_;
  std::string ttydOrigin_;
};

// Server options that serve the router as the only handler, its access check
// and its route table choosing each request's body limit, whether it is a
// stream and whether it may block; the caller adds the address or listener.
api::ServerOptions ServeProxy(std::shared_ptr<Proxy> proxy);

// The first 8 hex digits of the bytes' SHA-256.
std::string BuildIDFor(std::string_view bytes);
// BuildIDFor of `dist`/terminal.html as it is now, hashed again only when the
// file changed (its identity, size or times); `fallback` when it cannot be read.
std::string CurrentBuildID(const std::string& dist, const std::string& fallback);
// 4 random bytes as 8 hex digits.
std::string shortID();
// The test by which state-changing routes refuse cross-origin browser requests.
bool sameOrigin(const api::Request& r);
// Whether the request asks for a websocket upgrade.
bool IsWebsocket(const api::Request& r);

}  // namespace qv::agent
