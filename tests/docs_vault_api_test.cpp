// The vault over HTTP with a real share on a migrated vault: reads by read
// token before access control, the path rules through the server, the
// change stream to a websocket and an SSE client, writes that follow the
// documents, and the fetch proxy refusing this machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "agents_api.h"
#include "base/fs.h"
#include "base/net/websocket_client.h"
#include "base/run.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "coded.h"
#include "event_stream.h"
#include "full_disk.h"
#include "share_fixture.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using base::testing::eventually;
using base::testing::program;

constexpr const char* kToken = "vault-api-token";

class VaultAPI : public ::testing::Test {
 protected:
  qv::testing::ShareProcess share{{"--port", "0", "--mux", "none"},
                                  {std::string("QUORVEL_TOKEN=") + kToken}};
  std::string id;

  void SetUp() override {
    ASSERT_GT(share.port, 0) << share.log();
    auto made = call("POST", "/api/docs",
                     json{{"title", "Plan"}, {"content", "# Plan\n"}, {"session", "main"}}.dump(),
                     {{"content-type", "application/json"}});
    ASSERT_EQ(made.status, 201) << made.body;
    id = json::parse(made.body)["id"];
    share.stop();
    auto r = base::run({.argv = {program("qv-dev"), "doc", "migrate"},
                        .timeout = 60s,
                        .env_set = {"QUORVEL_HOME=" + share.data, "NO_COLOR=1"},
                        .env_unset = {"TMUX", "TMUX_PANE", "PSMUX_SESSION"}});
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->out + r->err : r.error().text());
    share.restart();
    ASSERT_GT(share.port, 0) << share.log();
  }
  base::HttpAnswer call(const std::string& method, const std::string& target,
                        const std::string& body = "", qv::testing::Headers headers = {},
                        bool token = true) {
    if (token) headers.push_back({"x-quorvel-token", kToken});
    return qv::testing::callShare(share.port, method, target, body, headers, 20s);
  }
  std::string header(const base::HttpAnswer& a, const std::string& name) {
    for (auto& [k, v] : a.headers)
      if (k == name) return v;
    return "";
  }
  std::string vault() const { return share.data + "/vault/machine"; }
  // The whole vault's change stream opened as the page opens it: the
  // dial's status.
  int openStream(base::net::WebSocketClient& ws) {
    base::net::WebSocket::DialOptions how;
    how.port = share.port;
    how.target = "/api/docs/vault/stream";
    how.headers = {{"x-quorvel-token", kToken}};
    return ws.Open(how);
  }
  std::string notePath() {
    return json::parse(base::read_file(vault() + "/.qv/index.json").value())["docs"][id];
  }
};

// The whole vault's snapshot goes out in the pieces the share keeps its
// entries in: plain, zstd and gzip, each one answer of the length it says,
// with every file once and the same entries: gzip coded as its whole text in
// one string would be, zstd as the frames of the pieces the share keeps
// coded, back to back (asked twice: the second from the runs kept).
TEST_F(VaultAPI, TheSnapshotOfManyFilesIsOneAnswerInEveryCoding) {
  for (int i = 0; i < 700; ++i) {
    const std::string folder = vault() + "/many/f" + std::to_string(i % 9);
    ASSERT_TRUE(base::make_dirs(folder, 0700));
    ASSERT_TRUE(base::write_file(folder + "/n" + std::to_string(i) + ".md",
                                 "# Note " + std::to_string(i) + "\n", 0600));
  }
  struct Coded {
    const char* accept;
    std::string (*decode)(const std::string&);
    std::string (*code)(const std::string&);
  };
  auto same = [](const std::string& s) { return s; };
  const Coded codings[] = {{"", same, nullptr},
                           {"zstd", qv::testing::unzstd, nullptr},
                           {"zstd", qv::testing::unzstd, nullptr},
                           {"gzip", qv::testing::gunzip, qv::testing::gzipOf}};
  json plainEntries;
  for (const Coded& c : codings) {
    SCOPED_TRACE(*c.accept ? c.accept : "plain");
    qv::testing::Headers h;
    if (*c.accept) h.push_back({"accept-encoding", c.accept});
    // (until the catalog has seen every file written)
    base::HttpAnswer snap;
    json got;
    ASSERT_TRUE(eventually([&] {
      snap = call("GET", "/api/docs/vault/snapshot", "", h);
      got = json::parse(c.decode(snap.body), nullptr, false);
      return got.is_object() && got["entries"].size() > 700;
    })) << snap.status
        << " " << snap.body.substr(0, 200);
    EXPECT_EQ(header(snap, "content-encoding"), c.accept);
    EXPECT_EQ(header(snap, "content-length"), std::to_string(snap.body.size()));
    std::set<std::string> paths;
    for (auto& e : got["entries"]) paths.insert(e.value("path", ""));
    EXPECT_EQ(paths.size(), got["entries"].size()) << "an entry twice";
    EXPECT_TRUE(paths.contains("many/f0/n0.md") && paths.contains("many/f6/n699.md"));
    if (plainEntries.is_null())
      plainEntries = got["entries"];
    else
      EXPECT_EQ(got["entries"], plainEntries);
    const std::string text = c.decode(snap.body);
    EXPECT_EQ(text.back(), '\n');
    if (c.code) {
      EXPECT_TRUE(c.code(text) == snap.body) << "coded otherwise than the whole text";
    }
  }
}

