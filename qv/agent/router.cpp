#include "qv/agent/router.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/random.h"
#include "base/wire/vault.h"
#include "qv/agent/page_policy.h"
#include "qv/agent/route_table.h"
#include "qv/agent/static_files.h"

namespace qv::agent {

using api::EncodeJSON;
using api::Headers;
using api::PathUnescape;
using api::Request;
using api::ResponseWriter;
using api::Routes;
using api::ServerOptions;
using api::text;
using api::writeError;
using api::writeJSON;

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

}  // namespace

ServerOptions ServeProxy(std::shared_ptr<Proxy> proxy) {
  ServerOptions so;
  so.proven = [p = proxy.get()](const Headers& h) { return p->auth().Proven(h); };
  so.route = [p = proxy.get()](const Request& r, bool proven) { return p->Traits(r, proven); };
  so.handler = std::move(proxy);
  return so;
}

std::string BuildIDFor(std::string_view bytes) {
  return base::sha256_hex(bytes).substr(0, 8);
}

std::string CurrentBuildID(const std::string& dist, const std::string& fallback) {
  // The page is hashed again only when its file changed: a stat per ask.
  struct Seen {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{}, ctime{};
    std::string id;
    bool same(const struct stat& st) const {
      return st.st_dev == dev && st.st_ino == ino && st.st_size == size &&
             st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec &&
             st.st_ctim.tv_sec == ctime.tv_sec && st.st_ctim.tv_nsec == ctime.tv_nsec;
    }
  };
  static std::mutex mu;
  static std::map<std::string, Seen> pages;
  const std::string path = base::join(dist, "terminal.html");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fallback;
  {
    std::lock_guard l(mu);
    if (auto it = pages.find(path); it != pages.end() && it->second.same(st)) return it->second.id;
  }
  auto bytes = base::read_file(path);
  if (!bytes) return fallback;
  Seen now{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, BuildIDFor(*bytes)};
  // File times move in coarse steps: a file changed within the last second
  // may change again with the same times, so it is not kept until it is older.
  timespec wall{};
  ::clock_gettime(CLOCK_REALTIME, &wall);
  if (wall.tv_sec - st.st_ctim.tv_sec < 2) return now.id;
  std::lock_guard l(mu);
  if (pages.size() > 16) pages.clear();
  pages[path] = now;
  return now.id;
}

std::string shortID() {
  return base::random_hex(4);
}

bool IsWebsocket(const Request& r) {
  return lower(r.headers.get("upgrade")) == "websocket";
}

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
      auth_(opts_.Auth,
            Auth::Hooks{.fetch = opts_.Fetch, .sign_in = opts_.SignInReader, .now = {}}),
      ttydOrigin_(fmt::format("http://127.0.0.1:{}", opts_.TtydPort)) {
  if (!opts_.SignInReader) opts_.SignInReader = ReadSignIn;
}

