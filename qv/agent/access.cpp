#include "qv/agent/access.h"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/html_escape.h"
#include "base/http/http_client.h"
#include "base/json_file.h"
#include "base/lock_file.h"
#include "base/random.h"
#include "base/record.h"
#include "base/url.h"
#include "base/utf8_text.h"
#include "base/wire/login.h"
#include "base/wire/mint.h"
#include "base/wire/uploads.h"
#include "qv/agent/page_policy.h"
#include "qv/api/wire_routes.h"

namespace qv::agent {
namespace {

// What the share reads of a token's claims; other types read as unset.
struct Claims {
  std::optional<double> exp;
  std::string iss, azp;
};

}  // namespace
}  // namespace qv::agent

template <>
struct base::records::Decl<qv::agent::Jwk> {
  using R = qv::agent::Jwk;
  static constexpr auto fields = std::tuple{defaulted("kty", &R::kty), defaulted("alg", &R::alg),
                                            defaulted("n", &R::n), defaulted("e", &R::e)};
};

template <>
struct base::records::Decl<qv::agent::Claims> {
  using R = qv::agent::Claims;
  static constexpr auto fields =
      std::tuple{defaulted("exp", &R::exp), defaulted("iss", &R::iss), defaulted("azp", &R::azp)};
};

namespace qv::agent {

using api::Headers;
using api::Query;
using api::Request;
using api::ResponseWriter;
using api::text;
using api::writeError;
using api::writeJSON;

namespace {

using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

constexpr std::string_view kCookie = "quorvel_auth";
// Names the cookie scheme and its version; with the token it makes the key.
constexpr std::string_view kCookieLabel = "qv-login-cookie-v1";
static_assert(kCookieLabel.size() == 18);

constexpr int64_t kKeyCookie = 43200;      // a one-time key: 12 h
constexpr int64_t kTokenCookie = 2592000;  // the token itself: 30 days
constexpr size_t kMaxKeys = 4096;
// Login cookie values of our shape read from one request at most: a page on
// another port of the host may set the name too, but values of another shape
// are passed by without counting, so no junk keeps the login from being read.
constexpr size_t kMaxCookieValues = 32;
// The pin's header, the ticket's address parameter and its answer header.
constexpr std::string_view kPinHeader = "x-quorvel-pin";
constexpr std::string_view kTicketParam = "qvt";
constexpr std::string_view kTicketHeader = "x-quorvel-ticket";

int64_t to_ms(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

bool strip_trailing_eq(std::string_view& s) {
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  return true;
}

// The process-wide key set of the control plane's issuer.
KeySet& control_keys() {
  static KeySet keys;
  return keys;
}

Claims claimsOf(const nlohmann::json& claims) {
  return base::records::read<Claims>(claims).value_or(Claims{});
}

bool not_expired(const nlohmann::json& claims, int64_t now_ms) {
  auto exp = claimsOf(claims).exp;
  if (!exp || *exp == 0) return false;
  return !(*exp * 1000.0 < static_cast<double>(now_ms));
}

std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

}  // namespace

// --- HTTP fetch ------------------------------------------------------------

std::optional<FetchResult> HttpGet(const std::string& url) {
  auto got = base::http::fetch({.url = url,
                                .timeout = std::chrono::seconds(10),
                                .max_body = 1 << 20,
                                .follow_redirects = false});
  if (!got) return std::nullopt;
  return FetchResult{got->status, std::move(got->body)};
}

// --- Signed tokens ---------------------------------------------------------

std::vector<Jwk> KeySet::get(const std::string& url, const Fetcher& fetch, Clock::time_point now) {
  {
    std::lock_guard lock(mu_);
    if (url_ == url && now - at_ < 1h && now >= at_) return keys_;
  }
  auto answer = fetch(url);
  if (!answer || answer->status != 200) return {};
  auto doc = nlohmann::json::parse(answer->body, nullptr, false);
  if (!doc.is_object() || !doc.contains("keys") || !doc["keys"].is_array()) return {};
  std::vector<Jwk> keys;
  for (const auto& k : doc["keys"])
    if (auto key = base::records::read<Jwk>(k)) keys.push_back(std::move(*key));
  std::lock_guard lock(mu_);
  url_ = url;
  keys_ = keys;
  at_ = now;
  return keys;
}

bool splitJWT(std::string_view token, nlohmann::json& claims, std::string& signed_part,
              std::string& signature) {
  size_t a = token.find('.');
  if (a == std::string_view::npos) return false;
  size_t b = token.find('.', a + 1);
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) return false;
  std::string_view payload = token.substr(a + 1, b - a - 1);
  std::string_view sig = token.substr(b + 1);
  strip_trailing_eq(payload);
  strip_trailing_eq(sig);
  auto payload_bytes = base::base64url_decode(payload);
  if (!payload_bytes) return false;
  claims = nlohmann::json::parse(*payload_bytes, nullptr, false);
  if (claims.is_discarded() || !claims.is_object()) return false;
  auto sig_bytes = base::base64url_decode(sig);
  if (!sig_bytes) return false;
  signed_part = std::string(token.substr(0, b));
  signature = std::move(*sig_bytes);
  return true;
}

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The public key of an RS256 JWK, or null.
PKey rsa(const Jwk& key) {
  PKey none(nullptr, EVP_PKEY_free);
  if (key.kty != "RSA" || !(key.alg.empty() || key.alg == "RS256")) return none;
  std::string_view n_text = key.n, e_text = key.e;
  if (n_text.find('=') != std::string_view::npos || e_text.find('=') != std::string_view::npos)
    return none;
  auto n = base::base64url_decode(n_text);
  auto e = base::base64url_decode(e_text);
  if (!n || !e || n->empty() || e->empty() || e->size() > 4) return none;
  BIGNUM* bn_n = BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), n->size(), nullptr);
  BIGNUM* bn_e = BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), e->size(), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* ctx = nullptr;
  EVP_PKEY* pkey = nullptr;
  if (bn_n && bn_e && bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e) &&
      (params = OSSL_PARAM_BLD_to_param(bld)) &&
      (ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)) &&
      EVP_PKEY_fromdata_init(ctx) > 0) {
    if (EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) <= 0) pkey = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn_n);
  BN_free(bn_e);
  return PKey(pkey, EVP_PKEY_free);
}

}  // namespace

