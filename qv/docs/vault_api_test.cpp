/*
 * Sends requests through Service::ServeHTTP against a real folder in a temporary directory and
 * checks the status, JSON body, headers and bytes left on disk. The fixture saves a fresh index,
 * opens a Store on the folder and builds a Service on that Store. `call` goes in through the
 * routes, while `put` and `disk` go round them to plant and inspect files, so a test can compare
 * the service's answers, the Store's records and the files themselves. Some tests build a second
 * Service on the same Store or folder, to set other options or to compare answers. The tests at
 * the end call the pure address and host rules without the fixture.
 */
#include "qv/docs/vault_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "base/utf8_text.h"
#include "qv/docs/service.h"
#include "qv/docs/vault.h"

namespace qv::docs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Members are built in the order written and destroyed in reverse. `dir` is computed from `tmp`,
// so `tmp` has to come first, and the service and the store are let go before `tmp` is destroyed.
struct VaultAPI : ::testing::Test {
  base::testing::TempDir tmp;
  std::string dir = tmp / "vault";
  // Milliseconds, like kTokenLife. The service's Now lambda holds its own copy of the pointer, so
  // the counter lives as long as either side needs it, and it is atomic because tests call the
  // service from several threads.
  std::shared_ptr<std::atomic<int64_t>> clock = std::make_shared<std::atomic<int64_t>>(1'000'000);
  std::shared_ptr<Store> store;
  std::unique_ptr<Service> service;

  // The index is saved before the Store is opened on the folder. An ASSERT that fails in SetUp
  // keeps gtest from running the test body, so no test starts with a null store or service.
  void SetUp() override {
    fs::create_directories(dir);
    ASSERT_TRUE(freshIndex().save(dir));
    store = std::make_shared<Store>(dir);
    // IsOwner and CanWrite stay unset here. The tests below write, trash and change settings
    // through this service, so an unset hook refuses none of that; SettingsAndOwnerOnlyArea sets
    // both.
    ServiceOptions o;
    o.store = store;
    o.Name = [] { return std::string("box"); };
    o.Logf = [](const std::string&) {};
    o.Now = [c = clock] { return c->load(); };
    service = std::make_unique<Service>(std::move(o));
  }

  // Keeps the writer beside the parsed body, because file reads answer raw bytes and several tests
  // check headers as well.
  struct Answer {
    int status;
    json body;
    api::BufferedWriter w;
  };
  // `target` as sent: its path is decoded here as the server does.
  Answer call(std::string method, std::string target, std::string body = "",
              std::vector<std::pair<std::string, std::string>> headers = {}) {
    api::Request r;
    r.method = method;
    // Without a "?" find gives npos and substr(0, npos) takes the whole target, so the query is
    // parsed only when there is one.
    size_t q = target.find('?');
    r.escaped_path = target.substr(0, q);
    auto decoded = api::PathUnescape(r.escaped_path);
    // When decoding fails, as for "%zz.md", the raw text stands in as the path. The request then
    // still reaches the service, whose own "bad path" answer is what the test wants to see.
    r.path = decoded ? *decoded : r.escaped_path;
    if (q != std::string::npos) r.query = api::Query::Parse(target.substr(q + 1));
    r.body = std::move(body);
    for (auto& [k, v] : headers) r.headers.add(k, v);
    api::Request req = api::WithToken(r);
    Answer a;
    // EXPECT and not ASSERT, since ASSERT returns without a value and can't be used in a function
    // that returns an Answer.
    EXPECT_TRUE(service->ServeHTTP(a.w, req)) << target;
    a.status = a.w.status();
    // With exceptions turned off, a body that is not JSON, such as a picture or the empty 304,
    // gives a discarded value instead of a throw. Tests of such answers look at w.body().
    a.body = json::parse(a.w.body(), nullptr, false);
    return a;
  }
  // Writes behind the service's back, making the parent folders first. A failed ASSERT in here
  // leaves only this helper; the calling test goes on with the failure recorded.
  void put(const std::string& rel, const std::string& bytes) {
    fs::create_directories(fs::path(dir + "/" + rel).parent_path());
    ASSERT_TRUE(base::write_file(dir + "/" + rel, bytes, 0600));
  }
  std::string disk(const std::string& rel) {
    return base::read_file(dir + "/" + rel).value_or("<none>");
  }
  // Adds a document through the Store, not the routes. The fixed session and window decide its
  // folder, which is why VaultNoteIsRelativeToItsScope can find it under "main/editor".
  Meta addDoc(const std::string& title, const std::string& text) {
    NewDoc d;
    d.title = title;
    d.content = text;
    d.session = "main";
    d.windowName = "editor";
    d.window = 1;
    d.pane = 0;
    d.source = "web";
    auto added = store->add(false, d);
    EXPECT_TRUE(added) << added.error().text();
    return added->meta;
  }
  // The path comes from the index on disk and not from the Store's memory, so the Store is flushed
  // first. After a rename this shows where the saved index says the document is.
  std::string pathOf(const std::string& id) {
    store->flush();
    return readIndex(dir)->Docs[id];
  }
};

// Two calls give two tokens and both stay valid, so a new token does not replace the one before
// it.
TEST_F(VaultAPI, DescribesTheVaultWithAFreshTokenEachTime) {
  auto a = call("GET", "/api/docs/vault");
  auto b = call("GET", "/api/docs/vault");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body["name"], "box");
  EXPECT_EQ(a.body["scope"], "");
  EXPECT_EQ(a.body["layout"], 2);
  EXPECT_EQ(a.body["maxNote"], 1048576);
  EXPECT_EQ(a.body["maxFile"], 20971520);
  EXPECT_EQ(a.body["settings"], json({{"showBriefs", false}}));
  // "dirs" comes only with the whole vault; the scoped answer at the end of this test lacks it.
  EXPECT_TRUE(a.body.contains("dirs"));
  std::string ta = a.body["readToken"], tb = b.body["readToken"];
  EXPECT_EQ(ta.size(), 32u);
  EXPECT_NE(ta, tb);
  EXPECT_TRUE(service->ReadTokenOK(ta));
  EXPECT_TRUE(service->ReadTokenOK(tb));
  EXPECT_FALSE(service->ReadTokenOK(""));
  // This text has the right length of 32 characters but was not handed out, so the shape of a
  // token alone is not enough.
  EXPECT_FALSE(service->ReadTokenOK("0123456789abcdef0123456789abcdef"));
  // An hour on, the tokens are gone.
  *clock += 3'599'999;
  // The clock stood at 1,000,000 when the token was made. At 4,599,999 it still holds and at
  // 4,600,000 it is refused, so the life of 3,600,000 ms does not include its last instant.
  EXPECT_TRUE(service->ReadTokenOK(ta));
  *clock += 1;
  EXPECT_FALSE(service->ReadTokenOK(ta));
  fs::create_directories(dir + "/s/w");
  // The slashes around the scope are dropped, so "/s/w/" is answered as "s/w". The name is then
  // the scope's last segment, not the "box" that the Name hook gives for the whole vault. The
  // folder is made first because a scope has to exist.
  auto scoped = call("GET", "/api/docs/vault?scope=/s/w/");
  EXPECT_EQ(scoped.body["name"], "w");
  EXPECT_EQ(scoped.body["scope"], "s/w");
  EXPECT_FALSE(scoped.body.contains("dirs"));
}

// Scope errors answer 404 and path errors 400, so a client can tell a folder that is no scope from
// a path the rules refuse.
TEST_F(VaultAPI, ScopesAndPathsThatLeaveTheirPlaceAreRefused) {
  fs::create_directories(dir + "/s/w");
  fs::create_directories(dir + "/critic");
  fs::create_directories(tmp / "outside");
  // Two kinds of link: "s/out" leads outside the vault and "linked" to a folder inside it. Paths
  // through the first are refused even where their tail does not exist yet
  // ("s/out/new/deeper.md"), and the second is refused as a scope although its target would be a
  // good one.
  fs::create_directory_symlink(tmp / "outside", dir + "/s/out");
  fs::create_directory_symlink(dir + "/s/w", dir + "/linked");
  put(".obsidian/app.json", "{}");
  put("s/w/n.md", "# n\n");
  put("s/w/.qv/deep.txt", "x");
  // A row with an empty `error` is one that should succeed, and only its status is compared.
  struct Case {
    std::string target;
    int status;
    std::string error;
  };
  // A backslash spoils a scope but separates segments in a file path, so "s%5Cw%5Cn.md" reads
  // s/w/n.md. The .qv rule looks at the first segment as the scope sees it: ".qv/deep.txt" is
  // refused in scope s/w, while "w/.qv/deep.txt" in scope s reaches the same file. ".obsidian" in
  // a window scope means the vault's own folder, as s/w has none.
  Case cases[] = {
      {"/api/docs/vault/stat?scope=a/b/c", 404, "not a session or window folder of the vault"},
      {"/api/docs/vault/stat?scope=s//w", 404, "not a session or window folder of the vault"},
      {"/api/docs/vault/stat?scope=.obsidian", 404, "not a session or window folder of the vault"},
      {"/api/docs/vault/stat?scope=critic", 404, "not a session or window folder of the vault"},
      {"/api/docs/vault/stat?scope=s%5Cw", 404, "not a session or window folder of the vault"},
      {"/api/docs/vault/stat?scope=linked", 404, "not a session or window folder of the vault"},
      {"/api/docs/vault/stat?scope=s/w/n.md", 404, "not a session or window folder of the vault"},
      {"/api/docs/vault/file/../x.md", 400, "not a path in the vault"},
      {"/api/docs/vault/file/%2e%2e/x.md", 400, "not a path in the vault"},
      {"/api/docs/vault/file/s/./w/n.md", 400, "not a path in the vault"},
      {"/api/docs/vault/file/x.md%00.png", 400, "not a path in the vault"},
      {"/api/docs/vault/file/x%0a.md", 400, "not a path in the vault"},
      {"/api/docs/vault/file/.qv/index.json", 400, "not a path in the vault"},
      {"/api/docs/vault/file/s/out/secret.md", 400, "not a path in the vault"},
      {"/api/docs/vault/file/s/out/new/deeper.md", 400, "not a path in the vault"},
      {"/api/docs/vault/file/%zz.md", 400, "bad path"},
      {"/api/docs/vault/file/", 400, "not a path in the vault"},
      {"/api/docs/vault/file/nothing.md", 404, "no such file"},
      {"/api/docs/vault/file/n.md?scope=s/w", 200, ""},
      {"/api/docs/vault/file/s%5Cw%5Cn.md", 200, ""},
      {"/api/docs/vault/file/.obsidian/app.json?scope=s/w", 200, ""},
      {"/api/docs/vault/file/.qv/deep.txt?scope=s/w", 400, "not a path in the vault"},
      {"/api/docs/vault/file/w/.qv/deep.txt?scope=s", 200, ""},
      {"/api/docs/vault/nothing", 404, "no such route"},
  };
  for (auto& c : cases) {
    auto a = call("GET", c.target);
    EXPECT_EQ(a.status, c.status) << c.target << " " << a.w.body();
    if (!c.error.empty()) {
      EXPECT_EQ(a.body["error"], c.error) << c.target;
    }
  }
  // The path rule holds for writes as for reads. The file route knows HEAD as a method it refuses
  // (405), while a POST to the snapshot is answered as no route at all.
  EXPECT_EQ(call("PUT", "/api/docs/vault/file/%00x.md", "x").status, 400);
  EXPECT_EQ(call("HEAD", "/api/docs/vault/file/s/w/n.md").status, 405);
  EXPECT_EQ(call("POST", "/api/docs/vault/snapshot").body["error"], "no such route");
}

