// Who may use the share's HTTP interface: the share token (header, query key
// or login form), the signed login cookie with its pin, one-time keys minted
// for the control plane, Cloudflare Access tokens, and lock-outs after
// failures.
//
// A browser's login is bound to the share's own origin: the cookie is sent to
// every port of the host, so alone it opens only plain navigations (pages and
// the web front's files). Everything else also needs the login's pin, which
// the login hands to the page in the redirect's fragment and the page keeps
// in its origin's storage: as the x-quorvel-pin header, or as a short-lived
// ticket (`qvt`) in the address of a GET that cannot carry a header. Only an
// answer to the pin whose request asks for them (the x-quorvel-ticket
// header) carries tickets (the same header), one for each kind of such
// address (the socket, event streams, downloads), and each opens only
// addresses of its kind.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/agent/signin.h"
#include "qv/api/http.h"

namespace qv::agent {

struct AuthConfig {
  std::string Token;
  std::string AccessTeam;
  std::string AccessAud;
  // Where the live login sessions outlast the process (a restart or a
  // handover keeps the token, and so the browsers signed in); empty: in
  // memory only.
  std::string LoginsFile;
};

// One key of a JSON Web Key Set.
struct Jwk {
  std::string kty, alg, n, e;
};

// The answer of an HTTP GET: status and body; nullopt on a transport failure.
struct FetchResult {
  int status = 0;
  std::string body;
};
using Fetcher = std::function<std::optional<FetchResult>(const std::string& url)>;

// GET through libcurl with a 10 s limit, following no redirects, body capped at 1 MiB.
std::optional<FetchResult> HttpGet(const std::string& url);

// Cached keys of one key-set address, refreshed when older than 1 h or when
// another address is asked. The lock is never held during the fetch.
class KeySet {
 public:
  std::vector<Jwk> get(const std::string& url, const Fetcher& fetch,
                       std::chrono::system_clock::time_point now);

 private:
  std::mutex mu_;
  std::string url_;
  std::vector<Jwk> keys_;
  std::chrono::system_clock::time_point at_{};
};

// A token's three parts: the signed part, the decoded signature, the claims.
bool splitJWT(std::string_view token, nlohmann::json& claims, std::string& signed_part,
              std::string& signature);
// Whether any usable RSA key of the list verifies the RS256 signature.
bool signedByAny(const std::vector<Jwk>& keys, std::string_view signed_part,
                 std::string_view signature);

// The Cloudflare Access key-set address of a team: QUORVEL_ACCESS_BASE (a
// pattern whose "{team}" is replaced; default "https://{team}.cloudflareaccess.com")
// followed by "/cdn-cgi/access/certs".
std::string AccessCertsURL(const std::string& team);

// Whether the header carries a valid control-plane token: "Bearer " and a
// token signed by the issuer's keys, for the issuer, for the control client.
bool IsControlPlane(std::string_view authorization, const Fetcher& fetch,
                    const std::function<std::optional<SignIn>()>& sign_in);

class Auth {
 public:
  struct Hooks {
    Fetcher fetch;                                               // default HttpGet
    std::function<std::optional<SignIn>()> sign_in;              // default ReadSignIn
    std::function<std::chrono::system_clock::time_point()> now;  // default system clock
  };

  // NewAuth.
  explicit Auth(AuthConfig cfg, Hooks hooks = {});

  bool Enabled() const { return enabled_; }
  const AuthConfig& config() const { return cfg_; }

  // True when it has written an answer and the router must stop. A request
  // let through by a login gets that login's end in `login`: its sign-out
  // ends the sockets and streams it opened.
  bool Check(api::ResponseWriter& w, const api::Request& r, const std::string& address,
             std::shared_ptr<api::CredentialEnd>* login = nullptr);
  // The sign-in's form and its POST, and the sign-out (base/wire/login.h);
  // false when the request is none of them or the share asks no token.
  bool Login(api::ResponseWriter& w, const api::Request& r, const std::string& address);
  bool Logout(api::ResponseWriter& w, const api::Request& r);
  // The request's x-quorvel-token equals the configured token.
  bool ByToken(const api::Request& r) const;
  // POST /api/mint; false when the request is not that.
  bool ServeMint(api::ResponseWriter& w, api::Request& r);

  std::string Mint(std::chrono::milliseconds lifetime);

  // Whether the headers alone already prove access, without any network
  // fetch (token header, cookie, cached Access keys). The server uses it to
  // pick the body size limit before the request is routed.
  bool Proven(const api::Headers& headers) const;