bool signedByAny(const std::vector<Jwk>& keys, std::string_view signed_part,
                 std::string_view signature) {
  for (const auto& k : keys) {
    PKey key = rsa(k);
    if (!key) continue;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!md) continue;
    EVP_PKEY_CTX* pctx = nullptr;
    if (EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha256(), nullptr, key.get()) <= 0) continue;
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING);
    int ok = EVP_DigestVerify(
        md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
        reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size());
    if (ok == 1) return true;
  }
  return false;
}

std::string AccessCertsURL(const std::string& team) {
  std::string base = env_or("QUORVEL_ACCESS_BASE", "https://{team}.cloudflareaccess.com");
  size_t at = base.find("{team}");
  if (at != std::string::npos) base.replace(at, 6, team);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/cdn-cgi/access/certs";
}

namespace {

std::string issuer(const std::function<std::optional<SignIn>()>& sign_in) {
  const char* v = std::getenv("QUORVEL_ISSUER");
  if (v && *v) return v;
  if (sign_in && sign_in()) return SignInIssuer();
  return {};
}

}  // namespace

bool IsControlPlane(std::string_view authorization, const Fetcher& fetch,
                    const std::function<std::optional<SignIn>()>& sign_in) {
  std::string iss = issuer(sign_in);
  if (iss.empty()) return false;
  if (!authorization.starts_with("Bearer ") || authorization.size() <= 7) return false;
  std::string_view token = authorization.substr(7);
  if (token.find_first_of("\r\n") != std::string_view::npos) return false;
  nlohmann::json claims;
  std::string signed_part, signature;
  if (!splitJWT(token, claims, signed_part, signature)) return false;
  if (!not_expired(claims, to_ms(Clock::now()))) return false;
  Claims said = claimsOf(claims);
  if (said.iss != iss) return false;
  if (said.azp != env_or("QUORVEL_CONTROL_CLIENT", "qv-control")) return false;
  auto keys = control_keys().get(iss + "/protocol/openid-connect/certs", fetch, Clock::now());
  return signedByAny(keys, signed_part, signature);
}

// --- Auth ------------------------------------------------------------------

Auth::Auth(AuthConfig cfg, Hooks hooks) : cfg_(std::move(cfg)), hooks_(std::move(hooks)) {
  enabled_ = !cfg_.Token.empty() || (!cfg_.AccessTeam.empty() && !cfg_.AccessAud.empty());
  secret_ = base::sha256(std::string(kCookieLabel) + cfg_.Token);
  if (!hooks_.fetch) hooks_.fetch = HttpGet;
  if (!hooks_.sign_in) hooks_.sign_in = ReadSignIn;
  if (!hooks_.now) hooks_.now = [] { return Clock::now(); };
  loginsKey_ = sign("login sessions");
  loadSessions();
}