// The digest that makes the tag is taken over the file's bytes, so a client can send it back in
// if-none-match here, or in if-match when it writes.
TEST_F(VaultAPI, ReadsCarryTheirTagTypeAndSafetyHeaders) {
  // The hex escape ends at "P", which is no hex digit, so this is the byte 0x89 followed by "PNG".
  // The upper-case extension checks that the type is found in any case.
  put("s/w/Picture.PNG", "\x89PNG");
  put(".obsidian/plugins/p/main.js", "js");
  put("noext", "x");
  auto a = call("GET", "/api/docs/vault/file/s/w/Picture.PNG");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.w.body(), "\x89PNG");
  const auto& h = a.w.headers();
  std::string tag = "\"" + sha("\x89PNG") + "\"";
  EXPECT_EQ(h.get("etag"), tag);
  EXPECT_EQ(h.get("content-type"), "image/png");
  EXPECT_EQ(h.get("content-security-policy"), "sandbox");
  EXPECT_EQ(h.get("x-content-type-options"), "nosniff");
  EXPECT_EQ(h.get("referrer-policy"), "no-referrer");
  EXPECT_EQ(h.get("cache-control"), "private, no-cache");
  auto same = call("GET", "/api/docs/vault/file/s/w/Picture.PNG", "", {{"if-none-match", tag}});
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.w.body(), "");
  // On a read, a tag sent with the weak prefix "W/" does not match and the full answer comes back.
  // On a write the same prefix is accepted; see WritesFollowDocumentsAndRefuseStaleTags.
  EXPECT_EQ(call("GET", "/api/docs/vault/file/s/w/Picture.PNG", "", {{"if-none-match", "W/" + tag}})
                .status,
            200);
  // Files under .obsidian/plugins may be kept by the browser for 86,400 seconds, a day, where the
  // picture above has to be asked for again each time.
  EXPECT_EQ(call("GET", "/api/docs/vault/file/.obsidian/plugins/p/main.js")
                .w.headers()
                .get("cache-control"),
            "private, max-age=86400");
  EXPECT_EQ(call("GET", "/api/docs/vault/file/noext").w.headers().get("content-type"),
            "application/octet-stream");
  // In "dir.md/e" the dot belongs to the folder, so the extension is looked for in the last
  // segment only and the file gets the type of unknown bytes.
  struct {
    std::string name, type;
  } types[] = {{"a.md", "text/plain; charset=utf-8"},
               {"b.PDF", "application/pdf"},
               {"c.jpeg", "image/jpeg"},
               {"d.canvas", "text/plain; charset=utf-8"},
               {"dir.md/e", "application/octet-stream"},
               {"f.webm", "video/webm"}};
  for (auto& t : types) EXPECT_EQ(mimeOf(t.name), t.type) << t.name;
}

