#include "qv/agent/route_table.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "base/record.h"
#include "base/string_hash.h"
#include "base/wire/routes.h"
#include "base/wire/tunnel.h"
#include "qv/agent/admin.h"
#include "qv/agent/static_files.h"
#include "qv/health/health.h"
#include "qv/watch/routes.h"

namespace qv::agent {

using api::PathUnescape;
using api::Request;
using api::ResponseWriter;
using api::RouteTraits;
using api::text;
using api::writeError;
using api::writeJSON;

namespace {

namespace routes = base::wire::routes;

constexpr size_t KiB = 1024;
constexpr size_t MiB = 1024 * KiB;
constexpr size_t kBody = 64 * KiB;

// The traits of rows. A sub-service says itself which of its requests may
// block; the router's own answers and the share's handlers say it here.
constexpr RouteTraits kQuick{.body = kBody, .blocks = false};
constexpr RouteTraits kBlocks{.body = kBody, .blocks = true};
constexpr RouteTraits kService{.body = kBody};
constexpr RouteTraits kStream{.body = kBody, .stream = true};
constexpr RouteTraits withBody(size_t body) {
  return {.body = body};
}

// Documents of up to 1 MiB, in any of their forms.
constexpr size_t kDocsBody = MiB + 64 * KiB;

// The zero health snapshot, for a share without a watchdog.
nlohmann::json zero_health() {
  return nlohmann::json(health::toJSON(health::Snapshot{}));
}

// ---- patterns --------------------------------------------------------------

// The paths of the services that say themselves which are theirs.
std::optional<std::string> adminPath(const Request& r) {
  return AdminPath(r.path) ? std::optional<std::string>("") : std::nullopt;
}

std::optional<std::string> watchPath(const Request& r) {
  return watch::WatchPath(r.path) ? std::optional<std::string>("") : std::nullopt;
}

// The uploads and their browsing: an upload, a paste, the uploads' list
// and the paths below it.
std::optional<std::string> uploadPath(const Request& r) {
  const std::string_view p = r.path;
  const std::string_view list = routes::uploads.path;
  if (p == routes::upload.path || p == routes::upload_paste.path || p == list ||
      (p.starts_with(list) && p.size() > list.size() && p[list.size()] == '/'))
    return std::string();
  return std::nullopt;
}

// "/icons/<id>.svg": the icon id.
std::optional<std::string> iconPath(const Request& r) {
  const std::string& p = r.path;
  if (!p.starts_with("/icons/") || !p.ends_with(".svg") || p.size() < 11) return std::nullopt;
  return p.substr(7, p.size() - 7 - 4);
}

// ^/api/clients/([A-Za-z0-9-]+)$ on the decoded path.
std::optional<std::string> clientPath(const Request& r) {
  constexpr std::string_view kStem = base::wire::stem_of(routes::client_end);
  if (!r.path.starts_with(kStem)) return std::nullopt;
  std::string id = r.path.substr(kStem.size());
  bool ok = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!ok) return std::nullopt;
  return id;
}

// ^/api/sessions/([^/]+)$ on the escaped path.
std::optional<std::string> sessionPath(const Request& r) {
  constexpr std::string_view kStem = base::wire::stem_of(routes::session_end);
  if (!r.escaped_path.starts_with(kStem)) return std::nullopt;
  std::string name = r.escaped_path.substr(kStem.size());
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  return name;
}

// ^/s/([^/]+)/?$ on the escaped path.
std::optional<std::string> sessionPagePath(const Request& r) {
  if (!r.escaped_path.starts_with("/s/")) return std::nullopt;
  std::string name = r.escaped_path.substr(3);
  if (name.ends_with("/")) name.pop_back();
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  return name;
}

// ---- the router's own answers ---------------------------------------------

bool staticFile(Proxy& p, ResponseWriter& w, Request& r, const std::string&) {
  if (!ServeStatic(w, r, p.options().DistDir, r.path)) text(w, 404, "not found");
  return true;
}

// A vault file read by read token: the documents service answers, whatever
// it returns; without a good token, or outside the token's folder, the
// request goes on.
bool vaultRead(Proxy& p, ResponseWriter& w, Request& r, const std::string&) {
  const auto& docs = p.options().Docs;
  if (!docs) return false;
  auto* vault = dynamic_cast<VaultReader*>(docs.get());
  if (r.query.get("t").empty() || !vault || !vault->ReadTokenReads(r)) return false;
  docs->ServeHTTP(w, r);
  return true;
}

bool icon(Proxy& p, ResponseWriter& w, Request& r, const std::string& id) {
  p.icon(w, id);
  return true;
}

bool liveness(Proxy&, ResponseWriter& w, Request&, const std::string&) {
  w.header().set("cache-control", "no-store");
  text(w, 200, "ok");
  return true;
}

bool mint(Proxy& p, ResponseWriter& w, Request& r, const std::string&) {
  return p.auth().ServeMint(w, r);
}

bool logout(Proxy& p, ResponseWriter& w, Request& r, const std::string&) {
  return p.auth().Logout(w, r);
}

bool login(Proxy& p, ResponseWriter& w, Request& r, const std::string&) {
  return p.auth().Login(w, r, r.client_ip);
}

bool restore(Proxy& p, ResponseWriter& w, Request& r, const std::string&) {
  if (const auto& service = p.options().Restore) return service->ServeHTTP(w, r);
  writeError(w, 404, "restore is for tmux, and this share is not on tmux");
  return true;
}

// A state change of the usage guard from another site.
bool usageGuard(Proxy& p, ResponseWriter& w, Request& r, const std::string&) {
  if (r.method == "GET" || !p.options().Usage || sameOrigin(r)) return false;
  text(w, 403, "cross-origin");
  return true;
}

// A change of the keep-awake mode from another site.
bool awakeCrossOrigin(Proxy& p, ResponseWriter& w, Request& r, const std::string&) {
  if (r.method != "POST" || !p.options().Awake || sameOrigin(r)) return false;
  writeError(w, 403, "cross-origin request refused");
  return true;
}

bool health(Proxy& p, ResponseWriter& w, Request&, const std::string&) {
  const auto& o = p.options();
  writeJSON(w, 200, o.Health ? o.Health() : zero_health(), {"cache-control", "no-store"});
  return true;
}

// /api/relay and /api/route on a share without a tunnel.
bool noTunnel(Proxy&, ResponseWriter& w, Request&, const std::string&) {
  writeError(w, 409, "this share runs without a tunnel");
  return true;
}

bool tunnel(Proxy& p, ResponseWriter& w, Request&, const std::string&) {
  const auto& o = p.options();
  writeJSON(w, 200,
            o.Tunnel
                ? o.Tunnel()
                : base::records::write<nlohmann::json>(base::wire::TunnelState{.state = "off"}),
            {"cache-control", "no-store"});
  return true;
}

bool sessions(Proxy& p, ResponseWriter& w, Request& r, const std::string&) {
  const auto& list = p.options().Own.Sessions;
  if (!list) return false;
  if (r.method == "GET" || r.method == "POST") {
    list(w, r);
  } else {
    text(w, 405, "method not allowed");
  }
  return true;
}

bool terminalPage(Proxy& p, ResponseWriter& w, Request& r, const std::string&) {
  auto config = p.options().Config;
  config.session = p.options().DefaultSession;
  p.page(w, r, "terminal.html", std::move(config));
  return true;
}

bool sessionsPage(Proxy& p, ResponseWriter& w, Request& r, const std::string&) {
  p.page(w, r, "sessions.html", p.options().Config);
  return true;
}

bool vaultPage(Proxy& p, ResponseWriter& w, Request& r, const std::string&) {
  const auto& o = p.options();
  if (!o.Docs || o.Config.actions.empty()) {
    text(w, 404, "not found");
    return true;
  }
  auto config = o.Config;
  config.vault = true;
  if (std::string scope = r.query.get("scope"); !scope.empty()) config.scope = scope;
  if (std::string theme = r.query.get("theme"); theme == "dark" || theme == "light")
    config.theme = theme;
  config.mobile = r.query.get("mobile") == "1";
  std::string note = r.query.get("note");
  if (auto* vault = dynamic_cast<VaultReader*>(o.Docs.get()); vault && !note.empty())
    config.note = vault->VaultNote(config.scope.value_or(""), note);
  p.page(w, r, "vault.html", std::move(config));
  return true;
}

// The terminal page of a named session; a name that cannot be decoded counts
// as empty, which gives the default session.
bool sessionPage(Proxy& p, ResponseWriter& w, Request& r, const std::string& escaped) {
  auto decoded = PathUnescape(escaped);
  auto [s, ok] = p.session(decoded ? *decoded : std::string{});
  if (!ok) {
    text(w, 400, "bad session name");
    return true;
  }
  auto config = p.options().Config;
  config.session = s;
  p.page(w, r, "terminal.html", std::move(config));
  return true;
}

// ---- paths under a row with traits of their own ----------------------------

constexpr RouteAt kAgentsAt[] = {{routes::agents_stream.path, kStream}};
constexpr RouteAt kMetricsAt[] = {{routes::metrics_stream.path, kStream}};
constexpr RouteAt kDocsAt[] = {
    {routes::vault_stream.path, kStream},
    // A 5 MiB body in base64 and the rest of the request.
    {routes::vault_http.path, withBody(7'056'042)},
    // Vault files of up to 20 MiB, one byte more to tell a longer one.
    {base::wire::stem_of(routes::vault_file), withBody(20 * MiB + 1)},
};
constexpr RouteAt kChatAt[] = {
    {routes::chat_stream.path, kStream},
    {routes::chat_send.path, withBody(256 * KiB)},
};
constexpr RouteAt kOrchAt[] = {
    {routes::orch_workers_start.path, withBody(256 * KiB)},
    // A document of up to 1 MiB sent to a hosted worker, escaped in JSON;
    // each worker route reads only up to its own limit.
    {base::wire::stem_of(routes::orch_worker), withBody(2'162'688)},
};
static_assert(base::wire::stem_of(routes::vault_file).ends_with('/'),
              "the vault files' limit is for every path below them");
static_assert(base::wire::stem_of(routes::orch_worker).ends_with('/'),
              "the hosted workers' limit is for every path below them");
constexpr RouteAt kPtysAt[] = {{routes::ptys_clean.path, withBody(256 * KiB)}};
// Uploads stream to disk as they come, after the access check and the
// service's own, up to the largest video.
constexpr RouteAt kUploadAt[] = {
    {routes::upload.path, {.body = 500 * MiB, .blocks = true, .streamBody = true}}};

// A row of the sign-in's forms: its method and path the declared route's;
// a share that asks no token leaves it to the next rows.
template <class Ask, class Answer>
constexpr RouteRow form(const base::wire::Route<Ask, Answer>& route,
                        bool (*answer)(Proxy&, ResponseWriter&, Request&, const std::string&)) {
  return {.method = route.method,
          .path = exact(route),
          .phase = Phase::Forms,
          .answer = answer,
          .mayDecline = true,
          .traits = kQuick};
}

using O = ProxyOptions;
using Own = struct ProxyOptions::Own;
using enum Phase;

// The walk. Routes not given a body read JSON of at most 64 KiB; a route
// whose handler reads less still checks its own limit. A sub-service matches
// its own paths and methods again: a row's path only decides whether it is
// asked. A row takes only its own paths: what it may do to a request (block,
// take a large body) must never reach another row's.
constexpr RouteRow kRoutes[] = {
    // 1-4: open.
    {.path = prefix("/assets/"), .phase = Open, .answer = staticFile, .traits = kQuick},
    {.method = routes::vault_file.method,
     .path = prefix(base::wire::stem_of(routes::vault_file)),
     .phase = Open,
     .answer = vaultRead,
     .mayDecline = true,
     .traits = {.body = kDocsBody, .blocks = true}},
    {.path = pattern(iconPath), .phase = Open, .answer = icon, .traits = kQuick},
    {.path = exact("/healthz"), .phase = Open, .answer = liveness, .traits = kQuick},
    // 5-10: open, with checks of their own.
    {.path = exact(routes::handover), .phase = Forms, .own = &Own::Handover, .traits = kBlocks},
    // One-time keys read a small owner record.
    {.method = routes::mint.method,
     .path = exact(routes::mint),
     .phase = Forms,
     .answer = mint,
     .traits = {.body = 4 * KiB, .blocks = true}},
    form(routes::logout, logout),
    // The form (GET, HEAD) and its sign-in (POST).
    form(routes::login_form, login),
    form(routes::login_form_head, login),
    form(routes::login, login),
    // 11: the access check stands here. 12-21: services.
    {.path = pattern(adminPath), .service = &O::Admin, .traits = kService},
    {.path = exact(routes::restore), .answer = restore, .mayDecline = true, .traits = kBlocks},
    {.path = pattern(watchPath), .service = &O::Agents, .traits = kService, .at = kAgentsAt},
    {.path = prefix(routes::metrics.path),
     .service = &O::Metrics,
     .traits = kService,
     .at = kMetricsAt},
    {.path = prefix(routes::docs.path),
     .service = &O::Docs,
     .traits = withBody(kDocsBody),
     .at = kDocsAt},
    {.path = prefix(routes::chat.path), .service = &O::Chat, .traits = kService, .at = kChatAt},
    {.path = prefix("/api/orch/"), .service = &O::Orch, .traits = kService, .at = kOrchAt},
    {.path = exact(routes::usage_guard),
     .answer = usageGuard,
     .mayDecline = true,
     .traits = kQuick},
    {.path = exact(routes::usage, routes::usage_guard), .service = &O::Usage, .traits = kService},
    {.path = prefix(routes::history.path), .service = &O::History, .traits = kService},
    // 22-36.
    {.method = routes::panes.method,
     .path = exact(routes::panes),
     .own = &Own::Panes,
     .traits = kBlocks},
    {.method = routes::panes_history.method,
     .path = exact(routes::panes_history),
     .own = &Own::PaneHistory,
     .traits = kBlocks},
    {.method = routes::view.method,
     .path = exact(routes::view),
     .own = &Own::View,
     .traits = kBlocks},
    {.path = prefix("/api/files/", "/api/git/"), .service = &O::Files, .traits = kService},
    // The list is read from at most 512 KiB; a longer body is refused by it.
    {.path = exact(routes::quick), .service = &O::Quick, .traits = withBody(MiB)},
    {.path = prefix(routes::actions.path), .service = &O::Actions, .traits = kService},
    {.path = exact(routes::ptys, routes::ptys_clean),
     .service = &O::Ptys,
     .traits = kService,
     .at = kPtysAt},
    {.path = exact(routes::settings), .service = &O::Settings, .traits = kService},
    {.path = exact(routes::machines_agents, routes::machines_open),
     .service = &O::Elsewhere,
     .traits = kService},
    {.path = exact(routes::machines), .service = &O::Machines, .traits = kService},
    {.path = exact(routes::avatar), .service = &O::Avatar, .traits = kService},
    {.method = routes::whatsnew.method,
     .path = exact(routes::whatsnew),
     .own = &Own::WhatsNew,
     .traits = kBlocks},
    {.path = exact(routes::diag_socket), .own = &Own::DiagSocket, .traits = kQuick},
    {.path = pattern(uploadPath), .service = &O::Upload, .traits = kService, .at = kUploadAt},
    {.path = exact(routes::awake),
     .answer = awakeCrossOrigin,
     .mayDecline = true,
     .traits = kQuick},
    {.path = exact(routes::awake), .service = &O::Awake, .traits = kService},
    // 37-50: what the share answers itself.
    {.path = exact("/ws"), .own = &Own::Socket, .traits = kQuick},
    {.path = exact("/token"), .own = &Own::Token, .traits = kBlocks},
    {.method = routes::clients.method,
     .path = exact(routes::clients),
     .own = &Own::Clients,
     .traits = kQuick},
    {.method = routes::windows.method,
     .path = exact(routes::windows),
     .own = &Own::Windows,
     .traits = kBlocks},
    {.method = routes::health.method,
     .path = exact(routes::health),
     .answer = health,
     .traits = kQuick},
    {.path = exact(routes::version), .own = &Own::Version, .traits = kQuick},
    {.path = exact(routes::relay), .service = &O::Relay, .traits = kService},
    {.path = exact(routes::route), .service = &O::Route, .traits = kService},
    {.path = exact(routes::relay, routes::route), .answer = noTunnel, .traits = kQuick},
    {.method = routes::tunnel.method,
     .path = exact(routes::tunnel),
     .answer = tunnel,
     .traits = kQuick},
    {.method = routes::action.method,
     .path = exact(routes::action),
     .own = &Own::Action,
     .traits = kBlocks},
    {.method = routes::close.method,
     .path = exact(routes::close),
     .own = &Own::ClosePreview,
     .traits = kBlocks},
    {.method = routes::windows_close.method,
     .path = exact(routes::windows_close),
     .own = &Own::CloseWindow,
     .traits = kBlocks},
    {.method = routes::windows_new.method,
     .path = exact(routes::windows_new),
     .own = &Own::NewWindow,
     .traits = kBlocks},
    // GET and POST; any other method 405.
    {.path = exact(routes::sessions), .answer = sessions, .mayDecline = true, .traits = kBlocks},
    // 51-53: the pages.
    {.path = exact("/", "/index.html"), .answer = terminalPage, .traits = kQuick},
    {.path = exact("/sessions"), .answer = sessionsPage, .traits = kQuick},
    {.path = exact("/vault", "/vault/"), .answer = vaultPage, .traits = kBlocks},
    // 54-56: patterned routes.
    {.method = "DELETE", .path = pattern(clientPath), .named = &Own::Disconnect, .traits = kQuick},
    {.method = "DELETE",
     .path = pattern(sessionPath),
     .named = &Own::KillSession,
     .traits = kBlocks},
    {.path = pattern(sessionPagePath), .answer = sessionPage, .traits = kQuick},
    // 57: the web front's other files.
    {.path = anyPath(), .answer = staticFile, .traits = kQuick},
};

}  // namespace