namespace {

// A session as the logins file and the live list know it.
std::string sessionDigest(std::string_view session) {
  return base::sha256_hex(session);
}

Clock::time_point fromMs(int64_t ms) {
  return Clock::time_point(std::chrono::milliseconds(ms));
}

// The logins file as it stands; an empty object when it is missing or unreadable.
nlohmann::ordered_json readLogins(const std::string& path) {
  auto doc = base::read_json(path);
  if (!doc || !doc->is_object()) return nlohmann::ordered_json::object();
  return std::move(*doc);
}

// A session's expiry in Unix ms as the logins file holds it: {"exp", "pin"},
// or a bare number from before logins had pins; 0 when unreadable.
int64_t expiryOf(const nlohmann::ordered_json& entry) {
  if (entry.is_number_integer()) return entry.get<int64_t>();
  if (!entry.is_object()) return 0;
  auto exp = entry.find("exp");
  return exp != entry.end() && exp->is_number_integer() ? exp->get<int64_t>() : 0;
}

// The latest expiry among a token's sessions, in Unix ms.
int64_t latest(const nlohmann::ordered_json& sessions) {
  int64_t last = 0;
  if (sessions.is_object())
    for (const auto& [digest, entry] : sessions.items()) last = std::max(last, expiryOf(entry));
  return last;
}

bool isDigest(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

void Auth::loadSessions() {
  if (cfg_.LoginsFile.empty() || cfg_.Token.empty()) return;
  auto lock = base::LockFile::acquire_for(cfg_.LoginsFile + ".lock", 2s, 0600);
  nlohmann::ordered_json doc = readLogins(cfg_.LoginsFile);
  auto mine = doc.find(loginsKey_);
  if (mine == doc.end() || !mine->is_object()) return;
  const auto now = hooks_.now();
  std::lock_guard guard(mu_);
  for (const auto& [digest, entry] : mine->items()) {
    // A session from before logins had pins is not taken up: its browser
    // signs in once more.
    if (digest.size() != 64 || !entry.is_object()) continue;
    auto pin = entry.find("pin");
    if (pin == entry.end() || !pin->is_string() || !isDigest(pin->get<std::string>())) continue;
    if (auto at = fromMs(expiryOf(entry)); at > now && sessions_.size() < kMaxSessions)
      sessions_[digest] = Session{at, pin->get<std::string>()};
  }
}

base::Status Auth::saveSessions() {
  if (cfg_.LoginsFile.empty() || cfg_.Token.empty()) return {};
  std::lock_guard saving(saveMu_);
  nlohmann::ordered_json mine = nlohmann::ordered_json::object();
  {
    std::lock_guard guard(mu_);
    for (const auto& [digest, session] : sessions_)
      mine[digest] = {{"exp", to_ms(session.expires)}, {"pin", session.pin}};
  }
  // Other shares of this home (other tokens) keep theirs in the same file.
  auto lock = base::LockFile::acquire_for(cfg_.LoginsFile + ".lock", 2s, 0600);
  if (!lock) return base::fail(lock.error());
  const int64_t now = now_ms();
  nlohmann::ordered_json doc = readLogins(cfg_.LoginsFile);
  std::vector<std::pair<int64_t, std::string>> others;
  for (const auto& [key, sessions] : doc.items())
    if (key != loginsKey_ && latest(sessions) > now) others.emplace_back(latest(sessions), key);
  std::sort(others.rbegin(), others.rend());
  if (others.size() > kMaxOtherTokens) others.resize(kMaxOtherTokens);
  nlohmann::ordered_json next = nlohmann::ordered_json::object();
  for (const auto& [last, key] : others) next[key] = doc[key];
  if (!mine.empty()) next[loginsKey_] = std::move(mine);
  return base::write_json_atomic(cfg_.LoginsFile, next, 0600, true);
}

int64_t Auth::now_ms() const {
  return to_ms(hooks_.now());
}

bool Auth::ByToken(const Request& r) const {
  if (cfg_.Token.empty()) return false;
  return base::constant_time_equal(r.headers.get("x-quorvel-token"), cfg_.Token);
}

std::string Auth::sign(std::string_view text) const {
  return base::base64url_encode(base::hmac_sha256(secret_, text));
}

base::Result<std::string> Auth::cookieFor(int64_t seconds, bool secure) {
  auto g = grant(seconds, secure);
  if (!g) return base::fail(g.error());
  return std::move(g->cookie);
}

std::string Auth::WithPin(std::string target, std::string_view pin) {
  target.resize(std::min(target.find('#'), target.size()));
  return target + "#qv-pin=" + std::string(pin);
}

base::Result<Auth::Grant> Auth::grant(int64_t seconds, bool secure) {
  const auto now = hooks_.now();
  const auto expires = now + std::chrono::seconds(seconds);
  std::string expiry = std::to_string(to_ms(now) + seconds * 1000);
  std::string session = base::random_hex(16);
  std::string pin = base::random_hex(16);
  {
    std::lock_guard lock(mu_);
    std::erase_if(sessions_, [&](const auto& kv) { return !(kv.second.expires > now); });
    if (sessions_.size() >= kMaxSessions) {
      auto soonest = std::min_element(
          sessions_.begin(), sessions_.end(),
          [](const auto& a, const auto& b) { return a.second.expires < b.second.expires; });
      sessions_.erase(soonest);
    }
    sessions_[sessionDigest(session)] = Session{expires, base::sha256_hex(pin)};
  }
  // A login the share could not write down would vanish at its next start:
  // it is refused now instead.
  if (auto saved = saveSessions(); !saved) {
    {
      std::lock_guard lock(mu_);
      sessions_.erase(sessionDigest(session));
    }
    return base::fail(saved.error().wrap("keeping the login"));
  }
  return Grant{
      fmt::format("{}={}.{}.{}; Path=/; HttpOnly; SameSite=Lax; Max-Age={}{}", kCookie, expiry,
                  sign(expiry + "." + session), session, seconds, secure ? "; Secure" : ""),
      std::move(pin)};
}

namespace {

// A value as the share makes them: <expiry digits>.<signature>.<session>,
// the signature unpadded base64url, the session hex (anything after a
// further "." is the reader's to ignore).
bool cookieShaped(std::string_view v) {
  auto run = [&v](auto ok) {
    size_t n = 0;
    while (n < v.size() && ok(v[n])) ++n;
    std::string_view got = v.substr(0, n);
    v.remove_prefix(n);
    return got.size();
  };
  auto dot = [&v] {
    if (v.empty() || v[0] != '.') return false;
    v.remove_prefix(1);
    return true;
  };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto b64 = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  };
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  const size_t expiry = run(digit);
  if (expiry == 0 || expiry > 20 || !dot()) return false;
  if (run(b64) == 0 || !dot()) return false;
  return run(hex) > 0 && (v.empty() || v[0] == '.');
}

// Every value of the login cookie of our shape, in every cookie header, in
// the order sent. A browser sends all the cookies of that name it holds for the
// host (another port's or path's among them), so none of them alone decides.
std::vector<std::string> cookieValues(const Headers& headers) {
  const std::string needle = std::string(kCookie) + "=";
  std::vector<std::string> values;
  for (const auto& [name, cookie] : headers.all()) {
    if (base::ascii_lower(name) != "cookie") continue;
    for (size_t pos = cookie.find(needle); pos != std::string::npos;
         pos = cookie.find(needle, pos + 1)) {
      if (pos > 0) {
        size_t i = pos;
        while (i > 0 && (cookie[i - 1] == ' ' || cookie[i - 1] == '\t' || cookie[i - 1] == '\n' ||
                         cookie[i - 1] == '\r' || cookie[i - 1] == '\f' || cookie[i - 1] == '\v'))
          --i;
        if (i == 0 || cookie[i - 1] != ';') continue;
      }
      size_t start = pos + needle.size();
      size_t end = cookie.find(';', start);
      std::string value =
          cookie.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!cookieShaped(value)) continue;
      values.push_back(std::move(value));
      // Bounded: a header holds at most a few of them in use.
      if (values.size() >= kMaxCookieValues) return values;
    }
  }
  return values;
}

}  // namespace