TEST_F(VaultAPI, SnapshotListingAndStat) {
  fs::create_directories(dir + "/empty/w");
  // A scope with nothing to list answers null for "entries", not an empty array. No .obsidian
  // exists at this point; once it does, the same scope lists it, as checked further down.
  EXPECT_TRUE(call("GET", "/api/docs/vault/snapshot?scope=empty/w").body["entries"].is_null());
  put("s/w/n.md", "# note\n");
  put("s/w/blank.md", "   \n");
  // One byte more than kSnapText (262,144) and well below kSnapHash (1,052,672), so the note gets
  // a digest but no text.
  put("s/w/big.md", std::string(262'145, 'a'));
  put("s/w/pic.png", "png");
  put(".obsidian/app.json", "{}");
  put(".obsidian/plugins/p/manifest.json", "{}");
  put("s/w/.qv/hidden.md", "x");
  // The link points at the folder that holds the vault itself. Following it would lead the walk
  // back into the vault, so a link is left out of the entries altogether.
  fs::create_directory_symlink(tmp.path(), dir + "/s/w/link");
  auto snap = call("GET", "/api/docs/vault/snapshot?scope=s/w&text=1");
  ASSERT_EQ(snap.status, 200);
  EXPECT_EQ(snap.body["scope"], "s/w");
  std::map<std::string, json> byPath;
  for (auto& e : snap.body["entries"]) byPath[e["path"]] = e;
  std::vector<std::string> paths;
  // The map sorts by bytes, and "." comes before the letters, so the .obsidian paths lead the
  // expected list whatever order the answer had.
  for (auto& [p, e] : byPath) paths.push_back(p);
  EXPECT_EQ(paths,
            (std::vector<std::string>{".obsidian", ".obsidian/app.json", ".obsidian/plugins",
                                      ".obsidian/plugins/p", ".obsidian/plugins/p/manifest.json",
                                      "big.md", "blank.md", "n.md", "pic.png"}));
  EXPECT_EQ(byPath["n.md"]["text"], "# note\n");
  EXPECT_EQ(byPath["n.md"]["sha256"], sha("# note\n"));
  EXPECT_TRUE(byPath["big.md"].contains("sha256"));
  EXPECT_FALSE(byPath["big.md"].contains("text"));
  // A note of white space only is listed without a text, so a client can't take a missing "text"
  // to mean that the note is too big.
  EXPECT_FALSE(byPath["blank.md"].contains("text"));
  EXPECT_TRUE(byPath[".obsidian/app.json"].contains("sha256"));
  // Digests are for notes and for files such as .obsidian/app.json; what lies under the plugins
  // folder, and pictures, are listed without one.
  EXPECT_FALSE(byPath[".obsidian/plugins/p/manifest.json"].contains("sha256"));
  EXPECT_FALSE(byPath["pic.png"].contains("sha256"));
  EXPECT_FALSE(
      call("GET", "/api/docs/vault/snapshot?scope=s/w").body["entries"][5].contains("text"));
  // A window scope sees the vault's own .obsidian.
  EXPECT_EQ(call("GET", "/api/docs/vault/snapshot?scope=empty/w").body["entries"][0]["path"],
            ".obsidian");

  // Listed paths are relative to the scope and not to the folder asked for, hence "w/n.md" with
  // scope s and path w. The link in s/w is left out here too.
  auto list = call("GET", "/api/docs/vault/dir?scope=s&path=w");
  EXPECT_EQ(list.body["files"], json({"w/big.md", "w/blank.md", "w/n.md", "w/pic.png"}));
  EXPECT_EQ(list.body["folders"], json({"w/.qv"}));
  // At the scope's own top .qv is hidden and the vault's .obsidian is added, although s/w holds no
  // such folder.
  auto top = call("GET", "/api/docs/vault/dir?scope=s/w");
  EXPECT_EQ(top.body["folders"], json({".obsidian"}));
  auto empty = call("GET", "/api/docs/vault/dir?scope=empty/w");
  // An empty folder gives an empty array here, where the snapshot gives null.
  EXPECT_EQ(empty.body["files"], json::array());
  EXPECT_EQ(call("GET", "/api/docs/vault/dir?path=nowhere").status, 404);
  EXPECT_EQ(call("GET", "/api/docs/vault/dir").body["folders"], json({".obsidian", "empty", "s"}));

  // Slashes around the path are dropped, as with a scope. The size 7 is "# note" and its line
  // feed.
  auto st = call("GET", "/api/docs/vault/stat?path=/s/w/n.md/");
  EXPECT_EQ(st.body["path"], "s/w/n.md");
  EXPECT_EQ(st.body["folder"], false);
  EXPECT_EQ(st.body["size"], 7);
  EXPECT_GT(st.body["ctime"].get<int64_t>(), 0);
  // Asking about a path that does not exist is no error: the answer is 200 with null, where the
  // file and dir routes answer 404.
  auto none = call("GET", "/api/docs/vault/stat?path=gone.md");
  EXPECT_EQ(none.status, 200);
  EXPECT_TRUE(none.body.is_null());
}

TEST_F(VaultAPI, WritesFollowDocumentsAndRefuseStaleTags) {
  Meta m = addDoc("Plan", "# Plan\n");
  std::string rel = pathOf(m.ID);
  // `head` is what the Store wrote before the text, with the qv-id line in it. The checks below
  // compare against it, since a write through the route has to leave it as it was.
  std::string head = disk(rel).substr(0, disk(rel).find("# Plan"));
  ASSERT_NE(head.find("qv-id: " + m.ID), std::string::npos);

  auto w = call("PUT", "/api/docs/vault/file/" + rel, "# Plan\nmore\n");
  ASSERT_EQ(w.status, 200) << w.w.body();
  // The route saw that the path belongs to a document and made a new version of it. The body sent
  // held no qv keys, yet the note on disk still has its head in front of the new text.
  EXPECT_EQ(store->Get(m.ID)->meta.Version, 2);
  EXPECT_EQ(disk(rel), head + "# Plan\nmore\n");
  // The tag covers the whole file on disk, head included, and not just the bytes sent. A client
  // that hashed its own body would hold a tag that fails on its next write.
  EXPECT_EQ(w.w.headers().get("etag"), "\"" + sha(disk(rel)) + "\"");
  EXPECT_EQ(w.body["path"], rel);
  EXPECT_FALSE(w.body.contains("sha256"));

  // A stale tag leaves the file alone and answers 412 with the current digest, both in the body
  // and as the etag, so the client learns which state it has to read before it tries again.
  auto stale =
      call("PUT", "/api/docs/vault/file/" + rel, "x", {{"if-match", "\"" + sha("old") + "\""}});
  EXPECT_EQ(stale.status, 412);
  EXPECT_EQ(stale.body["sha256"], sha(disk(rel)));
  EXPECT_EQ(stale.w.headers().get("etag"), "\"" + sha(disk(rel)) + "\"");
  auto weak = call("PUT", "/api/docs/vault/file/" + rel, "# Plan\nagain\n",
                   {{"if-match", "W/\"" + sha(disk(rel)) + "\""}});
  EXPECT_EQ(weak.status, 200);
  // A file that does not exist counts as an empty one here: a tag can't match it, and the digest
  // in the answer is that of no bytes.
  EXPECT_EQ(
      call("PUT", "/api/docs/vault/file/none.md", "x", {{"if-match", "\"abc\""}}).body["sha256"],
      sha(""));
  // A tracked note keeps the document rules.
  EXPECT_EQ(call("PUT", "/api/docs/vault/file/" + rel, "").body["error"], "empty document");
  // These two bytes are not valid UTF-8. A document has to be text, so the write is refused by its
  // content (415), before a new version is made.
  EXPECT_EQ(call("PUT", "/api/docs/vault/file/" + rel, "\xff\xfe").status, 415);
  // Any other file may be emptied; append creates and adds.
  EXPECT_EQ(call("PUT", "/api/docs/vault/file/free.txt", "").status, 200);
  EXPECT_EQ(call("POST", "/api/docs/vault/file/log.txt?append=1", "a").status, 200);
  EXPECT_EQ(call("POST", "/api/docs/vault/file/log.txt?append=1", "b").status, 200);
  EXPECT_EQ(disk("log.txt"), "ab");
  // Without append=1 a POST replaces the file, just as PUT does.
  EXPECT_EQ(call("POST", "/api/docs/vault/file/log.txt", "c").status, 200);
  EXPECT_EQ(disk("log.txt"), "c");
  // Together over the file limit: refused, the file as it was.
  put("big.bin", std::string(kMaxFile - 1, 'x'));
  // kMaxFile - 1 bytes are there and 2 are added, which makes 20,971,521, one over the limit. The
  // sum is what counts, as the body alone is tiny.
  auto over = call("POST", "/api/docs/vault/file/big.bin?append=1", "yz");
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(fs::file_size(dir + "/big.bin"), kMaxFile - 1);
  EXPECT_EQ(call("PUT", "/api/docs/vault/file/huge.bin", std::string(kMaxFile + 1, 'x')).status,
            413);
  // A link at the path is never written through.
  fs::create_symlink(tmp / "target.txt", dir + "/link.txt");
  // The link leads out of the vault and its target does not exist. Writing through it would create
  // target.txt, which the next check rules out.
  EXPECT_EQ(call("PUT", "/api/docs/vault/file/link.txt", "x").status, 400);
  EXPECT_FALSE(fs::exists(tmp / "target.txt"));
  fs::create_symlink(dir + "/free.txt", dir + "/inside.txt");
  auto viaLink = call("PUT", "/api/docs/vault/file/inside.txt", "x");
  // This link stays inside the vault, so the path rules let it through and the write itself
  // refuses it, with a 500 that names the link. free.txt was emptied above and has to stay empty.
  EXPECT_EQ(viaLink.status, 500);
  EXPECT_EQ(viaLink.body["error"], "inside.txt is a link");
  EXPECT_EQ(disk("free.txt"), "");
}

// Operations on plain files have to carry the Store's index and the records under .qv with them.
// The steps build on one another, so their order matters.
TEST_F(VaultAPI, DeleteRenameCopyTrashKeepTheIndexInStep) {
  Meta a = addDoc("Alpha", "# Alpha\n");
  Meta b = addDoc("Beta", "# Beta\n");
  std::string ra = pathOf(a.ID);
  // Both documents were added with the same session and window; their common folder is moved as a
  // whole.
  std::string folder = relParent(ra);
  // Renaming the folder keeps both tracked.
  auto mv =
      call("POST", "/api/docs/vault/rename", json{{"From", folder}, {"to", "moved/here"}}.dump());
  ASSERT_EQ(mv.status, 200) << mv.w.body();
  EXPECT_EQ(pathOf(a.ID), "moved/here/" + relLast(ra));
  EXPECT_EQ(store->Get(a.ID)->Content, "# Alpha\n");
  EXPECT_FALSE(fs::exists(dir + "/" + folder));
  auto idx = readIndex(dir);
  // Beside the path of each document the index keeps the names taken in each folder, here in lower
  // case. Both have to follow the move, or a later document could be given a name that is in use.
  EXPECT_TRUE(idx->Names["moved/here"].contains("alpha.md"));
  // A copy drops the qv keys.
  std::string na = pathOf(a.ID);
  ASSERT_EQ(
      call("POST", "/api/docs/vault/copy", json{{"from", na}, {"to", "copy.md"}}.dump()).status,
      200);
  // The copy holds the bare text: two files with one qv-id would both claim to be the same
  // document.
  EXPECT_EQ(disk("copy.md"), "# Alpha\n");
  // A qv-id with no value ties the note to no document, so this file is copied byte for byte,
  // front matter included.
  put("plain.md", "---\nqv-id: \n---\nx");
  ASSERT_EQ(call("POST", "/api/docs/vault/copy", json{{"from", "plain.md"}, {"to", "p2.md"}}.dump())
                .status,
            200);
  EXPECT_EQ(disk("p2.md"), disk("plain.md"));
  // Copying a folder into itself would have the copy contain itself, so it is refused as a bad
  // request and not as a conflict.
  EXPECT_EQ(
      call("POST", "/api/docs/vault/copy", json{{"from", "moved"}, {"to", "moved/inside"}}.dump())
          .status,
      400);
  ASSERT_EQ(
      call("POST", "/api/docs/vault/copy", json{{"from", "moved"}, {"to", "twin"}}.dump()).status,
      200);
  // The keys are dropped from notes deep in a copied folder as well, not only when a single note
  // is copied.
  EXPECT_EQ(disk("twin/here/" + relLast(ra)), "# Alpha\n");
  // Onto something, or itself: 409.
  EXPECT_EQ(
      call("POST", "/api/docs/vault/rename", json{{"from", "copy.md"}, {"to", "p2.md"}}.dump())
          .body["error"],
      "something is there already");
  // A rename onto its own name is a conflict too: the target exists, even though it is the source.
  EXPECT_EQ(
      call("POST", "/api/docs/vault/rename", json{{"from", "copy.md"}, {"to", "copy.md"}}.dump())
          .status,
      409);
  EXPECT_EQ(call("POST", "/api/docs/vault/copy", json{{"from", "copy.md"}, {"to", "p2.md"}}.dump())
                .status,
            409);
  EXPECT_EQ(call("POST", "/api/docs/vault/rename", json{{"from", "copy.md"}}.dump()).status, 400);
  EXPECT_EQ(call("POST", "/api/docs/vault/rename", "[1]").body["error"], "bad body");
  // Trash twice: the second under "<path> 1".
  ASSERT_EQ(call("POST", "/api/docs/vault/trash", json{{"path", "copy.md"}}.dump()).status, 200);
  put("copy.md", "again");
  ASSERT_EQ(call("POST", "/api/docs/vault/trash", json{{"path", "copy.md"}}.dump()).status, 200);
  EXPECT_EQ(disk(".trash/copy.md"), "# Alpha\n");
  // The number goes after the whole name, extension included, and the first trashed file keeps its
  // place and its bytes.
  EXPECT_EQ(disk(".trash/copy.md 1"), "again");
  // Trash of a tracked note: out of the index, record gone, note kept.
  std::string nb = pathOf(b.ID);
  ASSERT_EQ(call("POST", "/api/docs/vault/trash", json{{"path", nb}}.dump()).status, 200);
  EXPECT_FALSE(readIndex(dir)->Docs.contains(b.ID));
  EXPECT_FALSE(fs::exists(dir + "/.qv/" + b.ID + ".json"));
  // The note keeps its whole vault path under .trash, not just its last name.
  EXPECT_NE(disk(".trash/" + nb), "<none>");
  // Delete of a folder takes its documents along.
  ASSERT_EQ(call("DELETE", "/api/docs/vault/file/moved").status, 200);
  EXPECT_FALSE(readIndex(dir)->Docs.contains(a.ID));
  EXPECT_FALSE(fs::exists(dir + "/.qv/" + a.ID + ".json"));
  EXPECT_FALSE(store->Get(a.ID));
  // Deleting what is not there succeeds, so a client may repeat a delete whose answer it lost.
  EXPECT_EQ(call("DELETE", "/api/docs/vault/file/nothing-here").body, json({{"ok", true}}));
  // mkdir, twice.
  EXPECT_EQ(call("POST", "/api/docs/vault/mkdir", json{{"path", "a/b"}}.dump()).status, 200);
  EXPECT_EQ(call("POST", "/api/docs/vault/mkdir", json{{"path", "a/b"}}.dump()).status, 200);
  // With its slashes dropped, "/" is the empty path, which names no folder to make.
  EXPECT_EQ(call("POST", "/api/docs/vault/mkdir", json{{"path", "/"}}.dump()).status, 400);
  // In a window scope the trash is the window's own.
  fs::create_directories(dir + "/s/w");
  put("s/w/x.md", "x");
  ASSERT_EQ(call("POST", "/api/docs/vault/trash?scope=s/w", json{{"path", "x.md"}}.dump()).status,
            200);
  EXPECT_EQ(disk("s/w/.trash/x.md"), "x");
}

// The bodies of the operations and of the settings, as the share takes them:
// keys in any case, of one key's spellings the last in byte order counting,
// one of another type anywhere refusing the body (an operation's three keys
// are texts, never null; the settings' null is no value). Each row starts
// from a.md alone; the settings rows go on from the row before.
TEST_F(VaultAPI, TheOperationsAndSettingsTakeTheirBodiesAsBefore) {
  // The padded bodies hold good keys and are still refused, for their length alone. The operations
  // are tried with 16,400 bytes of padding and the settings with 4,100, so each limit lies below
  // the length of its padded body.
  const std::string pad(16'400, 'x'), smallPad(4'100, 'x');
  const json ok = {{"ok", true}}, bad = {{"error", "bad body"}};
  const json noPath = {{"error", "not a path in the vault"}};
  const json there = {{"error", "something is there already"}};
  auto briefs = [](bool on) { return json{{"showBriefs", on}}; };
  // Upper-case letters sort before lower-case ones. In {"TO":"b.md","to":"a.md"} the value of "to"
  // counts, the target is a.md itself and the answer is 409; with the values swapped it is b.md
  // and 200. A wrong type under the losing spelling still refuses the body. In the settings a null
  // is passed over, so {"SHOWBRIEFS":false,"showBriefs":null} sets false.
  struct Case {
    const char* method;
    const char* route;
    std::string body;
    int status;
    json answer;
  } cases[] = {
      {"POST", "rename", R"({"from":"a.md","to":"b.md"})", 200, ok},
      {"POST", "rename", R"({"FROM":"a.md","tO":"b.md"})", 200, ok},
      {"POST", "rename", R"({"From":"x.md","from":"a.md","to":"b.md"})", 200, ok},
      {"POST", "rename", R"({"from":"a.md","TO":"b.md","to":"a.md"})", 409, there},
      {"POST", "rename", R"({"from":"a.md","TO":"a.md","to":"b.md"})", 200, ok},
      {"POST", "rename", R"({"from":"a.md","to":"b.md","other":[1],"n":5})", 200, ok},
      {"POST", "rename", R"({"from":"a.md","to":"b.md","path":5})", 400, bad},
      {"POST", "rename", R"({"from":"a.md","to":"b.md","Path":null})", 400, bad},
      {"POST", "rename", R"({"from":"a.md","to":null})", 400, bad},
      {"POST", "rename", R"({"from":"a.md","to":5})", 400, bad},
      {"POST", "rename", R"({"from":"a.md","TO":5,"to":"b.md"})", 400, bad},
      {"POST", "rename", R"({"from":"a.md","TO":"b.md","to":[1]})", 400, bad},
      {"POST", "rename", R"({"from":"a.md"})", 400, noPath},
      {"POST", "rename", R"({"from":"a.md","to":"/"})", 400, noPath},
      {"POST", "rename", R"({"from":"a.md","TO":"b.md","to":""})", 400, noPath},
      {"POST", "rename", R"(["a.md","b.md"])", 400, bad},
      {"POST", "rename", R"("a.md")", 400, bad},
      {"POST", "rename", "{", 400, bad},
      {"POST", "rename", R"({"from":"a.md","to":"b.md","pad":")" + pad + "\"}", 400, bad},
      {"POST", "trash", R"({"path":"a.md"})", 200, ok},
      {"POST", "trash", R"({"PATH":"a.md"})", 200, ok},
      {"POST", "trash", R"({"Path":"","path":"a.md"})", 200, ok},
      {"POST", "trash", R"({"Path":"a.md","path":""})", 400, noPath},
      {"POST", "trash", R"({})", 400, noPath},
      {"POST", "trash", R"({"path":null})", 400, bad},
      {"POST", "trash", R"({"path":"a.md","from":5})", 400, bad},
      {"POST", "trash", R"({"path":"a.md","To":null})", 400, bad},
      {"POST", "trash", R"({"path":["a.md"]})", 400, bad},
      {"POST", "trash", R"({"path":"a.md","pad":")" + pad + "\"}", 400, bad},
      {"PATCH", "settings", R"({"showBriefs":true})", 200, briefs(true)},
      {"PATCH", "settings", R"({})", 200, briefs(true)},
      {"PATCH", "settings", R"({"SHOWBRIEFS":false})", 200, briefs(false)},
      {"PATCH", "settings", R"({"showbriefs":true,"other":"x"})", 200, briefs(true)},
      {"PATCH", "settings", R"({"showBriefs":null})", 200, briefs(true)},
      {"PATCH", "settings", R"({"SHOWBRIEFS":false,"showBriefs":null})", 200, briefs(false)},
      {"PATCH", "settings", R"({"SHOWBRIEFS":false,"showBriefs":true})", 200, briefs(true)},
      {"PUT", "settings", R"({"showBriefs":false})", 200, briefs(false)},
      {"PATCH", "settings", R"({"showBriefs":"yes"})", 400, bad},
      {"PATCH", "settings", R"({"SHOWBRIEFS":"yes","showBriefs":true})", 400, bad},
      {"PATCH", "settings", R"({"showBriefs":true,"showbriefs":1})", 400, bad},
      {"PATCH", "settings", R"([true])", 400, bad},
      {"PATCH", "settings", R"({"showBriefs":true,"pad":")" + smallPad + "\"}", 400, bad},
      {"GET", "settings", "", 200, briefs(false)},
  };
  for (const auto& c : cases) {
    // Rows that succeed move or trash a.md and may leave b.md, so both are put back before each
    // row. The settings are not reset: the row with {} answers true only because the row before it
    // set true.
    put("a.md", "A");
    fs::remove(dir + "/b.md");
    auto a = call(c.method, std::string("/api/docs/vault/") + c.route, c.body);
    EXPECT_EQ(a.status, c.status) << c.route << " " << c.body;
    EXPECT_EQ(a.body, c.answer) << c.route << " " << c.body;
  }
  // After the last accepted change, a PUT of false, five bodies are refused. The GET row and the
  // file on disk both still say false, so a refused body changes neither.
  EXPECT_EQ(json::parse(disk(".qv/settings.json")), briefs(false));
}