TEST_F(VaultAPI, ReadTokensOpenFileReadsOnly) {
  ASSERT_EQ(json::parse(call("GET", "/api/version").body)["vaultReady"], true);
  ASSERT_TRUE(base::write_file(vault() + "/main/pic.png", "\x89PNG", 0600));
  auto desc = call("GET", "/api/docs/vault");
  ASSERT_EQ(desc.status, 200) << desc.body;
  std::string t = json::parse(desc.body)["readToken"];
  auto read = call("GET", "/api/docs/vault/file/main/pic.png?t=" + t, "", {}, false);
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.body, "\x89PNG");
  EXPECT_EQ(header(read, "content-type"), "image/png");
  EXPECT_EQ(header(read, "content-security-policy"), "sandbox");
  EXPECT_EQ(header(read, "x-content-type-options"), "nosniff");
  std::string tag = header(read, "etag");
  EXPECT_EQ(tag.size(), 66u);
  auto again =
      call("GET", "/api/docs/vault/file/main/pic.png?t=" + t, "", {{"if-none-match", tag}}, false);
  EXPECT_EQ(again.status, 304);
  // No pass: an unknown or empty token, another method, another route.
  int refused = call("GET", "/api/docs/vault", "", {}, false).status;
  EXPECT_NE(refused, 200);
  for (auto [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/docs/vault/file/main/pic.png?t=0123456789abcdef0123456789abcdef"},
           {"GET", "/api/docs/vault/file/main/pic.png?t="},
           {"HEAD", "/api/docs/vault/file/main/pic.png?t=" + t},
           {"PUT", "/api/docs/vault/file/main/pic.png?t=" + t},
           {"GET", "/api/docs/vault/snapshot?t=" + t}})
    EXPECT_EQ(call(method, target, "", {}, false).status, refused) << method << " " << target;
  EXPECT_EQ(base::read_file(vault() + "/main/pic.png").value(), "\x89PNG");
}

// A read token made for a folder reads only within it: every way out of
// the folder (another scope, none, the vault's .obsidian folder, a link)
// answers as a request without the token would, and the whole vault's
// token still reads everywhere.
TEST_F(VaultAPI, AScopedReadTokenReadsOnlyInItsFolder) {
  for (const char* dir : {"/n3/sub", "/n1", "/.obsidian"}) fs::create_directories(vault() + dir);
  for (const char* file :
       {"/ok.md", "/n1/note1000.md", "/n3/mine.md", "/n3/sub/deep.md", "/.obsidian/app.json"})
    ASSERT_TRUE(base::write_file(vault() + file, std::string("text of ") + file, 0600));
  fs::create_directory_symlink("../n1", vault() + "/n3/out");
  auto desc = call("GET", "/api/docs/vault?scope=n3");
  ASSERT_EQ(desc.status, 200) << desc.body;
  const std::string t = json::parse(desc.body)["readToken"];
  const int refused = call("GET", "/api/docs/vault/file/ok.md", "", {}, false).status;
  ASSERT_EQ(refused, 401);

  struct Case {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/api/docs/vault/file/mine.md?scope=n3", 200, "text of /n3/mine.md"},
      {"/api/docs/vault/file/sub/deep.md?scope=n3", 200, "text of /n3/sub/deep.md"},
      {"/api/docs/vault/file/deep.md?scope=n3/sub", 200, "text of /n3/sub/deep.md"},
      {"/api/docs/vault/file/ok.md", refused, ""},
      {"/api/docs/vault/file/n1/note1000.md", refused, ""},
      {"/api/docs/vault/file/n3/mine.md", refused, ""},
      {"/api/docs/vault/file/note1000.md?scope=n1", refused, ""},
      {"/api/docs/vault/file/ok.md?scope=", refused, ""},
      {"/api/docs/vault/file/ok.md?scope=n3/..", refused, ""},
      {"/api/docs/vault/file/..%2Fok.md?scope=n3", refused, ""},
      {"/api/docs/vault/file/.obsidian/app.json?scope=n3", refused, ""},
      {"/api/docs/vault/file/out/note1000.md?scope=n3", refused, ""},
      // The other vault routes never take a read token.
      {"/api/docs/vault/snapshot?text=1&scope=n3", refused, ""},
      {"/api/docs/vault/dir?scope=n3", refused, ""},
      {"/api/docs/vault/stat?path=mine.md&scope=n3", refused, ""},
      {"/api/docs/vault?scope=n3", refused, ""},
  };
  for (const auto& c : cases) {
    auto a = call("GET", c.target + (c.target.find('?') == std::string::npos ? "?t=" : "&t=") + t,
                  "", {}, false);
    EXPECT_EQ(a.status, c.status) << c.target << " " << a.body;
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body) << c.target;
    }
    if (c.status != 200) {
      EXPECT_EQ(a.body.find("text of"), std::string::npos) << c.target;
    }
  }

  auto whole = call("GET", "/api/docs/vault");
  const std::string all = json::parse(whole.body)["readToken"];
  for (const std::string& target :
       {"/api/docs/vault/file/ok.md?t=" + all, "/api/docs/vault/file/n1/note1000.md?t=" + all,
        "/api/docs/vault/file/mine.md?scope=n3&t=" + all})
    EXPECT_EQ(call("GET", target, "", {}, false).status, 200) << target;
}

