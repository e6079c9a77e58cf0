// The fetch proxy of the owner's vault page: one request to a public address
// on the page's behalf, its status, headers and body handed back.
#include "qv/docs/vault_fetch.h"

#include <algorithm>
#include <set>

#include "base/encoding.h"
#include "base/runes.h"
#include "base/url.h"
#include "base/wire/vault.h"
#include "qv/docs/service.h"
#include "qv/docs/vault_routes.h"

namespace qv::docs {

namespace {

using api::Request;
using api::ResponseWriter;
using ojson = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// A body of kMaxSent bytes takes 6,990,508 base64 characters, so the largest one allowed fits
// under this cap with 65,534 bytes left for the JSON around it. Raising kMaxSent means raising
// this too.
constexpr size_t kProxyBody = 7'056'042;
constexpr size_t kMaxSent = 5'242'880;
// 20 * 1024 * 1024 bytes, the figure that the "20 MB" refusal in proxyHTTP spells out; change both
// together.
constexpr size_t kMaxAnswer = 20'971'520;
constexpr int kMaxRedirects = 4;

void refuse(ResponseWriter& w, int status, std::string_view message) {
  api::writeError(w, status, message, {"cache-control", "no-store"});
}

// ASCII letters only and independent of the locale, so other bytes pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Go's canonical header form: "content-type" -> "Content-Type".
std::string canonical(std::string_view name) {
  std::string out(name);
  bool up = true;
  for (char& c : out) {
    if (up && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!up && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    up = c == '-';
  }
  return out;
}

// The explicit length of 3 keeps the NUL in the searched set; taken as a C string, the literal
// would end before it.
bool splitsHeader(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

// Takes the hop by value because each redirect rewrites its url and may change its method, body
// and headers for the next pass. An answer that is no redirect, or a 3xx without a target, is
// returned as it came, whatever its status.
base::Result<base::http::Response> fetchGuarded(Hop hop, const FetchRules& rules) {
  for (int redirects = 0;; redirects++) {
    // Worked out again on each pass, so the whole chain shares one deadline. The cast truncates:
    // less than a millisecond left counts as none.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(rules.deadline - Clock::now());
    if (left.count() <= 0) return base::fail(std::string("deadline exceeded"));
    base::http::Request req;
    req.method = hop.method;
    req.url = hop.url;
    req.headers = hop.headers;
    req.body = hop.body;
    req.timeout = left;
    req.max_body = rules.maxBody;
    // The client must hand redirects back, or the checks below on count, scheme and target would
    // be skipped.
    req.follow_redirects = false;
    req.allow_address = rules.allow;
    req.refused_message = std::string(kOnlyPublic);
    req.no_proxy = true;
    req.connect_timeout = std::chrono::seconds(15);
    req.fresh_connection = true;
    auto res = base::http::fetch(req);
    if (!res) return res;
    int st = res->status;
    bool redirect = (st == 301 || st == 302 || st == 303 || st == 307 || st == 308) &&
                    !res->redirect_url.empty();
    if (!redirect) return res;
    // The count starts at 0: the fourth redirect gives 3 + 1 = 4 and is followed, the fifth gives
    // 5 and fails.
    if (redirects + 1 > kMaxRedirects) return base::fail(std::string("too many redirects"));
    auto parts = base::parse_url(res->redirect_url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https"))
      return base::fail(std::string("redirect off http(s)"));
    if (rules.redirectOK)
      if (auto s = rules.redirectOK(res->redirect_url); !s) return base::fail(s.error());
    auto before = base::parse_url(hop.url);
    // A 303 turns a PUT into a GET, while a 301 or 302 does so only for a POST; 307 and 308 repeat
    // method and body. HEAD stays HEAD. The headers describing the body go with it.
    if (st == 303 || ((st == 301 || st == 302) && hop.method == "POST")) {
      if (hop.method != "HEAD") hop.method = "GET";
      hop.body.clear();
      std::erase_if(hop.headers, [](const auto& h) {
        std::string n = lower(h.first);
        return n == "content-type" || n == "content-length";
      });
    }
    // Credentials stay with the host they were meant for.
    if (!before || before->host != parts->host)
      std::erase_if(hop.headers, [](const auto& h) { return lower(h.first) == "authorization"; });
    hop.url = res->redirect_url;
  }
}

// A configured rule replaces the default one rather than adding to it.
bool VaultFetch::addressAllowed(std::string_view ip) const {
  return o_.AddressAllowed ? o_.AddressAllowed(ip) : fetchAllowed(ip);
}

// On false the 403 is already written, so the caller must return without answering again.
bool VaultFetch::ownerPage(ResponseWriter& w, const Request& r) const {
  if ((!o_.IsOwner || o_.IsOwner(r)) && sameOrigin(r)) return true;
  refuse(w, 403, "the owner's page only");
  return false;
}

// The page gets a 200 whenever the remote host answered at all: a remote 404 travels as the status
// inside the JSON. A 400 means the ask was refused before any request went out, a 502 that the
// fetch failed.
void VaultFetch::proxyHTTP(ResponseWriter& w, Request& r) {
  if (!ownerPage(w, r)) return;
  if (r.body.size() > kProxyBody) return refuse(w, 400, "bad body");
  // Each key a text (the headers texts by name) or null, else no request.
  using Ask = decltype(base::wire::routes::vault_http)::ask_type;
  auto ask = base::records::read<Ask>(api::ParseBody(r.body), base::records::kStrict);
  if (!ask) return refuse(w, 400, "bad body");
  std::string& url = ask->url;
  std::string& method = ask->method;
  const std::string& sent = ask->body;
  const std::map<std::string, std::string>& headers = ask->headers;
  auto parts = base::parse_url(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty() ||
      splitsHeader(url) || url.find(' ') != std::string::npos)
    return refuse(w, 400, "only an http(s) url");
  // " post " becomes "POST", and a blank method becomes GET, before the lookup in the list, which
  // is case-sensitive.
  method = lower(base::runes::trim(method));
  for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (method.empty()) method = "GET";
  static const std::set<std::string> methods = {"GET",   "HEAD",   "POST",   "PUT",
                                                "PATCH", "DELETE", "OPTIONS"};
  if (!methods.contains(method)) return refuse(w, 400, "method not allowed for a plugin");
  std::string payload;
  if (!sent.empty()) {
    auto decoded = base::base64_decode(sent);
    if (!decoded || decoded->size() > kMaxSent) return refuse(w, 400, "bad or too large a body");
    payload = std::move(*decoded);
  }
  Hop hop{method, url, {}, payload};
  bool agent = false;
  std::set<std::string> given;
  // These are left out silently instead of failing the request, and are matched in lower case, so
  // "Cookie" and "COOKIE" both go.
  static const std::set<std::string> dropped = {"host", "cookie", "content-length",
                                                "x-quorvel-token", "authorization-quorvel"};
  for (auto& [name, value] : headers) {
    // A line break in a name or value would split the request.
    if (name.empty() || splitsHeader(name) || splitsHeader(value) ||
        name.find(':') != std::string::npos)
      return refuse(w, 400, "bad header");
    std::string low = lower(name);
    if (dropped.contains(low)) continue;
    if (low == "user-agent") agent = true;
    // Kept in lower case so that the check for unsent defaults below finds a header however the
    // page spelled it.
    given.insert(low);
    hop.headers.emplace_back(canonical(name), value);
  }
  if (!agent)
    hop.headers.emplace_back("User-Agent", "Mozilla/5.0 (Macintosh) QuorvelVault obsidian/1.8.7");
  // Sent as given: no header that libcurl would add on its own (an empty
  // value takes libcurl's out).
  for (const char* own : {"Expect", "Accept", "Content-Type"})
    if (!given.contains(lower(own))) hop.headers.emplace_back(own, "");
  FetchRules rules;
  rules.allow = [this](const std::string& ip) { return addressAllowed(ip); };
  // One minute for all hops together, not for each.
  rules.deadline = Clock::now() + std::chrono::seconds(60);
  rules.maxBody = kMaxAnswer;
  auto res = fetchGuarded(std::move(hop), rules);
  if (!res) {
    if (res.error().is(base::ErrorKind::TooLarge))
      return refuse(w, 502, "the answer is larger than 20 MB");
    return refuse(w, 502, "fetch: " + res.error().text());
  }
  // Base64 lets an answer of arbitrary bytes, such as an image, travel in a JSON string.
  base::wire::VaultFetched out{.status = res->status, .body = base::base64_encode(res->body)};
  for (auto& [name, value] : res->headers) {
    // When a header name repeats, the first value is kept and later ones are dropped, not joined.
    if (name == "set-cookie" || out.headers.contains(name)) continue;
    out.headers[name] = value;
  }
  api::writeOrderedJSON(w, 200, base::records::write(out), {"cache-control", "no-store"});
}

}  // namespace qv::docs
