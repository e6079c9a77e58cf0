/*
 * Checks who gets through Auth by handing it built requests and reading the answers from a
 * BufferedWriter: Check returns false when a request is let through and true when an answer such
 * as 401, 303 or 429 has been written. Strikes, sessions, one-time keys and cached key sets live
 * in the Auth object, so the calls within a test build on each other and their order matters. Most
 * tests use a clock moved by hand and hooks that reach no network. The signed-token tests instead
 * make real RSA keys, serve them from a loopback HTTP server and use the system clock, and one of
 * them starts a whole share and asks it over its port.
 */
#include "qv/agent/access.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/random.h"
#include "base/testing/testing.h"
#include "qv/agent/testing_share.h"
#include "qv/api/server.h"
#include "qv/api/testing_client.h"

namespace qv::agent {

using api::BufferedWriter;
using api::Headers;
using api::Query;
using api::Request;
using api::ResponseWriter;
using api::RoutesFunc;
using api::Server;
using api::ServerOptions;
using api::text;
using api::writeJSON;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
// The token most shares here are configured with. Tests that need a second share give it another
// token, so that cookies signed by one are foreign to the other.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// A clock the test moves by hand.
struct FakeClock {
  // The time sits behind a shared pointer because Auth keeps its own copy of the function from
  // fn(). Were the time held by value, advance() would move the test's copy and the Auth would
  // stay at the start. Between two advances time stands still, which is why the tests can expect
  // exact waits such as "5".
  std::shared_ptr<Clock::time_point> t = std::make_shared<Clock::time_point>(Clock::now());
  std::function<Clock::time_point()> fn() const {
    // Copies the pointer and not this, so the function stays valid even after the FakeClock itself
    // is gone.
    return [t = t] { return *t; };
  }
  void advance(std::chrono::milliseconds d) { *t += d; }
};

// The fetch hook answers like a transport failure and nobody is signed in, so a test with these
// hooks depends on neither the network nor the machine's own sign-in. A test that needs keys or an
// owner passes other hooks, or none to get the defaults.
Auth::Hooks hooks(const FakeClock& clock) {
  return Auth::Hooks{.fetch = [](const std::string&) { return std::nullopt; },
                     .sign_in = [] { return std::optional<SignIn>(); },
                     .now = clock.fn()};
}

// The query is filled in twice, raw and parsed, and both must say the same, since Auth is free to
// read either. The path goes unchanged into path and escaped_path, so callers pass paths that need
// no escaping. Callers that want another method change it afterwards.
Request get(std::string path, std::string query = {}) {
  Request r;
  r.method = "GET";
  r.path = path;
  r.escaped_path = path;
  r.raw_query = query;
  r.query = Query::Parse(query);
  return r;
}

// The body is taken as it stands, so callers must percent-encode the values themselves. Logout
// tests reuse this with an empty body and change the path to /logout.
Request form(std::string body) {
  Request r;
  r.method = "POST";
  r.path = r.escaped_path = "/login";
  r.body = std::move(body);
  return r;
}

// With an empty config the request passes and nothing is written, not even a status, so the router
// can still answer it. Access counts as configured only when both the team and the audience are
// set: a team alone leaves Enabled() false.
TEST(Auth, OffLetsEverythingThrough) {
  FakeClock clock;
  Auth a({}, hooks(clock));
  EXPECT_FALSE(a.Enabled());
  BufferedWriter w;
  EXPECT_FALSE(a.Check(w, get("/api/x"), "1.2.3.4"));
  EXPECT_FALSE(w.wrote_header());
  // Access half configured is not enforced.
  Auth half({.Token = "", .AccessTeam = "team", .AccessAud = ""}, hooks(clock));
  EXPECT_FALSE(half.Enabled());
}

TEST(Auth, NoCredentialsAnswersByClientKind) {
  FakeClock clock;
  Auth a({.Token = kToken}, hooks(clock));
  BufferedWriter plain;
  EXPECT_TRUE(a.Check(plain, get("/api/x"), "1.2.3.4"));
  EXPECT_EQ(plain.status(), 401);
  EXPECT_EQ(plain.headers().get("content-type"), "text/plain");
  EXPECT_EQ(plain.body(), "unauthorized");

  // An accept header with text/html gets the sign-in form in place of the one plain word a program
  // gets. The form carries the address first asked for as its next value, path and query together,
  // escaped for the attribute: "/s/main" with "a=<b>" becomes "/s/main?a=&lt;b&gt;". The note is
  // empty, as nothing has failed yet.
  BufferedWriter browser;
  Request r = get("/s/main", "a=<b>");
  r.headers.add("accept", "text/html,application/xhtml+xml");
  EXPECT_TRUE(a.Check(browser, r, "1.2.3.4"));
  EXPECT_EQ(browser.status(), 401);
  EXPECT_EQ(browser.headers().get("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(browser.headers().get("cache-control"), "no-store");
  EXPECT_NE(browser.body().find("value=\"/s/main?a=&lt;b&gt;\""), std::string::npos);
  EXPECT_NE(browser.body().find("<p class=\"note\"></p>"), std::string::npos);
  // The product's own name, as the join screen and the pages call it.
  EXPECT_NE(browser.body().find("<title>quorvel</title>"), std::string::npos);
  EXPECT_NE(browser.body().find("<h1>quorvel</h1>"), std::string::npos);
  EXPECT_EQ(browser.body().find("quorvel-tunnel"), std::string::npos);
}

TEST(Auth, TokenHeaderPasses) {
  FakeClock clock;
  Auth a({.Token = kToken}, hooks(clock));
  Request ok = get("/api/x");
  ok.headers.add("x-quorvel-token", kToken);
  BufferedWriter w;
  EXPECT_FALSE(a.Check(w, ok, "1.2.3.4"));
  EXPECT_TRUE(a.ByToken(ok));
  Request bad = get("/api/x");
  bad.headers.add("x-quorvel-token", "wrong");
  BufferedWriter w2;
  EXPECT_TRUE(a.Check(w2, bad, "1.2.3.4"));
  EXPECT_EQ(w2.status(), 401);
  EXPECT_FALSE(a.ByToken(bad));
}

// A request carrying the given kind of credential: the token header, the
// login cookie or the query key.
Request carrying(const std::string& kind, const std::string& value) {
  // The path lies under /api/, so a cookie alone would not open it even if it were valid. The key
  // goes into the address and the other two into headers; the cookie stands behind another one, so
  // it must be found among several.
  Request r = get("/api/x", kind == "key" ? "k=" + value : "");
  if (kind == "header") r.headers.add("x-quorvel-token", value);
  if (kind == "cookie") r.headers.add("cookie", "theme=dark; quorvel_auth=" + value);
  return r;
}

TEST(Auth, OnlyKeysAndTheFormCountAndTheOwnerIsNeverLockedOut) {
  FakeClock clock;
  Auth a({.Token = kToken}, hooks(clock));
  // Gives 0 for a request let through and the HTTP status otherwise, so one comparison tells both
  // outcomes apart.
  auto status = [&](Request r, const std::string& address) {
    BufferedWriter w;
    if (!a.Check(w, r, address)) return 0;  // let through
    return w.status();
  };
  Request right = get("/api/x");
  right.headers.add("x-quorvel-token", kToken);
  // The login is made before any failure, and its pin is sent along because the path is an API
  // one. It stands for the owner's open page, which must go on working while the same address is
  // locked out.
  Auth::Grant login = a.grant(3600).value();
  Request signedIn = get("/api/x");
  signedIn.headers.add("cookie", login.cookie.substr(0, login.cookie.find(';')));
  signedIn.headers.add("x-quorvel-pin", login.pin);

  // Wrong headers and cookies we never signed are refused but are no attempts.
  for (int i = 1; i <= 20; ++i) {
    // Twenty rounds are four times the five failures that lock an address, so a header or cookie
    // counted by mistake would show as 429 here. Each value is a new one, so the result does not
    // rest on repeats being counted once.
    EXPECT_EQ(status(carrying("header", "wrong-" + std::to_string(i)), "9.9.9.9"), 401) << i;
    EXPECT_EQ(
        status(carrying("cookie", std::to_string(4102444800000 + i) + ".forged.x"), "9.9.9.9"), 401)
        << i;
  }
  EXPECT_EQ(a.strike_records(), 0u);
  // The right key also clears the address's record, so the count of wrong keys below starts from
  // nothing.
  EXPECT_EQ(status(carrying("key", kToken), "9.9.9.9"), 303) << "no lock-out came of them";

  // Five wrong keys lock the address out for wrong keys and forms ...
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(status(carrying("key", "wrong"), "9.9.9.9"), 401) << i;
  // The fifth wrong key is still answered 401 and sets the lock; the sixth is the first to meet
  // it. The form shares the record with the key, so it is refused at once although no form was
  // sent before.
  EXPECT_EQ(status(carrying("key", "wrong"), "9.9.9.9"), 429);
  BufferedWriter form_locked;
  EXPECT_TRUE(a.Login(form_locked, form("token=wrong"), "9.9.9.9"));
  EXPECT_EQ(form_locked.status(), 429);
  EXPECT_EQ(form_locked.headers().get("retry-after"), "5");
  // ... while the right header and a valid login from there are let through,
  // however many more guesses come.
  for (int i = 0; i < 20; ++i) {
    // These refused guesses must not count as failures. If they did, the lock would grow with each
    // one and the 5 s step below would not be enough to reach a 401 again.
    EXPECT_EQ(status(carrying("key", "wrong"), "9.9.9.9"), 429);
    EXPECT_EQ(status(right, "9.9.9.9"), 0);
    EXPECT_EQ(status(signedIn, "9.9.9.9"), 0);
  }
  // A wrong header beside a key is no extra attempt: the lock-out runs out
  // and the next failure locks for the next, longer time.
  clock.advance(5s);
  // This is the sixth counted failure, so the wait doubles from 5 s to 10 s. Had the wrong header
  // beside the key counted as well, this one request would be two failures and the wait would be
  // 20 s.
  Request both = carrying("key", "wrong-again");
  both.headers.add("x-quorvel-token", "also-wrong");
  EXPECT_EQ(status(both, "9.9.9.9"), 401);
  BufferedWriter longer;
  a.Check(longer, carrying("key", "wrong"), "9.9.9.9");
  EXPECT_EQ(longer.status(), 429);
  EXPECT_EQ(longer.headers().get("retry-after"), "10");
  // The right key and the right form are no attempts: they sign in through
  // the lock-out, which strangers on the owner's address must not turn
  // against the owner.
  EXPECT_EQ(status(carrying("key", kToken), "9.9.9.9"), 303);
  // The success above cleared the record, so it takes five new failures to lock the address before
  // the form is tried.
  for (int i = 1; i <= 5; ++i) status(carrying("key", "wrong"), "9.9.9.9");
  BufferedWriter form_right;
  EXPECT_TRUE(a.Login(form_right, form(std::string("token=") + kToken), "9.9.9.9"));
  EXPECT_EQ(form_right.status(), 303);
}

// Every loopback address is this machine: wrong keys from 127.x.y.z (any of
// which reaches the share) and ::1 count in one record.
TEST(Auth, LoopbackAddressesShareOneLockOut) {
  FakeClock clock;
  Auth a({.Token = kToken}, hooks(clock));
  auto status = [&](const std::string& address) {
    // The checks in a helper that returns a value have to be EXPECT_ ones: the ASSERT_ macros
    // leave the function with a bare return, which does not compile here. The same holds for the
    // other helpers of this kind below.
    BufferedWriter w;
    EXPECT_TRUE(a.Check(w, carrying("key", "wrong"), address));
    return w.status();
  };
  for (int i = 2; i <= 6; ++i) EXPECT_EQ(status("127.0." + std::to_string(i) + ".9"), 401) << i;
  for (const char* address : {"127.200.1.1", "::1", "::ffff:127.0.0.1", "127.0.0.1"})
    EXPECT_EQ(status(address), 429) << address;
  EXPECT_EQ(a.strike_records(), 1u);
  EXPECT_EQ(status("10.0.0.1"), 401) << "another machine has its own record";
  // The owner still gets in from any of them.
  BufferedWriter key;
  EXPECT_TRUE(a.Check(key, carrying("key", kToken), "127.0.0.5"));
  EXPECT_EQ(key.status(), 303);
  EXPECT_EQ(status("127.0.0.1"), 401) << "the right key cleared the shared record";
}

// Values of the login cookie's name that another port's page set are passed
// by, however many: the login among them is still read. Values of our shape
// are read up to a bound.
TEST(Auth, JunkValuesOfTheCookieNameAreReadPast) {
  FakeClock clock;
  Auth a({.Token = kToken}, hooks(clock));
  Auth::Grant login = a.grant(3600).value();
  const std::string real = login.cookie.substr(0, login.cookie.find(';'));
  auto passes = [&](const std::string& before) {
    // An API path, so the request passes only when both the cookie is found and the pin fits its
    // session. The junk is put before the real cookie, because a reader that stops at the first
    // value of the name would otherwise succeed by luck.
    Request r = get("/api/agents");
    r.headers.add("cookie", before + real);
    r.headers.add("x-quorvel-pin", login.pin);
    BufferedWriter w;
    return !a.Check(w, r, "1.2.3.4");
  };
  auto repeated = [](int n, const std::function<std::string(int)>& value) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "quorvel_auth=" + value(i) + "; ";
    return out;
  };
  EXPECT_TRUE(passes(""));
  EXPECT_TRUE(passes("quorvel_auth=tossed; "));
  EXPECT_TRUE(passes(repeated(200, [](int i) { return "junk" + std::to_string(i); })));
  // This value has an expiry and one more part but no third one, so it is not of the shape expiry,
  // signature, session and is passed by without counting towards the bound.
  EXPECT_TRUE(passes(repeated(200, [](int) { return "4102444800000.x"; })));
  // Three parts, as a real cookie value has, but with a signature that cannot fit. The random part
  // makes the values differ, so they cannot be dropped as repeats of one value.
  const auto forged = [](int i) {
    return "4102444800000.AAAA." + base::random_hex(16) + std::to_string(i % 10);
  };
  // With 31 of these the real login is the 32nd value of our shape and is still read; with 40 it
  // is the 41st and is not. A change of the bound that leaves this range has to change these two
  // numbers.
  EXPECT_TRUE(passes(repeated(31, forged)));
  EXPECT_FALSE(passes(repeated(40, forged))) << "values of our shape are read up to a bound";
}

TEST(Auth, ARepeatedStaleHeaderOrCookieCountsOnce) {
  // A program or browser sends its stale credential with every request: one
  // value repeated is one guess, so a page left open does not lock its owner out.
  for (std::string kind : {"header", "cookie"}) {
    SCOPED_TRACE(kind);
    FakeClock clock;
    Auth a({.Token = kToken}, hooks(clock));
    const std::string stale = kind == "cookie" ? "4102444800000.from-an-older-share" : "old-token";
    // One and the same value is sent twenty times, and each answer has to be 401: a 429 would mean
    // that the repeats were counted as guesses. The login after them comes from the same address.
    for (int i = 0; i < 20; ++i) {
      BufferedWriter w;
      EXPECT_TRUE(a.Check(w, carrying(kind, stale), "9.9.9.9"));
      EXPECT_EQ(w.status(), 401) << i;
    }
    BufferedWriter login;
    EXPECT_TRUE(a.Login(login, form(std::string("token=") + kToken), "9.9.9.9"));
    EXPECT_EQ(login.status(), 303);
  }
}

TEST(Auth, TokenInQueryRedirectsWithCookieAndTheRestOfTheQuery) {
  FakeClock clock;
  Auth a({.Token = kToken}, hooks(clock));
  BufferedWriter w;
  // The key stands in the middle of the query, so this shows that it alone is cut out. The rest
  // comes back in the order of the names, "a=1&z=2" for "z=2&k=...&a=1". Left in the address, the
  // key would stay in the browser's history.
  EXPECT_TRUE(a.Check(w, get("/s/main", std::string("z=2&k=") + kToken + "&a=1"), "1.2.3.4"));
  EXPECT_EQ(w.status(), 303);
  // The login's pin goes in the fragment, which no server or log sees.
  std::string location = w.headers().get("location");
  EXPECT_TRUE(location.starts_with("/s/main?a=1&z=2#qv-pin=")) << location;
  // The expected length is the fixed part plus the 32 characters of the pin, so nothing may follow
  // the pin.
  EXPECT_EQ(location.size(), std::string("/s/main?a=1&z=2#qv-pin=").size() + 32) << location;
  std::string cookie = w.headers().get("set-cookie");
  EXPECT_TRUE(cookie.starts_with("quorvel_auth=")) << cookie;
  // The configured token gives a login of 30 days, 30 x 86400 = 2592000 s; a one-time key gives a
  // shorter one. Without the secure argument the cookie has no Secure attribute, which the exact
  // ending checks.
  EXPECT_TRUE(cookie.ends_with("; Path=/; HttpOnly; SameSite=Lax; Max-Age=2592000")) << cookie;
  EXPECT_TRUE(w.body().empty());

  BufferedWriter w2;
  // A browser reads a location that begins with "//" as another host, so such a path must give way
  // to "/" and take no pin along to a foreign place.
  EXPECT_TRUE(a.Check(w2, get("//evil.example", std::string("k=") + kToken), "1.2.3.4"));
  EXPECT_TRUE(w2.headers().get("location").starts_with("/#qv-pin=")) << "not //evil.example";
}

TEST(Auth, CookieValidity) {
  FakeClock clock;
  Auth a({.Token = kToken}, hooks(clock));
  Auth other({.Token = "another-token"}, hooks(clock));
  std::string set = a.cookieFor(60).value();
  std::string value = set.substr(0, set.find(';'));  // quorvel_auth=<exp>.<sig>.<session>
  // The value without its name, used below to build broken variants: one with an empty expiry that
  // begins with the dot, and one cut right after the first dot, which has neither signature nor
  // session.
  std::string exp_sig = value.substr(value.find('=') + 1);
  auto with = [](std::string cookie) {
    Headers h;
    h.add("cookie", std::move(cookie));
    return h;
  };
  EXPECT_TRUE(a.hasValidCookie(with(value)));
  // Spaces after a semicolon are skipped, but a name with something in front of it is another
  // cookie, so "x" before the value makes it invalid. Text after the session, as in ".extra", does
  // no harm.
  EXPECT_TRUE(a.hasValidCookie(with("theme=dark;  " + value + "; other=1")));
  EXPECT_TRUE(a.hasValidCookie(with(value + ".extra")));
  EXPECT_FALSE(other.hasValidCookie(with(value)));
  EXPECT_FALSE(a.hasValidCookie(with("x" + value)));
  EXPECT_FALSE(a.hasValidCookie(with(" " + value)));
  EXPECT_FALSE(a.hasValidCookie(with("quorvel_auth=")));
  EXPECT_FALSE(a.hasValidCookie(with("quorvel_auth=nodot")));
  EXPECT_FALSE(a.hasValidCookie(with("quorvel_auth=." + exp_sig.substr(exp_sig.find('.') + 1))));
  EXPECT_FALSE(a.hasValidCookie(with("quorvel_auth=" + exp_sig.substr(0, exp_sig.find('.') + 1))));
  // An expiry must be plain digits that fit the number type. "1e999" and a hundred thousand nines
  // check that neither a float form nor an overflow is read as a time far ahead, and that neither
  // one throws.
  EXPECT_FALSE(a.hasValidCookie(with("quorvel_auth=1e999.abc")));
  EXPECT_FALSE(a.hasValidCookie(with("quorvel_auth=" + std::string(100000, '9') + ".x")));
  // One second past the 60 s lifetime. The same value was accepted above, so only the time has
  // changed.
  clock.advance(61s);
  EXPECT_FALSE(a.hasValidCookie(with(value)));
}

TEST(Auth, LogoutEndsThatCookieOnly) {
  FakeClock clock;
  Auth a({.Token = kToken}, hooks(clock));
  auto login = [&] {
    BufferedWriter w;
    EXPECT_TRUE(a.Login(w, form(std::string("token=") + kToken), "1.2.3.4"));
    std::string set = w.headers().get("set-cookie");
    return set.substr(0, set.find(';'));
  };
  auto passes = [&](const std::string& cookie) {
    // The start page is a plain navigation, which the cookie opens without the pin. That keeps
    // this test about the session alone.
    Request r = get("/");
    r.headers.add("cookie", cookie);
    BufferedWriter w;
    return !a.Check(w, r, "1.2.3.4");
  };
  // Two logins with the same token and at the same moment still have to differ, as each has its
  // own session. If they were equal, signing out on one device would sign out the other too.
  std::string phone = login(), laptop = login();
  ASSERT_NE(phone, laptop);
  ASSERT_TRUE(passes(phone));
  ASSERT_TRUE(passes(laptop));

  Request out = form("");
  out.path = out.escaped_path = "/logout";
  out.headers.add("cookie", phone);
  BufferedWriter w;
  EXPECT_TRUE(a.Logout(w, out));
  EXPECT_EQ(w.status(), 200);
  EXPECT_FALSE(passes(phone)) << "a replayed cookie after its logout";
  EXPECT_TRUE(passes(laptop)) << "another login stays signed in";

  // A logout with a forged or foreign cookie ends nothing.
  Auth other({.Token = "another-token"}, hooks(clock));
  Request foreign = out;
  foreign.headers = {};
  // The last two characters belong to the session part, so the value still looks like a cookie of
  // ours but names no session that was signed. The logout must not fall back to the session it
  // resembles.
  foreign.headers.add("cookie", laptop.substr(0, laptop.size() - 2) + "xx");
  BufferedWriter w2;
  EXPECT_TRUE(a.Logout(w2, foreign));
  EXPECT_TRUE(passes(laptop));

  // Without a logins file sessions live in memory alone: another Auth, even
  // with the same token, has signed nobody in.
  Auth restarted({.Token = kToken}, hooks(clock));
  Request r = get("/api/x");
  r.headers.add("cookie", laptop);
  EXPECT_FALSE(restarted.hasValidCookie(r.headers));
}

// The share's own logins: kept in a file of the home across a restart with
// the same token, ended there by a logout, never found by another token, and
// never written as a cookie.
// A restart takes up each login with its pin: the page signed in before it
// goes on with the pin it keeps. A login from before logins had pins is not
// taken up: its browser is asked to sign in again, once.
TEST(Auth, ARestartKeepsThePinsAndAnOldLoginSignsInAgain) {
  base::testing::TempDir dir;
  const std::string file = dir / "logins.json";
  FakeClock clock;
  Auth::Grant phone;
  std::string old_cookie;
  {
    // The first share lives in its own block, so it is gone before the file is read. What the
    // second one knows can therefore come only from the file.
    Auth first({.Token = kToken, .LoginsFile = file}, hooks(clock));
    phone = first.grant(3600).value();
    old_cookie = first.cookieFor(3600).value();
  }
  const std::string text = base::read_file(file).value_or("");
  EXPECT_EQ(text.find(phone.pin), std::string::npos) << "a digest of the pin only";
  EXPECT_NE(text.find(base::sha256_hex(phone.pin)), std::string::npos) << text;
  // The second login as an older share wrote it: its expiry alone.
  auto doc = nlohmann::json::parse(text);
  // The file has one entry for each token, and in it one entry for each session: the digest of the
  // session, with its expiry and the digest of its pin. One token with two logins gives the sizes
  // 1 and 2 asserted here.
  ASSERT_EQ(doc.size(), 1u);
  auto& mine = doc.begin().value();
  ASSERT_EQ(mine.size(), 2u);
  // The login to be aged is found by its pin being not the phone's, because the order of the
  // digests in the file is random. Its object is replaced by the bare expiry, while the phone's
  // entry stays as it was.
  for (auto& [digest, entry] : mine.items())
    if (entry["pin"] != base::sha256_hex(phone.pin)) entry = entry["exp"];
  ASSERT_TRUE(base::write_file(file, doc.dump(), 0600));

  Auth second({.Token = kToken, .LoginsFile = file}, hooks(clock));
  auto asks = [&](const std::string& set, const std::string& pin, const std::string& path,
                  const std::string& accept = "") {
    Request r = get(path);
    r.headers.add("cookie", set.substr(0, set.find(';')));
    if (!pin.empty()) r.headers.add("x-quorvel-pin", pin);
    if (!accept.empty()) r.headers.add("accept", accept);
    BufferedWriter w;
    return second.Check(w, r, "1.2.3.4") ? w.status() : 0;
  };
  // The three calls for the phone show that the pin was taken up and not merely the session: with
  // the pin the API opens, without it the API is refused, and the page still opens by the cookie
  // alone.
  EXPECT_EQ(asks(phone.cookie, phone.pin, "/api/agents"), 0);
  EXPECT_EQ(asks(phone.cookie, "", "/api/agents"), 401);
  EXPECT_EQ(asks(phone.cookie, "", "/"), 0);
  EXPECT_EQ(asks(old_cookie, "", "/", "text/html"), 401);
  Request page = get("/");
  page.headers.add("cookie", old_cookie.substr(0, old_cookie.find(';')));
  page.headers.add("accept", "text/html");
  BufferedWriter w;
  // The cookie's signature is still good, as the token is the same, but its session is not known.
  // That is how an ended login is told from a visitor without any, and why the form says so.
  EXPECT_TRUE(second.Check(w, page, "1.2.3.4"));
  EXPECT_NE(w.body().find("Your sign-in here has ended: sign in again."), std::string::npos);
}

TEST(Auth, LoginsOutlastTheProcessForTheSameTokenOnly) {
  base::testing::TempDir dir;
  const std::string file = dir / "logins.json";
  FakeClock clock;
  auto cookieOf = [](const std::string& set) {
    Headers h;
    h.add("cookie", set.substr(0, set.find(';')));
    return h;
  };
  Headers phone, laptop, brief;
  {
    Auth first({.Token = kToken, .LoginsFile = file}, hooks(clock));
    phone = cookieOf(first.cookieFor(3600).value());
    laptop = cookieOf(first.cookieFor(3600).value());
    // Lives 60 s and is saved like the others. The clock then moves 61 s between the two shares,
    // so this login must be dropped when the file is loaded although it was live when written.
    brief = cookieOf(first.cookieFor(60).value());
  }
  auto perms = std::filesystem::status(file).permissions() & std::filesystem::perms::all;
  EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Digests only: no session id, no signature of a cookie stands in the file.
  const std::string text = base::read_file(file).value_or("");
  for (const Headers* h : {&phone, &laptop}) {
    std::string value = h->get("cookie");
    // A cookie value reads expiry, signature, session. The session is what follows the last dot,
    // and the signature is what stands between the first dot and the second; neither may be found
    // in the file's text.
    std::string session = value.substr(value.rfind('.') + 1);
    std::string signature = value.substr(value.find('.') + 1);
    signature = signature.substr(0, signature.find('.'));
    EXPECT_EQ(text.find(session), std::string::npos) << text;
    EXPECT_EQ(text.find(signature), std::string::npos) << text;
  }
  EXPECT_EQ(text.find(kToken), std::string::npos);

  // The same token again (a restart): every live login is kept.
  clock.advance(61s);
  // The first share was never told to save at its end. Its logins are here because every cookieFor
  // writes the file before it returns, which is also what lets a share that is killed keep them.
  Auth second({.Token = kToken, .LoginsFile = file}, hooks(clock));
  EXPECT_TRUE(second.hasValidCookie(phone));
  EXPECT_TRUE(second.hasValidCookie(laptop));
  EXPECT_FALSE(second.hasValidCookie(brief)) << "expired on the way";

  // A logout ends its session for the next share too.
  Request out = form("");
  out.path = out.escaped_path = "/logout";
  out.headers.add("cookie", phone.get("cookie"));
  BufferedWriter w;
  EXPECT_TRUE(second.Logout(w, out));
  EXPECT_FALSE(second.hasValidCookie(phone));
  // A third share reads what the logout wrote. Asking the second one again would show only that
  // its memory had changed.
  Auth third({.Token = kToken, .LoginsFile = file}, hooks(clock));
  EXPECT_FALSE(third.hasValidCookie(phone)) << "a logout is kept";
  EXPECT_TRUE(third.hasValidCookie(laptop));

  // A new token signs nobody in, and its own logins leave the old token's be
  // (another share of this home may still run on it).
  Auth fresh({.Token = "another-token-0123456789abcdef01", .LoginsFile = file}, hooks(clock));
  EXPECT_FALSE(fresh.hasValidCookie(laptop));
  // This write comes from a share with another token and goes to the same file. It has to keep the
  // old token's entry as it is, which the fourth share checks by still finding the laptop's login,
  // and not the new one.
  Headers mine = cookieOf(fresh.cookieFor(3600).value());
  EXPECT_TRUE(fresh.hasValidCookie(mine));
  Auth fourth({.Token = kToken, .LoginsFile = file}, hooks(clock));
  EXPECT_TRUE(fourth.hasValidCookie(laptop));
  EXPECT_FALSE(fourth.hasValidCookie(mine));

  // An unreadable file signs nobody in and is written whole at the next login.
  ASSERT_TRUE(base::write_file(file, "not json", 0600));
  // A file that does not parse is treated like an empty one and must not keep the share from
  // starting. The next login replaces the whole file, so the share after it finds that login.
  Auth broken({.Token = kToken, .LoginsFile = file}, hooks(clock));
  EXPECT_FALSE(broken.hasValidCookie(laptop));
  Headers again = cookieOf(broken.cookieFor(3600).value());
  Auth after({.Token = kToken, .LoginsFile = file}, hooks(clock));
  EXPECT_TRUE(after.hasValidCookie(again));
}

// A sign-in or sign-out the logins file cannot take changes nothing: the
// key that asked for it opens once more, and a session said to be still
// signed in is still signed in after a restart. A folder where the file's
// lock goes makes every write fail.
TEST(Auth, ASignInOrSignOutThatCannotBeWrittenDownChangesNothing) {
  base::testing::TempDir dir;
  const std::string file = dir / "logins.json";
  FakeClock clock;
  Auth a({.Token = kToken, .LoginsFile = file}, hooks(clock));
  const std::string phone = a.cookieFor(3600).value();
  // Minted while writing still works, with 60 s to live. The clock is not moved in this test, so
  // when the key is tried the second time it can fail only by having been used up.
  const std::string key = a.Mint(60s);
  auto logout = [&](Auth& auth) {
    Request out = form("");
    out.path = out.escaped_path = "/logout";
    out.headers.add("cookie", phone.substr(0, phone.find(';')));
    BufferedWriter w;
    EXPECT_TRUE(auth.Logout(w, out));
    return w;
  };
  Headers cookie;
  cookie.add("cookie", phone.substr(0, phone.find(';')));

  // The lock file was left by the write above and has to go first, as a folder cannot be made
  // where a file stands.
  std::filesystem::remove(file + ".lock");
  ASSERT_TRUE(std::filesystem::create_directory(file + ".lock"));
  BufferedWriter refused;
  EXPECT_TRUE(a.Check(refused, get("/", "k=" + key), "1.2.3.4"));
  // The key was right, so the answer is 500 and not 401. By then the key has been taken out of the
  // live ones, and it has to be given back, or the user would have lost it without getting a
  // login.
  EXPECT_EQ(refused.status(), 500);
  EXPECT_NE(refused.body().find("could not keep this login"), std::string::npos);
  BufferedWriter kept = logout(a);
  EXPECT_EQ(kept.status(), 500);
  EXPECT_NE(kept.body().find("you are still signed in"), std::string::npos) << kept.body();
  EXPECT_EQ(kept.headers().get("set-cookie"), "") << "the browser keeps its cookie";
  EXPECT_TRUE(a.hasValidCookie(cookie));
  // A second share reads the file while the lock cannot be had. The session is still in it, so
  // what the refused logout told the user also holds after a restart.
  EXPECT_TRUE(Auth({.Token = kToken, .LoginsFile = file}, hooks(clock)).hasValidCookie(cookie));

  std::filesystem::remove(file + ".lock");
  BufferedWriter signed_in;
  // The same key again: it opens now and is used up this time. The logout below can be written as
  // well, so a new share no longer finds the session.
  EXPECT_TRUE(a.Check(signed_in, get("/", "k=" + key), "1.2.3.4"));
  EXPECT_EQ(signed_in.status(), 303) << "the key opens once it can be kept";
  EXPECT_EQ(logout(a).status(), 200);
  EXPECT_FALSE(Auth({.Token = kToken, .LoginsFile = file}, hooks(clock)).hasValidCookie(cookie));
}

TEST(Auth, LiveSessionsAreBoundedOldestEndingFirst) {
  FakeClock clock;
  Auth a({.Token = kToken}, hooks(clock));
  auto value = [](const std::string& set) {
    Headers h;
    h.add("cookie", set.substr(0, set.find(';')));
    return h;
  };
  Headers first = value(a.cookieFor(600).value());
  clock.advance(1ms);
  Headers second = value(a.cookieFor(700).value());
  // The two logins above and the 1022 made here are 1024 together, exactly kMaxSessions, so the
  // first is still valid after the loop. The next login goes over the bound and ends the one with
  // the nearest expiry, the first with its 600 s.
  for (size_t i = 2; i < Auth::kMaxSessions; ++i) a.cookieFor(3600).value();
  EXPECT_TRUE(a.hasValidCookie(first));
  Headers newest = value(a.cookieFor(3600).value());
  EXPECT_FALSE(a.hasValidCookie(first)) << "the session that ends soonest makes room";
  EXPECT_TRUE(a.hasValidCookie(second));
  EXPECT_TRUE(a.hasValidCookie(newest));
  // Ended sessions are swept before any live one is dropped.
  clock.advance(std::chrono::seconds(701));
  EXPECT_FALSE(a.hasValidCookie(second));
  Headers later = value(a.cookieFor(3600).value());
  EXPECT_TRUE(a.hasValidCookie(newest));
  EXPECT_TRUE(a.hasValidCookie(later));
}

TEST(Auth, AShadowingCookieOfTheSameNameDoesNotHideTheLogin) {
  FakeClock clock;
  Auth a({.Token = kToken}, hooks(clock));
  Auth another({.Token = "another-share-token"}, hooks(clock));
  Auth::Grant login = a.grant(60).value();
  std::string ours = login.cookie.substr(0, login.cookie.find(';'));
  std::string theirs = another.cookieFor(60).value();
  theirs = theirs.substr(0, theirs.find(';'));
  struct Case {
    const char* what;
    std::vector<std::string> headers;
    bool valid;
  } cases[] = {
      {"another port's login first", {theirs + "; " + ours}, true},
      {"junk first", {"quorvel_auth=junk; theme=dark; " + ours}, true},
      {"an empty one first", {"quorvel_auth=; " + ours}, true},
      {"in a second cookie header", {theirs, ours}, true},
      {"ours last of many", {theirs + "; " + theirs + "; " + theirs + "; " + ours}, true},
      {"only theirs", {theirs + "; quorvel_auth=junk"}, false},
  };
  // Each case is asked twice, by hasValidCookie and by a whole Check with the right pin. As the
  // pin is always ours, a refusal can come only from the cookie. In the last two-header case the
  // login must be found although it does not stand in the first cookie header.
  for (const auto& c : cases) {
    Headers h;
    for (const auto& v : c.headers) h.add("cookie", v);
    EXPECT_EQ(a.hasValidCookie(h), c.valid) << c.what;
    Request r = get("/api/x");
    for (const auto& v : c.headers) r.headers.add("cookie", v);
    r.headers.add("x-quorvel-pin", login.pin);
    BufferedWriter w;
    EXPECT_EQ(!a.Check(w, r, "1.2.3.4"), c.valid) << c.what;
  }
  // A logout ends our session whichever place its cookie has.
  Request out = form("");
  out.method = "POST";
  out.path = "/logout";
  // The foreign cookie comes first, so a logout that looked only at the first value of the name
  // would end nothing and leave our session live.
  out.headers.add("cookie", theirs + "; " + ours);
  BufferedWriter w;
  EXPECT_TRUE(a.Logout(w, out));
  Headers after;
  after.add("cookie", ours);
  EXPECT_FALSE(a.hasValidCookie(after));
}

// The cookie reaches every port of the host, so alone it opens only plain
// navigations; everything else needs the login's pin (a header) or a ticket
// of that same session (a GET's address).
TEST(Auth, TheCookieAloneOpensOnlyNavigationsThePinTheRest) {
  FakeClock clock;
  Auth a({.Token = kToken}, hooks(clock));
  // Both logins last a day, far longer than a ticket's hour, so that at the end of the test a
  // ticket can be over while its login still holds. The second login supplies a pin and a ticket
  // that are real but belong to another session.
  Auth::Grant mine = a.grant(86400).value(), other = a.grant(86400).value();
  ASSERT_EQ(mine.pin.size(), 32u);
  ASSERT_NE(mine.pin, other.pin);
  const std::string cookie = mine.cookie.substr(0, mine.cookie.find(';'));
  // Tickets as a page gets them: the answer header of a request with the
  // pin that asks for them, one for each kind of address.
  auto ticketOf = [&](const Auth::Grant& g, std::string_view kind) {
    Request r = get("/api/version");
    r.headers.add("cookie", g.cookie.substr(0, g.cookie.find(';')));
    r.headers.add("x-quorvel-pin", g.pin);
    r.headers.add("x-quorvel-ticket", "ask");
    BufferedWriter w;
    EXPECT_FALSE(a.Check(w, r, "1.2.3.4"));
    // The answer carries all tickets in one header, separated by spaces, each beginning with its
    // kind and a dot. An empty string means that there was none of the kind, which the assertions
    // below catch before the table uses it.
    std::istringstream tickets(w.headers().get("x-quorvel-ticket"));
    for (std::string t; tickets >> t;)
      if (t.starts_with(std::string(kind) + ".")) return t;
    return std::string();
  };
  const std::string ticket = ticketOf(mine, "stream"), theirs = ticketOf(other, "stream"),
                    socket = ticketOf(mine, "socket"), download = ticketOf(mine, "download");
  ASSERT_FALSE(ticket.empty());
  ASSERT_FALSE(socket.empty());
  ASSERT_FALSE(download.empty());
  // A ticket whose kind was changed keeps the signature of its own.
  const std::string relabelled = "socket" + ticket.substr(ticket.find('.'));
  // Each row names the method and address, the credentials sent with it and whether it has to
  // pass. For refusals, compare a row with its passing neighbour: they differ in one point, such
  // as the kind of the ticket, the method or the missing cookie.
  struct Case {
    const char* what;
    std::string method, path, query;
    bool with_cookie;
    std::string pin;
    bool websocket;
    bool passes;
  } cases[] = {
      {"a page", "GET", "/", "", true, "", false, true},
      {"a session's page", "GET", "/s/main", "", true, "", false, true},
      {"a web front file", "HEAD", "/sw.js", "", true, "", false, true},
      {"an API read", "GET", "/api/agents", "", true, "", false, false},
      {"an API change", "POST", "/api/windows", "", true, "", false, false},
      {"the terminal's token", "GET", "/token", "", true, "", false, false},
      {"the terminal socket", "GET", "/ws", "session=main", true, "", true, false},
      {"a socket on a page path", "GET", "/", "", true, "", true, false},
      {"an API read with the pin", "GET", "/api/agents", "", true, mine.pin, false, true},
      {"an API change with the pin", "POST", "/api/windows", "", true, mine.pin, false, true},
      {"the socket with the pin", "GET", "/ws", "", true, mine.pin, true, true},
      {"another login's pin", "GET", "/api/agents", "", true, other.pin, false, false},
      {"a wrong pin", "GET", "/api/agents", "", true, "0123", false, false},
      {"the pin without the cookie", "GET", "/api/agents", "", false, mine.pin, false, false},
      {"a stream's ticket", "GET", "/api/metrics/stream", "qvt=" + ticket, true, "", false, true},
      {"a stream's ticket on a stream socket", "GET", "/api/agents/stream", "qvt=" + ticket, true,
       "", true, true},
      {"the socket's ticket", "GET", "/ws", "qvt=" + socket, true, "", true, true},
      {"a download's ticket", "GET", "/api/uploads/file", "path=a/b.png&qvt=" + download, true, "",
       false, true},
      {"a stream's ticket on the socket", "GET", "/ws", "qvt=" + ticket, true, "", true, false},
      {"the socket's ticket on a stream", "GET", "/api/metrics/stream", "qvt=" + socket, true, "",
       false, false},
      {"a relabelled ticket", "GET", "/ws", "qvt=" + relabelled, true, "", true, false},
      {"a download's ticket on another read", "GET", "/api/files/read", "qvt=" + download, true, "",
       false, false},
      {"a ticket on an API read", "GET", "/api/agents", "qvt=" + socket, true, "", false, false},
      {"a ticket on the terminal's token", "GET", "/token", "qvt=" + socket, true, "", false,
       false},
      {"a ticket on a change", "POST", "/api/windows", "qvt=" + ticket, true, "", false, false},
      {"a ticket on a stream's change", "POST", "/api/metrics/stream", "qvt=" + ticket, true, "",
       false, false},
      {"another login's ticket", "GET", "/api/metrics/stream", "qvt=" + theirs, true, "", false,
       false},
      {"a ticket without the cookie", "GET", "/api/metrics/stream", "qvt=" + ticket, false, "",
       false, false},
      {"a forged ticket", "GET", "/api/agents", "qvt=99999999999999.x", true, "", false, false},
      {"a ticket of too many digits", "GET", "/api/agents", "qvt=9999999999999999999.x", true, "",
       false, false},
      {"a ticket of junk", "GET", "/api/agents", "qvt=" + std::string(40, '9'), true, "", false,
       false},
  };
  for (const auto& c : cases) {
    // each asked as a page asks most (no tickets wanted), then asking for them
    for (bool asks : {false, true}) {
      const std::string what = std::string(c.what) + (asks ? ", asking for tickets" : "");
      Request r = get(c.path, c.query);
      r.method = c.method;
      if (c.with_cookie) r.headers.add("cookie", "theme=dark; " + cookie);
      if (!c.pin.empty()) r.headers.add("x-quorvel-pin", c.pin);
      if (asks) r.headers.add("x-quorvel-ticket", "ask");
      // These two headers make the request a socket's. That alone takes "/" out of the plain
      // navigations, so a socket on a page's address is refused without the pin.
      if (c.websocket) {
        r.headers.add("upgrade", "websocket");
        r.headers.add("sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ==");
      }
      BufferedWriter w;
      EXPECT_EQ(!a.Check(w, r, "1.2.3.4"), c.passes) << what;
      if (!c.passes) {
        EXPECT_EQ(w.status(), 401) << what;
      }
      // Tickets come only with an answer to the pin that asks for them: none
      // renews itself, and an answer that was not asked carries none.
      EXPECT_EQ(w.headers().has("x-quorvel-ticket"), asks && c.passes && !c.pin.empty()) << what;
      // Works out from the row what PlainNavigation has to say, independent of the credentials.
      // GET and HEAD are not told apart, as the table's only other method is POST.
      EXPECT_EQ(PlainNavigation(r), c.method != "POST" && !c.websocket && c.path != "/token" &&
                                        !c.path.starts_with("/api/"))
          << what;
    }
  }
  EXPECT_EQ(a.strike_records(), 0u) << "none of them is an attempt";

  // The body limit is picked with the pin, as the page's uploads send it.
  Headers h;
  // The cookie alone is not enough here, since headers by themselves do not say whether the
  // request is a plain navigation. With the pin added they prove access.
  h.add("cookie", cookie);
  EXPECT_FALSE(a.Proven(h));
  h.add("x-quorvel-pin", mine.pin);
  EXPECT_TRUE(a.Proven(h));

  // A ticket is short-lived; the pin lives as long as the login.
  clock.advance(Auth::kTicketLife + 1s);
  Request late = get("/api/metrics/stream", "qvt=" + ticket);
  late.headers.add("cookie", cookie);
  BufferedWriter w;
  EXPECT_TRUE(a.Check(w, late, "1.2.3.4")) << "an old ticket";
  late.headers.add("x-quorvel-pin", mine.pin);
  BufferedWriter w2;
  EXPECT_FALSE(a.Check(w2, late, "1.2.3.4"));
}

// A login ends in a page that keeps its pin: the redirect's fragment.
TEST(Auth, LoginsHandThePinToThePageInTheFragment) {
  FakeClock clock;
  Auth a({.Token = kToken}, hooks(clock));
  auto pinOf = [](const BufferedWriter& w) {
    std::string location = w.headers().get("location");
    size_t at = location.find("#qv-pin=");
    // Skips the 8 characters of "#qv-pin=". A location without it gives an empty string, which the
    // length check below then reports.
    return at == std::string::npos ? std::string() : location.substr(at + 8);
  };
  BufferedWriter key, form_;
  EXPECT_TRUE(a.Check(key, get("/sessions", std::string("k=") + kToken), "1.2.3.4"));
  // The target decodes to "/vault#top". An address has room for one fragment, so "#top" is dropped
  // and the pin takes its place.
  EXPECT_TRUE(
      a.Login(form_, form(std::string("token=") + kToken + "&next=%2Fvault%23top"), "1.2.3.4"));
  for (const BufferedWriter* w : {&key, &form_}) {
    EXPECT_EQ(w->status(), 303);
    EXPECT_EQ(w->headers().get("cache-control"), "no-store");
    const std::string pin = pinOf(*w);
    ASSERT_EQ(pin.size(), 32u) << w->headers().get("location");
    Request r = get("/api/agents");
    const std::string set = w->headers().get("set-cookie");
    r.headers.add("cookie", set.substr(0, set.find(';')));
    r.headers.add("x-quorvel-pin", pin);
    BufferedWriter answer;
    EXPECT_FALSE(a.Check(answer, r, "1.2.3.4"));
  }
  EXPECT_TRUE(form_.headers().get("location").starts_with("/vault#qv-pin="))
      << "a fragment of the target gives way to the pin";
}

TEST(Auth, ValidCookieIgnoresAWrongKey) {
  FakeClock clock;
  Auth a({.Token = kToken}, hooks(clock));
  Auth::Grant login = a.grant(60).value();
  // The cookie and pin are looked at before the key, so an old link with a key that no longer
  // works does not disturb a browser that is signed in, and leaves no strike.
  Request r = get("/api/x", "k=wrong");
  r.headers.add("cookie", login.cookie.substr(0, login.cookie.find(';')));
  r.headers.add("x-quorvel-pin", login.pin);
  BufferedWriter w;
  EXPECT_FALSE(a.Check(w, r, "1.2.3.4"));
  EXPECT_EQ(a.strike_records(), 0u);
}

TEST(Auth, OneTimeKeyWorksOnceAndExpires) {
  FakeClock clock;
  Auth a({.Token = kToken}, hooks(clock));
  std::string key = a.Mint(60s);
  EXPECT_EQ(key.size(), 32u);
  BufferedWriter first;
  EXPECT_TRUE(a.Check(first, get("/", "k=" + key), "1.2.3.4"));
  EXPECT_EQ(first.status(), 303);
  // A login by a one-time key lasts 12 hours, 43200 s, and not the 30 days of the share's token.
  EXPECT_NE(first.headers().get("set-cookie").find("Max-Age=43200"), std::string::npos);
  BufferedWriter second;
  EXPECT_TRUE(a.Check(second, get("/", "k=" + key), "1.2.3.4"));
  // A used key is like any wrong one: it gets the form with an error and counts as a failure. The
  // form comes even though the request has no accept header, because a key in the address is a
  // browser's way in.
  EXPECT_EQ(second.status(), 401);
  EXPECT_NE(second.body().find("That token was not accepted."), std::string::npos);
  EXPECT_NE(second.body().find("class=\"error\""), std::string::npos);
  EXPECT_EQ(a.strike_records(), 1u);

  std::string late = a.Mint(60s);
  clock.advance(61s);
  BufferedWriter expired;
  // Another address, so the strike from the used key above plays no part. The key lived 60 s and
  // is asked for after 61.
  EXPECT_TRUE(a.Check(expired, get("/", "k=" + late), "5.6.7.8"));
  EXPECT_EQ(expired.status(), 401);
}

TEST(Auth, LockOutGrowsAndCaps) {
  FakeClock clock;
  Auth a({.Token = kToken}, hooks(clock));
  auto attempt = [&](const std::string& k) {
    BufferedWriter w;
    a.Check(w, get("/", "k=" + k), "9.9.9.9");
    // Gives the status with the retry-after text, which is empty when the address is not locked.
    return std::make_pair(w.status(), w.headers().get("retry-after"));
  };
  for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("bad").first, 401);
  EXPECT_EQ(attempt("bad").first, 401);  // the 5th failure locks 5 s
  auto locked = attempt("worse");
  EXPECT_EQ(locked.first, 429);
  EXPECT_EQ(locked.second, "5");
  {
    BufferedWriter w;
    EXPECT_TRUE(a.Login(w, form("token=bad"), "9.9.9.9"));
    EXPECT_EQ(w.status(), 429);
    EXPECT_EQ(w.body(), "too many attempts \u2014 wait 5s");
    EXPECT_EQ(w.headers().get("content-type"), "text/plain");
  }
  const int expected[] = {10, 20, 40, 80, 160, 300, 300};
  // In each round the 400 s outlast any lock, so the first attempt counts and sets the next wait,
  // and the second only reads it. The waits double from 10 to 160 s; the next would be 320 and is
  // held at 300. The record has to survive the 400 s, or the count would begin again.
  for (int want : expected) {
    clock.advance(std::chrono::seconds(400));
    EXPECT_EQ(attempt("bad").first, 401);
    EXPECT_EQ(attempt("bad").second, std::to_string(want));
  }
  // The last lock was for 300 s; after 299 of them one second is left.
  clock.advance(1000ms * 299);
  EXPECT_EQ(attempt("bad").second, "1");  // rounded up
  // The right token is no attempt: it opens during a lock-out, which
  // strangers on the owner's address must not turn against the owner.
  EXPECT_EQ(attempt(kToken).first, 303);
  EXPECT_EQ(a.strike_records(), 0u);  // cleared by the success
  // Five of these six are counted and the sixth already meets the lock, so the form below is tried
  // during a lock-out.
  for (int i = 0; i < 6; ++i) attempt("bad");
  EXPECT_EQ(attempt("bad").first, 429);
  {
    BufferedWriter w;
    EXPECT_TRUE(a.Login(w, form(std::string("token=") + kToken), "9.9.9.9"));
    EXPECT_EQ(w.status(), 303);
  }
  EXPECT_EQ(a.strike_records(), 0u);
  // Other addresses were never locked.
  BufferedWriter w;
  a.Check(w, get("/", "k=bad"), "8.8.8.8");
  EXPECT_EQ(w.status(), 401);
}

TEST(Auth, StrikeRecordsAreBoundedAndKeepLockedOnes) {
  FakeClock clock;
  Auth a({.Token = kToken}, hooks(clock));
  // Locks one address, and the clock stays still from here on. The 4596 addresses that follow fail
  // once each and are not locked, so room has to be made from among them. If the oldest record
  // simply went first, filling the table would free the locked address.
  for (int i = 0; i < 5; ++i) {
    BufferedWriter w;
    a.Check(w, get("/", "k=bad"), "attacker");
  }
  for (size_t i = 0; i < Auth::kMaxStrikeRecords + 500; ++i) {
    BufferedWriter w;
    a.Check(w, get("/", "k=bad"), "forged-" + std::to_string(i));
  }
  EXPECT_LE(a.strike_records(), Auth::kMaxStrikeRecords);
  BufferedWriter w;
  a.Check(w, get("/", "k=bad"), "attacker");
  EXPECT_EQ(w.status(), 429);
}

TEST(Auth, LoginFormAndLocalTargets) {
  FakeClock clock;
  Auth a({.Token = kToken}, hooks(clock));
  struct Case {
    std::string next, location;
  };
  // Encoded as a browser's form would send them. A browser may read "/\" like "//" and drops a tab
  // within an address, so both would lead to another host; the line breaks in another row would
  // begin a new header in the answer. All of these fall back to "/".
  const Case cases[] = {
      {"", "/"},
      {"%2Fsessions%3Fa%3D1", "/sessions?a=1"},
      {"%2F%2Fevil.example", "/"},
      {"%2F%5Cevil.example", "/"},
      {"%2F%09%2Fevil.example", "/"},
      {"%2Fa%0D%0ASet-Cookie%3A+x%3D1", "/"},
      {"https%3A%2F%2Fevil.example", "/"},
      {"javascript%3Aalert(1)", "/"},
  };
  for (const auto& c : cases) {
    BufferedWriter w;
    EXPECT_TRUE(a.Login(w, form(std::string("token=") + kToken + "&next=" + c.next), "1.1.1.1"));
    EXPECT_EQ(w.status(), 303) << c.next;
    EXPECT_TRUE(w.headers().get("location").starts_with(c.location + "#qv-pin=")) << c.next;
    EXPECT_NE(w.headers().get("set-cookie").find("Max-Age=2592000"), std::string::npos);
  }
  // A token pasted with the spaces around it signs in, and strikes nothing.
  for (const char* around : {"+", "%20%09", "%0A+"}) {
    BufferedWriter w;
    const size_t before = a.strike_records();
    EXPECT_TRUE(
        a.Login(w, form(std::string("token=") + around + kToken + around + "&next=%2Fs%2Fwork"),
                "1.1.1.2"));
    EXPECT_EQ(w.status(), 303) << around;
    EXPECT_TRUE(w.headers().get("location").starts_with("/s/work#qv-pin=")) << around;
    EXPECT_EQ(a.strike_records(), before) << around;
  }
  BufferedWriter inner;
  EXPECT_TRUE(a.Login(inner, form(std::string("token=") + kToken + "+x"), "1.1.1.2"));
  EXPECT_EQ(inner.status(), 401) << "only the spaces around it go";

  BufferedWriter bad;
  // The next value decodes to a quote, a bracket and a script tag. The form shows it again after
  // the failure, so it has to come back as entities inside the attribute and never as a tag.
  EXPECT_TRUE(a.Login(bad, form("token=nope&next=%22%3E%3Cscript%3E"), "1.1.1.1"));
  EXPECT_EQ(bad.status(), 401);
  EXPECT_NE(bad.body().find("value=\"&quot;&gt;&lt;script&gt;\""), std::string::npos);
  EXPECT_EQ(bad.body().find("<script>"), std::string::npos);

  // The form itself, where a page without its pin sends the browser: no
  // attempt, and only to a local target.
  const size_t strikes = a.strike_records();
  BufferedWriter again;
  // A GET of /login made from the form helper, with the values in the query. The same request is
  // changed step by step below, so each part starts from what the one before left in it.
  Request g = form("");
  g.method = "GET";
  g.query = Query::Parse("next=%2F%2Fevil.example");
  EXPECT_TRUE(a.Login(again, g, "1.1.1.1"));
  EXPECT_EQ(again.status(), 200);
  EXPECT_NE(again.body().find("Sign in again in this browser."), std::string::npos);
  EXPECT_NE(again.body().find("name=\"next\" value=\"/\""), std::string::npos) << again.body();
  EXPECT_EQ(a.strike_records(), strikes);
  // What the page says of why it came: this browser signed out (in another
  // tab), or the login the page held was lost; anything else says nothing more.
  for (auto [why, note] : {std::pair<std::string, std::string>{
                               "signed-out", "This browser signed out here: sign in again."},
                           {"lost", "The sign-in was lost in this browser: sign in again."},
                           {"%3Cb%3E", "Sign in again in this browser."}}) {
    BufferedWriter told;
    g.query = Query::Parse("next=%2Fs%2Fwork&why=" + why);
    EXPECT_TRUE(a.Login(told, g, "1.1.1.1"));
    EXPECT_EQ(told.status(), 200);
    EXPECT_NE(told.body().find("<p class=\"note\">" + note + "</p>"), std::string::npos)
        << told.body();
    EXPECT_NE(told.body().find("name=\"next\" value=\"/s/work\""), std::string::npos);
  }
  EXPECT_EQ(a.strike_records(), strikes);

  // Not theirs: another path; another method of theirs is refused (the
  // router hands them only their own methods).
  BufferedWriter none;
  g.method = "GET";
  // The path is still /login, so Logout leaves the request to others and returns false. A PUT to
  // that path is claimed by Login all the same and answered 405, without a strike.
  EXPECT_FALSE(a.Logout(none, g));
  BufferedWriter put;
  g.method = "PUT";
  EXPECT_TRUE(a.Login(put, g, "1.1.1.1"));
  EXPECT_EQ(put.status(), 405);
  EXPECT_EQ(a.strike_records(), strikes);

  BufferedWriter out;
  Request lo = form("");
  lo.path = "/logout";
  EXPECT_TRUE(a.Logout(out, lo));
  EXPECT_EQ(out.status(), 200);
  // Max-Age=0 makes the browser drop the cookie at once. The request had no cookie at all, and
  // signing out still succeeds.
  EXPECT_EQ(out.headers().get("set-cookie"),
            "quorvel_auth=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
  EXPECT_NE(out.body().find("Signed out in this browser."), std::string::npos);
}

TEST(Auth, FormsAreNotTakenWithoutAToken) {
  FakeClock clock;
  // Access control is on here, but by Cloudflare Access alone. There is no token a form could ask
  // for, so both calls return false and leave the paths to the router.
  Auth a({.Token = "", .AccessTeam = "team", .AccessAud = "aud"}, hooks(clock));
  BufferedWriter w;
  EXPECT_FALSE(a.Login(w, form("token=x"), "1.1.1.1"));
  Request lo = form("");
  lo.path = "/logout";
  EXPECT_FALSE(a.Logout(w, lo));
}

// --- Signed tokens against a local key-set server -------------------------

struct RsaKey {
  // A new key pair for each object, freed with it. Two objects in one test are therefore two
  // signers that do not know each other.
  EVP_PKEY* pkey = EVP_RSA_gen(2048);
  ~RsaKey() { EVP_PKEY_free(pkey); }

  nlohmann::json jwk(const std::string& alg = "RS256") const {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    // OpenSSL allocates the number when the pointer is null, and the caller has to free it, as is
    // done below. The bytes are written with the highest first and without leading zeros, which is
    // the form a key set uses for n and e.
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e);
    auto bytes = [](BIGNUM* b) {
      std::string s(BN_num_bytes(b), '\0');
      BN_bn2bin(b, reinterpret_cast<unsigned char*>(s.data()));
      return base::base64url_encode(s);
    };
    nlohmann::json j = {
        {"kty", "RSA"}, {"alg", alg}, {"kid", "k"}, {"n", bytes(n)}, {"e", bytes(e)}};
    BN_free(n);
    BN_free(e);
    return j;
  }

  // The header always says RS256, whatever alg the published key claims. The signature covers the
  // encoded header and claims with the dot between them, so that text is built once and both
  // signed and returned.
  std::string sign(const nlohmann::json& claims) const {
    std::string signed_part = base::base64url_encode(R"({"alg":"RS256","typ":"JWT"})") + "." +
                              base::base64url_encode(claims.dump());
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, pkey);
    size_t len = 0;
    // Asked twice: without a buffer it tells the longest possible signature, and with one it signs
    // and sets the real length, to which the string is then cut.
    EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(signed_part.data()),
                   signed_part.size());
    std::string sig(len, '\0');
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size());
    EVP_MD_CTX_free(md);
    sig.resize(len);
    return signed_part + "." + base::base64url_encode(sig);
  }
};