// The check that the target is free and the move itself have to be one step. Were they apart, both
// threads could find the name free, and the second file would replace the first.
TEST_F(VaultAPI, TwoRenamesOntoOneTargetKeepBothFiles) {
  // A race may not show in one try, so it is run 20 times, with new names each time so that no
  // round finds files of another.
  for (int round = 0; round < 20; round++) {
    std::string a = "a" + std::to_string(round) + ".md", b = "b" + std::to_string(round) + ".md",
                t = "t" + std::to_string(round) + ".md";
    put(a, "A");
    put(b, "B");
    std::atomic<int> oks{0}, conflicts{0};
    auto go = [&](const std::string& from) {
      auto r = call("POST", "/api/docs/vault/rename", json{{"from", from}, {"to", t}}.dump());
      if (r.status == 200) oks++;
      if (r.status == 409) conflicts++;
    };
    std::thread x(go, a), y(go, b);
    x.join();
    y.join();
    EXPECT_EQ(oks.load(), 1);
    EXPECT_EQ(conflicts.load(), 1);
    // Three names are in play and two files have to remain: the target and the loser's source. Had
    // one file replaced the other, the count would be 1.
    int kept = fs::exists(dir + "/" + a) + fs::exists(dir + "/" + b) + fs::exists(dir + "/" + t);
    EXPECT_EQ(kept, 2) << round;
  }
}