std::optional<Auth::SignedCookie> Auth::readCookie(std::string_view value) const {
  // <expiry>.<signature>.<session>; anything after a further "." is ignored.
  auto part = [&value]() {
    size_t dot = value.find('.');
    std::string_view p = value.substr(0, dot);
    value = dot == std::string_view::npos ? std::string_view{} : value.substr(dot + 1);
    return std::string(p);
  };
  std::string expiry = part(), sig = part(), session = part();
  if (expiry.empty() || sig.empty() || session.empty()) return std::nullopt;
  if (!base::constant_time_equal(sign(expiry + "." + session), sig)) return std::nullopt;
  char* end = nullptr;
  double ms = std::strtod(expiry.c_str(), &end);
  bool readable = end == expiry.c_str() + expiry.size() && std::isfinite(ms);
  return SignedCookie{session, !readable || static_cast<double>(now_ms()) > std::trunc(ms)};
}

bool Auth::hasValidCookie(const Headers& headers) const {
  for (const std::string& value : cookieValues(headers)) {
    auto cookie = readCookie(value);
    if (!cookie || cookie->expired) continue;
    const std::string digest = sessionDigest(cookie->session);
    std::lock_guard lock(mu_);
    auto it = sessions_.find(digest);
    if (it != sessions_.end() && it->second.expires > hooks_.now()) return true;
  }
  return false;
}

bool Auth::endedLogin(const Headers& headers) const {
  for (const std::string& value : cookieValues(headers))
    if (readCookie(value)) return !hasValidCookie(headers);
  return false;
}

namespace {

// What a ticket signs: what it is for, its expiry, the session and the
// session's pin.
std::string ticketText(std::string_view kind, std::string_view expiry, std::string_view session,
                       std::string_view pin) {
  return fmt::format("ticket.{}.{}.{}.{}", kind, expiry, session, pin);
}

// The kinds of address a page opens with a ticket, in the order the answer
// header lists their tickets.
constexpr std::string_view kTicketKinds[] = {"socket", "stream", "download"};

}  // namespace

std::string_view TicketKind(std::string_view path) {
  if (path == "/ws") return kTicketKinds[0];
  if (path.starts_with("/api/") && path.ends_with("/stream")) return kTicketKinds[1];
  if (path == base::wire::routes::uploads_file.path) return kTicketKinds[2];
  return {};
}