// Serves key sets over loopback HTTP, as Cloudflare and the issuer would.
struct KeyServer {
  std::mutex mu;
  // The server's threads read this while the test may write it, so both sides take mu. The counter
  // and the status are atomic and need no lock.
  std::map<std::string, nlohmann::json> sets;  // path -> document
  std::atomic<int> fetches{0};
  std::atomic<int> status{200};
  std::unique_ptr<Server> server;

  KeyServer() {
    auto routes = std::make_shared<RoutesFunc>([this](ResponseWriter& w, Request& r) {
      fetches++;
      std::lock_guard lock(mu);
      auto it = sets.find(r.path);
      // A status other than 200 overrides every path, which lets a test break the server and mend
      // it again. An unknown path gives 404, so a wrongly built key-set address shows up as a
      // refusal.
      if (status != 200 || it == sets.end()) {
        text(w, status != 200 ? status.load() : 404, "no");
        return true;
      }
      writeJSON(w, 200, it->second);
      return true;
    });
    server = std::make_unique<Server>(ServerOptions{.handler = routes});
    // Not an ASSERT_, which cannot be used in a constructor. The port is known only after the
    // start, so base() must not be called before it.
    EXPECT_TRUE(server->Start());
  }
  ~KeyServer() { server->Shutdown(2s); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server->port()); }
};