// Writers that all saw one version: exactly one of them wins, the others
// are told the file changed. For a document's note the documents API races
// too: the note goes through the store with the version the writer saw.
TEST_F(VaultAPI, WritersSendingOneTagLetExactlyOneWin) {
  Meta m = addDoc("Plan", "# Plan\n");
  std::string note = pathOf(m.ID);
  put("plain.md", "start");
  constexpr int kWriters = 16, kRounds = 15;
  for (std::string path : {std::string("plain.md"), note}) {
    bool tracked = path == note;
    for (int round = 0; round < kRounds; round++) {
      // Tag and version are read before the threads start, so all 16 writers come with the same
      // view of the file.
      std::string tag = "\"" + sha(disk(path)) + "\"";
      int64_t version = store->Get(m.ID)->meta.Version;
      std::atomic<int> oks{0}, stale{0}, other{0};
      std::string text = "# Plan\nround " + std::to_string(round) + " writer ";
      std::vector<std::thread> writers;
      for (int i = 0; i < kWriters; i++)
        writers.emplace_back([&, i] {
          // For the document, writers 0, 4, 8 and 12 go straight to the Store and the other twelve
          // through the route. Exactly one winner then shows that both ways check the version in
          // the same place.
          if (tracked && i % 4 == 0) {
            // The documents API, with the version the page saw.
            auto u = store->Update(m.ID, "", text + std::to_string(i), version);
            (u ? oks : u.error().is(kChanged) ? stale : other)++;
            return;
          }
          auto r = call("PUT", "/api/docs/vault/file/" + path, text + std::to_string(i),
                        {{"if-match", tag}});
          (r.status == 200 ? oks : r.status == 412 || r.status == 409 ? stale : other)++;
        });
      for (auto& t : writers) t.join();
      EXPECT_EQ(oks.load(), 1) << path << " round " << round;
      EXPECT_EQ(stale.load(), kWriters - 1) << path << " round " << round;
      EXPECT_EQ(other.load(), 0);
      if (tracked) {
        // One step up for 16 attempts: a refused write leaves no version behind.
        EXPECT_EQ(store->Get(m.ID)->meta.Version, version + 1);
      }
    }
  }
}

// Links planted in the vault lead no write, move or removal outside it.
TEST_F(VaultAPI, PlantedLinksLeadNothingOutsideTheVault) {
  std::string outside = tmp / "outside";
  fs::create_directories(outside + "/victim");
  put("x.md", "x");
  ASSERT_TRUE(base::write_file(outside + "/victim/keep.txt", "keep", 0600));
  // Run after each group of planted links. The two entries are the folder "victim" and its
  // keep.txt, so the count catches anything added outside and the read catches a changed or
  // removed file.
  auto untouched = [&] {
    EXPECT_EQ(base::read_file(outside + "/victim/keep.txt").value_or(""), "keep");
    int entries = 0;
    for (auto& e : fs::recursive_directory_iterator(outside)) {
      (void)e;
      ++entries;
    }
    EXPECT_EQ(entries, 2);
  };
  // The trash folder of the vault and of a window folder.
  fs::create_directory_symlink(outside, dir + "/.trash");
  // The move to the trash has to fail as a whole: the error names the link, and the note is still
  // in its old place.
  auto trashed = call("POST", "/api/docs/vault/trash", json{{"path", "x.md"}}.dump());
  EXPECT_EQ(trashed.status, 500);
  EXPECT_EQ(trashed.body["error"], ".trash is a link");
  EXPECT_EQ(disk("x.md"), "x");
  fs::create_directories(dir + "/s/w");
  put("s/w/y.md", "y");
  fs::create_directory_symlink(outside, dir + "/s/w/.trash");
  EXPECT_EQ(call("POST", "/api/docs/vault/trash?scope=s/w", json{{"path", "y.md"}}.dump()).status,
            500);
  EXPECT_EQ(disk("s/w/y.md"), "y");
  untouched();
  // The plugins folder: removing a plugin removes nothing outside.
  fs::create_directories(dir + "/.obsidian");
  // Through this link the plugin id "victim" would name the folder outside, so a removal that
  // followed it would delete keep.txt.
  fs::create_directory_symlink(outside, dir + "/.obsidian/plugins");
  auto removed = call("DELETE", "/api/docs/vault/plugins?id=victim");
  EXPECT_EQ(removed.status, 500);
  EXPECT_EQ(removed.body["error"], ".obsidian/plugins is a link");
  untouched();
  // The settings' folder.
  fs::rename(dir + "/.qv", tmp / "qv-aside");
  fs::create_directory_symlink(outside, dir + "/.qv");
  EXPECT_EQ(call("PATCH", "/api/docs/vault/settings", R"({"showBriefs":true})").status, 500);
  fs::remove(dir + "/.qv");
  fs::rename(tmp / "qv-aside", dir + "/.qv");
  untouched();
  // A folder link inside the vault is not written, made or removed through.
  fs::create_directories(dir + "/real");
  put("real/r.md", "r");
  // Here the target lies inside the vault, and a link in the middle of a path is still refused for
  // a write, a new folder and a removal alike.
  fs::create_directory_symlink(dir + "/real", dir + "/alias");
  EXPECT_EQ(call("PUT", "/api/docs/vault/file/alias/new.md", "n").body["error"], "alias is a link");
  EXPECT_EQ(call("POST", "/api/docs/vault/mkdir", json{{"path", "alias/sub"}}.dump()).status, 500);
  EXPECT_EQ(call("DELETE", "/api/docs/vault/file/alias/r.md").status, 500);
  EXPECT_EQ(disk("real/r.md"), "r");
  EXPECT_FALSE(fs::exists(dir + "/real/new.md"));
  EXPECT_FALSE(fs::exists(dir + "/real/sub"));
  // The link itself goes like any entry, and what it pointed at stays.
  EXPECT_EQ(call("DELETE", "/api/docs/vault/file/alias").status, 200);
  EXPECT_EQ(disk("real/r.md"), "r");
}