TEST_F(VaultAPI, ASecondNameOfTheTokenFileIsWithheldFromEveryRead) {
  share.recordForHooks(kToken);
  const std::string record = share.data + "/agent.json";
  fs::create_directories(vault() + "/.obsidian");
  fs::create_hard_link(record, vault() + "/aj.md");
  fs::create_hard_link(record, vault() + "/.obsidian/aj.json");
  ASSERT_TRUE(base::write_file(vault() + "/embeds.md", "see ![[aj.md]]\n", 0600));
  ASSERT_TRUE(base::write_file(vault() + "/plain.md", "plain\n", 0600));
  auto desc = call("GET", "/api/docs/vault");
  ASSERT_EQ(desc.status, 200) << desc.body;
  std::string t = json::parse(desc.body)["readToken"];

  // The pane file route's refusal, through every vault read: a read token's
  // and the owner's file reads (an embed is one), the snapshot's text.
  for (const std::string& target :
       {"/api/docs/vault/file/aj.md?t=" + t, "/api/docs/vault/file/.obsidian/aj.json?t=" + t}) {
    auto read = call("GET", target, "", {}, false);
    EXPECT_EQ(read.status, 403) << target << " " << read.body;
    EXPECT_EQ(read.body.find(kToken), std::string::npos) << target;
    EXPECT_NE(read.body.find("may hold a secret"), std::string::npos) << read.body;
  }
  auto owner = call("GET", "/api/docs/vault/file/aj.md");
  EXPECT_EQ(owner.status, 403);
  EXPECT_EQ(owner.body.find(kToken), std::string::npos);
  auto snap = call("GET", "/api/docs/vault/snapshot?text=1");
  ASSERT_EQ(snap.status, 200) << snap.body;
  EXPECT_EQ(snap.body.find(kToken), std::string::npos) << snap.body;
  EXPECT_NE(snap.body.find("plain\\n"), std::string::npos) << "other notes are inlined";
  // Search never looks into it: no line of it, no hit for its words (its
  // name alone still finds it), nor the tag list.
  for (const std::string& q : {std::string(kToken), std::string("token"), std::string("aj")}) {
    auto found = call("GET", "/api/docs/vault/search?q=" + q);
    ASSERT_EQ(found.status, 200) << found.body;
    EXPECT_EQ(found.body.find(kToken, found.body.find("\"hits\"")), std::string::npos)
        << q << " " << found.body;
    const json hits = json::parse(found.body)["hits"];
    for (auto& h : hits) {
      if (h["path"] == "aj.md") {
        EXPECT_EQ(h["snippet"], "") << q;
      }
    }
    if (q == "aj") {
      EXPECT_TRUE(std::any_of(hits.begin(), hits.end(), [](const json& h) {
        return h["path"] == "aj.md";
      })) << found.body;
    }
  }
  EXPECT_EQ(call("GET", "/api/docs/vault/tags").body.find(kToken), std::string::npos);
  EXPECT_NE(call("GET", "/api/docs/vault/search?q=plain").body.find(R"("snippet":"plain")"),
            std::string::npos)
      << "other notes are searched";
  // Nor does a copy give it a name the refusal would not know.
  auto copied =
      call("POST", "/api/docs/vault/copy", json{{"from", "aj.md"}, {"to", "aj2.md"}}.dump());
  EXPECT_EQ(copied.status, 403) << copied.body;
  EXPECT_FALSE(base::exists(vault() + "/aj2.md"));
  // Files that hold no secret read as before.
  EXPECT_EQ(call("GET", "/api/docs/vault/file/plain.md?t=" + t, "", {}, false).body, "plain\n");
}

// A note the documents list (adopted from the vault, or made by the share)
// that became a second name of the token file: the documents route refuses
// it as the vault's file route does, in every form it answers.
TEST_F(VaultAPI, TheDocumentsRouteRefusesANoteThatIsTheTokenFile) {
  share.recordForHooks(kToken);
  const std::string record = share.data + "/agent.json";
  ASSERT_TRUE(base::write_file(vault() + "/main/Dropped.md", "# Dropped\n\nplain\n", 0600));
  std::string adopted;
  ASSERT_TRUE(eventually([&] {
    const json list = json::parse(call("GET", "/api/docs").body);
    for (auto& m : list["docs"])
      if (m["source"] == "vault") adopted = m["id"];
    return !adopted.empty();
  })) << call("GET", "/api/docs").body;
  ASSERT_EQ(call("GET", "/api/docs/" + adopted).status, 200);
  fs::remove(vault() + "/main/Dropped.md");
  fs::create_hard_link(record, vault() + "/main/Dropped.md");
  for (const std::string query : {"", "?raw=1", "?download=1"}) {
    auto read = call("GET", "/api/docs/" + adopted + query);
    EXPECT_EQ(read.status, 403) << query << " " << read.body;
    EXPECT_EQ(read.body.find(kToken), std::string::npos) << query << " " << read.body;
    EXPECT_NE(read.body.find("may hold a secret"), std::string::npos) << read.body;
  }
  // The share's own note stays readable beside it.
  auto plan = call("GET", "/api/docs/" + id);
  EXPECT_EQ(plan.status, 200) << plan.body;
  EXPECT_EQ(plan.body.find(kToken), std::string::npos);
}

