#include "qv/agent/router.h"

#include <algorithm>
#include <fmt/format.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/random.h"
#include "qv/agent/page_policy.h"
#include "qv/agent/route_limits.h"
#include "qv/agent/static_files.h"

namespace qv::agent {

using api::ResponseWriter;
using api::Request;
using api::Headers;
using api::Routes;
using api::ServerOptions;
using api::writeJSON;
using api::writeError;
using api::text;
using api::EncodeJSON;
using api::PathUnescape;

namespace {

bool valid_session_name(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "scheme://authority" of an address, lower-cased, default ports dropped;
// empty when it is not an http(s) address with a host.
std::string origin_of(std::string_view url) {
  std::string s = lower(url);
  std::string scheme;
  if (s.starts_with("http://")) {
    scheme = "http";
  } else if (s.starts_with("https://")) {
    scheme = "https";
  } else {
    return {};
  }
  std::string authority = s.substr(scheme.size() + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string::npos) return {};
  if (scheme == "http" && authority.ends_with(":80")) authority.resize(authority.size() - 3);
  if (scheme == "https" && authority.ends_with(":443")) authority.resize(authority.size() - 4);
  return scheme + "://" + authority;
}

bool state_changing(const std::string& method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// The zero health snapshot, for a share without a watchdog.
nlohmann::json zero_health() {
  return {{"at", 0},
          {"memory",
           {{"totalMb", 0}, {"availableMb", 0}, {"swapTotalMb", 0}, {"swapUsedMb", 0}, {"level", ""}}},
          {"mux", ""},
          {"level", ""}};
}

}  // namespace

ServerOptions ServeProxy(std::shared_ptr<Proxy> proxy) {
  ServerOptions so;
  so.proven = [p = proxy.get()](const Headers& h) { return p->auth().Proven(h); };
  so.route = [](const Request& r) { return RouteLimitsFor(r.path); };
  so.handler = std::move(proxy);
  return so;
}

std::string BuildIDFor(std::string_view bytes) { return base::sha256_hex(bytes).substr(0, 8); }

std::string shortID() { return base::random_hex(4); }

bool IsWebsocket(const Request& r) { return lower(r.headers.get("upgrade")) == "websocket"; }

bool sameOrigin(const Request& r) {
  if (!r.headers.get("x-quorvel-token").empty()) return true;
  if (r.headers.has("sec-fetch-site")) {
    std::string site = r.headers.get("sec-fetch-site");
    if (site != "same-origin" && site != "none") return false;
  }
  if (!r.headers.has("origin")) return true;
  std::string origin = r.headers.get("origin");
  size_t scheme = origin.find("://");
  if (scheme == std::string::npos || scheme == 0) return false;
  std::string host = origin.substr(scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  if (host.empty() || host.front() == ':') return false;
  return lower(host) == lower(r.headers.get("host"));
}

Proxy::Proxy(ProxyOptions options)
    : opts_(std::move(options)),
      auth_(opts_.Auth, Auth::Hooks{.fetch = opts_.Fetch, .sign_in = opts_.SignInReader, .now = {}}),
      ttydOrigin_(fmt::format("http://127.0.0.1:{}", opts_.TtydPort)) {
  if (!opts_.SignInReader) opts_.SignInReader = ReadSignIn;
  if (!opts_.Config.is_object()) opts_.Config = nlohmann::json::object();
}

std::string Proxy::clientIP(const Request& r) const {
  // The edge's header is believed only on what came through the Cloudflare
  // tunnel (a loopback peer while the tunnel is Cloudflare's); anyone else
  // could pick an address and escape the lock-out.
  if (r.remote_loopback && opts_.CloudflareTunnel && opts_.CloudflareTunnel()) {
    std::string cf = r.headers.get("cf-connecting-ip");
    if (!cf.empty()) return cf;
  }
  const std::string& a = r.remote_addr;
  if (a.starts_with("[")) {
    size_t close = a.find(']');
    if (close != std::string::npos && close + 1 < a.size() && a[close + 1] == ':')
      return a.substr(1, close - 1);
    return a;
  }
  size_t colon = a.rfind(':');
  if (colon == std::string::npos || a.find(':') != colon) return a;
  return a.substr(0, colon);
}

std::pair<std::string, bool> Proxy::session(const std::string& name) const {
  if (opts_.MuxID == "none") return {opts_.DefaultSession, true};
  std::string s = name.empty() ? opts_.DefaultSession : name;
  return {s, valid_session_name(s)};
}

std::string Proxy::currentBuild() const {
  auto bytes = base::read_file(base::join(opts_.DistDir, "terminal.html"));
  if (!bytes) return opts_.Build;
  return BuildIDFor(*bytes);
}

bool Proxy::OriginAllowed(const Request& r) const {
  std::string origin = origin_of(r.headers.get("origin"));
  if (origin.empty()) return false;
  if (r.local_port > 0) {
    std::vector<std::string> own = {"127.0.0.1", "localhost", "[::1]"};
    if (!r.local_host.empty())
      own.push_back(r.local_host.find(':') != std::string::npos ? "[" + r.local_host + "]"
                                                                  : r.local_host);
    for (const auto& host : own)
      if (origin == origin_of(fmt::format("http://{}:{}", host, r.local_port))) return true;
  }
  if (opts_.PublicOrigins) {
    for (const auto& allowed : opts_.PublicOrigins()) {
      std::string o = origin_of(allowed);
      if (!o.empty() && o == origin) return true;
    }
  }
  return false;
}

bool Proxy::OverHTTPS(const Request& r) const {
  std::string host = lower(r.headers.get("host"));
  std::string name =
      host.starts_with("[") ? host.substr(0, host.find(']') + 1) : host.substr(0, host.find(':'));
  bool loopback_v4 =
      name.starts_with("127.") && name.find_first_not_of("0123456789.") == std::string::npos;
  if (name.empty() || name == "localhost" || name == "[::1]" || loopback_v4) return false;
  if (r.remote_loopback) {
    if (lower(r.headers.get("x-forwarded-proto")) == "https") return true;
    std::string visitor = r.headers.get("cf-visitor");
    visitor.erase(std::remove(visitor.begin(), visitor.end(), ' '), visitor.end());
    if (visitor.find("\"scheme\":\"https\"") != std::string::npos) return true;
  }
  const std::string mine = origin_of("https://" + host);
  if (opts_.PublicOrigins && !mine.empty()) {
    for (const auto& address : opts_.PublicOrigins())
      if (origin_of(address) == mine) return true;
  }
  return false;
}

void Proxy::icon(ResponseWriter& w, const Request& r) const {
  std::string id = r.path.substr(7, r.path.size() - 7 - 4);
  std::optional<std::string> svg;
  if (!id.empty() && opts_.IconSVG) svg = opts_.IconSVG(id);
  if (!svg) {
    text(w, 404, "not found");
    return;
  }
  w.header().set("content-type", "image/svg+xml");
  w.header().set("cache-control", "public, max-age=604800");
  w.header().set("x-content-type-options", "nosniff");
  w.WriteHeader(200);
  w.Write(*svg);
}

void Proxy::page(ResponseWriter& w, const Request& r, const std::string& file,
                 const nlohmann::json& values) const {
  auto bytes = base::read_file(base::join(opts_.DistDir, file));
  if (!bytes) {
    text(w, 404, "not found");
    return;
  }
  nlohmann::json config = opts_.Config;
  config["build"] = currentBuild();
  config["signOut"] = !opts_.Auth.Token.empty();
  if (auto who = opts_.SignInReader(); who && (!who->email.empty() || !who->subject.empty())) {
    nlohmann::json account = {{"who", !who->email.empty() ? who->email : who->subject}};
    if (!who->picture.empty()) account["picture"] = who->picture;
    config["account"] = account;
  }
  for (const auto& [k, v] : values.items()) config[k] = v;
  std::string page = std::move(*bytes);
  constexpr std::string_view kPlaceholder = "\"__QUORVEL_CONFIG__\"";
  if (size_t at = page.find(kPlaceholder); at != std::string::npos)
    page.replace(at, kPlaceholder.size(), EncodeJSON(config));
  std::string picture;
  if (auto a = config.find("account"); a != config.end() && a->is_object())
    if (auto p = a->find("picture"); p != a->end() && p->is_string()) picture = *p;
  w.header().set("content-security-policy", PagePolicy(page, r.headers.get("host"), picture));
  w.header().set("content-type", "text/html; charset=utf-8");
  w.header().set("cache-control", "no-store");
  w.WriteHeader(200);
  w.Write(page);
}

bool Proxy::ServeHTTP(ResponseWriter& w, Request& r) {
  const std::string& path = r.path;
  const std::string& m = r.method;
  auto ask = [&](const std::shared_ptr<Routes>& service) {
    return service && service->ServeHTTP(w, r);
  };
  auto own = [&](const Handler& h) {
    if (!h) return false;
    h(w, r);
    return true;
  };

  SetBrowserHeaders(w.header());

  // A browser on another site may not change state here, nor open sockets:
  // by its Origin, or by its Sec-Fetch-Site when it sends no Origin. Another
  // origin of the same site is another program (every port of 127.0.0.1 is
  // one site), so only "same-origin" and "none" (typed by the user) pass. The
  // right token header proves a program that no page elsewhere can forge.
  if (state_changing(m) || IsWebsocket(r)) {
    bool foreign = r.headers.has("origin") && !OriginAllowed(r);
    if (!foreign && r.headers.has("sec-fetch-site") && !auth_.ByToken(r)) {
      std::string site = lower(r.headers.get("sec-fetch-site"));
      foreign = site != "same-origin" && site != "none";
    }
    if (foreign) {
      writeError(w, 403, "cross-origin request refused");
      return true;
    }
  }

  // 1-4: open routes.
  if (path.starts_with("/assets/")) {
    if (!ServeStatic(w, r, opts_.DistDir, path)) text(w, 404, "not found");
    return true;
  }
  if (m == "GET" && path.starts_with("/api/docs/vault/file/") && opts_.Docs) {
    std::string t = r.query.get("t");
    auto* vault = dynamic_cast<VaultReader*>(opts_.Docs.get());
    if (!t.empty() && vault && vault->ReadTokenOK(t)) {
      opts_.Docs->ServeHTTP(w, r);
      return true;
    }
  }
  if (path.starts_with("/icons/") && path.ends_with(".svg") && path.size() >= 11) {
    icon(w, r);
    return true;
  }
  if (path == "/healthz") {
    w.header().set("cache-control", "no-store");
    text(w, 200, "ok");
    return true;
  }

  const std::string address = clientIP(r);
  r.client_ip = address;
  r.https = OverHTTPS(r);

  // 5-8: open with their own checks, and the forms.
  if (path == "/api/handover" && own(opts_.Own.Handover)) return true;
  if (auth_.ServeMint(w, r)) return true;
  if (auth_.Logout(w, r)) return true;
  if (auth_.Login(w, r, address)) return true;

  // 9: the access check.
  if (auth_.Check(w, r, address)) return true;
  if (!auth_.Enabled() || auth_.ByToken(r)) r = api::WithToken(std::move(r));

  // 10-19.
  if (ask(opts_.Admin)) return true;
  if (path == "/api/restore") {
    if (opts_.Restore) {
      if (opts_.Restore->ServeHTTP(w, r)) return true;
    } else {
      writeError(w, 404, "restore is for tmux, and this share is not on tmux");
      return true;
    }
  }
  if (path.starts_with("/api/") && ask(opts_.Agents)) return true;
  if (path.starts_with("/api/metrics") && ask(opts_.Metrics)) return true;
  if (path.starts_with("/api/docs") && ask(opts_.Docs)) return true;
  if (path.starts_with("/api/chat") && ask(opts_.Chat)) return true;
  if (path.starts_with("/api/orch/") && ask(opts_.Orch)) return true;
  if (m != "GET" && path == "/api/usage/guard" && opts_.Usage && !sameOrigin(r)) {
    text(w, 403, "cross-origin");
    return true;
  }
  if ((path == "/api/usage" || path == "/api/usage/guard") && ask(opts_.Usage)) return true;
  if (path.starts_with("/api/history") && ask(opts_.History)) return true;

  // 20-34.
  if (m == "GET" && path == "/api/panes" && own(opts_.Own.Panes)) return true;
  if (m == "GET" && path == "/api/panes/history" && own(opts_.Own.PaneHistory)) return true;
  if (m == "POST" && path == "/api/view" && own(opts_.Own.View)) return true;
  if ((path.starts_with("/api/files/") || path.starts_with("/api/git/")) && ask(opts_.Files))
    return true;
  if (path == "/api/quick" && ask(opts_.Quick)) return true;
  if (path.starts_with("/api/actions") && ask(opts_.Actions)) return true;
  if (path.starts_with("/api/ptys") && ask(opts_.Ptys)) return true;
  if (path == "/api/settings" && ask(opts_.Settings)) return true;
  if ((path == "/api/machines/agents" || path == "/api/machines/open") && ask(opts_.Elsewhere))
    return true;
  if (path == "/api/machines" && ask(opts_.Machines)) return true;
  if (path == "/api/avatar" && ask(opts_.Avatar)) return true;
  if (m == "GET" && path == "/api/whatsnew" && own(opts_.Own.WhatsNew)) return true;
  if (path == "/api/diag/ws" && own(opts_.Own.DiagSocket)) return true;
  if (ask(opts_.Upload)) return true;
  if (path == "/api/awake" && ask(opts_.Awake)) return true;

  // 35-48: what the share answers itself.
  if (path == "/ws" && own(opts_.Own.Socket)) return true;
  if (path == "/token" && own(opts_.Own.Token)) return true;
  if (m == "GET" && path == "/api/clients" && own(opts_.Own.Clients)) return true;
  if (m == "GET" && path == "/api/windows" && own(opts_.Own.Windows)) return true;
  if (m == "GET" && path == "/api/health") {
    writeJSON(w, 200, opts_.Health ? opts_.Health() : zero_health(), {"cache-control", "no-store"});
    return true;
  }
  if (path == "/api/version" && own(opts_.Own.Version)) return true;
  if (path == "/api/relay" && ask(opts_.Relay)) return true;
  if (path == "/api/route" && ask(opts_.Route)) return true;
  if (m == "GET" && path == "/api/tunnel") {
    writeJSON(w, 200, opts_.Tunnel ? opts_.Tunnel() : nlohmann::json{{"state", "off"}},
              {"cache-control", "no-store"});
    return true;
  }
  if (m == "POST" && path == "/api/action" && own(opts_.Own.Action)) return true;
  if (m == "GET" && path == "/api/close" && own(opts_.Own.ClosePreview)) return true;
  if (m == "DELETE" && path == "/api/windows" && own(opts_.Own.CloseWindow)) return true;
  if (m == "POST" && path == "/api/windows" && own(opts_.Own.NewWindow)) return true;
  if (path == "/api/sessions" && opts_.Own.Sessions) {
    if (m == "GET" || m == "POST") {
      opts_.Own.Sessions(w, r);
    } else {
      text(w, 405, "method not allowed");
    }
    return true;
  }

  // 49-51: the pages.
  if (path == "/" || path == "/index.html") {
    page(w, r, "terminal.html", {{"session", opts_.DefaultSession}});
    return true;
  }
  if (path == "/sessions") {
    page(w, r, "sessions.html", nlohmann::json::object());
    return true;
  }
  if (path == "/vault" || path == "/vault/") {
    const auto actions = opts_.Config.find("actions");
    bool has_actions = actions != opts_.Config.end() && actions->is_array() && !actions->empty();
    if (!opts_.Docs || !has_actions) {
      text(w, 404, "not found");
      return true;
    }
    nlohmann::json values = {{"vault", true}};
    std::string scope = r.query.get("scope");
    if (!scope.empty()) values["scope"] = scope;
    std::string theme = r.query.get("theme");
    if (theme == "dark" || theme == "light") values["theme"] = theme;
    if (r.query.get("mobile") == "1") values["mobile"] = true;
    std::string note = r.query.get("note");
    if (auto* vault = dynamic_cast<VaultReader*>(opts_.Docs.get()); vault && !note.empty()) {
      if (auto found = vault->VaultNote(scope, note)) values["note"] = *found;
    }
    page(w, r, "vault.html", values);
    return true;
  }

  // 52-54: patterned routes.
  if (m == "DELETE" && path.starts_with("/api/clients/") && opts_.Own.Disconnect) {
    std::string id = path.substr(13);
    bool ok = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (ok) {
      opts_.Own.Disconnect(w, r, id);
      return true;
    }
  }
  if (m == "DELETE" && r.escaped_path.starts_with("/api/sessions/") && opts_.Own.KillSession) {
    std::string name = r.escaped_path.substr(14);
    if (!name.empty() && name.find('/') == std::string::npos) {
      opts_.Own.KillSession(w, r, name);
      return true;
    }
  }
  if (r.escaped_path.starts_with("/s/")) {
    std::string name = r.escaped_path.substr(3);
    if (name.ends_with("/")) name.pop_back();
    if (!name.empty() && name.find('/') == std::string::npos) {
      auto decoded = PathUnescape(name);
      auto [s, ok] = session(decoded ? *decoded : std::string{});
      if (!ok) {
        text(w, 400, "bad session name");
        return true;
      }
      page(w, r, "terminal.html", {{"session", s}});
      return true;
    }
  }

  // 55: the web front's other files.
  if (!ServeStatic(w, r, opts_.DistDir, path)) text(w, 404, "not found");
  return true;
}

}  // namespace qv::agent