bool RoutePath::Matches(const Request& r, std::string& captured) const {
  switch (kind) {
    case Kind::Any:
      return true;
    case Kind::Exact:
      return r.path == first || (!second.empty() && r.path == second);
    case Kind::Prefix:
      return r.path.starts_with(first) || (!second.empty() && r.path.starts_with(second));
    case Kind::Pattern:
      if (auto got = pattern(r)) {
        captured = std::move(*got);
        return true;
      }
      return false;
  }
  return false;
}

const RouteTraits& RouteRow::TraitsOf(std::string_view p) const {
  // A path ending in "/" takes every path below it.
  for (const auto& a : at)
    if (a.path.ends_with('/') ? p.starts_with(a.path) : a.path == p) return a.traits;
  return traits;
}

std::span<const RouteRow> RouteTable() {
  return kRoutes;
}

namespace {

// What a walk finds for the request.
size_t firstRowOf(const Request& r) {
  std::string captured;
  for (size_t i = 0; i < std::size(kRoutes); ++i) {
    const RouteRow& row = kRoutes[i];
    if ((row.method.empty() || row.method == r.method) && row.path.Matches(r, captured)) return i;
  }
  return std::size(kRoutes);
}

}  // namespace

size_t FirstRow(const Request& r) {
  static std::mutex mu;
  static std::unordered_map<std::string, size_t, base::StringHash, std::equal_to<>> kept;
  constexpr size_t kKept = 1000;
  // The method, the path and the path as sent, each ended by a NUL; a long
  // or odd request is walked for.
  char key[256];
  const size_t n = r.method.size() + r.path.size() + r.escaped_path.size() + 2;
  auto odd = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (n > sizeof key || odd(r.method) || odd(r.path) || odd(r.escaped_path)) return firstRowOf(r);
  char* at = std::copy(r.method.begin(), r.method.end(), key);
  *at++ = '\0';
  at = std::copy(r.path.begin(), r.path.end(), at);
  *at++ = '\0';
  std::copy(r.escaped_path.begin(), r.escaped_path.end(), at);
  const std::string_view k(key, n);
  {
    std::lock_guard l(mu);
    if (auto it = kept.find(k); it != kept.end()) return it->second;
  }
  size_t row = firstRowOf(r);
  std::lock_guard l(mu);
  if (kept.size() >= kKept) kept.clear();
  kept.emplace(k, row);
  return row;
}

}  // namespace qv::agent