TEST_F(VaultAPI, PathRulesThroughTheServer) {
  fs::create_directories(vault() + "/s/w");
  fs::create_directories(share.data + "/outside");
  ASSERT_TRUE(base::write_file(share.data + "/outside/secret.md", "secret", 0600));
  fs::create_directory_symlink(share.data + "/outside", vault() + "/s/out");
  ASSERT_TRUE(base::write_file(vault() + "/x.md", "x", 0600));
  ASSERT_TRUE(base::write_file(vault() + "/s/w/n.md", "n", 0600));
  struct Case {
    std::string method, target;
    int status;
    std::string error;
  };
  std::vector<Case> cases = {
      {"GET", "/api/docs/vault/file/..%2fx.md", 400, "not a path in the vault"},
      {"GET", "/api/docs/vault/file/%2e%2e/x.md?scope=s", 400, "not a path in the vault"},
      // The server refuses a NUL in a path before any route (a plain 400).
      {"GET", "/api/docs/vault/file/x.md%00.png", 400, ""},
      {"PUT", "/api/docs/vault/file/y.md%00.png", 400, ""},
      {"GET", "/api/docs/vault/file/x.md%0a.png", 400, "not a path in the vault"},
      {"GET", "/api/docs/vault/file/.qv/index.json", 400, "not a path in the vault"},
      {"GET", "/api/docs/vault/file/s/out/secret.md", 400, "not a path in the vault"},
      {"PUT", "/api/docs/vault/file/s/out/new.md", 400, "not a path in the vault"},
      {"GET", "/api/docs/vault/file/%zz", 400, "bad path"},
      {"GET", "/api/docs/vault/snapshot?scope=s/w/n", 404,
       "not a session or window folder of the vault"},
      {"GET", "/api/docs/vault/snapshot?scope=critic", 404,
       "not a session or window folder of the vault"},
      {"GET", "/api/docs/vault/snapshot?scope=.obsidian", 404,
       "not a session or window folder of the vault"},
      {"GET", "/api/docs/vault/snapshot?scope=s/.w", 404,
       "not a session or window folder of the vault"},
      {"PUT", "/api/docs/vault/file/.obsidian/app.json?scope=s/w", 200, ""},
      {"GET", "/api/docs/vault/file/n.md?scope=s/w", 200, ""},
      {"GET", "/api/docs/vault/file/x.md", 200, ""},
  };
  for (auto& c : cases) {
    auto a = call(c.method, c.target, "{}");
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << " " << a.body;
    auto body = json::parse(a.body, nullptr, false);
    if (!c.error.empty()) {
      ASSERT_TRUE(body.is_object()) << c.target << " " << a.body;
      EXPECT_EQ(body["error"], c.error) << c.target;
    }
  }
  // From a window scope, .obsidian is the vault's own.
  EXPECT_TRUE(fs::exists(vault() + "/.obsidian/app.json"));
  EXPECT_FALSE(fs::exists(vault() + "/s/w/.obsidian"));
  EXPECT_FALSE(fs::exists(vault() + "/y.md"));
  EXPECT_FALSE(fs::exists(share.data + "/outside/new.md"));
}

TEST_F(VaultAPI, ChangesReachWebsocketAndEventStreamClients) {
  fs::create_directories(vault() + "/s/w");
  base::net::WebSocketClient ws;
  ASSERT_EQ(openStream(ws), 101) << ws.error();
  qv::testing::EventStream sse(share.port, kToken, "/api/docs/vault/stream?scope=s/w");
  auto hello = ws.Next(10s);
  ASSERT_TRUE(hello);
  EXPECT_EQ(json::parse(hello->data),
            json({{"event", "hello"}, {"id", 0}, {"data", {{"scope", ""}, {"every", 2000}}}}));
  ASSERT_TRUE(eventually([&] { return !sse.events().empty(); }, 10s));
  EXPECT_EQ(sse.events()[0].name, "hello");
  EXPECT_EQ(sse.events()[0].data["scope"], "s/w");

  // Through the API with a client id: at once, named.
  auto start = std::chrono::steady_clock::now();
  auto put = call("PUT", "/api/docs/vault/file/s/w/n.md", "# n\n", {{"x-vault-client", "page-1"}});
  ASSERT_EQ(put.status, 200) << put.body;
  auto got = ws.Next(10s);
  ASSERT_TRUE(got);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  json changes = json::parse(got->data);
  EXPECT_EQ(changes["event"], "changes");
  int64_t first = changes["id"];
  EXPECT_GT(first, 0);
  bool named = false;
  for (auto& c : changes["data"])
    if (c["entry"]["path"] == "s/w/n.md") {
      named = true;
      EXPECT_EQ(c["kind"], "create");
      EXPECT_EQ(c["client"], "page-1");
    }
  EXPECT_TRUE(named) << changes;
  ASSERT_TRUE(eventually([&] { return sse.events().size() >= 2; }, 5s));
  auto scoped = sse.events()[1];
  EXPECT_EQ(scoped.name, "changes");
  // Each listener's batch takes a number of its own.
  EXPECT_NE(scoped.id, first);
  EXPECT_GT(scoped.id, 0);
  EXPECT_EQ(scoped.data[0]["entry"]["path"], "n.md");

  // Written on disk by another program: at the next tick, no client.
  ASSERT_TRUE(base::write_file(vault() + "/s/w/disk.md", "disk", 0600));
  auto next = ws.Next(5s);
  ASSERT_TRUE(next);
  json later = json::parse(next->data);
  EXPECT_GT(later["id"].get<int64_t>(), first);
  EXPECT_EQ(later["data"][0]["entry"]["path"], "s/w/disk.md");
  EXPECT_FALSE(later["data"][0].contains("client"));
  // A change outside the scope reaches only the whole-vault listener.
  ASSERT_TRUE(base::write_file(vault() + "/top.md", "top", 0600));
  auto top = ws.Next(5s);
  ASSERT_TRUE(top);
  EXPECT_GT(json::parse(top->data)["id"].get<int64_t>(), later["id"].get<int64_t>());
  ASSERT_TRUE(eventually([&] { return sse.events().size() >= 3; }, 5s));
  auto events = sse.events();
  EXPECT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].data[0]["entry"]["path"], "disk.md");
  for (size_t i = 2; i < events.size(); i++) EXPECT_GT(events[i].id, events[i - 1].id);
  ws.Close();
}

