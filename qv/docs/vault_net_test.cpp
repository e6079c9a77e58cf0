// The fetch proxy and the plugin routes against fakes on loopback: the
// address rule is the service's option here, so the fakes can be reached.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/interfaces.h"
#include "base/testing/testing.h"
#include "base/utf8_text.h"
#include "qv/api/testing_server.h"
#include "qv/docs/service.h"
#include "qv/docs/vault.h"

namespace qv::docs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Shared by the site's handler and the test. The handler writes `seen` under `mu`, and `port`
// stays 0 until SetUp fills it in, so base() is of use only after that.
struct Remote {
  std::mutex mu;
  std::vector<api::Request> seen;
  int port = 0;
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Picks the answer by path alone: exact matches, and the prefix `/r/`. The request is recorded
// before the path is looked at, so one that ends in the closing 404 is in `seen` too.
bool fakeSite(Remote& remote, api::ResponseWriter& w, api::Request& r) {
  {
    std::lock_guard l(remote.mu);
    remote.seen.push_back(r);
  }
  const std::string& p = r.path;
  // Writes the status line, so a branch has to set headers of its own, such as location or
  // set-cookie, before it calls this. It returns true so that a branch can end in `return
  // send(...)`.
  auto send = [&](int status, std::string body, std::string type = "text/plain") {
    w.header().set("content-type", type);
    w.WriteHeader(status);
    w.Write(body);
    return true;
  };
  // Answers 201 so that a test can tell the remote's status from the proxy's own 200. Header names
  // are lower-cased here, which lets tests look them up in one spelling whatever case was sent.
  if (p == "/echo") {
    json headers = json::object();
    for (auto& [k, v] : r.headers.all()) headers[base::ascii_lower(k)] = v;
    w.header().add("set-cookie", "a=b");
    w.header().add("x-one", "1");
    return send(201, json{{"method", r.method}, {"headers", headers}, {"body", r.body}}.dump(),
                "application/json");
  }
  // Counts down one redirect at a time: /r/2 goes to /r/1, then to /r/0, which answers "landed",
  // so /r/N costs N redirects. The location is a bare path, so the client must resolve it against
  // the address it has just asked.
  if (p.starts_with("/r/")) {
    int n = std::stoi(p.substr(3));
    if (n == 0) return send(200, "landed");
    w.header().set("location", "/r/" + std::to_string(n - 1));
    return send(302, "");
  }
  // Sends the client wherever the query's `where` says, which lets a test case choose the scheme
  // and host of the redirect.
  if (p == "/to-other") {
    w.header().set("location", r.query.get("where"));
    return send(307, "");
  }
  // One byte more than 20 * 1024 * 1024 = 20,971,520, the smallest body over the limit.
  if (p == "/big") return send(200, std::string(20'971'521, 'x'));
  // GitHub: releases of o/p, a prerelease listed first, then one whose
  // flags are not booleans.
  if (p == "/repos/o/p/releases") {
    // The order matters: the wanted release, 1.0, comes last, so a search from the top has to pass
    // each of the others for a reason of its own. "odd" has texts for flags and a manifest path
    // that ends in the 404, 2.0-beta is a prerelease, one is a draft, and the manifest of 1.1
    // names another plugin.
    json rel =
        json::array({{{"tag_name", "odd"},
                      {"prerelease", "no"},
                      {"draft", "no"},
                      {"assets",
                       {{{"name", "manifest.json"},
                         {"browser_download_url", remote.base() + "/dl/odd/manifest.json"}}}}},
                     {{"tag_name", "2.0-beta"},
                      {"prerelease", true},
                      {"draft", false},
                      {"assets",
                       {{{"name", "manifest.json"},
                         {"browser_download_url", remote.base() + "/dl/pre/manifest.json"}}}}},
                     {{"tag_name", "draft"},
                      {"prerelease", false},
                      {"draft", true},
                      {"assets",
                       {{{"name", "manifest.json"},
                         {"browser_download_url", remote.base() + "/dl/draft/manifest.json"}}}}},
                     {{"tag_name", "1.1"},
                      {"prerelease", false},
                      {"draft", false},
                      {"assets",
                       {{{"name", "manifest.json"},
                         {"browser_download_url", remote.base() + "/dl/other/manifest.json"}}}}},
                     {{"tag_name", "1.0"},
                      {"prerelease", false},
                      {"draft", false},
                      {"assets",
                       {{{"name", "manifest.json"},
                         {"browser_download_url", remote.base() + "/dl/stable/manifest.json"}}}}}});
    return send(200, rel.dump(), "application/json");
  }
  // A release with no tag and no flags, only a manifest. Its main.js is not listed as an asset but
  // answers in the manifest's folder, as it does for the stable release.
  if (p == "/repos/o/r/releases")
    return send(
        200,
        json::array({{{"assets",
                       {{{"name", "manifest.json"},
                         {"browser_download_url", remote.base() + "/dl/away/manifest.json"}}}}}})
            .dump());
  if (p == "/dl/away/manifest.json") return send(200, R"({"id":"r","version":"1"})");
  if (p == "/dl/away/main.js") {
    // The same server under another host name. The target exists and would answer 200, so only a
    // check of the redirect's host can make this download fail.
    w.header().set("location",
                   "http://localhost:" + std::to_string(remote.port) + "/dl/stable/main.js");
    return send(302, "");
  }
  if (p == "/dl/other/manifest.json") return send(200, R"({"id":"someone-else","version":"1.1"})");
  // The key `extra` is there to be kept: the install test compares the written manifest.json with
  // this text byte for byte.
  if (p == "/dl/stable/manifest.json")
    return send(200, R"({"id":"p","name":"P","version":"1.0","author":"me","extra":1})");
  if (p == "/dl/pre/manifest.json") return send(200, R"({"id":"p","version":"2.0-beta"})");
  if (p == "/dl/stable/main.js") return send(200, "console.log('stable')");
  // The prerelease can be downloaded in full, so choosing it by mistake would succeed and show up
  // in the test as a wrong version and a styles.css. The stable release has no styles.css: asking
  // for it gives the 404.
  if (p == "/dl/pre/main.js" || p == "/dl/pre/styles.css") return send(200, "pre");
  if (p == "/obsidianmd/obsidian-releases/HEAD/community-plugins.json")
    return send(200, R"([{"id":"p","name":"P","author":"me","description":"d","repo":"o/p"},
                         {"id":"q","name":"Q","author":"you","description":"e","repo":"o/q"}])");
  // Has numbers for p alone, so the catalog test also covers a plugin without any, q.
  if (p == "/obsidianmd/obsidian-releases/HEAD/community-plugin-stats.json")
    return send(200, R"({"p":{"downloads":42,"updated":1700000000000}})");
  return send(404, "no");
}

