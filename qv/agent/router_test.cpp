/*
 * Sends requests to the port of a running share and checks the status, headers and body that come
 * back; the later tests also call the compressing writers, the helpers and some Proxy methods
 * directly. Shares are mostly built from everything(), whose stub services answer JSON naming
 * themselves, so by() tells which row of the route table took a request. Options have to be
 * changed before TestShare::Start, which takes them over. signedIn() turns a login's answer into
 * the headers of later requests, and config_of() reads back the configuration written into a page.
 * Files written to the share's dist folder during a test count from the next request on.
 */
#include "qv/agent/router.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/run.h"
#include "qv/agent/static_files.h"
#include "qv/agent/testing_share.h"
#include "qv/api/testing_client.h"
#include "qv/pack/pack.h"

namespace qv::agent {

using api::ByToken;
using api::Request;
using api::ResponseWriter;
using api::Routes;
using api::RoutesFunc;
using api::writeJSON;

namespace {

using api::testing::Do;
using api::testing::Reply;
using testing::kToken;
using testing::TestShare;
using Hdrs = std::vector<std::pair<std::string, std::string>>;

// What a signed-in page sends after a login's answer: the cookie, and the pin
// of the redirect's fragment as its header.
Hdrs signedIn(const Reply& login) {
  // Both parts are read from one answer: the cookie from set-cookie, the pin from the fragment of
  // the redirect, which a browser keeps to itself and does not send to the server.
  const std::string set = login.header("set-cookie"), location = login.header("location");
  // The marker is 8 characters long, the 8 skipped below: a location of "/sessions#qv-pin=ab"
  // gives the pin "ab".
  const size_t at = location.find("#qv-pin=");
  // A cookie header carries the name and value alone, so everything from the first ';' on (Path,
  // Max-Age and the like) is cut. A login without the marker yields an empty pin header, not an
  // absent one.
  return {{"cookie", set.substr(0, set.find(';'))},
          {"x-quorvel-pin", at == std::string::npos ? "" : location.substr(at + 8)}};
}

// Passes the access check of a share whose token is kToken without any login, and also gets the
// request marked as the owner's, which a cookie does not.
const Hdrs kAuth = {{"x-quorvel-token", kToken}};

// A sub-service that takes exactly its own paths and answers its name, the
// path and whether the request came marked as the owner's.
std::shared_ptr<Routes> service(std::string name, std::vector<std::string> paths) {
  // Name and paths are captured by copy because the service lives on in the options long after
  // this call has returned.
  return std::make_shared<RoutesFunc>([name, paths](ResponseWriter& w, Request& r) {
    // Returning false sends the router on to later rows, so a path that is not listed ends in the
    // table's closing 404. The match is exact: "/api/metrics/stream" has to be listed beside
    // "/api/metrics".
    if (std::find(paths.begin(), paths.end(), r.path) == paths.end()) return false;
    // The owner flag shows the mark the router puts on a request after the access check, not
    // whether credentials were sent.
    writeJSON(w, 200, {{"by", name}, {"path", r.path}, {"owner", ByToken(r)}});
    return true;
  });
}

// A stub for the routes answered by a plain handler. Such a handler has no result to return: the
// router counts the request as answered once it has called one, so the stub has to write an answer
// every time. The ip field shows client_ip, which the router fills in only when it leaves the open
// rows.
Handler own(std::string name) {
  return [name](ResponseWriter& w, Request& r) {
    writeJSON(w, 200, {{"by", name}, {"path", r.path}, {"owner", ByToken(r)}, {"ip", r.client_ip}});
  };
}

// One object in both roles that ProxyOptions::Docs may have: the sub-service behind the documents
// routes, and the VaultReader asked by the open file read and by the vault page.
class Docs : public Routes, public VaultReader {
 public:
  bool ServeHTTP(ResponseWriter& w, Request& r) override {
    // Takes a whole prefix where service() takes exact paths, so both "/api/docs/list" and
    // "/api/docs/vault/file/a.md" land here.
    if (!r.path.starts_with("/api/docs")) return false;
    writeJSON(w, 200, {{"by", "docs"}, {"path", r.path}, {"owner", ByToken(r)}});
    return true;
  }
  bool ReadTokenReads(const api::Request& r) override {
    // Only the token in the query is compared; the folder it would be bound to plays no part in
    // this stub.
    return r.query.get("t") == "good-read-token";
  }
  std::optional<std::string> VaultNote(const std::string& scope, const std::string& note) override {
    // The scope is put in front so that a test can see both arguments arrive: scope "machine" with
    // note "known" gives "machine/notes/known.md". Any other note is not found, and the page's
    // configuration then has no note at all.
    if (note == "known") return scope + "/notes/known.md";
    return std::nullopt;
  }
};

// Options with a stub behind nearly every route. Restore, Tunnel and Health stay empty, so that
// the router's own answers for them can be tested; a test that needs other options changes the
// returned copy before it starts its share.
ProxyOptions everything() {
  ProxyOptions o;
  // A token that is not empty turns the access check on, and makes the pages report signOut as
  // true.
  o.Auth.Token = kToken;
  // The part of the configuration that every page shares. The mux given here is only what pages
  // are told; Proxy::session looks at MuxID instead, which is not set in this function.
  o.Config = {.actions = {"next-window"}, .control = "https://control.example", .mux = "tmux"};
  o.Admin = service("admin", {"/api/hooks", "/api/upgrade"});
  o.Agents = service("agents", {"/api/agents", "/api/graph"});
  o.Metrics = service("metrics", {"/api/metrics", "/api/metrics/stream"});
  o.Docs = std::make_shared<Docs>();
  o.Chat = service("chat", {"/api/chat", "/api/chat/send"});
  o.Orch = service("orch", {"/api/orch/trees"});
  o.Usage = service("usage", {"/api/usage", "/api/usage/guard"});
  o.History = service("history", {"/api/history"});
  o.Files = service("files", {"/api/files/read", "/api/git/status"});
  o.Quick = service("quick", {"/api/quick"});
  o.Actions = service("actions", {"/api/actions"});
  o.Ptys = service("ptys", {"/api/ptys"});
  o.Settings = service("settings", {"/api/settings"});
  // These paths begin with the one that Machines takes. The exact match in service() keeps the two
  // stubs apart, so the name in the answer proves which service was reached.
  o.Elsewhere = service("elsewhere", {"/api/machines/agents", "/api/machines/open"});
  o.Machines = service("machines", {"/api/machines"});
  o.Avatar = service("avatar", {"/api/avatar"});
  o.Upload = service("upload", {"/api/upload"});
  o.Awake = service("awake", {"/api/awake"});
  o.Relay = service("relay", {"/api/relay"});
  o.Route = service("route", {"/api/route"});
  // The handlers from here on check neither method nor path, so an answer from one of them means
  // that its row in the route table matched both.
  o.Own.Handover = own("handover");
  o.Own.Panes = own("panes");
  o.Own.PaneHistory = own("paneHistory");
  o.Own.View = own("view");
  o.Own.WhatsNew = own("whatsnew");
  o.Own.DiagSocket = own("diag");
  o.Own.Socket = own("ws");
  o.Own.Token = own("token");
  o.Own.Clients = own("clients");
  o.Own.Windows = own("windows");
  o.Own.Version = own("version");
  o.Own.Action = own("action");
  o.Own.ClosePreview = own("closePreview");
  o.Own.CloseWindow = own("closeWindow");
  o.Own.NewWindow = own("newWindow");
  o.Own.Sessions = own("sessions");
  // The captured part of the path is echoed just as it came, which lets a test tell escaped text
  // from unescaped.
  o.Own.Disconnect = [](ResponseWriter& w, Request&, const std::string& id) {
    writeJSON(w, 200, {{"by", "disconnect"}, {"id", id}});
  };
  o.Own.KillSession = [](ResponseWriter& w, Request&, const std::string& name) {
    writeJSON(w, 200, {{"by", "killSession"}, {"name", name}});
  };
  // Knows a single icon. For any other id the empty result makes Proxy::icon answer 404.
  o.IconSVG = [](const std::string& id) -> std::optional<std::string> {
    if (id == "claude") return "<svg>claude</svg>\n";
    return std::nullopt;
  };
  return o;
}

// Names the stub that answered. Any other answer becomes its status and body in angle brackets,
// such as "<404 not found>", so that a failed comparison shows what really came back.
std::string by(const Reply& r) {
  // With exceptions turned off, a body that is not JSON parses to a discarded value, which is no
  // object and so takes the branch below.
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (!j.is_object() || !j.contains("by"))
    return "<" + std::to_string(r.status) + " " + r.body + ">";
  return j["by"];
}

// The page configuration written into a page.
nlohmann::json config_of(const Reply& r) {
  // The markers are those of the page templates: the configuration stands between this assignment
  // and the end of its script. A page without either marker gives a JSON null.
  const std::string start = "window.QUORVEL = ";
  size_t a = r.body.find(start);
  size_t b = r.body.find(";</script>");
  if (a == std::string::npos || b == std::string::npos) return nullptr;
  // The length leaves out the marker itself. With its 17 characters found at 10 and the end found
  // at 40, the text taken starts at 27 and is 13 characters long.
  return nlohmann::json::parse(r.body.substr(a + start.size(), b - a - start.size()), nullptr,
                               false);
}

// The fixture is built anew for each test, and the share with it, so lock-out counts, ended
// sessions and rewritten page files of one test do not reach the next.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override { share.Start(everything()); }
  TestShare share;
};

// Sends a request to the guarded routes that have a stub and checks by name that the right one
// answers. Where paths share a beginning, as with usage, metrics, panes and machines, this also
// guards the order and the patterns of the table.
TEST_F(RouterTest, RouteOrderGuardedRowsReachTheirService) {
  // Here want is the name the stub was given in everything(), not a part of the path.
  struct Row {
    std::string method, target, want;
  };
  const Row rows[] = {
      {"GET", "/api/hooks", "admin"},
      {"GET", "/api/agents", "agents"},
      {"GET", "/api/metrics/stream", "metrics"},
      {"GET", "/api/docs/list", "docs"},
      {"POST", "/api/chat/send", "chat"},
      {"GET", "/api/orch/trees", "orch"},
      {"GET", "/api/usage", "usage"},
      {"GET", "/api/usage/guard", "usage"},
      {"GET", "/api/history", "history"},
      {"GET", "/api/panes", "panes"},
      {"GET", "/api/panes/history", "paneHistory"},
      {"POST", "/api/view", "view"},
      {"GET", "/api/files/read", "files"},
      {"GET", "/api/git/status", "files"},
      {"POST", "/api/quick", "quick"},
      {"GET", "/api/actions", "actions"},
      {"GET", "/api/ptys", "ptys"},
      {"PUT", "/api/settings", "settings"},
      {"GET", "/api/machines/agents", "elsewhere"},
      {"POST", "/api/machines/open", "elsewhere"},
      {"GET", "/api/machines", "machines"},
      {"GET", "/api/avatar", "avatar"},
      {"GET", "/api/whatsnew", "whatsnew"},
      {"GET", "/api/diag/ws", "diag"},
      {"POST", "/api/upload", "upload"},
      {"POST", "/api/awake", "awake"},
      {"GET", "/ws", "ws"},
      {"GET", "/token", "token"},
      {"GET", "/api/clients", "clients"},
      {"GET", "/api/windows", "windows"},
      {"GET", "/api/version", "version"},
      {"POST", "/api/relay", "relay"},
      {"PUT", "/api/route", "route"},
      {"POST", "/api/action", "action"},
      {"GET", "/api/close", "closePreview"},
      {"DELETE", "/api/windows", "closeWindow"},
      {"POST", "/api/windows", "newWindow"},
      {"GET", "/api/sessions", "sessions"},
      {"POST", "/api/sessions", "sessions"},
      {"DELETE", "/api/clients/ab-12", "disconnect"},
      {"DELETE", "/api/sessions/a%20b", "killSession"},
  };
  for (const auto& row : rows) {
    Reply r = Do(share.port, row.method, row.target, kAuth);
    EXPECT_EQ(r.status, 200) << row.method << " " << row.target << ": " << r.body;
    EXPECT_EQ(by(r), row.want) << row.method << " " << row.target;
    EXPECT_EQ(r.header("content-type"), "application/json;charset=utf-8");
    // The JSON answers end with a newline after the closing brace, and clients may see it, so it
    // is held fixed here.
    EXPECT_TRUE(r.body.ends_with("}\n"));
  }
  // The captured names.
  EXPECT_EQ(nlohmann::json::parse(Do(share.port, "DELETE", "/api/clients/ab-12", kAuth).body)["id"],
            "ab-12");
  // The session name reaches the handler still escaped, so a handler has to unescape it before
  // comparing it with real session names.
  EXPECT_EQ(
      nlohmann::json::parse(Do(share.port, "DELETE", "/api/sessions/a%20b", kAuth).body)["name"],
      "a%20b");
}

// A row whose method differs is passed by without an answer, so a known path with the wrong method
// ends in the same 404 as an unknown one. The sessions route is the exception: its 405 comes from
// the router, since the stub would have answered any method with 200.
TEST_F(RouterTest, RowsThatDoNotMatchTheirMethodGoOn) {
  struct Row {
    std::string method, target;
    int status;
    std::string body;
  };
  // The clients row takes only some characters in an id: "ab-12" reaches its handler in the test
  // above, while "a_b" matches no row here.
  const Row rows[] = {
      {"PUT", "/api/sessions", 405, "method not allowed"},
      {"DELETE", "/api/sessions", 405, "method not allowed"},
      {"POST", "/api/panes", 404, "not found"},
      {"GET", "/api/view", 404, "not found"},
      {"POST", "/api/tunnel", 404, "not found"},
      {"GET", "/api/clients/ab_12", 404, "not found"},
      {"DELETE", "/api/clients/a_b", 404, "not found"},
      {"GET", "/api/unknown", 404, "not found"},
      {"GET", "/api/restore/x", 404, "not found"},
  };
  for (const auto& row : rows) {
    Reply r = Do(share.port, row.method, row.target, kAuth);
    EXPECT_EQ(r.status, row.status) << row.method << " " << row.target;
    EXPECT_EQ(r.body, row.body) << row.method << " " << row.target;
  }
}

// No stub stands behind these routes. Each answer is what the router gives when the callback or
// service in its options is empty.
TEST_F(RouterTest, OwnRoutesOfTheRouter) {
  Reply health = Do(share.port, "GET", "/api/health", kAuth);
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.header("cache-control"), "no-store");
  auto h = nlohmann::json::parse(health.body);
  // With no Health callback the snapshot is still complete, with its numbers zero and its level
  // empty, so a reader needs no special case for it.
  EXPECT_EQ(h["at"], 0);
  EXPECT_EQ(h["memory"]["totalMb"], 0);
  EXPECT_EQ(h["level"], "");