TEST(CloudflareAccess, TokensCheckedAgainstTheTeamsKeys) {
  RsaKey key, stranger;
  KeyServer keys;
  {
    std::lock_guard lock(keys.mu);
    keys.sets["/myteam/cdn-cgi/access/certs"] = {{"keys", {stranger.jwk("RS384"), key.jwk()}}};
  }
  base::testing::ScopedEnv env("QUORVEL_ACCESS_BASE", keys.base() + "/{team}");
  EXPECT_EQ(AccessCertsURL("myteam"), keys.base() + "/myteam/cdn-cgi/access/certs");
  // No hooks are given, so the keys come through the real HttpGet and the time from the system
  // clock. That is why the expiry below is reckoned from now, in whole seconds as the exp claim
  // counts them.
  Auth a({.Token = kToken, .AccessTeam = "myteam", .AccessAud = "the-aud"});
  const int64_t later =
      std::chrono::duration_cast<std::chrono::seconds>((Clock::now() + 1h).time_since_epoch())
          .count();
  struct Case {
    std::string name;
    std::string token;
    bool ok;
  };
  const Case cases[] = {
      {"valid", key.sign({{"aud", "the-aud"}, {"exp", later}}), true},
      {"audience in a list", key.sign({{"aud", {"x", "the-aud"}}, {"exp", later}}), true},
      {"list without the audience", key.sign({{"aud", {"x", "y"}}, {"exp", later}}), false},
      {"other audience", key.sign({{"aud", "other"}, {"exp", later}}), false},
      {"exp 0", key.sign({{"aud", "the-aud"}, {"exp", 0}}), false},
      {"no exp", key.sign({{"aud", "the-aud"}}), false},
      {"expired", key.sign({{"aud", "the-aud"}, {"exp", 1000}}), false},
      {"signed by a key whose alg is RS384", stranger.sign({{"aud", "the-aud"}, {"exp", later}}),
       false},
      {"garbage", "not.a.jwt", false},
      {"two parts", "abc.def", false},
      {"four parts", "a.b.c.d", false},
  };
  for (const auto& c : cases) {
    Request r = get("/api/x");
    // Every request also carries the right share token. A refusal can then come only from the
    // Access token, and it is 403, not the 401 of a missing share token.
    r.headers.add("x-quorvel-token", kToken);
    r.headers.add("cf-access-jwt-assertion", c.token);
    BufferedWriter w;
    bool answered = a.Check(w, r, "1.2.3.4");
    EXPECT_EQ(answered, !c.ok) << c.name;
    if (answered) {
      EXPECT_EQ(w.status(), 403) << c.name;
      EXPECT_EQ(w.body(), "Cloudflare Access required");
    }
  }
  // The keys were fetched once and cached.
  EXPECT_EQ(keys.fetches.load(), 1);
  // Missing header: refused even with the token.
  Request r = get("/api/x");
  r.headers.add("x-quorvel-token", kToken);
  BufferedWriter w;
  EXPECT_TRUE(a.Check(w, r, "1.2.3.4"));
  EXPECT_EQ(w.status(), 403);
}