// Runs a real Service over a temporary vault, with its outgoing requests led to `site`. Member
// order matters: members are destroyed from the last to the first, so the service goes before the
// `allow` its callback reads, and the site before the `remote` its handler writes to.
struct VaultNet : ::testing::Test {
  base::testing::TempDir tmp;
  std::string dir = tmp / "vault";
  Remote remote;
  api::testing::TestServer site{
      [this](api::ResponseWriter& w, api::Request& r) { return fakeSite(remote, w, r); }};
  std::function<bool(std::string_view)> allow = [](std::string_view ip) {
    return ip == "127.0.0.1";
  };
  std::unique_ptr<Service> service;

  // The port has to be known before make(), which copies remote.base() into the options as plain
  // text. The index is saved first as well, so the store is made over a folder that already holds
  // one.
  void SetUp() override {
    remote.port = site.port();
    fs::create_directories(dir);
    ASSERT_TRUE(freshIndex().save(dir));
    make();
  }
  void make() {
    ServiceOptions o;
    o.store = std::make_shared<Store>(dir);
    o.Logf = [](const std::string&) {};
    // Goes through `this` at each call instead of handing over a copy of `allow`, so a test can
    // replace the rule after the service has been built.
    o.AddressAllowed = [this](std::string_view ip) { return allow(ip); };
    o.Plugins.Web = o.Plugins.Raw = o.Plugins.API = remote.base();
    o.Plugins.Objects = "objects.example";
    service = std::make_unique<Service>(std::move(o));
  }