// Among more files than one piece of the share's lists holds, a file
// made, one changed and one removed behind the share's back reach the
// stream as just those three changes.
TEST_F(VaultAPI, AmongManyFilesTheStreamTellsJustWhatChanged) {
  for (int i = 0; i < 1500; ++i)
    ASSERT_TRUE(base::make_dirs(vault() + "/many/f" + std::to_string(i % 40), 0700));
  for (int i = 0; i < 1500; ++i)
    ASSERT_TRUE(base::write_file(
        vault() + "/many/f" + std::to_string(i % 40) + "/n" + std::to_string(i) + ".md",
        "note " + std::to_string(i) + "\n", 0600));
  base::net::WebSocketClient ws;
  ASSERT_EQ(openStream(ws), 101) << ws.error();
  auto hello = ws.Next(10s);
  ASSERT_TRUE(hello);
  ASSERT_EQ(json::parse(hello->data)["event"], "hello");
  ASSERT_TRUE(base::write_file(vault() + "/many/f3/made.md", "made\n", 0600));
  ASSERT_TRUE(base::write_file(vault() + "/many/f7/n1087.md", "note 1087, longer now\n", 0600));
  fs::remove(vault() + "/many/f39/n1439.md");
  std::map<std::string, std::string> told;
  auto until = std::chrono::steady_clock::now() + 10s;
  while (told.size() < 3 && std::chrono::steady_clock::now() < until) {
    auto got = ws.Next(5s);
    if (!got) break;
    json changes = json::parse(got->data);
    if (changes["event"] != "changes") continue;
    for (auto& c : changes["data"])
      if (c["entry"]["path"].get<std::string>().ends_with(".md"))
        told[c["entry"]["path"]] += c["kind"].get<std::string>();
  }
  EXPECT_EQ(told, (std::map<std::string, std::string>{{"many/f3/made.md", "create"},
                                                      {"many/f7/n1087.md", "modify"},
                                                      {"many/f39/n1439.md", "delete"}}));
  ws.Close();
}

TEST_F(VaultAPI, WritesFollowTheDocument) {
  std::string rel = notePath();
  auto put = call("PUT", "/api/docs/vault/file/" + rel, "# Plan\nedited in the vault\n");
  ASSERT_EQ(put.status, 200) << put.body;
  auto doc = json::parse(call("GET", "/api/docs/" + id).body);
  EXPECT_EQ(doc["version"], 2);
  EXPECT_EQ(doc["content"], "# Plan\nedited in the vault\n");
  std::string onDisk = base::read_file(vault() + "/" + rel).value();
  EXPECT_THAT(onDisk, ::testing::StartsWith("---\nqv-id: " + id));
  auto stale = call("PUT", "/api/docs/vault/file/" + rel, "x", {{"if-match", "\"0000\""}});
  EXPECT_EQ(stale.status, 412);
  EXPECT_EQ(json::parse(stale.body)["sha256"], header(put, "etag").substr(1, 64));
}

// A write of what the file routes would never serve is refused before
// anything is written: a secret's name, a path deeper than a vault keeps, a
// name no disk holds; and nothing is left of it, no folder either.
TEST_F(VaultAPI, WritesOfWhatWouldNeverBeServedLeaveNothing) {
  auto tree = [&] {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(vault()))
      if (e.path().string().find("/.qv") == std::string::npos) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto before = tree();
  std::string deep;
  for (int i = 0; i < 2100; ++i) deep += "d/";
  struct Case {
    std::string path;
    int status;
    std::string error;
  } cases[] = {
      {"x.pem", 403, "may hold a secret"},
      {"new/folder/.env", 403, "may hold a secret"},
      {"new/id_rsa", 403, "may hold a secret"},
      {"new/.env%20", 403, "may hold a secret"},
      {deep + "note.md", 400, "deeper than 64 folders"},
      {"new/" + std::string(256, 'n') + ".md", 400, "a name is longer than 255 bytes"},
      {"new/" + std::string(300, 'f') + "/note.md", 400, "a name is longer than 255 bytes"},
  };
  for (const auto& c : cases) {
    auto put = call("PUT", "/api/docs/vault/file/" + c.path, "body\n");
    EXPECT_EQ(put.status, c.status) << c.path.substr(0, 60) << " " << put.body;
    EXPECT_EQ(json::parse(put.body, nullptr, false).value("error", ""), c.error)
        << c.path.substr(0, 60);
  }
  EXPECT_EQ(tree(), before);
  // What may be written still is, at a name of the longest length.
  const std::string longest = std::string(252, 'l') + ".md";
  auto put = call("PUT", "/api/docs/vault/file/new/" + longest, "kept\n");
  EXPECT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(base::read_file(vault() + "/new/" + longest).value_or(""), "kept\n");
}