// A write of a name no disk holds is refused before anything is written: no
// temporary beside its target, and the answer names no home path.
TEST_F(VaultAPI, AFailedWriteLeavesNoTemporaryAndNamesNoHomePath) {
  // With ".md" the name is 259 bytes long, over the 255 the answer speaks of.
  std::string name(256, 'a');
  auto r = call("PUT", "/api/docs/vault/file/" + name + ".md", std::string(100'000, 'x'));
  EXPECT_EQ(r.status, 400);
  // The answer goes to a client, so an error text from the file system that carries the full disk
  // path must not be passed on.
  EXPECT_EQ(r.w.body().find(tmp.path()), std::string::npos) << r.w.body();
  EXPECT_EQ(r.body["error"], "a name is longer than 255 bytes");
  // The walk covers the whole vault, .qv included, since a temporary could be left in any folder
  // the write touched.
  for (auto& e : fs::recursive_directory_iterator(dir))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp-")) << e.path();
  auto listed = call("GET", "/api/docs/vault/dir");
  EXPECT_EQ(listed.body["files"], json::array());
}

// Whether every object of a JSON text names each key once (a strict
// parser refuses one that names a key twice; a lenient one keeps one of
// them).
bool keysOnce(const std::string& text) {
  // `open` is a stack with one set of keys for each object not yet closed. In {"a":{"a":1},"a":2}
  // the inner "a" goes into a set of its own, which is dropped at the closing brace, and the
  // second outer "a" is found in the first set. Arrays push nothing, so a key belongs to the set
  // on top.
  struct Keys : nlohmann::json_sax<json> {
    std::vector<std::set<std::string>> open;
    bool twice = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
      open.emplace_back();
      return true;
    }
    bool key(string_t& k) override {
      // insert reports false in `second` when the key was already in the set; the flag, once
      // raised, stays raised.
      twice |= !open.back().insert(k).second;
      return true;
    }
    bool end_object() override {
      open.pop_back();
      return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
      // Returning false ends the parse, and the raised flag makes keysOnce fail for a broken text.
      twice = true;
      return false;
    }
  } keys;
  json::sax_parse(text, &keys);
  return !keys.twice;
}

// The whole vault's snapshot, first made and then from the entries it
// kept: each note with its own digest, a second name of the user's private
// key listed without one.
TEST_F(VaultAPI, TheVaultsSnapshotGivesDigestsButNotASecretsOne) {
  const std::string home = tmp / "home";
  fs::create_directories(home + "/.ssh");
  ASSERT_TRUE(base::write_file(home + "/.ssh/id_ed25519", "key\n", 0600));
  // A hard link is another name for the same file, not a link that could be seen as one, so the
  // name keys.md gives no hint. Both names lie under `tmp`, since a hard link can't cross file
  // systems.
  fs::create_hard_link(home + "/.ssh/id_ed25519", dir + "/keys.md");
  put("a.md", "# a\n");
  put("s/b.md", "# b\n");
  ServiceOptions o;
  o.store = store;
  o.Logf = [](const std::string&) {};
  // The home folder is set to the planted one, so that the service looks there for the private key
  // and not in the home of whoever runs the tests.
  o.UserHome = home;
  o.QvHome = tmp / "qvhome";
  Service own(std::move(o));
  // The first round builds the entries and the second is answered from those kept, so a digest
  // left out at first must not appear later.
  for (int round = 0; round < 2; ++round) {
    api::Request r;
    r.method = "GET";
    r.path = r.escaped_path = "/api/docs/vault/snapshot";
    api::BufferedWriter w;
    ASSERT_TRUE(own.ServeHTTP(w, r));
    auto body = json::parse(w.body());
    std::map<std::string, json> byPath;
    for (auto& e : body["entries"]) byPath[e["path"]] = e;
    EXPECT_EQ(byPath["a.md"]["sha256"], sha("# a\n")) << round;
    EXPECT_EQ(byPath["s/b.md"]["sha256"], sha("# b\n")) << round;
    ASSERT_TRUE(byPath.contains("keys.md")) << round;
    EXPECT_FALSE(byPath["keys.md"].contains("sha256")) << round;
    // The entry itself is still given, with the size of "key" and its line feed; only the digest
    // is held back, since it would let a reader test guesses of the content.
    EXPECT_EQ(byPath["keys.md"]["size"], 4) << round;
    EXPECT_FALSE(byPath["s"].contains("sha256")) << round;
    EXPECT_TRUE(keysOnce(w.body())) << round;
  }
}

// The snapshot is one record encoded once: "scope", "entries" and "at"
// each once, with entries or without, for the vault and for a scope.
TEST_F(VaultAPI, TheSnapshotNamesEachKeyOnce) {
  auto check = [&](const std::string& query) {
    auto snap = call("GET", "/api/docs/vault/snapshot" + query);
    ASSERT_EQ(snap.status, 200) << query;
    EXPECT_TRUE(keysOnce(snap.w.body())) << query << ": " << snap.w.body().substr(0, 80);
    // contains is true for a key whose value is null, which is what the first check, on an empty
    // scope, relies on.
    EXPECT_TRUE(snap.body.contains("entries")) << query;
    EXPECT_TRUE(snap.body.contains("at")) << query;
  };
  fs::create_directories(dir + "/s/w");
  check("?scope=s/w");
  put("s/w/n.md", "# note\n");
  put("a.md", "a");
  for (const char* q : {"", "?text=1", "?scope=s/w", "?scope=s/w&text=1", "?text=1&after=zz"})
    check(q);
  // In byte order "zz" comes after all paths of this vault, so the page after it is empty, and its
  // "entries" is null while the key stays.
  EXPECT_TRUE(call("GET", "/api/docs/vault/snapshot?text=1&after=zz").body["entries"].is_null());
}

// With texts the snapshot comes in pages, each asked after the last entry
// the one before carried: every note's text comes in exactly one page and
// every entry once, however the sizes fall, with each page within the
// budget, for the vault and for a scope.
TEST_F(VaultAPI, TextPagesCarryEveryNoteOnce) {
  std::map<std::string, std::string> notes;
  size_t total = 0;
  // The 90 notes hold 5,972,572 bytes together: 13 of them have 262,044 bytes each and the others
  // between 20,000 and 46,700.
  for (int i = 0; i < 90; ++i) {
    // mostly small notes, every seventh near the limit for one text
    size_t size = i % 7 == 3 ? kSnapText - 100 : 20'000 + static_cast<size_t>(i) * 300;
    // Numbers from 100 to 189 all have three digits, so the order of the names is the order in
    // which the notes are made.
    std::string rel = "s/w/n" + std::to_string(100 + i) + ".md";
    std::string text(size, static_cast<char>('a' + i % 26));
    put(rel, text);
    notes[rel] = text;
    total += size;
  }
  put("s/w/pic.png", "png");
  put("s/w/big.md", std::string(kSnapText + 1, 'b'));
  for (const std::string scope : {"", "s/w"}) {
    // A scoped answer gives paths relative to the scope. The prefix puts them back into vault
    // paths, so that both scopes are checked against the same `notes`.
    const std::string prefix = scope.empty() ? "" : scope + "/";
    std::map<std::string, int> texts, entries;
    std::string after;
    int pages = 0;
    for (;;) {
      auto page = call("GET", "/api/docs/vault/snapshot?text=1" +
                                  (scope.empty() ? "" : "&scope=" + scope) + "&after=" + after);
      ASSERT_EQ(page.status, 200);
      // A page with null entries marks the end. The bound of 40 pages below stops the test if
      // `after` ever fails to move forward.
      if (page.body["entries"].is_null()) break;
      ASSERT_LT(++pages, 40) << "no end";
      size_t carried = 0;
      for (auto& e : page.body["entries"]) {
        std::string path = prefix + e["path"].get<std::string>();
        ++entries[path];
        if (!e.contains("text")) continue;
        ++texts[path];
        EXPECT_EQ(e["text"], notes[path]) << path;
        carried += e["text"].get<std::string>().size();
      }
      EXPECT_LE(carried, kSnapTotal);
      // The next page starts after the last entry and not after the last text, so an entry without
      // a text, such as a picture, is not sent twice.
      after = page.body["entries"].back()["path"];
    }
    for (auto& [rel, text] : notes) EXPECT_EQ(texts[rel], 1) << scope << ": " << rel;
    for (auto& [path, n] : entries) EXPECT_EQ(n, 1) << scope << ": " << path;
    EXPECT_TRUE(entries.contains("s/w/pic.png")) << scope;
    // count and not operator[], which would add the path to the map while asking for it.
    EXPECT_EQ(texts.count("s/w/big.md"), 0u) << scope;
    EXPECT_TRUE(entries.contains("s/w/big.md")) << scope;
    // A page that ends because the next text does not fit carries more than kSnapTotal -
    // kSnapText, or 6,029,312 bytes. 5,972,572 divided by that is 0, so at most 2 pages are
    // allowed here.
    EXPECT_LE(pages, static_cast<int>(total / (kSnapTotal - kSnapText)) + 2) << scope;
  }
}

// The whole vault's snapshot keeps each entry encoded while its file stays
// the same: every change of a file (an edit behind the share's back, one
// that keeps the size, a removal, a new file) still shows on the next
// snapshot, with the digest of the bytes on disk and the inlined text.
TEST_F(VaultAPI, TheWholeSnapshotFollowsEveryChangeOfItsFiles) {
  put("a.md", "one");
  put("b/c.md", "two");
  // Gives the entries by path without "at", so that two answers made at different times can be
  // compared whole.
  auto entries = [&](const char* query = "") {
    std::map<std::string, json> out;
    auto snap = call("GET", std::string("/api/docs/vault/snapshot") + query);
    EXPECT_EQ(snap.status, 200);
    for (auto& e : snap.body["entries"]) out[e["path"]] = e;
    return out;
  };
  auto first = entries();
  ASSERT_TRUE(first.contains("a.md"));
  EXPECT_EQ(first["a.md"]["sha256"], sha("one"));
  EXPECT_EQ(entries(), first) << "asked again";
  // The steps build on one another, and `texts` lists all notes expected after a step, not only
  // the changed one. "two" becomes "TWO" so that the size gives no sign of the edit.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::map<std::string, std::string> texts;  // the notes and their bytes after it
  } steps[] = {
      {"an edit",
       [&] { put("a.md", "one and more"); },
       {{"a.md", "one and more"}, {"b/c.md", "two"}}},
      {"an edit of the same size",
       [&] { put("b/c.md", "TWO"); },
       {{"a.md", "one and more"}, {"b/c.md", "TWO"}}},
      {"a new note",
       [&] { put("b/d.md", "four"); },
       {{"a.md", "one and more"}, {"b/c.md", "TWO"}, {"b/d.md", "four"}}},
      {"a removal", [&] { fs::remove(dir + "/a.md"); }, {{"b/c.md", "TWO"}, {"b/d.md", "four"}}},
  };
  for (auto& st : steps) {
    st.change();
    // Asked without and then with texts right after each change: the entries kept for one kind of
    // answer must not leak into the other, so the first has no "text" and both have the new
    // digest.
    auto now = entries();
    auto withText = entries("?text=1");
    for (auto& [path, bytes] : st.texts) {
      ASSERT_TRUE(now.contains(path)) << st.what << ": " << path;
      EXPECT_EQ(now[path]["sha256"], sha(bytes)) << st.what << ": " << path;
      EXPECT_EQ(now[path]["size"], bytes.size()) << st.what << ": " << path;
      EXPECT_FALSE(now[path].contains("text")) << st.what;
      EXPECT_EQ(withText[path]["text"], bytes) << st.what << ": " << path;
      EXPECT_EQ(withText[path]["sha256"], sha(bytes)) << st.what << ": " << path;
    }
    // The loop above looks only at notes that should be there, so the removed a.md needs a check
    // of its own.
    EXPECT_EQ(now.contains("a.md"), st.texts.contains("a.md")) << st.what;
  }
}