bool Auth::signedIn(const Headers& headers, std::string_view ticket, std::string_view kind,
                    std::string* session) const {
  const std::string pin = headers.get(std::string(kPinHeader));
  // A ticket: <kind>.<expiry ms>.<signature>, only for an address of its kind.
  std::string_view expiry, signature;
  if (!kind.empty() && ticket.size() > kind.size() && ticket.starts_with(kind) &&
      ticket[kind.size()] == '.') {
    ticket.remove_prefix(kind.size() + 1);
    size_t dot = ticket.find('.');
    expiry = ticket.substr(0, std::min(dot, ticket.size()));
    if (dot != std::string_view::npos) signature = ticket.substr(dot + 1);
  }
  bool ticket_live =
      !expiry.empty() && expiry.size() <= 15 && !signature.empty() &&
      std::all_of(expiry.begin(), expiry.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      std::stoll(std::string(expiry)) > now_ms();
  if (pin.empty() && !ticket_live) return false;
  const std::string pin_digest = pin.empty() ? std::string() : base::sha256_hex(pin);
  for (const std::string& value : cookieValues(headers)) {
    auto cookie = readCookie(value);
    if (!cookie || cookie->expired) continue;
    const std::string digest = sessionDigest(cookie->session);
    std::string want;
    {
      std::lock_guard lock(mu_);
      auto it = sessions_.find(digest);
      if (it == sessions_.end() || !(it->second.expires > hooks_.now())) continue;
      want = it->second.pin;
    }
    bool ok = !pin.empty() ? base::constant_time_equal(pin_digest, want)
                           : base::constant_time_equal(sign(ticketText(kind, expiry, digest, want)),
                                                       signature);
    if (ok) {
      if (session) *session = digest;
      return true;
    }
  }
  return false;
}

std::string Auth::ticketFor(std::string_view session, std::string_view kind) const {
  std::string pin;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(std::string(session));
    if (it == sessions_.end()) return {};
    pin = it->second.pin;
  }
  const std::string expiry = std::to_string(
      now_ms() + std::chrono::duration_cast<std::chrono::milliseconds>(kTicketLife).count());
  return fmt::format("{}.{}.{}", kind, expiry, sign(ticketText(kind, expiry, session, pin)));
}

bool PlainNavigation(const Request& r) {
  if (r.method != "GET" && r.method != "HEAD") return false;
  if (r.headers.has("upgrade") || r.headers.has("sec-websocket-key")) return false;
  return !r.path.starts_with("/api/") && r.path != "/api" && r.path != "/token" && r.path != "/ws";
}

bool Auth::verifyAccess(std::string_view token, bool cached_only) const {
  nlohmann::json claims;
  std::string signed_part, signature;
  if (!splitJWT(token, claims, signed_part, signature)) return false;
  if (!not_expired(claims, now_ms())) return false;
  auto aud = claims.find("aud");
  bool aud_ok = false;
  if (aud != claims.end()) {
    if (aud->is_string()) {
      aud_ok = aud->get<std::string>() == cfg_.AccessAud;
    } else if (aud->is_array()) {
      for (const auto& a : *aud)
        if (a.is_string() && a.get<std::string>() == cfg_.AccessAud) aud_ok = true;
    }
  }
  if (!aud_ok) return false;
  Fetcher fetch = hooks_.fetch;
  if (cached_only) fetch = [](const std::string&) { return std::nullopt; };
  auto keys = jwks_.get(AccessCertsURL(cfg_.AccessTeam), fetch, hooks_.now());
  return signedByAny(keys, signed_part, signature);
}

bool Auth::Proven(const Headers& headers) const {
  if (!enabled_) return true;
  if (!cfg_.AccessTeam.empty() && !cfg_.AccessAud.empty()) {
    std::string jwt = headers.get("cf-access-jwt-assertion");
    if (jwt.empty() || !verifyAccess(jwt, true)) return false;
  }
  if (cfg_.Token.empty()) return true;
  if (base::constant_time_equal(headers.get("x-quorvel-token"), cfg_.Token)) return true;
  // What the body limit is picked for: the pin comes as a header there.
  return signedIn(headers);
}

namespace {

// The lock-out record of an address: every loopback address is this machine
// (any 127.x.y.z reaches the share), so they share one record.
std::string strikeKey(const std::string& address) {
  if (base::is_loopback_host(address)) return "loopback";
  if (address.starts_with("::ffff:") && base::is_loopback_host(address.substr(7)))
    return "loopback";
  return address;
}

}  // namespace

bool Auth::throttle(ResponseWriter& w, const std::string& address) {
  Clock::time_point until;
  {
    std::lock_guard lock(mu_);
    auto it = strikes_.find(strikeKey(address));
    if (it == strikes_.end()) return false;
    until = it->second.until;
  }
  auto now = hooks_.now();
  if (!(now < until)) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
  int64_t seconds = (left + 999) / 1000;
  w.header().set("retry-after", std::to_string(seconds));
  w.header().set("content-type", "text/plain");
  w.WriteHeader(429);
  w.Write(fmt::format("too many attempts \u2014 wait {}s", seconds));
  return true;
}