// A body nested deeper than any route needs is refused before it is parsed:
// seven megabytes of it cost the share no more than their bytes.
TEST_F(VaultAPI, ADeeplyNestedBodyIsRefusedBeforeItIsParsed) {
  auto peakKiB = [&] { return share.peakKiB(); };
  const size_t levels = 3'500'000;
  const std::string deep = std::string(levels, '[') + std::string(levels, ']');
  const int64_t before = peakKiB();
  for (int i = 0; i < 2; ++i) {
    auto a = call("POST", "/api/docs/vault/http", deep, {{"content-type", "application/json"}});
    EXPECT_EQ(a.status, 400) << a.body.substr(0, 200);
    EXPECT_EQ(json::parse(a.body, nullptr, false).value("error", ""), "bad body");
  }
  const int64_t grew = peakKiB() - before;
  // Parsing it cost 263 MB; what the bound leaves is the body's own bytes and,
  // in a sanitizer build, the sanitizers' bookkeeping.
  EXPECT_LT(grew, 64 << 10) << "the share's peak grew by " << grew << " KiB";
  // Nesting a route may need still parses, brackets in texts count for nothing.
  auto fine =
      call("POST", "/api/docs/vault/http",
           json{{"url", "http://127.0.0.1:1/"}, {"headers", {{"x", std::string(500, '[')}}}}.dump(),
           {{"content-type", "application/json"}});
  EXPECT_NE(json::parse(fine.body, nullptr, false).value("error", ""), "bad body") << fine.body;
}

// Writers that all saw one version of a file, through the real server:
// exactly one is told 200, the others that the file changed; a document's
// note raises the document's version once a round, with the documents API
// racing the vault.
TEST_F(VaultAPI, ConcurrentWritersWithOneTagLetExactlyOneWin) {
  ASSERT_TRUE(base::write_file(vault() + "/main/plain.md", "start", 0600));
  std::string rel = notePath();
  constexpr int kWriters = 24, kRounds = 12;
  for (std::string path : {std::string("main/plain.md"), rel}) {
    bool tracked = path == rel;
    for (int round = 0; round < kRounds; round++) {
      auto read = call("GET", "/api/docs/vault/file/" + path);
      ASSERT_EQ(read.status, 200) << read.body;
      std::string tag = header(read, "etag");
      int64_t version = json::parse(call("GET", "/api/docs/" + id).body)["version"];
      std::atomic<int> oks{0}, stale{0};
      std::vector<std::string> others;
      std::mutex mu;
      std::vector<std::thread> writers;
      for (int i = 0; i < kWriters; i++)
        writers.emplace_back([&, i] {
          std::string text =
              "# Plan\nround " + std::to_string(round) + " writer " + std::to_string(i);
          base::HttpAnswer a;
          if (tracked && i % 4 == 0)
            a = call("PUT", "/api/docs/" + id, json{{"content", text}}.dump(),
                     {{"content-type", "application/json"},
                      {"if-match", "\"" + std::to_string(version) + "\""}});
          else
            a = call("PUT", "/api/docs/vault/file/" + path, text, {{"if-match", tag}});
          if (a.status == 200) {
            oks++;
          } else if (a.status == 409 || a.status == 412) {
            stale++;
          } else {
            std::lock_guard lock(mu);
            others.push_back(std::to_string(a.status) + " " + a.body);
          }
        });
      for (auto& t : writers) t.join();
      EXPECT_EQ(oks.load(), 1) << path << " round " << round;
      EXPECT_EQ(stale.load(), kWriters - 1) << path << " round " << round;
      EXPECT_TRUE(others.empty()) << others.front();
      if (tracked) {
        EXPECT_EQ(json::parse(call("GET", "/api/docs/" + id).body)["version"], version + 1);
      }
    }
  }
}

// Every entry below a folder, by relative path: what a failure may leave.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(dir, ec))
    out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// A write of a name longer than a file system takes is refused before
// anything is written: no temporary with its body in the vault, listed or
// synced, and the answer names no home path.
TEST_F(VaultAPI, AFailedWriteLeavesNoTemporaryAndNamesNoHomePath) {
  auto before = entries(vault());
  std::string name = "main/" + std::string(256, 'a') + ".md";
  for (std::string target : {name, name + "?append=1"}) {
    auto a = call(target.ends_with("=1") ? "POST" : "PUT", "/api/docs/vault/file/" + target,
                  std::string(1 << 20, 'x'));
    EXPECT_EQ(a.status, 400) << a.body;
    EXPECT_THAT(a.body, ::testing::HasSubstr("a name is longer than 255 bytes"));
    EXPECT_THAT(a.body, ::testing::Not(::testing::HasSubstr(share.data))) << a.body;
  }
  EXPECT_EQ(entries(vault()), before);
  auto listed = json::parse(call("GET", "/api/docs/vault/dir?path=main").body);
  for (auto& f : listed["files"])
    EXPECT_FALSE(f.get<std::string>().starts_with("main/.tmp-")) << listed.dump();
}