TEST(CloudflareAccess, FailedFetchRefusesUntilALaterFetchWorks) {
  RsaKey key;
  KeyServer keys;
  {
    std::lock_guard lock(keys.mu);
    keys.sets["/t/cdn-cgi/access/certs"] = {{"keys", {key.jwk()}}};
  }
  keys.status = 500;
  base::testing::ScopedEnv env("QUORVEL_ACCESS_BASE", keys.base() + "/{team}");
  Auth a({.Token = "", .AccessTeam = "t", .AccessAud = "aud"});
  const int64_t later =
      std::chrono::duration_cast<std::chrono::seconds>((Clock::now() + 1h).time_since_epoch())
          .count();
  std::string jwt = key.sign({{"aud", "aud"}, {"exp", later}});
  // The second call must fail by a new fetch and not by a kept empty answer. Once the server is
  // well again, the very next call works, without waiting for the hour a good key set is kept.
  EXPECT_FALSE(a.verifyAccess(jwt));
  EXPECT_FALSE(a.verifyAccess(jwt));
  keys.status = 200;
  EXPECT_TRUE(a.verifyAccess(jwt));
  // Only Access: a valid Access token alone lets through.
  Request r = get("/api/x");
  r.headers.add("cf-access-jwt-assertion", jwt);
  BufferedWriter w;
  EXPECT_FALSE(a.Check(w, r, "1.2.3.4"));
}