void Auth::strike_(const std::string& addressIn) {
  const std::string address = strikeKey(addressIn);
  std::lock_guard lock(mu_);
  auto now = hooks_.now();
  if (!strikes_.contains(address) && strikes_.size() >= kMaxStrikeRecords) {
    // Bounded under forged or rotating addresses: drop the record of least
    // use, preferring ones whose lock-out has run out.
    auto victim = strikes_.end();
    for (auto it = strikes_.begin(); it != strikes_.end(); ++it) {
      bool locked = now < it->second.until;
      if (victim == strikes_.end()) {
        victim = it;
        continue;
      }
      bool victim_locked = now < victim->second.until;
      if ((victim_locked && !locked) ||
          (victim_locked == locked && it->second.last < victim->second.last))
        victim = it;
    }
    strikes_.erase(victim);
  }
  Strike& s = strikes_[address];
  s.count++;
  s.last = now;
  if (s.count >= 5) {
    int shift = std::min(s.count - 5, 16);
    auto lock_for = std::min<std::chrono::seconds>(300s, std::chrono::seconds(5LL << shift));
    s.until = now + lock_for;
  }
}

void Auth::clear(const std::string& address) {
  std::lock_guard lock(mu_);
  strikes_.erase(strikeKey(address));
}

size_t Auth::strike_records() const {
  std::lock_guard lock(mu_);
  return strikes_.size();
}

void Auth::sweep() {
  auto now = hooks_.now();
  std::erase_if(oneShot_, [&](const auto& kv) { return !(kv.second > now); });
}

std::string Auth::Mint(std::chrono::milliseconds lifetime) {
  std::lock_guard lock(mu_);
  sweep();
  if (oneShot_.size() >= kMaxKeys) oneShot_.erase(oneShot_.begin());
  std::string key = base::random_hex(16);
  oneShot_[key] = hooks_.now() + lifetime;
  return key;
}

std::optional<std::chrono::system_clock::time_point> Auth::consume(const std::string& key) {
  std::lock_guard lock(mu_);
  sweep();
  // Found by constant-time comparison over every live key.
  auto found = oneShot_.end();
  for (auto it = oneShot_.begin(); it != oneShot_.end(); ++it)
    if (base::constant_time_equal(it->first, key)) found = it;
  if (found == oneShot_.end()) return std::nullopt;
  auto expires = found->second;
  oneShot_.erase(found);
  if (!(expires > hooks_.now())) return std::nullopt;
  return expires;
}

void Auth::giveBack(const std::string& key, std::chrono::system_clock::time_point expires) {
  std::lock_guard lock(mu_);
  if (oneShot_.size() < kMaxKeys) oneShot_.emplace(key, expires);
}

std::shared_ptr<api::CredentialEnd> Auth::endOf(const std::string& session) {
  std::lock_guard lock(mu_);
  auto& end = ends_[session];
  auto live = end.lock();
  if (!live) {
    live = std::make_shared<api::CredentialEnd>();
    end = live;
  }
  // Bounded by the open requests: the ends nobody holds go.
  if (ends_.size() > 2 * kMaxSessions)
    std::erase_if(ends_, [](const auto& kv) { return kv.second.expired(); });
  return live;
}

bool Auth::Check(ResponseWriter& w, const Request& r, const std::string& address,
                 std::shared_ptr<api::CredentialEnd>* login) {
  if (!enabled_) return false;
  if (!cfg_.AccessTeam.empty() && !cfg_.AccessAud.empty()) {
    std::string jwt = r.headers.get("cf-access-jwt-assertion");
    if (jwt.empty() || !verifyAccess(jwt)) {
      text(w, 403, "Cloudflare Access required");
      return true;
    }
  }
  if (cfg_.Token.empty()) return false;
  // The owner's programs and signed-in browsers are let through before any
  // lock-out: a stranger's guesses must never shut the owner out. A wrong
  // header or a stale cookie is no attempt; only keys and the form count.
  if (base::constant_time_equal(r.headers.get("x-quorvel-token"), cfg_.Token)) return false;
  // A signed-in page: the cookie with the pin this origin keeps, or on a GET
  // of an address that cannot carry a header the ticket of that address's
  // kind. Only an answer to the pin that asks for them (the request carries
  // x-quorvel-ticket, as a page's does while it holds none or its own grow
  // old) carries fresh tickets, one of each kind, for the addresses the page
  // builds: a ticket never renews itself, and the page's other answers carry
  // none.
  if (std::string session;
      signedIn(r.headers, r.query.get(std::string(kTicketParam)),
               r.method == "GET" ? TicketKind(r.path) : std::string_view(), &session)) {
    if (r.headers.has(std::string(kPinHeader)) && r.headers.has(std::string(kTicketHeader))) {
      std::string tickets;
      for (std::string_view kind : kTicketKinds)
        tickets += (tickets.empty() ? "" : " ") + ticketFor(session, kind);
      w.header().set(std::string(kTicketHeader), tickets);
    }
    if (login) *login = endOf(session);
    return false;
  }
  // The cookie alone, as every port of this host may be sent it, opens only
  // the pages and the web front's files.
  if (PlainNavigation(r) && hasValidCookie(r.headers)) return false;
  // A right key or token opens even during a lock-out, which an address
  // shared with strangers (every page of this host is 127.0.0.1) must not
  // turn against the owner; a wrong one is refused the lock-out's way.
  if (const std::string k = r.query.get("k"); !k.empty()) {
    int64_t lifetime = 0;
    auto key = consume(k);
    if (key) {
      lifetime = kKeyCookie;
    } else if (base::constant_time_equal(k, cfg_.Token)) {
      lifetime = kTokenCookie;
    }
    if (lifetime > 0) {
      clear(address);
      Query rest = r.query;
      rest.remove("k");
      std::string target = LocalTarget(r.escaped_path);
      if (!rest.empty()) target += "?" + rest.Encode();
      auto g = grant(lifetime, r.https);
      if (!g) {
        // Nothing was signed in, so the key still opens once.
        if (key) giveBack(k, *key);
        notKept(w, r.escaped_path, g.error());
        return true;
      }
      w.header().set("location", WithPin(target, g->pin));
      w.header().set("set-cookie", g->cookie);
      w.header().set("cache-control", "no-store");
      w.WriteHeader(303);
      return true;
    }
    if (throttle(w, address)) return true;
    strike_(address);
    page(w, 401, r.escaped_path, "That token was not accepted.", true);
    return true;
  }
  if (r.headers.get("accept").find("text/html") == std::string::npos) {
    w.header().set("content-type", "text/plain");
    w.WriteHeader(401);
    w.Write("unauthorized");
    return true;
  }
  std::string next = r.escaped_path;
  if (!r.raw_query.empty()) next += "?" + r.raw_query;
  page(w, 401, next, endedLogin(r.headers) ? "Your sign-in here has ended: sign in again." : "",
       false);
  return true;
}