std::string Proxy::clientIP(const Request& r) const {
  // The edge's header is believed only on what came through the Cloudflare
  // tunnel (its listener, or a loopback peer while the tunnel is
  // Cloudflare's); anyone else could pick an address and escape the lock-out.
  if ((r.tunneled || r.remote_loopback) && opts_.CloudflareTunnel && opts_.CloudflareTunnel()) {
    std::string cf = r.headers.get("cf-connecting-ip");
    if (!cf.empty()) return cf;
  }
  // The relay and the tailnet name no sender: whatever they bring shares a
  // record of its own, never this machine's.
  if (r.tunneled) return kTunnelClient;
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
  return CurrentBuildID(opts_.DistDir, opts_.Build);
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
  if (r.remote_loopback || r.tunneled) {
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

void Proxy::icon(ResponseWriter& w, const std::string& id) const {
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
                 base::wire::PageConfig config) const {
  auto bytes = base::read_file(base::join(opts_.DistDir, file));
  if (!bytes) {
    text(w, 404, "not found");
    return;
  }
  config.build = currentBuild();
  config.signOut = !opts_.Auth.Token.empty();
  if (auto who = opts_.SignInReader(); who && (!who->email.empty() || !who->subject.empty()))
    config.account = base::wire::PageAccount{.who = !who->email.empty() ? who->email : who->subject,
                                             .picture = who->picture};
  std::string page = std::move(*bytes);
  constexpr std::string_view kPlaceholder = "\"__QUORVEL_CONFIG__\"";
  if (size_t at = page.find(kPlaceholder); at != std::string::npos)
    page.replace(at, kPlaceholder.size(), EncodeJSON(base::records::write(config), true));
  const std::string picture = config.account ? config.account->picture : std::string{};
  w.header().set("content-security-policy", PagePolicy(page, r.headers.get("host"), picture));
  w.header().set("content-type", "text/html; charset=utf-8");
  w.header().set("cache-control", "no-store");
  CompressAnswer(r, w.header(), page);
  w.WriteHeader(200);
  w.Write(page);
}

bool Proxy::ServeHTTP(ResponseWriter& w, Request& r) {
  // Every answer passes one encoder: JSON of 1 KB and more goes out in the
  // coding the client takes.
  PackedJSONWriter packed(w, r);
  const bool served = serve(packed, r);
  packed.finish();
  return served;
}

bool Proxy::serve(ResponseWriter& w, Request& r) {
  SetBrowserHeaders(w.header());

  // A browser on another site may not change state here, nor open sockets:
  // by its Origin, or by its Sec-Fetch-Site when it sends no Origin. Another
  // origin of the same site is another program (every port of 127.0.0.1 is
  // one site), so only "same-origin" and "none" (typed by the user) pass. The
  // right token header proves a program that no page elsewhere can forge.
  if (state_changing(r.method) || IsWebsocket(r)) {
    bool foreign = r.headers.has("origin") && !OriginAllowed(r);
    if (!foreign && r.headers.has("sec-fetch-site") && !auth_.ByToken(r)) {
      std::string site = lower(r.headers.get("sec-fetch-site"));
      foreign = site != "same-origin" && site != "none";
    }
    if (foreign) {
      // The vault's fetch proxy and plugins serve the owner's page alone, and
      // say so in their own words.
      namespace routes = base::wire::routes;
      const bool ownerPageOnly = r.path == routes::vault_http.path ||
                                 r.path == routes::vault_plugins.path ||
                                 r.path.starts_with(std::string(routes::vault_plugins.path) + "/");
      writeError(w, 403, ownerPageOnly ? "the owner's page only" : "cross-origin request refused");
      return true;
    }
  }

  Phase phase = Phase::Open;
  std::string captured;
  // The rows before the first that takes the request are passed by, as the
  // walk would; their phases come again with that row's.
  const auto rows = RouteTable();
  for (size_t i = FirstRow(r); i < rows.size(); ++i) {
    const RouteRow& row = rows[i];
    if (phase == Phase::Open && row.phase != Phase::Open) {
      // The client address, once the open routes are behind.
      r.client_ip = clientIP(r);
      r.https = OverHTTPS(r);
      phase = Phase::Forms;
    }
    if (phase == Phase::Forms && row.phase == Phase::Guarded) {
      // The access check; what it lets through is the owner's when access
      // control is off or the token header proves it.
      if (auth_.Check(w, r, r.client_ip, &r.login)) return true;
      if (!auth_.Enabled() || auth_.ByToken(r)) r = api::WithToken(std::move(r));
      phase = Phase::Guarded;
    }
    if (!row.method.empty() && row.method != r.method) continue;
    if (!row.path.Matches(r, captured)) continue;
    if (row.service) {
      const auto& service = opts_.*row.service;
      if (service && service->ServeHTTP(w, r)) return true;
    } else if (row.own) {
      if (const auto& handler = opts_.Own.*row.own) {
        handler(w, r);
        return true;
      }
    } else if (row.named) {
      if (const auto& handler = opts_.Own.*row.named) {
        handler(w, r, captured);
        return true;
      }
    } else if (row.answer(*this, w, r, captured)) {
      return true;
    }
  }
  // The table ends with the web front's files, which answer everything.
  text(w, 404, "not found");
  return true;
}

api::RouteTraits Proxy::Traits(const Request& r, bool proven) const {
  api::RouteTraits t{.body = 0, .stream = false, .blocks = false};
  std::string captured;
  // Rows before the first that takes the request stand in no later phase.
  const auto rows = RouteTable();
  for (size_t i = FirstRow(r); i < rows.size(); ++i) {
    const RouteRow& row = rows[i];
    // Cloudflare Access tokens are checked against keys that may have to be
    // fetched first.
    if (row.phase == Phase::Guarded && !proven && !auth_.config().AccessTeam.empty())
      t.blocks = true;
    if (!row.method.empty() && row.method != r.method) continue;
    if (!row.path.Matches(r, captured)) continue;
    // A row whose service or handler this share lacks answers nothing.
    if ((row.service && !(opts_.*row.service)) || (row.own && !(opts_.Own.*row.own)) ||
        (row.named && !(opts_.Own.*row.named)))
      continue;
    const api::RouteTraits& mine = row.TraitsOf(r.path);
    t.body = std::max(t.body, mine.body);
    t.stream = t.stream || mine.stream;
    t.streamBody = t.streamBody || mine.streamBody;
    t.blocks = t.blocks || (row.service ? (opts_.*row.service)->Blocks(r) : mine.blocks);
    if (row.Final()) break;
  }
  return t;
}

}  // namespace qv::agent