TEST(CloudflareAccess, TheSharePortRequiresTheAccessToken) {
  RsaKey key;
  KeyServer keys;
  {
    std::lock_guard lock(keys.mu);
    keys.sets["/crew/cdn-cgi/access/certs"] = {{"keys", {key.jwk()}}};
  }
  base::testing::ScopedEnv env("QUORVEL_ACCESS_BASE", keys.base() + "/{team}");
  ProxyOptions o;
  o.Auth = {.Token = kToken, .AccessTeam = "crew", .AccessAud = "aud-1"};
  testing::TestShare share;
  share.Start(std::move(o));
  const int64_t later =
      std::chrono::duration_cast<std::chrono::seconds>((Clock::now() + 1h).time_since_epoch())
          .count();
  // Signed by the team's key for this share's audience. Below, each of the two credentials is sent
  // without the other: a missing Access token gives 403 and a missing share token 401. One
  // character added to the signature counts as no Access token. Only /healthz answers without
  // either.
  const std::string jwt = key.sign({{"aud", "aud-1"}, {"exp", later}});
  using api::testing::Do;
  auto token_only = Do(share.port, "GET", "/api/health", {{"x-quorvel-token", kToken}});
  EXPECT_EQ(token_only.status, 403);
  EXPECT_EQ(token_only.body, "Cloudflare Access required");
  auto both = Do(share.port, "GET", "/api/health",
                 {{"x-quorvel-token", kToken}, {"cf-access-jwt-assertion", jwt}});
  EXPECT_EQ(both.status, 200);
  auto access_only = Do(share.port, "GET", "/api/health", {{"cf-access-jwt-assertion", jwt}});
  EXPECT_EQ(access_only.status, 401);  // the token is still needed besides
  auto forged = Do(share.port, "GET", "/api/health",
                   {{"x-quorvel-token", kToken}, {"cf-access-jwt-assertion", jwt + "x"}});
  EXPECT_EQ(forged.status, 403);
  EXPECT_EQ(Do(share.port, "GET", "/healthz").status, 200);
}