bool Auth::Login(ResponseWriter& w, const Request& given, const std::string& address) {
  if (cfg_.Token.empty()) return false;
  namespace routes = base::wire::routes;
  Request r = given;
  // Where a page sends its browser when its origin holds no pin of a live
  // login (one from before pins, storage cleared, a cookie copied from
  // elsewhere): the form, no attempt. The page says why when it knows: this
  // browser signed out, or the login it held was lost (its cookie replaced,
  // as a page of another port of this host may do).
  auto form = [this](ResponseWriter& w, Request& r) {
    const std::string why = r.query.get("why");
    page(w, 200, LocalTarget(r.query.get("next")),
         why == "signed-out" ? "This browser signed out here: sign in again."
         : why == "lost"     ? "The sign-in was lost in this browser: sign in again."
                             : "Sign in again in this browser.",
         false);
  };
  return api::Serve(
      w, r, {}, api::on(routes::login_form, form), api::on(routes::login_form_head, form),
      api::on(routes::login, [&](ResponseWriter& w, Request& r) { signIn(w, r, address); }));
}

void Auth::signIn(ResponseWriter& w, const Request& r, const std::string& address) {
  Query form = Query::Parse(r.body);
  // A pasted token may bring the spaces around it (the form drops line
  // breaks itself); no token has any, so they are no failed attempt.
  const std::string given = form.get("token");
  const std::string token(base::trim_space(given));
  std::string next = form.get("next");
  if (next.empty()) next = "/";
  if (base::constant_time_equal(token, cfg_.Token)) {
    clear(address);
    auto g = grant(kTokenCookie, r.https);
    if (!g) {
      notKept(w, next, g.error());
      return;
    }
    w.header().set("location", WithPin(LocalTarget(next), g->pin));
    w.header().set("set-cookie", g->cookie);
    w.header().set("cache-control", "no-store");
    w.WriteHeader(303);
    return;
  }
  if (throttle(w, address)) return;
  strike_(address);
  page(w, 401, next, "That token was not accepted.", true);
}

bool Auth::Logout(ResponseWriter& w, const Request& given) {
  if (cfg_.Token.empty()) return false;
  Request r = given;
  return api::Serve(w, r, {},
                    api::on(base::wire::routes::logout,
                            [this](ResponseWriter& w, Request& r) { signOut(w, r); }));
}