  struct Answer {
    int status;
    json body;
  };
  // Hands the request to the service directly, without a socket. "/api/docs/vault/plugins?id=p" is
  // split into the path before the question mark and the query `id=p`; without a question mark the
  // whole target is the path. The same text serves as raw and escaped path, so targets should hold
  // no percent escapes in the path.
  Answer call(std::string method, std::string target, std::string body = "",
              std::vector<std::pair<std::string, std::string>> headers = {}) {
    api::Request r;
    r.method = method;
    size_t q = target.find('?');
    r.path = r.escaped_path = target.substr(0, q);
    if (q != std::string::npos) r.query = api::Query::Parse(target.substr(q + 1));
    r.body = std::move(body);
    r.headers.add("host", "127.0.0.1:9");
    for (auto& [k, v] : headers) r.headers.add(k, v);
    api::Request req = api::WithToken(r);
    api::BufferedWriter w;
    EXPECT_TRUE(service->ServeHTTP(w, req));
    // Parsing is told not to throw: an answer that is not JSON becomes a discarded value, and the
    // status can still be checked.
    return {w.status(), json::parse(w.body(), nullptr, false)};
  }
  // Only the outer request is JSON. A `body` inside it has to be base64 already, and the answer's
  // body comes back in base64 too.
  Answer proxy(json request, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return call("POST", "/api/docs/vault/http", request.dump(), std::move(headers));
  }
};

TEST_F(VaultNet, ProxyHandsBackStatusHeadersAndBodyButNoCookies) {
  // The method is sent with spaces and in lower case and has to arrive as POST. The headers mix
  // three the proxy must hold back, in varied case, with two it may pass on.
  auto a = proxy({{"url", remote.base() + "/echo"},
                  {"method", " post "},
                  {"headers",
                   {{"content-type", "text/plain"},
                    {"Cookie", "secret=1"},
                    {"X-Quorvel-Token", "t"},
                    {"authorization-quorvel", "x"},
                    {"x-custom", "yes"}}},
                  {"body", base::base64_encode("hello")}});
  // There are two statuses here: this one is the proxy's own, while the 201 in the answer's body
  // is the remote's.
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body["status"], 201);
  EXPECT_FALSE(a.body["headers"].contains("set-cookie"));
  EXPECT_EQ(a.body["headers"]["x-one"], "1");
  // What /echo saw is wrapped twice, as JSON inside base64. Its `body` reads plain "hello", which
  // shows that the proxy decoded the base64 before sending.
  auto echoed = json::parse(*base::base64_decode(a.body["body"].get<std::string>()));
  EXPECT_EQ(echoed["method"], "POST");
  EXPECT_EQ(echoed["body"], "hello");
  EXPECT_EQ(echoed["headers"]["x-custom"], "yes");
  // The request named no user agent, so this value is the proxy's own.
  EXPECT_EQ(echoed["headers"]["user-agent"], "Mozilla/5.0 (Macintosh) QuorvelVault obsidian/1.8.7");
  for (const char* gone : {"cookie", "x-quorvel-token", "authorization-quorvel"})
    EXPECT_FALSE(echoed["headers"].contains(gone)) << gone;
}