// Names that are not UTF-8 are never made, those already there are listed
// so that the listed name reads them back, and a new name that is another
// spelling of one its folder holds is refused.
TEST_F(VaultAPI, NamesAreUTF8AndOneSpellingAFolder) {
  // Made by another program: listed escaped, read back by that name.
  put("old\xFF.md", "old");
  // A "%" in a name that is valid UTF-8 is shown as it is. Only names that are not UTF-8 are
  // written escaped, so "100%.md" and "old%FF.md" can stand in one list.
  put("100%.md", "percent");
  auto listed = call("GET", "/api/docs/vault/dir");
  EXPECT_EQ(listed.body["files"], json({"100%.md", "old%FF.md"}));
  bool inSnapshot = false;
  auto snap = call("GET", "/api/docs/vault/snapshot");
  for (auto& e : snap.body["entries"])
    inSnapshot |= e["path"] == "old%FF.md" && e.contains("sha256");
  EXPECT_TRUE(inSnapshot);
  // The listed name as a client escapes it ("%" as "%25"), or sent raw.
  for (std::string target : {"old%25FF.md", "old%FF.md"}) {
    auto read = call("GET", "/api/docs/vault/file/" + target);
    EXPECT_EQ(read.status, 200) << target;
    EXPECT_EQ(read.w.body(), "old") << target;
  }
  EXPECT_EQ(call("GET", "/api/docs/vault/file/100%25.md").w.body(), "percent");
  EXPECT_FALSE(call("GET", "/api/docs/vault/stat?path=old%25FF.md").body.is_null());
  ASSERT_EQ(
      call("POST", "/api/docs/vault/rename", json{{"from", "old%FF.md"}, {"to", "fixed.md"}}.dump())
          .status,
      200);
  EXPECT_EQ(disk("fixed.md"), "old");

  // Never made: a file, a folder, a rename's or a copy's target.
  struct Case {
    std::string method, target, body;
  };
  // "%FF" decodes to a byte that occurs nowhere in UTF-8, and "%C3" to the first byte of a pair
  // whose second is missing, here in a folder's name.
  for (auto& c : std::vector<Case>{
           {"PUT", "/api/docs/vault/file/new%FF.md", "x"},
           {"POST", "/api/docs/vault/file/new%FF.md?append=1", "x"},
           {"PUT", "/api/docs/vault/file/dir%C3/x.md", "x"},
       }) {
    auto a = call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, 400) << c.target;
  }
  // A JSON body cannot carry such bytes; an escaped name that is not there
  // is taken as written (a valid name), never decoded into another.
  ASSERT_EQ(
      call("POST", "/api/docs/vault/rename", json{{"from", "fixed.md"}, {"to", "b%FF.md"}}.dump())
          .status,
      200);
  EXPECT_EQ(disk("b%FF.md"), "old");
  // The one badly named file was renamed above, so by now each name at the top of the vault has to
  // be valid.
  for (auto& e : fs::directory_iterator(dir))
    EXPECT_TRUE(base::utf8_is_valid(e.path().filename().string())) << e.path();

  // Two spellings of one name: precomposed (NFC) and decomposed (NFD).
  const std::string nfc = "caf\xC3\xA9", nfd = "cafe\xCC\x81";
  put(nfc + ".md", "first");
  // The folder stands beside the note of the same name, so that the clash can be tried for a file,
  // for a new folder and for a folder in the middle of a path.
  fs::create_directories(dir + "/" + nfc);
  for (auto& c : std::vector<Case>{
           {"PUT", "/api/docs/vault/file/" + nfd + ".md", "second"},
           {"POST", "/api/docs/vault/file/" + nfd + ".md?append=1", "second"},
           {"POST", "/api/docs/vault/mkdir", json{{"path", nfd}}.dump()},
           {"PUT", "/api/docs/vault/file/" + nfd + "/x.md", "x"},
           {"POST", "/api/docs/vault/rename",
            json{{"from", "b%FF.md"}, {"to", nfd + ".md"}}.dump()},
           {"POST", "/api/docs/vault/copy", json{{"from", "b%FF.md"}, {"to", nfd + ".md"}}.dump()},
       }) {
    auto a = call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, 409) << c.method << " " << c.target << " " << a.w.body();
    EXPECT_EQ(a.body["error"], "something is there already");
  }
  // Neither the file nor the folder may appear in the second spelling, and the first note keeps
  // its text.
  EXPECT_FALSE(fs::exists(dir + "/" + nfd + ".md"));
  EXPECT_FALSE(fs::exists(dir + "/" + nfd));
  EXPECT_EQ(disk(nfc + ".md"), "first");
  // The name as it is spelt on disk is written as ever.
  EXPECT_EQ(call("PUT", "/api/docs/vault/file/" + nfc + ".md", "again").status, 200);
  EXPECT_EQ(call("POST", "/api/docs/vault/mkdir", json{{"path", nfc}}.dump()).status, 200);
}

TEST_F(VaultAPI, SettingsAndOwnerOnlyArea) {
  EXPECT_EQ(call("GET", "/api/docs/vault/settings").body, json({{"showBriefs", false}}));
  EXPECT_EQ(call("PATCH", "/api/docs/vault/settings", R"({"showBriefs":true})").body,
            json({{"showBriefs", true}}));
  EXPECT_EQ(call("PATCH", "/api/docs/vault/settings", "{}").body, json({{"showBriefs", true}}));
  EXPECT_EQ(call("PUT", "/api/docs/vault/settings", R"({"showBriefs":"yes"})").body["error"],
            "bad body");
  EXPECT_EQ(call("DELETE", "/api/docs/vault/settings").status, 405);
  EXPECT_EQ(json::parse(disk(".qv/settings.json")), json({{"showBriefs", true}}));

  ServiceOptions o;
  o.store = store;
  o.Logf = [](const std::string&) {};
  // Nobody is the owner, and a request may write only when it carries the x-can header, so each
  // call below picks its own rights.
  o.IsOwner = [](const api::Request&) { return false; };
  o.CanWrite = [](const api::Request& r) { return r.headers.get("x-can") == "1"; };
  service = std::make_unique<Service>(std::move(o));
  // Without the right to write, the request is refused before its path matters. This also means
  // that x.md does not exist yet in the next checks.
  EXPECT_EQ(call("PUT", "/api/docs/vault/file/x.md", "x").body["error"], "read-only");
  EXPECT_EQ(
      call("PUT", "/api/docs/vault/file/.obsidian/app.json", "{}", {{"x-can", "1"}}).body["error"],
      "settings and plugins are the owner's");
  // The target of a rename is checked as well as its source, and a .trash below a folder counts
  // like the one at the top. The answer is 403 although x.md is missing, so rights come before
  // existence.
  EXPECT_EQ(call("POST", "/api/docs/vault/rename",
                 json{{"from", "x.md"}, {"to", "s/.trash/x.md"}}.dump(), {{"x-can", "1"}})
                .status,
            403);
  EXPECT_EQ(call("PUT", "/api/docs/vault/file/x.md", "x", {{"x-can", "1"}}).status, 200);
}

// A document is found by its id or by its title. Outside the given scope it gives nothing, and
// neither does a name of spaces only.
TEST_F(VaultAPI, VaultNoteIsRelativeToItsScope) {
  Meta m = addDoc("Plan", "# Plan\n");
  std::string rel = pathOf(m.ID);
  EXPECT_EQ(service->VaultNote("", m.ID), rel);
  EXPECT_EQ(service->VaultNote("/main/editor/", "Plan"), relLast(rel));
  EXPECT_EQ(service->VaultNote("main/other", m.ID), std::nullopt);
  EXPECT_EQ(service->VaultNote("", "  "), std::nullopt);
}

// Membership is decided by whole segments: "s/wx/n.md" begins with the same letters as "s/w" but
// lies in another folder. The scope's own folder is left out, as its path would be empty, and
// .obsidian passes with its path unchanged.
TEST_F(VaultAPI, ScopingOfChanges) {
  auto change = [](std::string path) {
    Change c;
    c.kind = "create";
    c.entry.path = std::move(path);
    return c;
  };
  std::vector<Change> batch = {change("s/w/n.md"), change(".obsidian/app.json"),
                               change("s/other.md"), change("s/w"), change("s/wx/n.md")};
  std::vector<std::string> got;
  for (auto& c : scopeChanges(batch, "s/w")) got.push_back(c.entry.path);
  EXPECT_EQ(got, (std::vector<std::string>{"n.md", ".obsidian/app.json"}));
  EXPECT_EQ(scopeChanges(batch, "").size(), batch.size());
  // The keys come in a fixed order and zeros are written out, while a digest or text that is not
  // set is left out.
  EXPECT_EQ(
      toJSON(change("x")).dump(),
      R"({"kind":"create","entry":{"path":"x","folder":false,"ctime":0,"mtime":0,"size":0}})");
}

// Search and the tag list are the share's: the page asks per query, and
// an edit made behind the share's back counts at the next one.
TEST_F(VaultAPI, SearchRanksThePhraseFirstAndFollowsEdits) {
  // Three ways to match "budget plan": a.md has the words apart, b.md has them as a phrase, and
  // the third has them in its name only.
  put("s/w/a.md", "---\ntags: [area/one]\n---\none budget and a plan\n");
  put("s/w/b.md", "the budget plan #area\n");
  put("s/w/budget plan.md", "nothing\n");
  put("s/w/.hidden/c.md", "budget plan\n");
  put("other.md", "budget plan\n");
  // Joins path and snippet, so that one comparison checks the order, the paths and the snippets. A
  // match by name alone has an empty snippet and ends in the colon.
  auto paths = [](const json& body) {
    std::vector<std::string> out;
    for (auto& h : body["hits"])
      out.push_back(h["path"].get<std::string>() + ":" + h["snippet"].get<std::string>());
    return out;
  };
  auto got = call("GET", "/api/docs/vault/search?scope=s/w&q=budget%20plan");
  ASSERT_EQ(got.status, 200) << got.w.body();
  EXPECT_EQ(got.body["query"], "budget plan");
  EXPECT_EQ(got.body["notes"], 3);
  EXPECT_EQ(paths(got.body),
            (std::vector<std::string>{"b.md:the budget plan #area", "a.md:one budget and a plan",
                                      "budget plan.md:"}));
  // The whole vault names the paths from its top, the hidden folder left out.
  auto all = call("GET", "/api/docs/vault/search?q=budget%20plan");
  EXPECT_EQ(all.body["notes"], 4) << all.w.body();
  auto tags = call("GET", "/api/docs/vault/tags?scope=s/w");
  ASSERT_EQ(tags.status, 200);
  // A nested tag counts for its parent too: "area" has b.md by its own tag and a.md through
  // "area/one", which makes 2.
  EXPECT_EQ(tags.body["tags"], json::parse(R"([{"tag":"area","notes":2},)"
                                           R"({"tag":"area/one","notes":1}])"));
  EXPECT_EQ(call("GET", "/api/docs/vault/search?scope=s/w&q=tag:area/one").body["notes"], 1);
  // Edited outside the share: the words and tags of the new text count.
  put("s/w/budget plan.md", "a budget plan at last #fresh\n");
  // With the phrase now in its text, this note moves ahead of a.md, which has only the separate
  // words.
  EXPECT_EQ(paths(call("GET", "/api/docs/vault/search?scope=s/w&q=budget%20plan").body),
            (std::vector<std::string>{"b.md:the budget plan #area",
                                      "budget plan.md:a budget plan at last #fresh",
                                      "a.md:one budget and a plan"}));
  EXPECT_EQ(call("GET", "/api/docs/vault/search?scope=s/w&q=%23fresh").body["notes"], 1);
  fs::remove(dir + "/s/w/b.md");
  EXPECT_EQ(call("GET", "/api/docs/vault/search?scope=s/w&q=plan").body["notes"], 2);
  // An empty query matches nothing, and its "hits" is an empty array, not null.
  EXPECT_EQ(call("GET", "/api/docs/vault/search?scope=s/w&q=").body["hits"], json::array());
}