void Auth::signOut(ResponseWriter& w, const Request& r) {
  // The session ends here, so a copy of the cookie kept elsewhere is refused.
  std::map<std::string, Session> ended;
  for (const std::string& value : cookieValues(r.headers))
    if (auto cookie = readCookie(value)) {
      std::lock_guard lock(mu_);
      if (auto it = sessions_.find(sessionDigest(cookie->session)); it != sessions_.end()) {
        ended.insert(*it);
        sessions_.erase(it);
      }
    }
  // A sign-out the logins file did not take would come back at the next
  // start: the sessions stay signed in, and the browser keeps its cookie.
  if (!ended.empty())
    if (auto saved = saveSessions(); !saved) {
      {
        std::lock_guard lock(mu_);
        sessions_.insert(ended.begin(), ended.end());
      }
      page(w, 500, "/",
           "The share could not write down this sign-out (" + saved.error().text() +
               "), so you are still signed in: make room on the disk and sign out again.",
           true);
      return;
    }
  // What the ended sessions opened (terminal sockets, streams) ends now.
  std::vector<std::shared_ptr<api::CredentialEnd>> opened;
  {
    std::lock_guard lock(mu_);
    for (const auto& [digest, session] : ended)
      if (auto it = ends_.find(digest); it != ends_.end()) {
        if (auto end = it->second.lock()) opened.push_back(std::move(end));
        ends_.erase(it);
      }
  }
  for (const auto& end : opened) end->End();
  w.header().set("set-cookie",
                 std::string("quorvel_auth=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0") +
                     (r.https ? "; Secure" : ""));
  page(w, 200, "/", "Signed out in this browser.", false);
}

bool Auth::ServeMint(ResponseWriter& w, Request& r) {
  const api::ServeHow how{
      // The caller and the size first; a body that is no owner's names none.
      .before_ask =
          [this](ResponseWriter& w, const Request& r) {
            if (!IsControlPlane(r.headers.get("authorization"), hooks_.fetch, hooks_.sign_in)) {
              writeError(w, 403, "not the control plane");
              return false;
            }
            if (r.body.size() > 4096) {
              writeError(w, 413, "request too large");
              return false;
            }
            return true;
          },
  };
  return api::Serve(
      w, r, how,
      api::on_loose(base::wire::routes::mint,
                    [this](ResponseWriter& w, Request&, const base::wire::MintAsk& asked) {
                      auto who = hooks_.sign_in();
                      if (!who || who->subject.empty() || who->subject != asked.owner) {
                        writeError(w, 403, "not this owner");
                        return;
                      }
                      base::wire::MintAnswer answer{.owner = who->subject};
                      if (enabled_) {
                        answer.key = Mint(60s);
                        answer.expiresIn = 60;
                      } else {
                        answer.open = true;
                      }
                      writeJSON(w, 200, base::records::write<nlohmann::json>(answer),
                                {"cache-control", "no-store"});
                    }));
}

std::string esc(std::string_view s) {
  return base::html_escape(s);
}

std::string LocalTarget(std::string_view next) {
  if (!next.starts_with("/") || next.starts_with("//") || next.starts_with("/\\")) return "/";
  for (unsigned char c : next)
    if (c < 0x20 || c == 0x7f) return "/";
  return std::string(next);
}

namespace {

// The login page's only style, allowed by its digest.
constexpr std::string_view kLoginStyle = R"(
  html, body { margin: 0; height: 100%; background: #0b0d12; color: #e6e8ee;
    font: 15px/1.4 system-ui, -apple-system, "Segoe UI", sans-serif; }
  body { display: flex; align-items: center; justify-content: center; }
  form { width: 100%; max-width: 360px; padding: 24px; box-sizing: border-box; }
  h1 { font-size: 20px; font-weight: 600; margin: 0 0 16px; color: #7dd3fc; }
  input, button { font-family: inherit; }
  input[type=password] { width: 100%; box-sizing: border-box; font-size: 16px; padding: 10px 12px;
    background: #141821; color: #e6e8ee; border: 1px solid #2a3140; border-radius: 6px; }
  input[type=password]:focus { outline: none; border-color: #7dd3fc; }
  button { margin-top: 12px; width: 100%; font-size: 16px; padding: 10px 12px; border: 0;
    border-radius: 6px; background: #7dd3fc; color: #0b0d12; font-weight: 600; cursor: pointer; }
  p { min-height: 1.4em; margin: 12px 0 0; }
  .error { color: #f87171; }
  .note { color: #9ca3af; }
)";

}  // namespace

void Auth::page(ResponseWriter& w, int status, std::string_view next, std::string_view message,
                bool is_error) const {
  static const std::string policy =
      "default-src 'none'; style-src " + HashSource(kLoginStyle) +
      "; img-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'self'";
  w.header().set("content-security-policy", policy);
  w.header().set("content-type", "text/html; charset=utf-8");
  w.header().set("cache-control", "no-store");
  w.WriteHeader(status);
  w.Write(fmt::format(R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="dark">
<title>quorvel</title>
<style>{}</style>
</head>
<body>
<form method="post" action="/login">
<h1>quorvel</h1>
<input type="password" name="token" placeholder="access token" autocomplete="current-password" autocapitalize="off" autocorrect="off" spellcheck="false" autofocus>
<input type="hidden" name="next" value="{}">
<button type="submit">unlock</button>
<p class="{}">{}</p>
</form>
</body>
</html>
)",
                      kLoginStyle, esc(next), is_error ? "error" : "note", esc(message)));
}

void Auth::notKept(ResponseWriter& w, std::string_view next, const base::Error& why) const {
  page(w, 500, next,
       "The token is right, but the share could not keep this login (" + why.text() +
           "). Nothing was signed in: make room on the disk and try again.",
       true);
}

}  // namespace qv::agent