  // A login cookie for a new session of the given lifetime (the set-cookie
  // value). Sessions live until they expire or their logout; with a logins
  // file they are kept there too, so that a share started again with the
  // same token (a restart, a handover) takes them up, and one with another
  // token does not. The file holds a digest of each session, never the
  // cookie. At most kMaxSessions live at once; beyond that the one that
  // would end soonest ends now.
  // `secure`: the browser came over https, so the cookie is sent only so.
  // A login the logins file cannot take is no login: its failure.
  base::Result<std::string> cookieFor(int64_t seconds, bool secure = false);
  // The same, with the login's pin (random; the share keeps only its digest).
  struct Grant {
    std::string cookie;  // the set-cookie value
    std::string pin;
  };
  base::Result<Grant> grant(int64_t seconds, bool secure = false);
  // Where a login sends the browser: the target with the pin in the fragment,
  // which never reaches a server nor a log.
  static std::string WithPin(std::string target, std::string_view pin);

  // Exposed for tests.
  bool hasValidCookie(const api::Headers& headers) const;
  // A live login cookie with its pin: the x-quorvel-pin header, or a live
  // ticket of that session for `kind` (TicketKind of a GET's path; none
  // takes no ticket) in `ticket`. The session's digest goes to `session`
  // when given.
  bool signedIn(const api::Headers& headers, std::string_view ticket = {},
                std::string_view kind = {}, std::string* session = nullptr) const;
  // A ticket of the session for addresses of the kind, good for kTicketLife.
  std::string ticketFor(std::string_view session, std::string_view kind) const;
  bool verifyAccess(std::string_view token, bool cached_only = false) const;
  size_t strike_records() const;

  static constexpr size_t kMaxStrikeRecords = 4096;
  static constexpr size_t kMaxSessions = 1024;
  // Tokens whose sessions a logins file keeps besides this share's own.
  static constexpr size_t kMaxOtherTokens = 8;
  static constexpr std::chrono::seconds kTicketLife{3600};

 private:
  struct Strike {
    int count = 0;
    std::chrono::system_clock::time_point until{};
    std::chrono::system_clock::time_point last{};
  };

  // A live session: when it ends, and the digest of its pin.
  struct Session {
    std::chrono::system_clock::time_point expires;
    std::string pin;
  };

  // A cookie value whose signature is ours: its session and whether its
  // expiry has passed.
  struct SignedCookie {
    std::string session;
    bool expired = false;
  };
  std::optional<SignedCookie> readCookie(std::string_view value) const;
  // Whether the request carries a cookie of ours whose session has ended.
  bool endedLogin(const api::Headers& headers) const;

  // POST /login's form and POST /logout.
  void signIn(api::ResponseWriter& w, const api::Request& r, const std::string& address);
  void signOut(api::ResponseWriter& w, const api::Request& r);
  bool throttle(api::ResponseWriter& w, const std::string& address);
  // One failed attempt of a key or the login form.
  void strike_(const std::string& address);
  void clear(const std::string& address);
  // A live one-time key is used up: its expiry, or nothing when it is not
  // one (unknown, or expired).
  std::optional<std::chrono::system_clock::time_point> consume(const std::string& key);
  // A used-up key back again, when the login it opened was not kept.
  void giveBack(const std::string& key, std::chrono::system_clock::time_point expires);
  void sweep();
  std::string sign(std::string_view text) const;
  void page(api::ResponseWriter& w, int status, std::string_view next, std::string_view message,
            bool is_error) const;
  // The answer to a right credential whose login could not be kept.
  void notKept(api::ResponseWriter& w, std::string_view next, const base::Error& why) const;
  int64_t now_ms() const;
  // The logins file: this token's sessions taken up at the start, and
  // written again after each change.
  void loadSessions();
  base::Status saveSessions();

  AuthConfig cfg_;
  bool enabled_ = false;
  std::string secret_;
  Hooks hooks_;
  mutable std::mutex mu_;
  std::map<std::string, Strike> strikes_;
  std::map<std::string, std::chrono::system_clock::time_point> oneShot_;
  // Live login sessions by the digest of the session's id.
  std::map<std::string, Session> sessions_;
  // The ends of the sessions whose requests are still open, by digest.
  std::map<std::string, std::weak_ptr<api::CredentialEnd>> ends_;
  std::shared_ptr<api::CredentialEnd> endOf(const std::string& session);
  // Names this token's sessions in the logins file without telling the token.
  std::string loginsKey_;
  // Held across a write of the logins file, which then writes the sessions
  // as they are once it holds it: the last write has the last change.
  std::mutex saveMu_;
  mutable KeySet jwks_;
};

// What a ticket opens, by the path it is asked for: "socket" (the terminal
// socket), "stream" (an event stream), "download" (an upload's file); empty
// for every other path, which a ticket never opens.
std::string_view TicketKind(std::string_view path);

// "&", "<", ">", "'" and '"' as HTML entities.
std::string esc(std::string_view s);

// A GET or HEAD of a page or a web front file, as a browser's address bar,
// link or tag asks it: no socket, nothing under /api/, not the terminal's
// token. The only requests the login cookie opens alone.
bool PlainNavigation(const api::Request& r);

// `next` when it is a plain local path: it begins with "/", not with "//" or
// "/\", and holds no control character; else "/".
std::string LocalTarget(std::string_view next);

}  // namespace qv::agent