// Backlinks are the share's too: the lines of other notes whose links reach
// the note as the page resolves them (the nearest note of the name first).
TEST_F(VaultAPI, BacklinksAreTheLinesThatReachTheNote) {
  put("s/w/plan.md", "# Plan\n");
  // The first line has two links to the note and gives one backlink, as lines are counted and not
  // links. The second differs from the file's name in case and carries a heading and an alias,
  // none of which matter for the target.
  put("s/w/a.md", "see [[plan]] and [[Plan#Goals|the plan]]\nother [[plan.md]]\n");
  // A link inside a code block is text and gives no backlink.
  put("s/w/code.md", "```\n[[plan]]\n```\n");
  put("s/w/sub/plan.md", "# another plan\n");
  // From the folder sub the plain name reaches sub/plan.md, which is nearer than the plan.md above
  // it; c.md has to write "../" to get there.
  put("s/w/sub/b.md", "[[plan]] is the nearest\n");
  put("s/w/sub/c.md", "up: [[../plan]]\n");
  auto lines = [&](const std::string& note) {
    auto a = call("GET", "/api/docs/vault/backlinks?scope=s/w&path=" + note);
    EXPECT_EQ(a.status, 200) << a.w.body();
    std::vector<std::string> out;
    for (auto& b : a.body["backlinks"])
      out.push_back(b["path"].get<std::string>() + ": " + b["text"].get<std::string>());
    return out;
  };
  EXPECT_EQ(lines("plan.md"),
            (std::vector<std::string>{"a.md: see [[plan]] and [[Plan#Goals|the plan]]",
                                      "a.md: other [[plan.md]]", "sub/c.md: up: [[../plan]]"}));
  EXPECT_EQ(lines("sub/plan.md"), (std::vector<std::string>{"sub/b.md: [[plan]] is the nearest"}));
  // Names with spaces, folders and a link's alias and heading, as notes of
  // real shape have them.
  put("s/w/Area 1/deep 2/Plan review 13.md", "# Plan review\n");
  put("s/w/Area 3/x.md", "- see [[Plan review 13|the plan]] and [[Plan review 13#Goals]]\n");
  EXPECT_EQ(lines("Area%201/deep%202/Plan%20review%2013.md"),
            (std::vector<std::string>{
                "Area 3/x.md: - see [[Plan review 13|the plan]] and [[Plan review 13#Goals]]"}));
  put("s/w/d.md", "[[PLAN]]\n");
  // The three lines from before and the one in d.md, whose link is all upper case.
  EXPECT_EQ(lines("plan.md").size(), 4u);
  fs::remove(dir + "/s/w/a.md");
  // Removing a.md takes both of its lines away.
  EXPECT_EQ(lines("plan.md"),
            (std::vector<std::string>{"d.md: [[PLAN]]", "sub/c.md: up: [[../plan]]"}));
}

// The page's backlinks come from a table of the notes by their links'
// names that each change updates: after every kind of change, each note's
// backlinks are what a share that just started answers.
TEST_F(VaultAPI, BacklinksAfterEachChangeAreAFreshSharesAnswers) {
  put("plan.md", "# Plan\n");
  put("a.md", "see [[plan]]\n");
  put("b.md", "and [[ Plan.md ]] too\n");
  put("sub/c.md", "up: [[../plan]] and [[other]]\n");
  put("other.md", "# Other\n");
  // Two of these, sub/plan.md and new.md, do not exist at first. They are asked about from the
  // start, so that whatever is kept about a missing note is tested when it appears.
  const std::vector<std::string> asked = {"plan.md", "other.md", "sub/plan.md", "new.md"};
  // Takes the service as a parameter so that both are asked exactly the same, and joins path,
  // status and body, so that an error has to be the same on both sides too.
  auto answers = [&](Service& s) {
    std::string out;
    for (const auto& note : asked) {
      api::Request r;
      r.method = "GET";
      r.path = r.escaped_path = "/api/docs/vault/backlinks";
      r.query = api::Query::Parse("path=" + note);
      api::Request req = api::WithToken(r);
      api::BufferedWriter w;
      EXPECT_TRUE(s.ServeHTTP(w, req));
      out += note + " " + std::to_string(w.status()) + " " + w.body();
    }
    return out;
  };
  // Opens a Store and a Service of its own on the folder, so it can use nothing that the
  // long-lived service has kept. It shares the clock, which rules out a difference in time.
  auto fresh = [&] {
    ServiceOptions o;
    o.store = std::make_shared<Store>(dir);
    o.Name = [] { return std::string("box"); };
    o.Logf = [](const std::string&) {};
    o.Now = [c = clock] { return c->load(); };
    Service s(std::move(o));
    return answers(s);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // Each step starts from the files the one before it left. The link to "new" is written before
  // new.md exists, and plan.md goes and comes back, so the table has to hold names that no file
  // has at the moment.
  const Step steps[] = {
      {"first", [] {}},
      {"a link dropped", [&] { put("a.md", "no link now\n"); }},
      {"a link added to a note", [&] { put("other.md", "# Other\n[[plan]] here\n"); }},
      {"a linking note moved", [&] { fs::rename(dir + "/b.md", dir + "/sub/b.md"); }},
      {"a nearer note of the name", [&] { put("sub/plan.md", "# nearer\n"); }},
      {"a new note linking a name no file has", [&] { put("d.md", "[[new]] [[NEW.md]]\n"); }},
      {"the file of that name", [&] { put("new.md", "# New\n"); }},
      {"the target gone", [&] { fs::remove(dir + "/plan.md"); }},
      {"the target back", [&] { put("plan.md", "# Plan again\n"); }},
      {"a linking note gone", [&] { fs::remove(dir + "/sub/c.md"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const std::string kept = answers(*service);
    EXPECT_EQ(kept, fresh());
    // Two equal errors would pass the comparison above, so at least one answer has to be a real
    // one.
    EXPECT_NE(kept.find("\"backlinks\""), std::string::npos) << kept;
  }
}

TEST(VaultRulesNet, PublicAddresses) {
  struct Case {
    const char* ip;
    bool pub;
  } cases[] = {
      {"8.8.8.8", true},
      {"127.0.0.1", false},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.32.0.1", true},
      {"192.168.1.1", false},
      {"169.254.1.1", false},
      {"224.0.0.1", false},
      {"239.1.1.1", false},
      {"0.0.0.0", false},
      {"0.1.2.3", false},
      {"100.64.0.1", false},
      {"100.127.255.255", false},
      {"100.128.0.1", true},
      {"192.0.0.8", false},
      {"198.18.0.1", false},
      {"198.20.0.1", true},
      {"192.0.2.2", false},
      {"198.51.100.1", false},
      {"203.0.113.254", false},
      {"2001:db8::2", false},
      {"::1", false},
      {"::", false},
      {"fc00::1", false},
      {"fd12::1", false},
      {"fe80::1", false},
      {"ff02::1", false},
      {"ff05::1", false},
      {"2606:4700::1", true},
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:100.64.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"64:ff9b::7f00:1", false},
      {"64:ff9b::808:808", false},
      {"2002:7f00:1::", false},
      {"::127.0.0.1", false},
      {"::8.8.8.8", true},
      {"fe80::1%eth0", false},
      {"not an address", false},
      {"", false},
      {"[::1]", false},
  };
  // Text that is not a plain address, such as one in brackets, one with a zone ("%eth0") or an
  // empty one, counts as not public, so a caller may pass what it got without checking it first.
  for (auto& c : cases) EXPECT_EQ(publicIP(c.ip), c.pub) << c.ip;
}

TEST(VaultRulesNet, SameOriginAndGitHubHosts) {
  // A request with neither header passes, as does "none", which browsers send when the user opens
  // the page directly. When both are there, a matching origin does not outweigh "cross-site".
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool same;
  } cases[] = {
      {{}, true},
      {{{"sec-fetch-site", "same-origin"}}, true},
      {{{"sec-fetch-site", "none"}}, true},
      {{{"sec-fetch-site", "cross-site"}}, false},
      {{{"sec-fetch-site", "same-site"}}, false},
      {{{"origin", "http://127.0.0.1:8080"}}, true},
      {{{"origin", "http://127.0.0.1:8080"}, {"sec-fetch-site", "cross-site"}}, false},
      {{{"origin", "http://evil.example"}}, false},
      {{{"origin", "null"}}, false},
  };
  for (auto& c : cases) {
    api::Request r;
    // The origin is compared with this host, port included; without it the rows with an origin
    // would have nothing to match.
    r.headers.add("host", "127.0.0.1:8080");
    for (auto& [k, v] : c.headers) r.headers.add(k, v);
    EXPECT_EQ(sameOrigin(r), c.same) << (c.headers.empty() ? "" : c.headers.back().second);
  }
  PluginSites sites;
  EXPECT_TRUE(githubHost("GitHub.com", sites));
  EXPECT_TRUE(githubHost("raw.githubusercontent.com", sites));
  EXPECT_TRUE(githubHost("objects.githubusercontent.com", sites));
  // This host is not listed in PluginSites by its full name; it passes as a subdomain of
  // UserContent. The name has to end with that domain, so one that merely begins with it, as in
  // the next line, is refused.
  EXPECT_TRUE(githubHost("release-assets.githubusercontent.com", sites));
  EXPECT_FALSE(githubHost("githubusercontent.com.evil.example", sites));
  EXPECT_FALSE(githubHost("evil.example", sites));
}

}  // namespace
}  // namespace qv::docs