// Through a real share whose vault is on a disk with no room left (a small
// tmpfs, in a mount namespace of the test's own): failed creations leave
// the index as it was and take no name, failed writes leave no temporary,
// and no answer names the home.
TEST(VaultFullDisk, FailedCreationsAndWritesLeaveTheVaultAsItWas) {
  if (!qv::testing::inOwnMountNamespace(
          "VaultFullDisk.FailedCreationsAndWritesLeaveTheVaultAsItWas"))
    return;
  qv::testing::ShareProcess share{{"--port", "0", "--mux", "none"},
                                  {std::string("QUORVEL_TOKEN=") + kToken}};
  ASSERT_GT(share.port, 0) << share.log();
  auto call = [&](const std::string& method, const std::string& target,
                  const std::string& body = "", qv::testing::Headers headers = {}) {
    headers.push_back({"x-quorvel-token", kToken});
    return qv::testing::callShare(share.port, method, target, body, headers, 20s);
  };
  const qv::testing::Headers asJSON = {{"content-type", "application/json"}};
  auto made =
      call("POST", "/api/docs",
           json{{"title", "Plan"}, {"content", "# Plan\n"}, {"session", "main"}}.dump(), asJSON);
  ASSERT_EQ(made.status, 201) << made.body;
  std::string plan = json::parse(made.body)["id"];
  share.stop();
  auto migrated = base::run({.argv = {program("qv-dev"), "doc", "migrate"},
                             .timeout = 60s,
                             .env_set = {"QUORVEL_HOME=" + share.data, "NO_COLOR=1"},
                             .env_unset = {"TMUX", "TMUX_PANE", "PSMUX_SESSION"}});
  ASSERT_TRUE(migrated && migrated->exit_code == 0)
      << (migrated ? migrated->out + migrated->err : migrated.error().text());
  // The migrated vault, copied onto the small disk.
  fs::rename(share.data + "/vault", share.data + "/vault-before");
  fs::create_directories(share.data + "/vault");
  qv::testing::SmallDisk disk(share.data + "/vault", 1 << 20);
  fs::copy(share.data + "/vault-before", share.data + "/vault", fs::copy_options::recursive);
  share.restart();
  ASSERT_GT(share.port, 0) << share.log();
  std::string vault = share.data + "/vault/machine";
  std::string indexFile = vault + "/.qv/index.json";
  auto index = [&] { return json::parse(base::read_file(indexFile).value()); };
  std::string note = index()["docs"][plan];
  ASSERT_EQ(call("GET", "/api/docs/vault/file/" + note).status, 200);

  auto before = entries(vault);
  auto indexBefore = base::read_file(indexFile).value();
  ASSERT_TRUE(disk.fill());
  std::string filler = json{
      {"title", "Filler 15"},
      {"content", "# Filler 15\n" + std::string(20'000, 'x')},
      {"session", "main"}}.dump();
  auto noRoom = [&](const base::HttpAnswer& a, const std::string& what) {
    EXPECT_EQ(a.status, 500) << what << " " << a.body;
    EXPECT_THAT(a.body, ::testing::HasSubstr("No space left on device")) << what;
    EXPECT_THAT(a.body, ::testing::Not(::testing::HasSubstr(share.data))) << what;
  };
  for (int i = 0; i < 5; i++) noRoom(call("POST", "/api/docs", filler, asJSON), "creation");
  noRoom(call("PUT", "/api/docs/vault/file/main/big.md", std::string(100'000, 'x')), "new file");
  noRoom(call("PUT", "/api/docs/vault/file/" + note, "# Plan\n" + std::string(100'000, 'x')),
         "the document's note");
  noRoom(call("PUT", "/api/docs/" + plan,
              json{{"content", "# Plan\n" + std::string(100'000, 'x')}}.dump(), asJSON),
         "the document");
  EXPECT_EQ(entries(vault), before);
  EXPECT_EQ(base::read_file(indexFile).value(), indexBefore);
  auto listed = json::parse(call("GET", "/api/docs").body);
  ASSERT_EQ(listed["docs"].size(), 1u) << listed.dump();
  auto got = json::parse(call("GET", "/api/docs/" + plan).body);
  EXPECT_EQ(got["content"], "# Plan\n");
  EXPECT_EQ(got["version"], 1);

  // Room again: the name was never taken, and the index lists what exists.
  disk.empty();
  auto room = call("POST", "/api/docs", filler, asJSON);
  ASSERT_EQ(room.status, 201) << room.body;
  std::string fillerID = json::parse(room.body)["id"];
  // The create left the index to the share's own thread; a clean stop
  // writes what it has not yet.
  share.stop();
  auto after = index();
  EXPECT_EQ(after["docs"].size(), 2u) << after.dump();
  EXPECT_EQ(after["docs"][fillerID], "main/Filler 15.md") << after.dump();
  EXPECT_EQ(after["docs"][plan], note);
}

TEST_F(VaultAPI, TheProxyNeverReachesThisMachine) {
  for (std::string host : {"127.0.0.1", "localhost", "[::ffff:127.0.0.1]"}) {
    auto a = call(
        "POST", "/api/docs/vault/http",
        json{{"url", "http://" + host + ":" + std::to_string(share.port) + "/api/version"}}.dump(),
        {{"content-type", "application/json"}});
    EXPECT_EQ(a.status, 502) << host << " " << a.body;
    EXPECT_THAT(a.body, ::testing::HasSubstr("fetch: ")) << host;
  }
}

// A page of another origin meets the fetch proxy's and the plugins' own
// refusal, however the request reaches them; other routes keep theirs.
TEST_F(VaultAPI, ThePagesOfOtherOriginsAreToldTheOwnersPageOnly) {
  const std::string body = json{{"url", "https://example.com/"}}.dump();
  struct {
    const char* method;
    const char* target;
    qv::testing::Headers headers;
    const char* said;
  } rows[] = {
      {"POST",
       "/api/docs/vault/http",
       {{"origin", "https://evil.example"}},
       "the owner's page only"},
      {"POST", "/api/docs/vault/http", {{"sec-fetch-site", "cross-site"}}, "the owner's page only"},
      {"POST",
       "/api/docs/vault/plugins/install",
       {{"origin", "https://evil.example"}},
       "the owner's page only"},
      {"POST",
       "/api/docs/vault/mkdir",
       {{"origin", "https://evil.example"}},
       "cross-origin request refused"},
  };
  for (auto& row : rows) {
    qv::testing::Headers h = row.headers;
    h.push_back({"content-type", "application/json"});
    auto a = call(row.method, row.target, body, h);
    EXPECT_EQ(a.status, 403) << row.target << " " << a.body;
    EXPECT_EQ(json::parse(a.body, nullptr, false).value("error", ""), row.said) << row.target;
  }
}

// A name a client writes may not hold bidirectional controls, which would
// have every client draw it reordered: a new note or file, a folder, a
// rename's or a copy's target are refused with the reason, and nothing is
// made. What the note app named so itself is still read and written.
TEST_F(VaultAPI, NewNamesWithBidirectionalControlsAreRefused) {
  ASSERT_TRUE(base::write_file(vault() + "/main/plain.md", "plain\n", 0600));
  const std::string escaped = "a%E2%80%AEb.md";  // "a", U+202E, "b.md"
  const std::string named = "a\u202eb.md";
  struct Case {
    std::string what, method, target, body;
  } cases[] = {
      {"a new note", "PUT", "/api/docs/vault/file/main/" + escaped, "# evil\n"},
      {"an appended new note", "POST", "/api/docs/vault/file/main/" + escaped + "?append=1", "x"},
      {"a new folder's note", "PUT", "/api/docs/vault/file/main/d%E2%81%A6ir/n.md", "n\n"},
      {"a folder", "POST", "/api/docs/vault/mkdir", json{{"path", "main/x\u200fy"}}.dump()},
      {"a rename", "POST", "/api/docs/vault/rename",
       json{{"from", "main/plain.md"}, {"to", "main/" + named}}.dump()},
      {"a copy", "POST", "/api/docs/vault/copy",
       json{{"from", "main/plain.md"}, {"to", "main/\u061cc.md"}}.dump()},
  };
  for (const auto& c : cases) {
    auto a = call(c.method, c.target, c.body, {{"content-type", "application/json"}});
    EXPECT_EQ(a.status, 400) << c.what << " " << a.body;
    EXPECT_NE(a.body.find("bidirectional controls"), std::string::npos) << c.what << a.body;
  }
  for (auto& e : fs::recursive_directory_iterator(vault() + "/main")) {
    const std::string name = e.path().filename();
    for (const char* control : {"\u202e", "\u2066", "\u200f", "\u061c"})
      EXPECT_EQ(name.find(control), std::string::npos) << name;
  }
  // A document's folder is such a name too, wherever it is written: a new
  // document's, a folder made, a folder moved to, a document moved into it.
  struct DocCase {
    std::string what, method, target, body;
  } docCases[] = {
      {"a document's folder", "POST", "/api/docs",
       json{{"content", "# x\n"}, {"folder", "f\u202eg"}}.dump()},
      {"a folder made", "POST", "/api/docs/folders", json{{"path", "f\u2067g"}}.dump()},
      {"a folder moved to", "POST", "/api/docs/folders/move",
       json{{"from", "kept"}, {"to", "kept\u200e"}}.dump()},
      {"a document moved", "PATCH", "/api/docs/" + id, json{{"folder", "\u202ax"}}.dump()},
  };
  ASSERT_EQ(call("POST", "/api/docs/folders", json{{"path", "kept"}}.dump(),
                 {{"content-type", "application/json"}})
                .status,
            201);
  const size_t docsBefore = json::parse(call("GET", "/api/docs").body)["docs"].size();
  for (const auto& c : docCases) {
    auto a = call(c.method, c.target, c.body, {{"content-type", "application/json"}});
    EXPECT_EQ(a.status, 400) << c.what << " " << a.body;
    EXPECT_NE(a.body.find("bidirectional controls"), std::string::npos) << c.what << a.body;
  }
  const json after = json::parse(call("GET", "/api/docs").body);
  EXPECT_EQ(after["docs"].size(), docsBefore);
  EXPECT_EQ(after["folders"], json::array({"kept"})) << after;
  // A title changed in place keeps the folder a document already has.
  EXPECT_EQ(call("PATCH", "/api/docs/" + id, json{{"title", "Plan B"}}.dump(),
                 {{"content-type", "application/json"}})
                .status,
            200);
  // The same names without the controls are taken.
  EXPECT_EQ(call("PUT", "/api/docs/vault/file/main/ab.md", "# fine\n").status, 200);
  // A name already on disk keeps being read and written.
  ASSERT_TRUE(base::write_file(vault() + "/main/" + named, "old\n", 0600));
  EXPECT_EQ(call("GET", "/api/docs/vault/file/main/" + escaped).body, "old\n");
  EXPECT_EQ(call("PUT", "/api/docs/vault/file/main/" + escaped, "new\n").status, 200);
  EXPECT_EQ(base::read_file(vault() + "/main/" + named).value_or(""), "new\n");
}

}  // namespace