TEST(Mint, ControlPlaneMintsOneTimeKeys) {
  RsaKey key, stranger;
  KeyServer keys;
  {
    std::lock_guard lock(keys.mu);
    // The address is the issuer's followed by this path, so the issuer in the environment, the one
    // in the claims and the place of the key set must all agree.
    keys.sets["/realm/protocol/openid-connect/certs"] = {{"keys", {key.jwk()}}};
  }
  const std::string iss = keys.base() + "/realm";
  base::testing::ScopedEnv env("QUORVEL_ISSUER", iss);
  base::testing::ScopedEnv client("QUORVEL_CONTROL_CLIENT", std::nullopt);
  auto signed_in = [] { return std::optional<SignIn>(SignIn{.subject = "user-1"}); };
  // The empty hooks stand for the defaults, so the keys are fetched over HTTP and the clock is
  // real. Only the owner is made up, as "user-1", which the body of each request is compared with.
  Auth a({.Token = kToken}, Auth::Hooks{.fetch = {}, .sign_in = signed_in, .now = {}});
  const int64_t later =
      std::chrono::duration_cast<std::chrono::seconds>((Clock::now() + 1h).time_since_epoch())
          .count();
  // With the control client unset in the environment, "qv-control" is the client expected in azp.
  // Each refused token in the table changes one thing: the issuer, the client or the signer.
  const std::string good = key.sign({{"iss", iss}, {"azp", "qv-control"}, {"exp", later}});

  auto mint = [&](std::string authorization, std::string body) {
    Request r;
    r.method = "POST";
    r.path = r.escaped_path = "/api/mint";
    if (!authorization.empty()) r.headers.add("authorization", authorization);
    r.body = std::move(body);
    auto w = std::make_unique<BufferedWriter>();
    EXPECT_TRUE(a.ServeMint(*w, r));
    return w;
  };
  struct Case {
    std::string name, authorization, body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"no header", "", R"({"owner":"user-1"})", 403, "not the control plane"},
      {"not bearer", "Basic " + good, R"({"owner":"user-1"})", 403, "not the control plane"},
      {"other issuer", "Bearer " + key.sign({{"iss", "x"}, {"azp", "qv-control"}, {"exp", later}}),
       R"({"owner":"user-1"})", 403, "not the control plane"},
      {"other client", "Bearer " + key.sign({{"iss", iss}, {"azp", "other"}, {"exp", later}}),
       R"({"owner":"user-1"})", 403, "not the control plane"},
      {"stranger's signature",
       "Bearer " + stranger.sign({{"iss", iss}, {"azp", "qv-control"}, {"exp", later}}),
       R"({"owner":"user-1"})", 403, "not the control plane"},
      {"other owner", "Bearer " + good, R"({"owner":"user-2"})", 403, "not this owner"},
      {"body not JSON", "Bearer " + good, "owner=user-1", 403, "not this owner"},
      {"too large", "Bearer " + good, std::string(4097, ' '), 413, "request too large"},
  };
  // The last three cases carry a good token, so what is refused there is the body: another owner,
  // text that is not JSON, or 4097 bytes. A body that cannot be read gets the same answer as a
  // wrong owner.
  for (const auto& c : cases) {
    auto w = mint(c.authorization, c.body);
    EXPECT_EQ(w->status(), c.status) << c.name;
    EXPECT_EQ(w->body(), nlohmann::json({{"error", c.error}}).dump() + "\n") << c.name;
  }
  auto w = mint("Bearer " + good, R"({"owner":"user-1"})");
  EXPECT_EQ(w->status(), 200);
  EXPECT_EQ(w->headers().get("cache-control"), "no-store");
  auto body = nlohmann::json::parse(w->body());
  EXPECT_EQ(body["expiresIn"], 60);
  EXPECT_EQ(body["owner"], "user-1");
  std::string k = body["key"];
  // The minted key is used as a browser would use it, on the same Auth, as one-time keys live in
  // its memory.
  BufferedWriter visit;
  EXPECT_TRUE(a.Check(visit, get("/", "k=" + k), "1.2.3.4"));
  EXPECT_EQ(visit.status(), 303);

  // Access control off: no key is needed.
  Auth open({}, Auth::Hooks{.fetch = {}, .sign_in = signed_in, .now = {}});
  Request r;
  r.method = "POST";
  r.path = "/api/mint";
  r.headers.add("authorization", "Bearer " + good);
  r.body = R"({"owner":"user-1"})";
  BufferedWriter ow;
  EXPECT_TRUE(open.ServeMint(ow, r));
  EXPECT_EQ(ow.body(), "{\"key\":null,\"open\":true,\"owner\":\"user-1\"}\n");
}

TEST(Mint, NotSignedInIsNotTheControlPlane) {
  base::testing::ScopedEnv env("QUORVEL_ISSUER", std::nullopt);
  // Without a sign-in there is no owner the control plane could act for, so any bearer token is
  // refused with the same words as a wrong one.
  Auth a({.Token = kToken},
         Auth::Hooks{.fetch = {}, .sign_in = [] { return std::optional<SignIn>(); }, .now = {}});
  Request r;
  r.method = "POST";
  r.path = "/api/mint";
  r.headers.add("authorization", "Bearer a.b.c");
  BufferedWriter w;
  EXPECT_TRUE(a.ServeMint(w, r));
  EXPECT_EQ(w.status(), 403);
  EXPECT_EQ(w.body(), "{\"error\":\"not the control plane\"}\n");
  // Another method is not the route's (the router hands it only a POST).
  r.method = "GET";
  BufferedWriter g;
  EXPECT_TRUE(a.ServeMint(g, r));
  EXPECT_EQ(g.status(), 405);
}

}  // namespace
}  // namespace qv::agent