  Reply tunnel = Do(share.port, "GET", "/api/tunnel", kAuth);
  EXPECT_EQ(tunnel.body, "{\"state\":\"off\"}\n");
  EXPECT_EQ(tunnel.header("cache-control"), "no-store");

  // The refusal does not depend on the method. It shares its 404 status with unknown routes, but
  // its JSON body tells the two apart.
  for (const std::string m : {"GET", "POST", "DELETE"}) {
    Reply restore = Do(share.port, m, "/api/restore", kAuth);
    EXPECT_EQ(restore.status, 404);
    EXPECT_EQ(restore.body, "{\"error\":\"restore is for tmux, and this share is not on tmux\"}\n");
  }
}

// These rows come before the access check in the table, so they answer without a token. Where a
// request here does get 401, that shows that no open row took it.
TEST_F(RouterTest, OpenRowsNeedNoCredentials) {
  Reply healthz = Do(share.port, "GET", "/healthz");
  EXPECT_EQ(healthz.status, 200);
  EXPECT_EQ(healthz.body, "ok");
  EXPECT_EQ(healthz.header("cache-control"), "no-store");
  EXPECT_EQ(healthz.header("content-type"), "text/plain;charset=utf-8");

  Reply asset = Do(share.port, "GET", "/assets/app-1a2b3c.js");
  EXPECT_EQ(asset.status, 200);
  EXPECT_EQ(asset.body, "console.log('0123456789');\n");
  // The name holds a part that changes with the content, so the file may be kept for a year
  // (31536000 seconds) and never asked for again.
  EXPECT_EQ(asset.header("cache-control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(asset.header("content-type"), "text/javascript; charset=utf-8");
  // A file that is not there is answered within the open row. Had the request gone on to the
  // guarded rows, it would have come back as 401.
  EXPECT_EQ(Do(share.port, "GET", "/assets/missing.js").body, "not found");
  EXPECT_EQ(Do(share.port, "GET", "/assets/").status, 404);
  Reply vault_css = Do(share.port, "GET", "/assets/vault/app.css");
  // The star lets a page of any origin read what lies in the vault folder of the assets.
  EXPECT_EQ(vault_css.header("access-control-allow-origin"), "*");
  EXPECT_EQ(Do(share.port, "GET", "/assets/font.woff2").header("content-type"), "font/woff2");

  Reply icon = Do(share.port, "GET", "/icons/claude.svg");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.body, "<svg>claude</svg>\n");
  EXPECT_EQ(icon.header("content-type"), "image/svg+xml");
  // The 604800 seconds are seven days: an icon keeps its address when its drawing changes, so it
  // may not be kept for good.
  EXPECT_EQ(icon.header("cache-control"), "public, max-age=604800");
  EXPECT_EQ(icon.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(Do(share.port, "GET", "/icons/unknown.svg").status, 404);
  // The icon row takes the request even with an empty name, otherwise the answer would be 401.
  // Proxy::icon does not pass an empty id on to the registry.
  EXPECT_EQ(Do(share.port, "GET", "/icons/.svg").status, 404);
  EXPECT_EQ(Do(share.port, "GET", "/icons/claude").status, 401);  // not an icon row

  EXPECT_EQ(by(Do(share.port, "POST", "/api/handover?pid=1")), "handover");

  Reply read = Do(share.port, "GET", "/api/docs/vault/file/a.md?t=good-read-token");
  EXPECT_EQ(by(read), "docs");
  // The read was let in by its own token in an open row, before the point where requests are
  // marked as the owner's.
  EXPECT_EQ(nlohmann::json::parse(read.body)["owner"], false);
  // A bad read token is not refused by the open row but passed on: without credentials the access
  // check stops it, and with the token header below the guarded documents row takes the same path.
  EXPECT_EQ(Do(share.port, "GET", "/api/docs/vault/file/a.md?t=bad").status, 401);
  EXPECT_EQ(by(Do(share.port, "GET", "/api/docs/vault/file/a.md?t=bad", kAuth)), "docs");

  Reply mint = Do(share.port, "POST", "/api/mint", {}, "{}");
  // A 403, where the access check would give 401, shows that the mint route judged its caller
  // itself.
  EXPECT_EQ(mint.status, 403);
  EXPECT_EQ(mint.body, "{\"error\":\"not the control plane\"}\n");

  // The forms' other methods are not theirs: they go on to the access check
  // and the files, as any path no row takes.
  for (const auto& [method, path] : {std::pair{"PUT", "/login"},
                                     {"DELETE", "/login"},
                                     {"GET", "/logout"},
                                     {"GET", "/api/mint"}}) {
    SCOPED_TRACE(std::string(method) + " " + path);
    // The same request is sent twice: without proof it stops at the access check, and with the
    // token header it walks to the end of the table and finds no file.
    EXPECT_EQ(Do(share.port, method, path).status, 401);
    Reply known = Do(share.port, method, path, kAuth);
    EXPECT_EQ(known.status, 404);
    EXPECT_EQ(known.body, "not found");
  }
}

// The check is made once, on the step to the first guarded row, so a refusal does not depend on
// the row that would answer. That is why GET is enough here, even for paths whose work is done by
// another method.
TEST_F(RouterTest, EveryGuardedRowRefusesWithoutCredentials) {
  const std::string paths[] = {"/api/hooks",
                               "/api/agents",
                               "/api/metrics",
                               "/api/docs/list",
                               "/api/chat",
                               "/api/orch/trees",
                               "/api/usage",
                               "/api/history",
                               "/api/panes",
                               "/api/quick",
                               "/api/ptys",
                               "/api/settings",
                               "/api/machines",
                               "/api/avatar",
                               "/api/awake",
                               "/ws",
                               "/token",
                               "/api/clients",
                               "/api/windows",
                               "/api/health",
                               "/api/version",
                               "/api/relay",
                               "/api/route",
                               "/api/tunnel",
                               "/api/sessions",
                               "/api/restore",
                               "/",
                               "/sessions",
                               "/vault",
                               "/s/main",
                               "/sw.js",
                               "/manifest.webmanifest"};
  for (const auto& p : paths) {
    Reply r = Do(share.port, "GET", p);
    EXPECT_EQ(r.status, 401) << p;
    // The bare word is what a client gets that does not ask for HTML; one that does is shown the
    // sign-in page instead.
    EXPECT_EQ(r.body, "unauthorized") << p;
    // A wrong token header is treated like none. The loop sends one for each path from the same
    // address and still gets 401, not 429, because such headers do not count toward the lock-out.
    Reply wrong = Do(share.port, "GET", p, {{"x-quorvel-token", "wrong"}});
    EXPECT_EQ(wrong.status, 401) << p;
  }
}

// Both requests pass the access check, but the owner's mark is added only when the token header
// proves the caller or when access control is off. A service that trusts the mark therefore treats
// a browser session as less than the owner.
TEST_F(RouterTest, OwnerFlagOnlyWithTheTokenHeader) {
  EXPECT_EQ(nlohmann::json::parse(Do(share.port, "GET", "/api/agents", kAuth).body)["owner"], true);
  Reply login = Do(share.port, "GET", std::string("/?k=") + kToken);
  // An ASSERT, because the cookie and pin read below make sense only if the login was accepted.
  ASSERT_EQ(login.status, 303);
  Reply by_cookie = Do(share.port, "GET", "/api/agents", signedIn(login));
  EXPECT_EQ(by_cookie.status, 200);
  EXPECT_EQ(nlohmann::json::parse(by_cookie.body)["owner"], false);
}

TEST(RouterOpen, WithoutAccessControlEverythingIsOpenAndTheOwners) {
  ProxyOptions o = everything();
  // An empty configuration holds no token, which turns the access check off. The router then marks
  // every request that gets past the open rows as the owner's.
  o.Auth = {};
  TestShare share;
  share.Start(std::move(o));
  Reply r = Do(share.port, "GET", "/api/agents");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(nlohmann::json::parse(r.body)["owner"], true);
  EXPECT_EQ(Do(share.port, "GET", "/sw.js").status, 200);
  // The forms are not taken: they fall through to the files (404).
  EXPECT_EQ(Do(share.port, "POST", "/login", {}, "token=x").status, 404);
  auto cfg = config_of(Do(share.port, "GET", "/"));
  // Without a token there is nothing to sign out of: Proxy::page derives signOut from whether a
  // token is set.
  EXPECT_EQ(cfg["signOut"], false);
}

TEST_F(RouterTest, CookieAndOneTimeKeyOverHTTP) {
  // A minted key: one visit, a 12 h cookie, then refused.
  std::string key = share.proxy->auth().Mint(std::chrono::seconds(60));
  // The key is taken out of the address and the rest of the query is kept, so "/s/main?k=KEY&x=1"
  // leads to "/s/main?x=1" with the pin as its fragment. A reload or a bookmark then no longer
  // carries the key.
  Reply first = Do(share.port, "GET", "/s/main?k=" + key + "&x=1");
  EXPECT_EQ(first.status, 303);
  EXPECT_TRUE(first.header("location").starts_with("/s/main?x=1#qv-pin="))
      << first.header("location");
  // Twelve hours of 3600 seconds make 43200.
  EXPECT_NE(first.header("set-cookie").find("Max-Age=43200"), std::string::npos);
  std::string cookie = first.header("set-cookie").substr(0, first.header("set-cookie").find(';'));
  Reply again = Do(share.port, "GET", "/s/main?k=" + key);
  EXPECT_EQ(again.status, 401);
  // A key that was used up gets the same words as one that never existed.
  EXPECT_NE(again.body.find("That token was not accepted."), std::string::npos);

  // Only the cookie is sent, without the pin: a browser that opens a page cannot add a header of
  // its own, so pages have to open on the cookie alone.
  Reply page = Do(share.port, "GET", "/s/main", {{"cookie", cookie}});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(config_of(page)["session"], "main");
  // A single character added to a good cookie is enough to have it refused.
  Reply forged = Do(share.port, "GET", "/s/main", {{"cookie", cookie + "x"}});
  EXPECT_EQ(forged.status, 401);
}

// Cookies that other pages of this host set come with every request: the
// share reads its own alone, so that however many there are its pages and
// its sign-in page answer; a head too large by itself is still refused.
TEST_F(RouterTest, OtherPagesCookiesNeverStopThePages) {
  // The form's next field names the page to go to after signing in, escaped as a form field:
  // "%2Fsessions" is "/sessions".
  Reply ok =
      Do(share.port, "POST", "/login", {{"content-type", "application/x-www-form-urlencoded"}},
         std::string("token=") + kToken + "&next=%2Fsessions");
  ASSERT_EQ(ok.status, 303);
  // Kept without its attributes, so that it can be placed before, after or beside the other
  // cookies.
  const std::string cookie = ok.header("set-cookie").substr(0, ok.header("set-cookie").find(';'));
  std::string flood;
  // 170 cookies with values of 300 bytes come to 52758 bytes with their names and separators. That
  // is far more than the 20000 bytes of the plain header refused below, so passing depends on
  // cookies being treated apart.
  for (int i = 0; i < 170; ++i)
    flood += (i ? "; other" : "other") + std::to_string(i) + "=" + std::string(300, 'v');
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {"ours after theirs", {{"cookie", flood + "; " + cookie}}, 200},
      {"ours before theirs", {{"cookie", cookie + "; " + flood}}, 200},
      {"ours in a field of its own", {{"cookie", flood}, {"cookie", cookie}}, 200},
      {"theirs alone: the sign-in page", {{"cookie", flood}, {"accept", "text/html"}}, 401},
      {"a head too large by itself",
       {{"cookie", cookie}, {"x-other", std::string(20000, 'x')}},
       431},
  };
  for (const auto& c : cases) {
    Reply page = Do(share.port, "GET", "/sessions", c.headers);
    EXPECT_EQ(page.status, c.status) << c.what;
    // With no cookie of the share among them the visitor is not signed in, yet has to get the form
    // and not a bare error, or there would be no way in from a crowded browser.
    if (c.status == 401) {
      EXPECT_NE(page.body.find("form method=\"post\" action=\"/login\""), std::string::npos)
          << c.what;
    }
  }
}

// Follows one address through sign-in, sign-out and lock-out. The order matters: the refused
// cookies in the middle must not use up attempts, or the five wrong tokens after them would not
// all get 401.
TEST_F(RouterTest, LoginFormLogoutAndLockOut) {
  Reply ok =
      Do(share.port, "POST", "/login", {{"content-type", "application/x-www-form-urlencoded"}},
         std::string("token=") + kToken + "&next=%2Fsessions");
  EXPECT_EQ(ok.status, 303);
  // The form's next field comes back unescaped as the target, with the pin added as its fragment.
  EXPECT_TRUE(ok.header("location").starts_with("/sessions#qv-pin=")) << ok.header("location");
  std::string cookie = ok.header("set-cookie").substr(0, ok.header("set-cookie").find(';'));
  EXPECT_EQ(Do(share.port, "GET", "/sessions", {{"cookie", cookie}}).status, 200);

  Reply out = Do(share.port, "POST", "/logout", {{"cookie", cookie}});
  EXPECT_EQ(out.status, 200);
  // A Max-Age of 0 makes the browser drop its cookie. There is no Secure attribute, since the
  // request came to a loopback name, which OverHTTPS never counts as https.
  EXPECT_EQ(out.header("set-cookie"), "quorvel_auth=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
  EXPECT_NE(out.body.find("Signed out in this browser."), std::string::npos);
  // The cookie ended with the logout: replaying it is refused.
  Reply replayed = Do(share.port, "GET", "/sessions", {{"cookie", cookie}});
  EXPECT_EQ(replayed.status, 401);
  // Sending the pin along does not revive the cookie: the logout ended the session on the share's
  // side, not just in the browser.
  EXPECT_EQ(Do(share.port, "GET", "/api/agents", signedIn(ok)).status, 401);

  // Five wrong tokens are each answered with 401 and the form again; only the sixth try meets the
  // lock-out and gets 429.
  for (int i = 1; i <= 5; ++i) {
    Reply bad = Do(share.port, "POST", "/login", {}, "token=wrong&next=%2F");
    EXPECT_EQ(bad.status, 401) << i;
    EXPECT_EQ(bad.header("content-type"), "text/html; charset=utf-8");
  }
  Reply locked = Do(share.port, "POST", "/login", {}, "token=wrong-again");
  EXPECT_EQ(locked.status, 429);
  // The header and the text carry the same wait, in seconds.
  EXPECT_EQ(locked.header("retry-after"), "5");
  EXPECT_EQ(locked.body, "too many attempts \u2014 wait 5s");
  // A forged edge header does not pick another address: no Cloudflare tunnel here.
  Reply forged = Do(share.port, "GET", "/?k=bad", {{"cf-connecting-ip", "5.6.7.8"}});
  // No CloudflareTunnel callback is set, so clientIP leaves the header aside and counts this try
  // for the real peer. Taken as a new address, it would have got 401.
  EXPECT_EQ(forged.status, 429);
  // The owner is never locked out: the token header goes through, and the
  // right token in the form signs in.
  EXPECT_EQ(by(Do(share.port, "GET", "/api/agents", kAuth)), "agents");
  // The right token is accepted even while the address is still locked out, so somebody else's
  // wrong tries cannot keep the owner from signing in.
  EXPECT_EQ(Do(share.port, "POST", "/login", {}, std::string("token=") + kToken).status, 303);
}

// Only a key in the address or in the login form counts as an attempt. Wrong token headers and
// cookies are refused without being counted, so a browser or program that keeps sending an
// outdated one does not lock its address.
TEST(RouterLockOut, WrongTokensAndForgedCookiesAreNoAttemptsAndKeysNeverLockTheOwnerOut) {
  struct Case {
    std::string kind;
    // A plain function pointer is enough, as the lambdas in the table capture nothing. The
    // argument makes each wrong value different from the last.
    Hdrs (*wrong)(int);
  };
  const Case cases[] = {
      {"token header",
       [](int i) {
         return Hdrs{{"x-quorvel-token", "guess-" + std::to_string(i)}};
       }},
      {"cookie",
       [](int i) {
         return Hdrs{{"cookie", "quorvel_auth=4102444800000.forged-" + std::to_string(i)}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Each kind gets a share of its own, so that the lock-out of the first does not carry over
    // into the second.
    ProxyOptions o = everything();
    // With this callback saying yes, the address in cf-connecting-ip is believed from a loopback
    // peer, which lets the test choose who it appears to be.
    o.CloudflareTunnel = [] { return true; };
    TestShare share;
    share.Start(std::move(o));
    // The headers are taken by value, so adding the address leaves the shared kAuth as it was.
    auto from = [](std::string ip, Hdrs h) {
      h.emplace_back("cf-connecting-ip", std::move(ip));
      return h;
    };
    // Twelve is well past the five that lock an address out for keys, so counting these would show
    // in the next step.
    for (int i = 1; i <= 12; ++i)
      EXPECT_EQ(Do(share.port, "GET", "/api/agents", from("203.0.113.7", c.wrong(i))).status, 401);
    // None of them was an attempt: the key still opens the door.
    EXPECT_EQ(Do(share.port, "GET", std::string("/?k=") + kToken, from("203.0.113.7", {})).status,
              303);
    // Wrong keys lock the address out for keys, never for the token header.
    for (int i = 1; i <= 5; ++i)
      EXPECT_EQ(Do(share.port, "GET", "/?k=bad", from("203.0.113.7", {})).status, 401);
    Reply locked = Do(share.port, "GET", "/?k=bad", from("203.0.113.7", {}));
    // The sixth wrong key since the last accepted one, and so the first to be turned away unread.
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.header("retry-after"), "5");
    EXPECT_EQ(by(Do(share.port, "GET", "/api/agents", from("203.0.113.7", kAuth))), "agents");
    // Still 401 while the address is locked: the lock-out governs keys and not the header or the
    // cookie.
    EXPECT_EQ(Do(share.port, "GET", "/api/agents", from("203.0.113.7", c.wrong(99))).status, 401);
    EXPECT_EQ(Do(share.port, "GET", std::string("/?k=") + kToken, from("203.0.113.7", {})).status,
              303);
  }
}

// With a Cloudflare tunnel the peer is the same local program for every visitor, so lock-outs have
// to follow the address in the header, or one visitor's wrong tries would shut out all the others.
TEST(RouterEdge, CloudflareAddressBelievedOnlyThroughTheTunnel) {
  ProxyOptions o = everything();
  o.CloudflareTunnel = [] { return true; };
  TestShare share;
  share.Start(std::move(o));
  for (int i = 0; i < 5; ++i)
    Do(share.port, "GET", "/?k=bad", {{"cf-connecting-ip", "203.0.113.7"}});
  EXPECT_EQ(Do(share.port, "GET", "/?k=bad", {{"cf-connecting-ip", "203.0.113.7"}}).status, 429);
  // Another address has a record of its own: its first wrong key gets 401 while its neighbour is
  // locked out.
  EXPECT_EQ(Do(share.port, "GET", "/?k=bad", {{"cf-connecting-ip", "203.0.113.8"}}).status, 401);
  EXPECT_EQ(by(Do(share.port, "GET", "/ws",
                  {{"x-quorvel-token", kToken}, {"cf-connecting-ip", "203.0.113.9"}})),
            "ws");
  auto j =
      nlohmann::json::parse(Do(share.port, "GET", "/ws",
                               {{"x-quorvel-token", kToken}, {"cf-connecting-ip", "203.0.113.9"}})
                                .body);
  // The same address is handed to the terminal socket's handler as client_ip.
  EXPECT_EQ(j["ip"], "203.0.113.9");
  auto local = nlohmann::json::parse(Do(share.port, "GET", "/ws", kAuth).body);
  // Without the header clientIP falls back to the peer's own address with the port cut off,
  // although the tunnel is Cloudflare's.
  EXPECT_EQ(local["ip"], "127.0.0.1");
}

// Takes the pages in turn and checks what is written into each. The last part rewrites
// terminal.html, so steps that need the template with its script have to come before it.
TEST_F(RouterTest, PagesCarryTheirConfiguration) {
  Reply terminal = Do(share.port, "GET", "/", kAuth);
  EXPECT_EQ(terminal.status, 200);
  EXPECT_EQ(terminal.header("content-type"), "text/html; charset=utf-8");
  // The page carries the configuration of this very request, so no cache may keep it.
  EXPECT_EQ(terminal.header("cache-control"), "no-store");
  auto cfg = config_of(terminal);
  EXPECT_EQ(cfg["session"], "main");
  EXPECT_EQ(cfg["mux"], "tmux");
  EXPECT_EQ(cfg["signOut"], true);
  EXPECT_EQ(cfg["control"], "https://control.example");
  auto html = base::read_file(share.dist + "/terminal.html");
  // The build is the hash of the file as it lies on disk, with the placeholder still in it, and
  // not of the page as sent. Otherwise it would differ from one session to another.
  EXPECT_EQ(cfg["build"], BuildIDFor(*html));
  // The key is left out altogether and not set to null: Proxy::page adds an account only when the
  // sign-in has an email or a subject.
  EXPECT_FALSE(cfg.contains("account"));
  // The placeholder is replaced together with its quotes, so the script holds an object and not a
  // string.
  EXPECT_EQ(terminal.body.find("__QUORVEL_CONFIG__"), std::string::npos);
  // Its keys in name order, the share's part written whole.
  EXPECT_NE(terminal.body.find("window.QUORVEL = {\"actions\":[\"next-window\"],\"build\":\"" +
                               BuildIDFor(*html) +
                               "\",\"control\":\"https://control.example\",\"mux\":\"tmux\","
                               "\"muxLabel\":\"\",\"persistent\":false,\"session\":\"main\","
                               "\"signOut\":true};"),
            std::string::npos)
      << terminal.body;

  // A session in the query has no say; only the path "/s/<name>" names one. The page is also given
  // to a POST.
  EXPECT_EQ(config_of(Do(share.port, "POST", "/index.html?session=x", kAuth))["session"], "main");
  EXPECT_EQ(config_of(Do(share.port, "GET", "/s/work/", kAuth))["session"], "work");
  // An escape that cannot be decoded falls back to the default session, while one that decodes to
  // a forbidden character is refused just below: "a%2Fb" becomes "a/b", and a slash is not allowed
  // in a name.
  EXPECT_EQ(config_of(Do(share.port, "GET", "/s/%zz", kAuth))["session"], "main");
  Reply bad = Do(share.port, "GET", "/s/a%2Fb", kAuth);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "bad session name");
  // 65 characters are one more than a session name may have.
  EXPECT_EQ(Do(share.port, "GET", "/s/" + std::string(65, 'a'), kAuth).status, 400);
  Reply sessions = Do(share.port, "GET", "/sessions", kAuth);
  EXPECT_TRUE(sessions.body.ends_with("</script>sessions"));
  EXPECT_EQ(config_of(sessions)["signOut"], true);
  // The sessions page belongs to no single session, so the key is left out.
  EXPECT_FALSE(config_of(sessions).contains("session"));

  auto vault = config_of(
      Do(share.port, "GET", "/vault?scope=machine&theme=dark&mobile=1&note=known", kAuth));
  EXPECT_EQ(vault["vault"], true);
  EXPECT_EQ(vault["scope"], "machine");
  EXPECT_EQ(vault["theme"], "dark");
  EXPECT_EQ(vault["mobile"], true);
  // What the page gets is the path found by VaultNote, not the name in the query.
  EXPECT_EQ(vault["note"], "machine/notes/known.md");
  auto plain =
      config_of(Do(share.port, "GET", "/vault/?theme=blue&mobile=true&note=unknown", kAuth));
  // Values the page does not know are dropped, not passed on: a theme of "blue", a mobile of
  // "true" where "1" is expected, and a note that was not found. The scope was not asked for.
  EXPECT_FALSE(plain.contains("theme"));
  EXPECT_FALSE(plain.contains("mobile"));
  EXPECT_FALSE(plain.contains("note"));
  EXPECT_FALSE(plain.contains("scope"));

  // The page files themselves are never served as files: a page goes out
  // only through its route, with its configuration and its policy.
  ASSERT_TRUE(base::write_file(share.dist + "/vault.html", "\"__QUORVEL_CONFIG__\" vault", 0644));
  // A compressed copy beside a page would carry the same template, so it has to be hidden as well.
  ASSERT_TRUE(base::write_file(share.dist + "/sessions.html.gz", "copy", 0644));
  for (const char* file : {"/terminal.html", "/vault.html?note=known", "/sessions.html",
                           "/sessions.html.gz", "/Vault.HTML"}) {
    // HEAD is tried too, since it would otherwise tell that the file exists.
    for (const char* method : {"GET", "HEAD"}) {
      Reply raw = Do(share.port, method, file, kAuth);
      EXPECT_EQ(raw.status, 404) << method << " " << file;
      EXPECT_EQ(raw.body.find("__QUORVEL_CONFIG__"), std::string::npos) << file;
    }
  }

  // A changed web front shows its new build at once.
  ASSERT_TRUE(base::write_file(share.dist + "/terminal.html", "\"__QUORVEL_CONFIG__\" v2", 0644));
  // The new id shows without a wait because CurrentBuildID does not keep the id of a file changed
  // within about the last two seconds, and would notice the new size and times in any case.
  Reply changed = Do(share.port, "GET", "/", kAuth);
  // The new template has no script around the placeholder, so config_of cannot be used: here the
  // body up to " v2" is the configuration itself.
  auto j = nlohmann::json::parse(changed.body.substr(0, changed.body.find(" v2")));
  EXPECT_EQ(j["build"], BuildIDFor("\"__QUORVEL_CONFIG__\" v2"));
  // The fallback build is empty, which proves that the id above came from the file.
  EXPECT_EQ(share.proxy->options().Build, "");
}

TEST(RouterPages, AccountMuxNoneAndVaultWithoutServices) {
  // Starts from bare options and not from everything(), so no sub-service and no handler is there.
  ProxyOptions o;
  o.Auth.Token = kToken;
  // Without a multiplexer there is a single session. Proxy::session then gives the default name
  // and calls it valid whatever was asked, which is why "/s/a%2Fb" opens here and is a bad name
  // elsewhere.
  o.MuxID = "none";
  o.SignInReader = [] {
    return std::optional<SignIn>(SignIn{
        .subject = "sub-1", .email = "me@example.org", .picture = "https://example.org/me.png"});
  };
  TestShare share;
  share.Start(std::move(o));
  auto cfg = config_of(Do(share.port, "GET", "/s/anything", kAuth));
  EXPECT_EQ(cfg["session"], "main");
  // The email goes before the subject; the subject is shown only when the email is empty.
  EXPECT_EQ(cfg["account"]["who"], "me@example.org");
  EXPECT_EQ(cfg["account"]["picture"], "https://example.org/me.png");
  EXPECT_EQ(Do(share.port, "GET", "/s/a%2Fb", kAuth).status, 200);
  Reply vault = Do(share.port, "GET", "/vault", kAuth);
  // Nothing can serve the documents, so the vault page is answered as an unknown route and not as
  // an empty page.
  EXPECT_EQ(vault.status, 404);
  EXPECT_EQ(vault.body, "not found");
  // Unbuilt rows answer as an unknown route does.
  Reply ws = Do(share.port, "GET", "/ws", kAuth);
  EXPECT_EQ(ws.status, 404);
  EXPECT_EQ(ws.body, "not found");
  // With no handler the sessions row gives no answer of its own either, and the request falls
  // through to the closing 404.
  EXPECT_EQ(Do(share.port, "GET", "/api/sessions", kAuth).status, 404);
  EXPECT_EQ(Do(share.port, "GET", "/api/panes", kAuth).status, 404);
}

// Uses two kinds of file: sw.js, whose name stays the same between builds, and an asset whose name
// changes with its content. They differ in caching and in the headers they offer.
TEST_F(RouterTest, StaticFilesConditionalAndRanges) {
  Reply full = Do(share.port, "GET", "/sw.js", kAuth);
  ASSERT_EQ(full.status, 200);
  // The browser may keep the file but has to ask each time whether it is still good, since a new
  // build comes under the same name.
  EXPECT_EQ(full.header("cache-control"), "no-cache");
  EXPECT_EQ(full.header("content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(full.header("accept-ranges"), "bytes");
  const std::string etag = full.header("etag");
  const std::string modified = full.header("last-modified");
  ASSERT_FALSE(etag.empty());
  ASSERT_TRUE(modified.ends_with(" GMT"));

  Hdrs h = kAuth;
  // Copies kAuth on each call, so headers of one request do not pile up in the next.
  auto with = [&](std::string k, std::string v) {
    Hdrs x = kAuth;
    x.emplace_back(std::move(k), std::move(v));
    return x;
  };
  Reply not_modified = Do(share.port, "GET", "/sw.js", with("if-none-match", etag));
  EXPECT_EQ(not_modified.status, 304);
  EXPECT_EQ(not_modified.header("etag"), etag);
  // A 304 has no body; the client goes on using its own copy, which the repeated tag names.
  EXPECT_TRUE(not_modified.body.empty());
  // The header may hold several tags, and the W/ mark of a weak one does not stand in the way of a
  // match.
  EXPECT_EQ(Do(share.port, "GET", "/sw.js", with("if-none-match", "\"other\", W/" + etag)).status,
            304);
  EXPECT_EQ(Do(share.port, "GET", "/sw.js", with("if-none-match", "\"other\"")).status, 200);
  // The very date the file was given counts as not modified since.
  EXPECT_EQ(Do(share.port, "GET", "/sw.js", with("if-modified-since", modified)).status, 304);
  EXPECT_EQ(
      Do(share.port, "GET", "/sw.js", with("if-modified-since", "Sun, 06 Nov 1994 08:49:37 GMT"))
          .status,
      200);
  // The condition asks for a version the share does not have, so it fails with 412 where
  // if-none-match would have sent the file.
  EXPECT_EQ(Do(share.port, "GET", "/sw.js", with("if-match", "\"other\"")).status, 412);

  const std::string body = "console.log('0123456789');\n";
  Reply part = Do(share.port, "GET", "/assets/app-1a2b3c.js", with("range", "bytes=4-9"));
  EXPECT_EQ(part.status, 206);
  // Both ends of a range are included: bytes 4 to 9 are six bytes.
  EXPECT_EQ(part.body, body.substr(4, 6));
  EXPECT_EQ(part.header("content-range"), "bytes 4-9/" + std::to_string(body.size()));
  EXPECT_EQ(part.header("cache-control"), "public, max-age=31536000, immutable");
  // A range without a start counts from the end: "-3" is the last three bytes.
  EXPECT_EQ(Do(share.port, "GET", "/assets/app-1a2b3c.js", with("range", "bytes=-3")).body,
            body.substr(body.size() - 3));
  // A range without an end runs to the last byte: of the file's 27 bytes, 20 to 26 are sent.
  EXPECT_EQ(Do(share.port, "GET", "/assets/app-1a2b3c.js", with("range", "bytes=20-")).body,
            body.substr(20));
  Reply beyond = Do(share.port, "GET", "/assets/app-1a2b3c.js", with("range", "bytes=1000-"));
  EXPECT_EQ(beyond.status, 416);
  // No part can be sent, so the header tells only the full size, from which a client can ask
  // again.
  EXPECT_EQ(beyond.header("content-range"), "bytes */" + std::to_string(body.size()));
  // A unit other than bytes is answered with 416, not with the whole file.
  EXPECT_EQ(Do(share.port, "GET", "/assets/app-1a2b3c.js", with("range", "lines=1-2")).status, 416);
  Hdrs stale = with("range", "bytes=0-1");
  stale.emplace_back("if-range", "\"stale\"");
  // The client's part belongs to another version, so the range is dropped and the whole file sent;
  // joining the two would give a broken file.
  EXPECT_EQ(Do(share.port, "GET", "/assets/app-1a2b3c.js", stale).status, 200);
  Hdrs fresh = with("range", "bytes=0-1");
  fresh.emplace_back("if-range", Do(share.port, "GET", "/assets/app-1a2b3c.js").header("etag"));
  // The tag matches the current file, so the part fits what the client already has.
  EXPECT_EQ(Do(share.port, "GET", "/assets/app-1a2b3c.js", fresh).status, 206);

  // A named build's file: kept a year, with the headers that keep it safe,
  // without a date or an offer of ranges; a date asked still answers.
  Reply named = Do(share.port, "GET", "/assets/app-1a2b3c.js", kAuth);
  ASSERT_EQ(named.status, 200);
  EXPECT_EQ(named.header("cache-control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(named.header("x-content-type-options"), "nosniff");
  // A script is not shown as a page, so it goes without the frame rule.
  EXPECT_EQ(named.header("x-frame-options"), "");
  EXPECT_EQ(named.header("content-type"), "text/javascript; charset=utf-8");
  EXPECT_FALSE(named.header("etag").empty());
  EXPECT_EQ(named.header("last-modified"), "");
  EXPECT_EQ(named.header("accept-ranges"), "");
  EXPECT_EQ(Do(share.port, "GET", "/assets/app-1a2b3c.js",
               with("if-modified-since", "Fri, 01 Jan 2100 00:00:00 GMT"))
                .status,
            304);

  Reply head = Do(share.port, "HEAD", "/assets/app-1a2b3c.js");
  EXPECT_EQ(head.status, 200);
  // HEAD tells the length that a GET would send, while its own body stays empty.
  EXPECT_EQ(head.header("content-length"), std::to_string(body.size()));
  EXPECT_TRUE(head.body.empty());
}

TEST(StaticFiles, AcceptsGzipTable) {
  struct Case {
    const char* header;
    bool gzip;
  };
  // The cases settle four rules: a q of 0 refuses a coding; a star stands for gzip unless gzip is
  // named itself, whichever comes first; names are compared whole and without regard to case; and
  // a parameter other than q is passed over.
  for (auto c : {Case{"", false}, Case{"gzip", true}, Case{"gzip, deflate, br", true},
                 Case{"br;q=1.0, GZIP;q=0.5", true}, Case{"x-gzip", true}, Case{"identity", false},
                 Case{"gzip;q=0", false}, Case{"gzip; q=0.000", false}, Case{"*", true},
                 Case{"*;q=0", false}, Case{"gzip;q=0, *", false}, Case{"*, gzip;q=0", false},
                 Case{"deflate", false}, Case{"gzipped", false}, Case{"gzip;level=1;q=0.1", true}})
    EXPECT_EQ(AcceptsGzip(c.header), c.gzip) << c.header;
}

namespace {

// Gives a readable text for a body that does not unpack, so that the comparison in the test fails
// with a clear message and without a crash.
std::string unzstd(const std::string& packed) {
  auto out = qv::pack::Decompress(packed);
  return out ? *out : "<not a zstd frame>";
}

}  // namespace

// Unpacks with zlib itself, so the share's gzip output is checked against an independent reader.
std::string ungzip(const std::string& packed) {
  z_stream z{};
  // 15 is zlib's largest window, and the added 16 makes it accept a gzip header only; a bare zlib
  // stream is refused.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "<no zlib>";
  // The output has room for 1 MiB. A longer text would leave inflate short of the end of the
  // stream and give the error text, so this helper suits small bodies only.
  std::string out(1 << 20, '\0');
  // The zlib interface takes a pointer to non-const bytes, though inflate only reads its input.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int done = inflate(&z, Z_FINISH);
  // Cuts the buffer down to the bytes really written before they are compared.
  out.resize(z.total_out);
  inflateEnd(&z);
  return done == Z_STREAM_END ? out : "<not a gzip stream>";
}

// Of the codings a client takes, zstd is chosen before gzip whatever their order, and a star
// counts as zstd unless zstd is refused by name. A client that takes only others gets the text as
// it is.
TEST(StaticFiles, AnswersCompressedForAClientThatTakesZstdOrGzip) {
  std::string text;
  // Sixty rows make 1610 bytes of very regular text, enough for either coding to make it smaller.
  for (int i = 0; i < 60; ++i) text += "{\"row\":" + std::to_string(i) + ",\"name\":\"window\"},";
  struct Case {
    const char* accept;
    std::string body;
    const char* coding;  // "" when sent as it is
  };
  for (const auto& c :
       {Case{"gzip, deflate, br, zstd", text, "zstd"}, Case{"ZSTD;q=0.5", text, "zstd"},
        Case{"*", text, "zstd"}, Case{"gzip, deflate, br", text, "gzip"},
        Case{"x-gzip", text, "gzip"}, Case{"", text, ""}, Case{"zstd;q=0", text, ""},
        Case{"*, zstd;q=0", text, "gzip"}, Case{"zstd;q=0, gzip", text, "gzip"},
        Case{"deflate, br", text, ""},
        // too small to gain anything
        Case{"zstd", "{\"ok\":true}", ""}}) {
    api::Request r;
    // An empty entry in the table stands for a request without the header, not for one with an
    // empty value.
    if (*c.accept) r.headers.set("accept-encoding", c.accept);
    api::Headers h;
    std::string body = c.body;
    // The result tells whether the body was replaced, so it has to agree with the coding named in
    // the header.
    EXPECT_EQ(CompressAnswer(r, h, body), *c.coding != 0) << c.accept;
    // Set even when the body goes out unchanged, because another client would get other bytes from
    // the same address.
    EXPECT_EQ(h.get("vary"), "Accept-Encoding") << "a cache keeps the two apart";
    EXPECT_EQ(h.get("content-encoding"), c.coding) << c.accept;
    std::string coding = c.coding;
    std::string plain = coding == "zstd" ? unzstd(body) : coding == "gzip" ? ungzip(body) : body;
    EXPECT_EQ(plain, c.body) << c.accept;
    if (!coding.empty()) {
      // Being smaller is the point of the coding: what would not gain is left alone.
      EXPECT_LT(body.size(), c.body.size()) << c.accept;
    }
  }
}

// The documents' JSON answers of 1 KB and more go out compressed; smaller
// ones, other types and feeds as they are.
TEST(StaticFiles, PackedJSONWriterCompressesOnlyLargeJSON) {
  std::string large = "[" + std::string(2000, '1') + "]";
  struct Case {
    const char* what;
    const char* type;
    std::string body;
    bool packed;
  } cases[] = {
      {"large JSON", "application/json;charset=utf-8", large, true},
      {"small JSON", "application/json;charset=utf-8", "[1,2,3]", false},
      {"a note", "text/markdown; charset=utf-8", std::string(2000, 'a'), false},
  };
  for (auto& c : cases) {
    api::Request r;
    r.headers.set("accept-encoding", "gzip");
    api::BufferedWriter w;
    {
      PackedJSONWriter p(w, r);
      p.header().set("content-type", c.type);
      p.WriteHeader(201);
      // Each half of the large body is 1001 bytes, less than 1 KB, so it is compressed only if the
      // writer judges the whole and not the single writes.
      size_t half = c.body.size() / 2;
      p.Write(c.body.substr(0, half));
      p.Write(c.body.substr(half));
      EXPECT_TRUE(w.body().empty()) << c.what << ": held until the service is done";
      // Until this call the writer holds status, headers and body back, since the coding, and with
      // it a header, can be chosen only once the full size is known.
      p.finish();
    }
    // A status other than 200 shows that the writer passes on the one it was given.
    EXPECT_EQ(w.status(), 201) << c.what;
    EXPECT_EQ(w.headers().get("content-encoding"), c.packed ? "gzip" : "") << c.what;
    EXPECT_EQ(c.packed ? ungzip(w.body()) : w.body(), c.body) << c.what;
  }
}

// A JSON answer written in held pieces (the documents' list) goes out coded
// as the one string the pieces make would be, byte for byte, small (zstd's
// strong level) and large (past zstd's window, where a frame made piece by
// piece would differ); uncoded, its pieces are handed on held, not copied.
TEST(StaticFiles, AnAnswerInHeldPiecesIsCodedAsTheOneStringTheyMake) {
  for (size_t size : {30'000u, 3'000'000u}) {
    std::string text = "{\"docs\":[";
    // The multiplication spreads the ids, so the text is not one short pattern repeated; a frame
    // made piece by piece would then differ more readily.
    for (int i = 0; text.size() < size; ++i)
      text += "{\"id\":\"" + std::to_string(i * 7919 % 100'003) + "\",\"title\":\"Note " +
              std::to_string(i % 977) + "\"},";
    // An empty object follows the last comma, which makes the list valid JSON.
    text += "{}]}";
    std::vector<std::shared_ptr<const std::string>> held;
    for (size_t at = 0, k = 0; at < text.size(); ++k) {
      // Sizes vary from 1 to 5000 bytes: the first piece is 1 byte, the second 762. The added 1
      // keeps the loop moving, and the min keeps the last piece within the text.
      const size_t n = std::min(text.size() - at, 1 + (k * 2654435761u) % 5000);
      held.push_back(std::make_shared<const std::string>(text.substr(at, n)));
      at += n;
    }
    for (const char* accept : {"zstd", "gzip", ""}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + (*accept ? accept : "no coding"));
      api::Request r;
      if (*accept) r.headers.set("accept-encoding", accept);
      api::Headers one;
      std::string whole = text;
      // CompressAnswer changes the string it is given, so it works on a copy and the text stays as
      // the measure.
      CompressAnswer(r, one, whole);
      api::BufferedWriter w;
      {
        PackedJSONWriter p(w, r);
        p.header().set("content-type", "application/json;charset=utf-8");
        p.WriteHeader(200);
        // Each piece is passed as a view together with the shared pointer that owns it, so the
        // bytes can outlive this loop without being copied.
        for (const auto& piece : held) p.WriteShared({*piece, piece});
        p.finish();
      }
      EXPECT_EQ(w.headers().get("content-encoding"), one.get("content-encoding"));
      // The names in this table are the codings themselves, and an empty one means that no coding
      // is expected.
      EXPECT_EQ(w.headers().get("content-encoding"), accept);
      EXPECT_EQ(w.headers().get("vary"), "Accept-Encoding");
      if (!*accept) {
        const auto views = w.pieces().views();
        ASSERT_EQ(views.size(), held.size());
        // Comparing addresses and not contents is what proves that nothing was copied.
        for (size_t i = 0; i < held.size(); ++i)
          ASSERT_EQ(views[i].data(), held[i]->data()) << "piece " << i << " was copied";
      }
      EXPECT_EQ(w.body().size(), whole.size());
      // Compared inside EXPECT_TRUE so that a failure does not print the bodies, which run to
      // megabytes when uncoded.
      EXPECT_TRUE(w.body() == whole) << "the coded bytes differ";
    }
  }
}

// A kept answer's body is compressed once per coding while it stands, and
// again only for a new body; each client gets the coding it takes.
TEST(StaticFiles, AKeptAnswerCompressesEachBodyOncePerCoding) {
  KeptAnswer kept;
  // Sends one body to a client with the given accept header, checks that it unpacks to the same
  // text, and returns the coding chosen.
  auto send = [&](const std::shared_ptr<const std::string>& body, const char* accept) {
    api::Request r;
    if (*accept) r.headers.set("accept-encoding", accept);
    api::BufferedWriter w;
    kept.Send(w, r, body);
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.headers().get("vary"), "Accept-Encoding");
    std::string coding = w.headers().get("content-encoding");
    std::string plain = coding == "zstd"   ? unzstd(w.body())
                        : coding == "gzip" ? ungzip(w.body())
                                           : w.body();
    EXPECT_EQ(plain, *body) << accept;
    return coding;
  };
  // Both large bodies have the same length, so telling them apart by size would not be enough.
  auto first = std::make_shared<const std::string>("[" + std::string(3000, '7') + "]");
  auto second = std::make_shared<const std::string>("[" + std::string(3000, '8') + "]");
  auto small = std::make_shared<const std::string>("[1]");
  struct Step {
    std::shared_ptr<const std::string> body;
    const char* accept;
    const char* coding;
    uint64_t packings;  // after the step
  } steps[] = {
      {first, "gzip, deflate, br, zstd", "zstd", 1},
      {first, "zstd", "zstd", 1},
      {first, "gzip", "gzip", 2},
      {first, "gzip", "gzip", 2},
      {first, "", "", 2},
      {second, "gzip", "gzip", 3},
      {second, "zstd", "zstd", 4},
      {first, "zstd", "zstd", 5},
      {small, "zstd", "", 5},
  };
  // The counter rises only when something is compressed. The first body costs one for zstd and one
  // for gzip, repeats and the uncoded answer cost nothing, and the second body costs two more.
  // Going back to the first costs again, which shows that only the latest body's codings are kept.
  for (const auto& s : steps) {
    EXPECT_EQ(send(s.body, s.accept), s.coding) << s.accept;
    EXPECT_EQ(kept.packings(), s.packings) << s.accept << " on " << s.body->substr(0, 2);
  }
}

TEST_F(RouterTest, APageIsSentCompressedToAClientThatTakesZstd) {
  std::string html = "<!doctype html><script>window.QUORVEL = \"__QUORVEL_CONFIG__\";</script>";
  // The links bring the page past the size from which compressing pays.
  for (int i = 0; i < 40; ++i)
    html += "<link rel=\"modulepreload\" href=\"/assets/part-" + std::to_string(i) + ".js\">";
  ASSERT_TRUE(base::write_file(share.dist + "/terminal.html", html, 0644));
  Hdrs zstd = kAuth;
  zstd.emplace_back("accept-encoding", "gzip, deflate, br, zstd");
  Reply packed = Do(share.port, "GET", "/s/work", zstd);
  Reply plain = Do(share.port, "GET", "/s/work", kAuth);
  ASSERT_EQ(packed.status, 200);
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(packed.header("content-encoding"), "zstd");
  EXPECT_EQ(plain.header("content-encoding"), "");
  EXPECT_EQ(packed.header("vary"), "Accept-Encoding");
  EXPECT_EQ(plain.header("vary"), "Accept-Encoding");
  EXPECT_LT(packed.body.size(), plain.body.size());
  // The packed answer has to unpack to exactly what the other client got, configuration included.
  EXPECT_EQ(unzstd(packed.body), plain.body);
  EXPECT_EQ(config_of(plain)["session"], "work");
  // the policy names the inline script of the page as it is, not its packed bytes
  EXPECT_EQ(packed.header("content-security-policy"), plain.header("content-security-policy"));
}

TEST_F(RouterTest, StaticFilesFromTheirGzipCopyWhenTheClientTakesIt) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "console.log('line " + std::to_string(i) + "');\n";
  const std::string js = share.dist + "/assets/big-9f8e7d.js";
  ASSERT_TRUE(base::write_file(js, text, 0644));
  // The real gzip program makes the copy: -k keeps the source file, which the share also needs,
  // and -n leaves name and time out of the header. The test needs that program on the machine.
  auto zipped = base::run({.argv = {"gzip", "-9", "-n", "-k", js}});
  ASSERT_TRUE(zipped && zipped->exit_code == 0);
  const std::string packed = base::read_file(js + ".gz").value();
  ASSERT_LT(packed.size(), text.size());

  auto with = [&](std::string k, std::string v) {
    Hdrs x = kAuth;
    x.emplace_back(std::move(k), std::move(v));
    return x;
  };
  Reply gz = Do(share.port, "GET", "/assets/big-9f8e7d.js", with("accept-encoding", "gzip, br"));
  ASSERT_EQ(gz.status, 200);
  EXPECT_EQ(gz.header("content-encoding"), "gzip");
  EXPECT_EQ(gz.header("vary"), "Accept-Encoding");
  EXPECT_EQ(gz.header("content-type"), "text/javascript; charset=utf-8");
  // The length is that of the copy, the bytes really sent.
  EXPECT_EQ(gz.header("content-length"), std::to_string(packed.size()));
  EXPECT_EQ(gz.header("cache-control"), "public, max-age=31536000, immutable");
  // The copy goes out byte for byte as it lies on disk; nothing is compressed on the way.
  EXPECT_EQ(gz.body, packed);

  Reply plain = Do(share.port, "GET", "/assets/big-9f8e7d.js", kAuth);
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(plain.header("content-encoding"), "");
  EXPECT_EQ(plain.header("vary"), "Accept-Encoding") << "a cache keeps the two apart";
  EXPECT_EQ(plain.body, text);
  EXPECT_NE(plain.header("etag"), gz.header("etag")) << "two representations, two tags";
  EXPECT_EQ(
      Do(share.port, "GET", "/assets/big-9f8e7d.js", with("accept-encoding", "gzip;q=0")).body,
      text);

  // Each tag is the one of its own representation.
  Hdrs again = with("accept-encoding", "gzip");
  again.emplace_back("if-none-match", gz.header("etag"));
  EXPECT_EQ(Do(share.port, "GET", "/assets/big-9f8e7d.js", again).status, 304);
  Hdrs other = kAuth;
  other.emplace_back("if-none-match", gz.header("etag"));
  // The tag held is that of the gzip form, and this client asks for the plain one, so it gets the
  // whole file. A 304 would leave it with bytes it cannot use.
  EXPECT_EQ(Do(share.port, "GET", "/assets/big-9f8e7d.js", other).status, 200);

  // Ranges count the file's own bytes.
  Hdrs range = with("accept-encoding", "gzip");
  range.emplace_back("range", "bytes=0-6");
  Reply part = Do(share.port, "GET", "/assets/big-9f8e7d.js", range);
  EXPECT_EQ(part.status, 206);
  // A part is cut from the plain file even though the client takes gzip, so it goes out without a
  // coding.
  EXPECT_EQ(part.header("content-encoding"), "");
  EXPECT_EQ(part.body, text.substr(0, 7));

  Reply head = Do(share.port, "HEAD", "/assets/big-9f8e7d.js", with("accept-encoding", "gzip"));
  // HEAD follows the same choice as GET and gives the size of the copy.
  EXPECT_EQ(head.header("content-length"), std::to_string(packed.size()));
  EXPECT_TRUE(head.body.empty());

  // A file without a copy is sent as it is, and varies on nothing.
  Reply lone = Do(share.port, "GET", "/assets/app-1a2b3c.js", with("accept-encoding", "gzip"));
  EXPECT_EQ(lone.header("content-encoding"), "");
  // Only a file that has a copy depends on what the client takes, so caches may keep one entry for
  // this one.
  EXPECT_EQ(lone.header("vary"), "");

  // A copy that is a link out of the folder is never taken.
  ASSERT_TRUE(base::write_file(share.tmp / "secret.gz", "secret", 0644));
  // The link stands just where the copy of sw.js would be looked for, and leads outside the web
  // folder.
  ASSERT_EQ(::symlink((share.tmp / "secret.gz").c_str(), (share.dist + "/sw.js.gz").c_str()), 0);
  Reply sw = Do(share.port, "GET", "/sw.js", with("accept-encoding", "gzip"));
  EXPECT_EQ(sw.status, 200);
  EXPECT_EQ(sw.body.find("secret"), std::string::npos);
  // The file itself is sent instead, so a refused copy does not make the address fail.
  EXPECT_EQ(sw.header("content-encoding"), "");
}

TEST_F(RouterTest, StaticFilesFromTheirZstdCopyFirstWhenTheClientTakesIt) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "console.log('row " + std::to_string(i) + "');\n";
  const std::string js = share.dist + "/assets/both-1f2e3d.js";
  ASSERT_TRUE(base::write_file(js, text, 0644));
  // Both programs keep their source file, so the plain text and its two copies lie side by side.
  for (auto argv : {std::vector<std::string>{"gzip", "-9", "-n", "-k", js},
                    std::vector<std::string>{"zstd", "-19", "-q", "-k", js}}) {
    auto made = base::run({.argv = argv});
    ASSERT_TRUE(made && made->exit_code == 0) << argv[0];
  }
  const std::string gz = base::read_file(js + ".gz").value();
  const std::string zst = base::read_file(js + ".zst").value();
  // Makes sure that the test's own reader understands what the zstd program wrote, before the
  // answers are judged by it.
  ASSERT_EQ(unzstd(zst), text);

  auto get = [&](std::vector<std::pair<std::string, std::string>> extra) {
    Hdrs x = kAuth;
    for (auto& e : extra) x.push_back(e);
    return Do(share.port, "GET", "/assets/both-1f2e3d.js", x);
  };
  struct Case {
    const char* accept;
    const char* coding;
  };
  // One tag for each coding, gathered by the loop; cases with the same coding write the same
  // entry.
  std::map<std::string, std::string> tags;
  // The share's own preference decides, not the order in the header: zstd, then gzip, then the
  // plain file. A q of 0 takes a coding out even when a star is there.
  for (auto c :
       {Case{"gzip, deflate, br, zstd", "zstd"}, Case{"zstd", "zstd"}, Case{"*", "zstd"},
        Case{"gzip, br", "gzip"}, Case{"gzip, zstd;q=0", "gzip"}, Case{"*, zstd;q=0", "gzip"},
        Case{"zstd;q=0, gzip;q=0", ""}, Case{"identity", ""}}) {
    Reply r = get({{"accept-encoding", c.accept}});
    ASSERT_EQ(r.status, 200) << c.accept;
    EXPECT_EQ(r.header("content-encoding"), c.coding) << c.accept;
    EXPECT_EQ(r.header("vary"), "Accept-Encoding") << c.accept;
    EXPECT_EQ(r.header("content-type"), "text/javascript; charset=utf-8") << c.accept;
    const std::string& want = std::string(c.coding) == "zstd"   ? zst
                              : std::string(c.coding) == "gzip" ? gz
                                                                : text;
    EXPECT_EQ(r.body, want) << c.accept;
    EXPECT_EQ(r.header("content-length"), std::to_string(want.size())) << c.accept;
    tags[c.coding] = r.header("etag");
  }
  // The plain file, the gzip copy and the zstd copy: each case above falls under one of the three.
  EXPECT_EQ(tags.size(), 3u);
  EXPECT_NE(tags["zstd"], tags["gzip"]) << "each representation its own tag";
  EXPECT_NE(tags["zstd"], tags[""]);
  EXPECT_EQ(get({{"accept-encoding", "zstd"}, {"if-none-match", tags["zstd"]}}).status, 304);
  // The tag of the zstd form does not vouch for the gzip form, so the file is sent.
  EXPECT_EQ(get({{"accept-encoding", "gzip"}, {"if-none-match", tags["zstd"]}}).status, 200);

  // Ranges count the file's own bytes.
  Reply part = get({{"accept-encoding", "zstd, gzip"}, {"range", "bytes=0-6"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("content-encoding"), "");
  EXPECT_EQ(part.body, text.substr(0, 7));

  // A file with only a gzip copy goes as gzip to a client that takes both.
  ASSERT_TRUE(base::write_file(share.dist + "/assets/gz-only.js", text, 0644));
  ASSERT_TRUE(base::write_file(share.dist + "/assets/gz-only.js.gz", gz, 0644));
  Hdrs both = kAuth;
  both.emplace_back("accept-encoding", "gzip, zstd");
  // Preferring zstd must not end in the plain file when there is no zstd copy: the next coding the
  // client takes is tried.
  EXPECT_EQ(Do(share.port, "GET", "/assets/gz-only.js", both).header("content-encoding"), "gzip");

  // A copy that is a link out of the folder is never taken.
  ASSERT_TRUE(base::write_file(share.tmp / "secret.zst", "secret", 0644));
  ASSERT_EQ(::symlink((share.tmp / "secret.zst").c_str(), (share.dist + "/sw.js.zst").c_str()), 0);
  Reply sw = Do(share.port, "GET", "/sw.js", both);
  EXPECT_EQ(sw.status, 200);
  EXPECT_EQ(sw.body.find("secret"), std::string::npos);
  EXPECT_EQ(sw.header("content-encoding"), "");
}

TEST_F(RouterTest, StaticFilesNeverLeaveTheFolder) {
  ASSERT_TRUE(base::write_file(share.tmp / "secret.txt", "secret", 0644));
  ASSERT_EQ(
      ::symlink((share.tmp / "secret.txt").c_str(), (share.dist + "/assets/link.txt").c_str()), 0);
  // A link to a whole folder: the path below it looks harmless, and only following the link shows
  // that it leads out.
  ASSERT_EQ(::symlink(share.tmp.path().c_str(), (share.dist + "/assets/up").c_str()), 0);
  // A link whose target stays inside the web folder, to be served at the end of the test.
  ASSERT_EQ(::symlink((share.dist + "/sw.js").c_str(), (share.dist + "/assets/inside.js").c_str()),
            0);
  // The ways tried are links, dots written plainly and escaped, escaped slashes, doubled slashes
  // that would start a path at the root, and a doubly escaped form, which after one decoding still
  // reads "%2e%2e".
  const std::string targets[] = {"/assets/link.txt",
                                 "/assets/up/secret.txt",
                                 "/assets/../secret.txt",
                                 "/assets/%2e%2e/secret.txt",
                                 "/assets/%2E%2E%2Fsecret.txt",
                                 "/assets/..%2fsecret.txt",
                                 "/assets/x/../y.js",
                                 "/a..b.js",
                                 "/%2e%2e/secret.txt",
                                 "//etc/passwd",
                                 "/assets//etc/passwd",
                                 "/assets/%2fetc%2fpasswd",
                                 "/assets/%252e%252e/secret.txt"};
  for (const auto& t : targets) {
    Reply r = Do(share.port, "GET", t, kAuth);
    EXPECT_EQ(r.status, 404) << t;
    // Looks at the body as well, so that an error page quoting the file would not pass.
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << t;
  }
  // What counts is where a link ends, not that it is a link.
  EXPECT_EQ(Do(share.port, "GET", "/assets/inside.js").status, 200);
}

TEST_F(RouterTest, CrossOriginStateChangesRefused) {
  const std::string own = "http://127.0.0.1:" + std::to_string(share.port);
  // Adds the origin header only when one is given, so an empty argument stands for a client that
  // sends none.
  auto post = [&](std::string origin, std::string path = "/api/quick") {
    Hdrs h = kAuth;
    if (!origin.empty()) h.emplace_back("origin", origin);
    return Do(share.port, "POST", path, h, "{}");
  };
  EXPECT_EQ(post("").status, 200);  // native clients send none
  EXPECT_EQ(post(own).status, 200);
  EXPECT_EQ(post("http://localhost:" + std::to_string(share.port)).status, 200);
  const std::vector<std::string> bads = {"http://evil.example", "null", "http://127.0.0.1:1",
                                         "https://127.0.0.1:" + std::to_string(share.port),
                                         "file://"};
  for (const auto& bad : bads) {
    Reply r = post(bad);
    EXPECT_EQ(r.status, 403) << bad;
    EXPECT_EQ(r.body, "{\"error\":\"cross-origin request refused\"}\n") << bad;
  }
  // A cross-site login form is refused too.
  Reply login = Do(share.port, "POST", "/login", {{"origin", "http://evil.example"}},
                   std::string("token=") + kToken);
  // The right token in the form does not help: the origin is judged before the form is read.
  EXPECT_EQ(login.status, 403);
  // Reading is not a state change.
  EXPECT_EQ(Do(share.port, "GET", "/api/agents",
               {{"x-quorvel-token", kToken}, {"origin", "http://evil.example"}})
                .status,
            200);
  // A websocket upgrade from another site is refused whatever its method.
  Reply ws = Do(share.port, "GET", "/ws",
                {{"x-quorvel-token", kToken},
                 {"upgrade", "websocket"},
                 {"connection", "upgrade"},
                 {"origin", "http://evil.example"}});
  // An upgrade is a GET but opens a channel that can change things, so the router treats it like a
  // state change.
  EXPECT_EQ(ws.status, 403);
  // The usage guard row: a cross-site fetch without Origin.
  Reply guard =
      Do(share.port, "POST", "/api/usage/guard",
         {{"cookie", "x=1"}, {"x-quorvel-token", ""}, {"sec-fetch-site", "cross-site"}}, "{}");
  EXPECT_EQ(guard.status, 403);  // refused before the credentials are looked at
}

TEST(RouterOrigins, TunnelAddressMayChangeState) {
  ProxyOptions o = everything();
  o.PublicOrigins = [] {
    // The address ends in a slash, which a browser's origin header does not have; OriginAllowed
    // reduces both to scheme and host before comparing.
    return std::vector<std::string>{"https://calm-river.trycloudflare.com/"};
  };
  TestShare share;
  share.Start(std::move(o));
  EXPECT_EQ(
      Do(share.port, "POST", "/api/quick",
         {{"x-quorvel-token", kToken}, {"origin", "https://calm-river.trycloudflare.com"}}, "{}")
          .status,
      200);
  // Sharing the parent domain is not enough, since anyone may get a name under it.
  EXPECT_EQ(Do(share.port, "POST", "/api/quick",
               {{"x-quorvel-token", kToken}, {"origin", "https://other.trycloudflare.com"}}, "{}")
                .status,
            403);
}

TEST(RouterUsageGuard, CrossSiteFetchIsRefused) {
  ProxyOptions o = everything();
  TestShare share;
  share.Start(std::move(o));
  Reply login = Do(share.port, "GET", std::string("/?k=") + kToken);
  // Both requests carry the same valid cookie and pin, so only the browser's word on the site
  // tells them apart.
  Hdrs cross = signedIn(login), same = signedIn(login);
  cross.emplace_back("sec-fetch-site", "cross-site");
  same.emplace_back("sec-fetch-site", "same-origin");
  Reply guard = Do(share.port, "POST", "/api/usage/guard", cross, "{}");
  EXPECT_EQ(guard.status, 403);
  EXPECT_EQ(guard.body, "{\"error\":\"cross-origin request refused\"}\n");
  EXPECT_EQ(by(Do(share.port, "POST", "/api/usage/guard", same, "{}")), "usage");
}

// Signed-in requests tried against each origin and site a browser may report. The token header
// excuses a foreign site, but not a foreign origin, as the last row shows.
TEST(RouterCrossSite, StateChangesCarriedByTheCookieNeedTheSameOrigin) {
  ProxyOptions o = everything();
  TestShare share;
  share.Start(std::move(o));
  Reply login = Do(share.port, "GET", std::string("/?k=") + kToken);
  const std::string cookie =
      login.header("set-cookie").substr(0, login.header("set-cookie").find(';'));
  const std::string own = "http://127.0.0.1:" + std::to_string(share.port);
  const Hdrs websocket = {{"upgrade", "websocket"}, {"connection", "upgrade"}};
  struct Row {
    std::string method, credential, origin, site;
    int want;
  };
  const Row rows[] = {
      // Reading is no state change, whoever asks.
      {"GET", "cookie", "", "cross-site", 200},
      {"GET", "cookie", "http://evil.example", "cross-site", 200},
      // A browser that names no site, or this origin.
      {"POST", "cookie", "", "", 200},
      {"POST", "cookie", "", "same-origin", 200},
      {"POST", "cookie", "", "none", 200},
      {"POST", "cookie", "own", "same-origin", 200},
      // Another site, or another origin of this site (another port of 127.0.0.1).
      {"POST", "cookie", "", "cross-site", 403},
      {"POST", "cookie", "", "same-site", 403},
      {"POST", "cookie", "", "CROSS-SITE", 403},
      {"DELETE", "cookie", "", "cross-site", 403},
      {"POST", "cookie", "own", "cross-site", 403},
      {"POST", "cookie", "http://evil.example", "", 403},
      {"POST", "cookie and a wrong token", "", "cross-site", 403},
      {"WS", "cookie", "", "cross-site", 403},
      {"WS", "cookie", "", "same-origin", 200},
      // The token header is no page's to send.
      {"POST", "token", "", "cross-site", 200},
      {"POST", "token", "", "same-site", 200},
      {"WS", "token", "", "cross-site", 200},
      {"POST", "token", "http://evil.example", "", 403},
  };
  for (const auto& row : rows) {
    // The words in the credential column choose the headers: "cookie and a wrong token" meets the
    // first and the third test below and so sends both.
    Hdrs h;
    if (row.credential.starts_with("cookie")) h = signedIn(login);
    if (row.credential == "token") h.emplace_back("x-quorvel-token", kToken);
    if (row.credential.ends_with("wrong token")) h.emplace_back("x-quorvel-token", "wrong");
    // "own" stands for the share's real origin, which holds a port known only once the share has
    // started.
    if (!row.origin.empty()) h.emplace_back("origin", row.origin == "own" ? own : row.origin);
    if (!row.site.empty()) h.emplace_back("sec-fetch-site", row.site);
    std::string method = row.method, path = "/api/quick";
    // "WS" is no HTTP method but this table's word for an upgrade request: a GET of /ws with the
    // two headers that ask for it.
    if (method == "WS") {
      method = "GET";
      path = "/ws";
      h.insert(h.end(), websocket.begin(), websocket.end());
    }
    Reply r = Do(share.port, method, path, h, method == "GET" ? "" : "{}");
    std::string what =
        row.method + " " + row.credential + " origin=" + row.origin + " site=" + row.site;
    // For the upgrades a 200 comes from the stub, which does not open a socket; it means that the
    // request was let through to the handler.
    EXPECT_EQ(r.status, row.want) << what << " " << r.body;
    if (row.want == 403) {
      EXPECT_EQ(r.body, "{\"error\":\"cross-origin request refused\"}\n") << what;
    }
  }
  // The forms too: no login from another site, and no logout that ends the
  // session behind the owner's back.
  EXPECT_EQ(Do(share.port, "POST", "/login", {{"sec-fetch-site", "cross-site"}},
               std::string("token=") + kToken)
                .status,
            403);
  EXPECT_EQ(
      Do(share.port, "POST", "/logout", {{"cookie", cookie}, {"sec-fetch-site", "cross-site"}})
          .status,
      403);
  // The refused logout left the session standing, so the same cookie and pin still work.
  EXPECT_EQ(Do(share.port, "GET", "/api/agents", signedIn(login)).status, 200);
}

TEST(RouterHeaders, EveryAnswerIsNotSniffedPagesAreNotFramedElsewhereAndCarryTheirPolicy) {
  ProxyOptions o = everything();
  o.SignInReader = [] {
    SignIn s;
    s.email = "owner@example.com";
    // Path and query are there to be cut: the policy below may name only the scheme and host of
    // the picture.
    s.picture = "https://pics.example.com/a/owner.png?sz=64";
    return std::optional<SignIn>(s);
  };
  TestShare share;
  share.Start(std::move(o));
  // The share's host and port as the Host header gives them, which the policy repeats for its
  // sockets.
  const std::string own = "127.0.0.1:" + std::to_string(share.port);
  // framed: the frame rule, on every answer a browser may show as a page
  // (what it never shows so, data and scripts, goes without it)
  struct Row {
    std::string what, target;
    Hdrs headers;
    int status;
    bool framed;
  };
  const Row rows[] = {
      {"terminal page", "/", kAuth, 200, true},
      {"sessions page", "/sessions", kAuth, 200, true},
      {"vault page", "/vault", kAuth, 200, true},
      {"session page", "/s/work", kAuth, 200, true},
      {"login page", "/sessions", {{"accept", "text/html"}}, 401, true},
      {"JSON", "/api/agents", kAuth, 200, false},
      {"plain refusal", "/api/agents", {}, 401, true},
      {"asset", "/assets/app-1a2b3c.js", {}, 200, false},
      {"file", "/sw.js", kAuth, 200, false},
      {"missing", "/nothing-here", kAuth, 404, true},
      {"liveness", "/healthz", {}, 200, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Reply r = Do(share.port, "GET", row.target, row.headers);
    ASSERT_EQ(r.status, row.status);
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(r.header("x-frame-options"), row.framed ? "SAMEORIGIN" : "")
        << r.header("content-type");
    const std::string policy = r.header("content-security-policy");
    const bool html = r.header("content-type").starts_with("text/html");
    // Checked in both directions: HTML goes with a policy, and anything else goes without one.
    EXPECT_EQ(!policy.empty(), html) << policy;
    if (!html) continue;
    EXPECT_NE(policy.find("frame-ancestors 'self'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("form-action 'self'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos) << policy;
    // What the page holds inline is allowed by its digest, exactly as sent.
    auto inline_text = [&](const std::string& open, const std::string& close) {
      // Takes the text between the first opening and the first closing tag, without the tags, as a
      // browser does when it forms the digest.
      size_t a = r.body.find(open), b = r.body.find(close);
      return a == std::string::npos || b == std::string::npos
                 ? std::string("<none>")
                 : r.body.substr(a + open.size(), b - a - open.size());
    };
    // The only HTML answer with 401 is the sign-in page. It holds a style and needs nothing from
    // elsewhere, so its policy starts from allowing nothing.
    if (row.status == 401) {
      std::string style = inline_text("<style>", "</style>");
      EXPECT_NE(policy.find("style-src 'sha256-" + base::base64_encode(base::sha256(style)) + "'"),
                std::string::npos)
          << policy;
      EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
      EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
      continue;
    }
    std::string script = inline_text("<script>", "</script>");
    // The script contains the configuration, so its digest differs from page to page. The policy
    // therefore has to be made after the configuration is written in; one taken from the template
    // would make the browser block the script.
    ASSERT_NE(script.find("window.QUORVEL = {"), std::string::npos) << script;
    EXPECT_NE(
        policy.find("script-src 'self' 'sha256-" + base::base64_encode(base::sha256(script)) + "'"),
        std::string::npos)
        << policy;
    // Both socket schemes are named, since the same page may be open over http or, through a
    // tunnel, over https.
    EXPECT_NE(policy.find("connect-src 'self' ws://" + own + " wss://" + own + ";"),
              std::string::npos)
        << policy;
    // The picture of the signed-in account lies on another host, and without this entry the
    // browser would not load it.
    EXPECT_NE(policy.find("img-src 'self' https://pics.example.com;"), std::string::npos) << policy;
  }
  // A Host that could add to the policy is left out of it.
  Reply odd =
      Do(share.port, "GET", "/", {{"x-quorvel-token", kToken}, {"host", "a; script-src *"}});
  // The page still opens; only the entry made from the Host is dropped, which leaves 'self' alone.
  // The semicolon in this Host would otherwise end one rule and start another.
  EXPECT_EQ(odd.status, 200);
  EXPECT_NE(odd.header("content-security-policy").find("connect-src 'self';"), std::string::npos)
      << odd.header("content-security-policy");
}

TEST(RouterHTTPS, TheCookieIsSecureOnlyWhenTheBrowserCameOverHTTPS) {
  ProxyOptions o = everything();
  o.PublicOrigins = [] {
    return std::vector<std::string>{"https://calm-river.trycloudflare.com/"};
  };
  TestShare share;
  share.Start(std::move(o));
  const std::string port = std::to_string(share.port);
  struct Row {
    std::string host;
    Hdrs forwarded;
    bool secure;
  };
  // A loopback name is reached over plain http whatever the forwarding headers say. A public https
  // address counts by itself, with its default port or in capitals too. For any other host the
  // forwarding headers decide, believed here because the test's peer is on this machine.
  const Row rows[] = {
      {"127.0.0.1:" + port, {}, false},
      {"localhost:" + port, {}, false},
      {"127.0.0.1:" + port, {{"x-forwarded-proto", "https"}}, false},
      {"[::1]:" + port, {{"cf-visitor", "{\"scheme\":\"https\"}"}}, false},
      {"calm-river.trycloudflare.com", {}, true},
      {"calm-river.trycloudflare.com:443", {}, true},
      {"CALM-RIVER.trycloudflare.com", {}, true},
      {"other.trycloudflare.com", {}, false},
      {"share.example", {{"x-forwarded-proto", "https"}}, true},
      {"share.example", {{"x-forwarded-proto", "http"}}, false},
      {"share.example", {{"cf-visitor", "{\"scheme\":\"https\"}"}}, true},
      {"share.example", {{"cf-visitor", "{\"scheme\":\"http\"}"}}, false},
  };
  // Secure is the last attribute of the cookie, so the end of the header is enough to look at.
  auto secure = [](const Reply& r) { return r.header("set-cookie").ends_with("; Secure"); };
  for (const auto& row : rows) {
    Hdrs h = row.forwarded;
    h.emplace_back("host", row.host);
    std::string what = row.host + (row.forwarded.empty() ? "" : " " + row.forwarded[0].second);
    // The cookie is set in three places, by a key in the address, by the form and by the logout,
    // and all three have to agree for each row.
    Reply key = Do(share.port, "GET", std::string("/?k=") + kToken, h);
    ASSERT_EQ(key.status, 303) << what;
    EXPECT_EQ(secure(key), row.secure) << what << ": " << key.header("set-cookie");
    Reply form = Do(share.port, "POST", "/login", h, std::string("token=") + kToken);
    ASSERT_EQ(form.status, 303) << what;
    EXPECT_EQ(secure(form), row.secure) << what << ": " << form.header("set-cookie");
    Hdrs with_cookie = h;
    with_cookie.emplace_back(
        "cookie", form.header("set-cookie").substr(0, form.header("set-cookie").find(';')));
    Reply out = Do(share.port, "POST", "/logout", with_cookie);
    ASSERT_EQ(out.status, 200) << what;
    // The logout's clearing cookie carries the same attribute as the one it replaces.
    EXPECT_EQ(secure(out), row.secure) << what << ": " << out.header("set-cookie");
  }
}

TEST(SameOrigin, Table) {
  struct Case {
    Hdrs headers;
    bool want;
  };
  // The token header is looked at first and settles the matter even for a cross-site request. Then
  // the site is judged, and last the origin's host and port against the Host without regard to
  // case. An origin without "://" or with nothing after it is refused, even when the Host is empty
  // too.
  const Case cases[] = {
      {{}, true},
      {{{"x-quorvel-token", "t"}, {"sec-fetch-site", "cross-site"}}, true},
      {{{"sec-fetch-site", "cross-site"}}, false},
      {{{"sec-fetch-site", "none"}}, true},
      {{{"origin", "http://share.example:80"}, {"host", "SHARE.example:80"}}, true},
      {{{"origin", "http://share.example"}, {"host", "other.example"}}, false},
      {{{"origin", "not a url"}, {"host", "x"}}, false},
      {{{"origin", "http://"}, {"host", ""}}, false},
  };
  for (const auto& c : cases) {
    Request r;
    for (const auto& [k, v] : c.headers) r.headers.add(k, v);
    EXPECT_EQ(sameOrigin(r), c.want) << (c.headers.empty() ? "" : c.headers[0].second);
  }
}

// The build id is hashed once per version of the page, and every change of
// the file shows: rewritten in place at the same size, or replaced.
TEST(Helpers, CurrentBuildIDFollowsThePageFile) {
  base::testing::TempDir dist;
  const std::string page = dist / "terminal.html";
  // With no file to look at, the id given by the caller comes back unchanged.
  EXPECT_EQ(CurrentBuildID(dist.path(), "start"), "start") << "no page: the start build";
  ASSERT_TRUE(base::write_file(page, "page one", 0644));
  // Hashed now but not kept, because the file is too young: another write could leave the same
  // times behind.
  EXPECT_EQ(CurrentBuildID(dist.path(), "start"), BuildIDFor("page one"));
  // Kept once the file is older than its times' steps.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // More than two seconds have passed, so this call is the first to keep the id. The steps after
  // it therefore test that a kept id is given up.
  EXPECT_EQ(CurrentBuildID(dist.path(), "start"), BuildIDFor("page one")) << "asked again";
  {
    // In place, same size: only its times tell.
    std::FILE* f = std::fopen(page.c_str(), "r+");
    // Opened for update and not truncated: the eight characters of "page two" go over those of
    // "page one", so the file keeps its identity and its size.
    ASSERT_NE(f, nullptr);
    std::fputs("page two", f);
    std::fclose(f);
  }
  EXPECT_EQ(CurrentBuildID(dist.path(), "start"), BuildIDFor("page two"));
  ASSERT_TRUE(base::write_file(dist / "next.html", "page three", 0644));
  // A rename puts another file under the same name, as an installer may do; its identity on disk
  // is new.
  ASSERT_EQ(std::rename((dist / "next.html").c_str(), page.c_str()), 0);
  EXPECT_EQ(CurrentBuildID(dist.path(), "start"), BuildIDFor("page three"));
  ASSERT_EQ(std::remove(page.c_str()), 0);
  // The id kept for this path is not used once the file is gone, because the file is looked at
  // before the kept ids are.
  EXPECT_EQ(CurrentBuildID(dist.path(), "start"), "start");
}

TEST(Helpers, SessionBuildIdShortIdClientIP) {
  ProxyOptions o;
  o.DefaultSession = "main";
  o.MuxID = "tmux";
  // A Proxy used without a server: these methods work from its options and a hand-made request
  // alone.
  Proxy p(o);
  EXPECT_EQ(p.session(""), std::make_pair(std::string("main"), true));
  EXPECT_EQ(p.session("a_b-C9"), std::make_pair(std::string("a_b-C9"), true));
  EXPECT_FALSE(p.session("a b").second);
  // The limit is 64 characters, so 65 make the name invalid though each character is allowed.
  EXPECT_FALSE(p.session(std::string(65, 'x')).second);
  EXPECT_EQ(BuildIDFor("abc"), base::sha256_hex("abc").substr(0, 8));
  EXPECT_EQ(shortID().size(), 8u);
  // Two draws of four random bytes are equal once in about four billion times, so this check is as
  // good as certain to hold.
  EXPECT_NE(shortID(), shortID());
  Request r;
  r.remote_addr = "[::1]:5000";
  r.remote_loopback = true;
  r.headers.add("cf-connecting-ip", "1.2.3.4");
  // The peer is on this machine and sends the header, but no CloudflareTunnel callback is set, so
  // its own address counts. The brackets and the port around it are taken off.
  EXPECT_EQ(p.clientIP(r), "::1");
  r.remote_addr = "10.0.0.2:80";
  EXPECT_EQ(p.clientIP(r), "10.0.0.2");
  r.remote_addr = "pipe";
  // An address without a colon has no port to cut and is returned whole.
  EXPECT_EQ(p.clientIP(r), "pipe");
  // The port is 0 because the options leave it unset; the origin is put together once, when the
  // Proxy is built.
  EXPECT_EQ(p.ttydOrigin(), "http://127.0.0.1:0");
}

}  // namespace
}  // namespace qv::agent