TEST_F(VaultNet, ProxyRefusals) {
  struct Case {
    std::string why;
    json request;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string error;
  };
  std::string b = remote.base();
  // The status tells where a request stopped: 403 for who is asking, 400 for a request refused as
  // it stands, 502 for a fetch that failed on the way. Sizes sit just past their limits: 5,242,881
  // is 5 * 1024 * 1024 + 1. The NUL case gives its length explicitly, since a string built from
  // the bare literal would end before the NUL.
  std::vector<Case> cases = {
      {"cross-site",
       {{"url", b + "/echo"}},
       {{"sec-fetch-site", "cross-site"}},
       403,
       "the owner's page only"},
      {"other origin",
       {{"url", b + "/echo"}},
       {{"origin", "http://evil.example"}},
       403,
       "the owner's page only"},
      {"ftp", {{"url", "ftp://example.com/x"}}, {}, 400, "only an http(s) url"},
      {"no host", {{"url", "http:///x"}}, {}, 400, "only an http(s) url"},
      {"method",
       {{"url", b + "/echo"}, {"method", "TRACE"}},
       {},
       400,
       "method not allowed for a plugin"},
      {"body", {{"url", b + "/echo"}, {"body", "!!"}}, {}, 400, "bad or too large a body"},
      {"too large a body",
       {{"url", b + "/echo"}, {"body", base::base64_encode(std::string(5'242'881, 'a'))}},
       {},
       400,
       "bad or too large a body"},
      {"CR in a value",
       {{"url", b + "/echo"}, {"headers", {{"x-a", "1\r\nx-b: 2"}}}},
       {},
       400,
       "bad header"},
      {"LF in a name",
       {{"url", b + "/echo"}, {"headers", {{"x-a\nx-b", "1"}}}},
       {},
       400,
       "bad header"},
      {"NUL in a value",
       {{"url", b + "/echo"}, {"headers", {{"x-a", std::string("1\0", 2)}}}},
       {},
       400,
       "bad header"},
      {"fifth redirect", {{"url", b + "/r/5"}}, {}, 502, "fetch: too many redirects"},
      {"redirect off http",
       {{"url", b + "/to-other?where=ftp://example.com/"}},
       {},
       502,
       "fetch: redirect off http(s)"},
      {"redirect to a refused address",
       {{"url", b + "/to-other?where=http://127.0.0.2:" + std::to_string(remote.port) + "/echo"}},
       {},
       502,
       "fetch: only a public address: qv does not fetch from this machine or its networks for a "
       "plugin"},
      {"refused address",
       {{"url", "http://127.0.0.3:" + std::to_string(remote.port) + "/echo"}},
       {},
       502,
       "fetch: only a public address: qv does not fetch from this machine or its networks for a "
       "plugin"},
      {"too large an answer", {{"url", b + "/big"}}, {}, 502, "the answer is larger than 20 MB"},
  };
  for (auto& c : cases) {
    auto a = proxy(c.request, c.headers);
    EXPECT_EQ(a.status, c.status) << c.why << " " << a.body;
    EXPECT_EQ(a.body["error"], c.error) << c.why;
  }
  // Each key a text (the headers texts by name) or null.
  for (const char* bad : {"{", "[]", R"({"url":5})", R"({"url":"https://x.example","headers":[]})",
                          R"({"url":"https://x.example","headers":{"a":1}})",
                          R"({"url":"https://x.example","method":true})"})
    EXPECT_EQ(call("POST", "/api/docs/vault/http", bad).body["error"], "bad body") << bad;
  // Null counts as a missing key, not as a wrong type: the body is accepted, and it is the absent
  // url that is refused.
  EXPECT_EQ(call("POST", "/api/docs/vault/http", R"({"url":null,"headers":null})").body["error"],
            "only an http(s) url");
  // The other side of the "fifth redirect" case: four redirects are followed to the end, so the
  // two together pin the limit.
  auto four = proxy({{"url", b + "/r/4"}});
  EXPECT_EQ(four.status, 200);
  EXPECT_EQ(*base::base64_decode(four.body["body"].get<std::string>()), "landed");
  // Without the option, this machine is out of reach.
  allow = [](std::string_view ip) { return publicIP(ip); };
  EXPECT_EQ(proxy({{"url", b + "/echo"}}).status, 502);
}

// The proxy's own rule: public addresses only, none of the documentation
// ranges, and none of this machine's (here a stand-in that owns 8.8.4.4 as
// a rented server owns its public address).
TEST(VaultFetchRule, PublicAndNotThisMachine) {
  auto own = [](std::string_view ip) { return ip == "8.8.4.4" || ip == "2606:4700::4"; };
  struct Case {
    const char* ip;
    bool allowed;
  } cases[] = {
      {"8.8.8.8", true},           {"8.8.4.4", false},  // this machine's public address
      {"2606:4700::1", true},      {"2606:4700::4", false},
      {"192.0.2.2", false},  // documentation, 192.0.2.0/24
      {"192.0.2.255", false},      {"192.0.3.1", true},
      {"198.51.100.7", false},                              // 198.51.100.0/24
      {"198.51.101.7", true},      {"203.0.113.9", false},  // 203.0.113.0/24
      {"203.0.114.9", true},       {"2001:db8::1", false},  // 2001:db8::/32
      {"2001:db8:ffff::1", false}, {"2001:db9::1", true},
      {"::ffff:192.0.2.2", false}, {"::ffff:203.0.113.1", false},
      {"127.0.0.1", false},        {"10.0.0.1", false},
      {"fe80::1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fetchAllowed(c.ip, own), c.allowed) << c.ip;
}

// Every address of this machine's interfaces is refused by the proxy, read
// when it connects: a service bound to all interfaces is out of its reach.
// Loopback and link-local addresses have rules of their own; the others are
// what this test is about.
TEST_F(VaultNet, ProxyRefusesThisMachinesOwnAddresses) {
  std::vector<std::string> own;
  for (const auto& ip : base::interface_addresses())
    if (ip != "127.0.0.1" && ip != "::1" && !ip.starts_with("fe80:")) own.push_back(ip);
  for (const auto& ip : own) EXPECT_FALSE(fetchAllowed(ip)) << ip;
  // Skipping leaves the test here, which keeps own.front() below from being called on an empty
  // list.
  if (own.empty()) GTEST_SKIP() << "this machine has no interface address but loopback";
  // Replaces the fixture's loopback rule with the real one, so the refusal below comes from
  // fetchAllowed itself.
  allow = [](std::string_view ip) { return fetchAllowed(ip); };
  const std::string& ip = own.front();
  // An IPv6 address needs brackets in a URL, as its colons could not be told from the one before
  // the port.
  std::string host = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
  // Refused before any connection is made: no packet leaves for it.
  auto a = proxy({{"url", "http://" + host + ":" + std::to_string(remote.port) + "/echo"}});
  EXPECT_EQ(a.status, 502) << ip << " " << a.body;
  EXPECT_EQ(a.body["error"],
            "fetch: only a public address: qv does not fetch from this machine or its networks for "
            "a plugin")
      << ip;
}

TEST_F(VaultNet, PluginsInstallTheStableReleaseNamingTheirId) {
  std::string plugin = dir + "/.obsidian/plugins/p";
  fs::create_directories(plugin);
  // Left over from an earlier install, as it were. The stable release has no styles.css, so the
  // install has to remove this one or old styles would stay with new code.
  ASSERT_TRUE(base::write_file(plugin + "/styles.css", "stale", 0600));
  // The keys are capitalised and the id has spaces around it; the install must still end up in the
  // folder `p`.
  auto a = call("POST", "/api/docs/vault/plugins", R"({"ID":" p ","Repo":"o/p"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body["manifest"]["version"], "1.0");
  EXPECT_EQ(base::read_file(plugin + "/main.js").value_or(""), "console.log('stable')");
  EXPECT_FALSE(fs::exists(plugin + "/styles.css"));
  EXPECT_EQ(base::read_file(plugin + "/manifest.json").value_or(""),
            R"({"id":"p","name":"P","version":"1.0","author":"me","extra":1})");

  auto list = call("GET", "/api/docs/vault/plugins");
  ASSERT_EQ(list.status, 200) << list.body;
  // The catalog's order is kept, so index 0 is p, joined with its count from the stats, and index
  // 1 is q, which has no stats and so no `downloads` key at all.
  EXPECT_EQ(list.body["plugins"][0]["downloads"], 42);
  EXPECT_FALSE(list.body["plugins"][1].contains("downloads"));
  EXPECT_EQ(list.body["installed"]["p"]["name"], "P");
  EXPECT_GT(list.body["at"].get<int64_t>(), 0);

  // An id becomes a folder name under .obsidian/plugins, so one that would climb out of it is
  // refused, here and in the DELETE of `..` below.
  EXPECT_EQ(call("POST", "/api/docs/vault/plugins", R"({"id":"../x","repo":"o/p"})").body["error"],
            "not a plugin id and repository");
  // A well-formed id gets as far as the releases, but no manifest there names "zz".
  EXPECT_EQ(call("POST", "/api/docs/vault/plugins", R"({"id":"zz","repo":"o/p"})").body["error"],
            "o/p: no release whose manifest.json is plugin \"zz\"'s");
  EXPECT_EQ(call("DELETE", "/api/docs/vault/plugins?id=..").body["error"], "not a plugin id");
  EXPECT_EQ(call("DELETE", "/api/docs/vault/plugins?id=p").status, 200);
  EXPECT_FALSE(fs::exists(plugin));
  EXPECT_EQ(call("PUT", "/api/docs/vault/plugins").status, 405);
  EXPECT_EQ(call("GET", "/api/docs/vault/plugins", "", {{"sec-fetch-site", "cross-site"}}).status,
            403);
}

// The install's keys are taken in any case: of one key's spellings the last
// in byte order counts, and one holding anything but a text or null refuses
// the body. The error says which id reached the releases ("zz" and "yy" have
// none), or that the pair was no id and repository.
TEST_F(VaultNet, APluginInstallsKeysAreTakenInAnyCase) {
  const std::string noRelease = "o/p: no release whose manifest.json is plugin ";
  // Capitals sort before small letters, so `id` comes after `ID` and `iD` and wins wherever it
  // stands in the body: both mixed pairs end in "zz". The winner counts even when it is null, so
  // `repo` null hides a good `REPO`. A losing spelling must still be a text or null, as `"ID":5`
  // shows, while `id2` is simply another key.
  struct Case {
    const char* body;
    int status;
    std::string error;
  } cases[] = {
      {R"({"iD":"zz","rEPO":"o/p"})", 502, noRelease + "\"zz\"'s"},
      {R"({"ID":"yy","id":"zz","repo":"o/p"})", 502, noRelease + "\"zz\"'s"},
      {R"({"id":"zz","iD":"yy","repo":"o/p"})", 502, noRelease + "\"zz\"'s"},
      {R"({"Id":"zz","repo":"o/p","other":[1],"id2":5})", 502, noRelease + "\"zz\"'s"},
      {R"({"id":"zz","REPO":null,"repo":"o/p"})", 502, noRelease + "\"zz\"'s"},
      {R"({"id":null,"repo":"o/p"})", 502, "not a plugin id and repository"},
      {R"({"id":"zz"})", 502, "not a plugin id and repository"},
      {R"({"id":"zz","REPO":"o/p","repo":null})", 502, "not a plugin id and repository"},
      {R"({"id":5,"repo":"o/p"})", 400, "bad body"},
      {R"({"ID":5,"id":"zz","repo":"o/p"})", 400, "bad body"},
      {R"({"id":"zz","Repo":{"a":1},"repo":"o/p"})", 400, "bad body"},
      {R"(["zz","o/p"])", 400, "bad body"},
      {R"("zz")", 400, "bad body"},
  };
  for (const auto& c : cases) {
    auto a = call("POST", "/api/docs/vault/plugins", c.body);
    EXPECT_EQ(a.status, c.status) << c.body << " " << a.body;
    EXPECT_EQ(a.body["error"], c.error) << c.body;
  }
}

TEST_F(VaultNet, PluginDownloadsStayOnGitHub) {
  // The manifest of o/r names the right id, so the install gets as far as main.js before the
  // redirect to localhost stops it. The error gives the host without its port.
  auto a = call("POST", "/api/docs/vault/plugins", R"({"id":"r","repo":"o/r"})");
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body["error"], "o/r: main.js: redirect off GitHub: localhost");
  // A refused download must leave no main.js behind in the plugin's folder.
  EXPECT_FALSE(fs::exists(dir + "/.obsidian/plugins/r/main.js"));
}

}  // namespace
}  // namespace qv::docs
