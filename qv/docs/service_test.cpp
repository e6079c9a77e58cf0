/*
 * Requests are built in memory and handed straight to a documents service over a store in a
 * temporary directory, and the tests check the status, JSON body and headers that come back. The
 * fixture supplies the callbacks for finding a pane, reading its file and permitting writes, and
 * records what the service passes to some of them, so a test can tell a question never asked from
 * one answered with nothing. The long list test compares a service that has lived through many
 * changes with one newly opened on the same folder. The tests at the end call the error mapping
 * and the body parsers directly, with neither store nor service.
 */
#include "qv/docs/service.h"

#include <gtest/gtest.h>

#include "base/testing/testing.h"
#include "qv/docs/form.h"
#include "qv/pack/pack.h"

namespace qv::docs {
namespace {

using nlohmann::json;

// Declaration order matters: `service` is built from options(), which copies `store` and captures
// `this`, so the folder, the store and the recording vectors must exist before it and outlive it.
// The test framework builds a new fixture for each test, so no documents or records carry over
// between tests.
struct DocsService : ::testing::Test {
  base::testing::TempDir tmp;
  std::shared_ptr<Store> store = std::make_shared<Store>(tmp / "docs");
  std::vector<std::string> added;
  std::vector<std::string> located;
  // CanWrite reads this at each request through the captured `this`, so a test can make documents
  // first and then turn writing off on the same service.
  bool writable = true;
  ServiceOptions options() {
    ServiceOptions o;
    o.store = store;
    o.Added = [this](const Meta& m) { added.push_back(m.ID); };
    // Knows one pane under two spellings and answers with session "main", which differs from the
    // "given" that tests send, so the answer shows which of the two was kept.
    o.Locate = [this](const base::Context&, const std::string& pane) -> std::optional<Where> {
      located.push_back(pane);
      if (pane != "%7" && pane != "main:%7") return std::nullopt;
      return Where{"main", "editor", 2, 1, "claude", "sess-1234567890", "/home/u/proj"};
    };
    // A path other than gone.md reads as a text with a heading: "n.md" gives origin "/work/n.md"
    // and name "n.md". For gone.md the nonzero status makes the service answer with this status
    // and JSON instead of keeping a document.
    o.ReadFile = [](const base::Context&, const std::string& pane, const std::string& path) {
      if (path == "gone.md")
        return FileAnswer{{}, 404, {{"error", "no such file"}, {"reason", "missing"}}};
      return FileAnswer{{"# From the pane\n", "/work/" + path, path}, 0, {}};
    };
    o.CanWrite = [this](const api::Request&) { return writable; };
    o.Logf = [](const std::string&) {};
    return o;
  }
  Service service{options()};

  struct Answer {
    int status;
    json body;
    api::BufferedWriter w;
  };
  // Splits the target at the first "?": "/api/docs/folders?path=a" becomes path
  // "/api/docs/folders" and query path=a, and without a "?" the whole target is the path. With
  // `owner` false the request goes out without the token.
  Answer call(std::string method, std::string target, std::string body = "",
              std::vector<std::pair<std::string, std::string>> headers = {}, bool owner = true) {
    api::Request r;
    r.method = method;
    size_t q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.query = api::Query::Parse(target.substr(q + 1));
    r.body = std::move(body);
    for (auto& [k, v] : headers) r.headers.add(k, v);
    if (!r.headers.has("content-type")) r.headers.add("content-type", "application/json");
    api::Request req = owner ? api::WithToken(r) : r;
    Answer a;
    // False from ServeHTTP means the path is not the service's, so this helper suits only paths
    // under the documents; a test of a foreign path builds its own request.
    bool took = service.ServeHTTP(a.w, req);
    EXPECT_TRUE(took) << target;
    a.status = a.w.status();
    // Parsing with exceptions off turns a body that is not JSON into a discarded value, so a test
    // fails on its comparison instead of throwing here.
    a.body = json::parse(a.w.body(), nullptr, false);
    return a;
  }
};

// The list keeps each record's encoding, in runs of documents that the
// next list takes over where they are the same, coded: after every change its
// answer is a fresh service's over the same documents, byte for byte, plain
// and decoded from zstd, with a few documents and with several runs of them,
// with records with and without the fields of where they were made.
TEST_F(DocsService, TheListAfterEachChangeIsAFreshServicesList) {
  // Expects 201 even for a text kept before: the second round makes "Six" and "S" again while
  // those of the first round are still there. They give no origin, unlike the repeated document in
  // KeepsOnceAndAnnouncesOnce.
  auto made = [&](const std::string& title, json more = json::object()) {
    more["title"] = title;
    more["content"] = title + "\n";
    auto a = call("POST", "/api/docs", more.dump());
    EXPECT_EQ(a.status, 201) << a.w.body();
    return a.body.value("id", "");
  };
  auto asked = [](Service& s, const std::string& accept) {
    api::Request r;
    r.method = "GET";
    r.path = "/api/docs";
    if (!accept.empty()) r.headers.set("accept-encoding", accept);
    api::Request req = api::WithToken(r);
    api::BufferedWriter w;
    s.ServeHTTP(w, req);
    return w;
  };
  // Asks the same service twice, plain and then coded. zstd carries no q, which counts as 1, so it
  // wins over gzip at 0.5. A body that fails to decode becomes an empty text and so differs from
  // the plain one.
  auto listed = [&](Service& s) {
    const std::string plain = asked(s, "").body();
    auto coded = asked(s, "gzip;q=0.5, zstd");
    // (a small answer goes as it is)
    const bool small = plain.size() < 1024;
    EXPECT_EQ(coded.headers().get("content-encoding"), small ? "" : "zstd");
    const std::string text = small ? coded.body() : pack::Decompress(coded.body()).value_or("");
    EXPECT_TRUE(text == plain) << "zstd decodes otherwise";
    return plain;
  };
  std::vector<std::string> ids;
  // Keeps `ids` in step with the store, so later steps can pick documents by position and the
  // final count has something to be checked against.
  auto deleted = [&](size_t k) {
    EXPECT_EQ(call("DELETE", "/api/docs/" + ids[k]).status, 200);
    ids.erase(ids.begin() + static_cast<long>(k));
  };
  // The documents carry over between rounds. The first starts with 4 and its steps also leave 4
  // (up to 5, down to 3 and back), so the second adds 1196 to reach 1200.
  for (size_t many : {4, 1200}) {
    SCOPED_TRACE(many);
    while (ids.size() < many) ids.push_back(made("Doc " + std::to_string(ids.size())));
    struct Step {
      const char* what;
      std::function<void()> change;
    } steps[] = {
        {"nothing changed", [] {}},
        {"a document made", [&] { ids.push_back(made("Five")); }},
        {"the newest deleted", [&] { deleted(ids.size() - 1); }},
        {"one in the middle deleted", [&] { deleted(ids.size() / 2); }},
        {"one retitled",
         [&] {
           call("PATCH", "/api/docs/" + ids[ids.size() / 3], json{{"title", "New"}}.dump());
         }},
        {"one moved to a folder",
         [&] {
           call("PATCH", "/api/docs/" + ids[1], json{{"folder", "f"}}.dump());
         }},
        {"two made and the oldest deleted",
         [&] {
           ids.push_back(made("Six"));
           ids.push_back(made("Seven"));
           deleted(0);
         }},
        {"every tenth deleted",
         [&] {
           // Goes from the end down, since erasing an entry shifts those after it and an upward
           // walk would then pick the wrong ones. With 4 documents only position 3 goes; with
           // 1200, 120 go.
           for (size_t k = ids.size(); k-- > 0;)
             if (k % 10 == 3) deleted(k);
         }},
        {"one made from a pane, with its session, pane and agent",
         [&] {
           // Locate does not know %3, so the session given here stays in the record, which then
           // has fields that the documents made before it lack.
           ids.push_back(made("From a pane", {{"session", "work"},
                                              {"paneId", "%3"},
                                              {"agent", "claude"},
                                              {"origin", "/w/notes.md"}}));
         }},
        {"it retitled",
         [&] {
           call("PATCH", "/api/docs/" + ids.back(), json{{"title", "Pane"}}.dump());
         }},
        {"one made with a session alone",
         [&] {
           // Puts this document last, which leaves the one from a pane second to last, where the
           // next step deletes it.
           ids.push_back(made("S", {{"session", "s"}}));
         }},
        {"the one from a pane deleted", [&] { deleted(ids.size() - 2); }},
    };
    for (auto& step : steps) {
      (void)listed(service);
      // The list asked for just before has left its runs in the service, so the change meets kept
      // encodings that must be partly reused and partly replaced.
      step.change();
      ServiceOptions o;
      // Opened after the change and on the same folder, so this store reads what is on disk, and
      // its service has no earlier runs to reuse.
      o.store = std::make_shared<Store>(tmp / "docs");
      o.Logf = [](const std::string&) {};
      Service fresh(std::move(o));
      std::string now = listed(service);
      EXPECT_EQ(now, listed(fresh)) << step.what;
      auto got = json::parse(now, nullptr, false);
      ASSERT_TRUE(got.is_object()) << step.what;
      // Two equal answers could still both lack a document; the count ties them to the ids the
      // test itself has kept.
      EXPECT_EQ(got["docs"].size(), ids.size()) << step.what;
    }
  }
}

// The same content from the same origin is answered with the document already kept: 200 instead of
// 201, the same id, and no second call of Added.
TEST_F(DocsService, KeepsOnceAndAnnouncesOnce) {
  json body = {{"content", "x"}, {"origin", "/w/a.md"}, {"source", "cli"}};
  auto first = call("POST", "/api/docs", body.dump());
  auto second = call("POST", "/api/docs", body.dump());
  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(first.body["id"], second.body["id"]);
  EXPECT_EQ(added.size(), 1u);
  EXPECT_EQ(first.w.headers().get("content-type"), "application/json;charset=utf-8");
  EXPECT_EQ(first.w.headers().get("cache-control"), "no-store");
}

// `asked` tells whether Locate is called at all. A malformed pane, such as one with ten digits or
// a space in its session, is never looked up, while %8 is well formed, looked up and not found. In
// both cases the session from the body stands; a pane that is found replaces it.
TEST_F(DocsService, PanesAreCheckedThenLocated) {
  struct Case {
    std::string pane;
    bool asked;
    std::string session;
  } cases[] = {
      {"%7", true, "main"},
      {"main:%7", true, "main"},
      {"%7x", false, "given"},
      {"bad name:%7", false, "given"},
      {"%1234567890", false, "given"},
      {"%8", true, "given"},
  };
  for (auto& c : cases) {
    located.clear();
    auto a = call("POST", "/api/docs",
                  json{{"content", "x"}, {"paneId", c.pane}, {"session", "given"}}.dump());
    EXPECT_EQ(located.size(), c.asked ? 1u : 0u) << c.pane;
    EXPECT_EQ(a.body.value("session", ""), c.session) << c.pane;
  }
  auto a = call("POST", "/api/docs", json{{"content", "x"}, {"paneId", "%7"}}.dump());
  EXPECT_EQ(a.body["window"], 2);
  EXPECT_EQ(a.body["pane"], 1);
  EXPECT_EQ(a.body["windowName"], "editor");
  EXPECT_EQ(a.body["agent"], "claude");
  EXPECT_EQ(a.body["agentSession"], "sess-1234567890");
  EXPECT_EQ(a.body["agentCwd"], "/home/u/proj");
  // The pane runs claude but the body names codex. The body's agent wins, and the located agent
  // session is left out because it belongs to the other agent.
  auto other = call("POST", "/api/docs",
                    json{{"content", "x"}, {"paneId", "%7"}, {"agent", "codex"}}.dump());
  EXPECT_EQ(other.body["agent"], "codex");
  EXPECT_FALSE(other.body.contains("agentSession"));
  // A session or agent of the wrong form does not fail the request: the document is kept without
  // that field. "Claude" fails for its capital letter.
  auto bad = call("POST", "/api/docs", json{{"content", "x"}, {"session", "has space"}}.dump());
  EXPECT_FALSE(bad.body.contains("session"));
  auto word = call("POST", "/api/docs", json{{"content", "x"}, {"agent", "Claude"}}.dump());
  EXPECT_FALSE(word.body.contains("agent"));
}

// Sent without the owner's token: creating asks CanWrite, not ownership. The empty content gives
// way to the file's text, the title comes from its heading, and the located session "main"
// replaces the "s" of the body.
TEST_F(DocsService, FromAPaneFile) {
  auto a =
      call("POST", "/api/docs",
           json{{"content", ""}, {"session", "s"}, {"fromFile", {{"pane", "%7"}, {"path", "n.md"}}}}
               .dump(),
           {}, false);
  EXPECT_EQ(a.status, 201) << a.body;
  EXPECT_EQ(a.body["title"], "From the pane");
  EXPECT_EQ(a.body["name"], "n.md");
  EXPECT_EQ(a.body["origin"], "/work/n.md");
  EXPECT_EQ(a.body["paneId"], "%7");
  EXPECT_EQ(a.body["session"], "main");
  auto gone =
      call("POST", "/api/docs", json{{"fromFile", {{"pane", "%7"}, {"path", "gone.md"}}}}.dump());
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, (json{{"error", "no such file"}, {"reason", "missing"}}));
  // The fixture's reader would hand out text for x.png as well, so this refusal is the service's
  // own.
  auto notDoc =
      call("POST", "/api/docs", json{{"fromFile", {{"pane", "%7"}, {"path", "x.png"}}}}.dump());
  EXPECT_EQ(notDoc.status, 400);
  EXPECT_EQ(notDoc.body["reason"], "not-a-document");
  ServiceOptions o = options();
  o.ReadFile = nullptr;
  Service bare(o);
  api::Request r;
  r.method = "POST";
  r.path = "/api/docs";
  r.body = json{{"fromFile", {{"pane", "%7"}, {"path", "a.md"}}}}.dump();
  api::BufferedWriter w;
  bare.ServeHTTP(w, r);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(json::parse(w.body())["error"], "this qv reads no files");
}

// The body holds only "content", which names no folder to make or move, yet the answer is 403:
// permission is settled before the body is judged. Reading the document still works.
TEST_F(DocsService, WritesRefusedWhenReadOnly) {
  auto made = call("POST", "/api/docs", json{{"content", "x"}}.dump());
  std::string at = "/api/docs/" + made.body["id"].get<std::string>();
  writable = false;
  struct Case {
    std::string method, target;
  } cases[] = {{"POST", "/api/docs"},
               {"PUT", at},
               {"PATCH", at},
               {"DELETE", at},
               {"POST", "/api/docs/folders"},
               {"DELETE", "/api/docs/folders?path=a"},
               {"POST", "/api/docs/folders/move"}};
  for (auto& c : cases) {
    auto a = call(c.method, c.target, json{{"content", "y"}}.dump());
    EXPECT_EQ(a.status, 403) << c.method << " " << c.target;
    EXPECT_EQ(a.body["error"], "read-only");
  }
  EXPECT_EQ(call("GET", at).status, 200);
}

TEST_F(DocsService, PatchMovesAndRenames) {
  auto made =
      call("POST", "/api/docs", json{{"content", "x"}, {"title", "T"}, {"folder", "f"}}.dump());
  std::string at = "/api/docs/" + made.body["id"].get<std::string>();
  // A key left out of a patch leaves that field alone, so the folder survives a new title. An
  // empty folder is a value of its own: it moves the document to the top, and the record then has
  // no folder key.
  EXPECT_EQ(call("PATCH", at, json{{"title", "New"}}.dump()).body["folder"], "f");
  auto top = call("PATCH", at, json{{"folder", ""}}.dump());
  EXPECT_FALSE(top.body.contains("folder"));
  EXPECT_EQ(top.body["title"], "New");
  EXPECT_EQ(call("PATCH", at, "[1]").body["error"], "bad body");
  // One byte more than 16 KiB (16,384).
  EXPECT_EQ(call("PATCH", at, std::string(16'385, ' ')).status, 400);
  EXPECT_EQ(call("PATCH", "/api/docs/0123456789abcdef01234567", "{}").status, 404);
}

TEST_F(DocsService, VaultAndOtherPaths) {
  // This store has had no vault set up, so vault paths answer 404 with a reason that a client can
  // tell from a missing document.
  auto v = call("GET", "/api/docs/vault/dir");
  EXPECT_EQ(v.status, 404);
  EXPECT_EQ(v.body["reason"], "not-migrated");
  api::Request r;
  r.method = "GET";
  r.path = "/api/docsx";
  api::BufferedWriter w;
  EXPECT_FALSE(service.ServeHTTP(w, r));
  EXPECT_EQ(call("POST", "/api/docs/resolve").status, 405);
  EXPECT_EQ(call("GET", "/api/docs/folders/other").status, 405);
  auto list = call("GET", "/api/docs");
  // 1024 * 1024 bytes, the 1 MB named in the store's size error.
  EXPECT_EQ(list.body["maxSize"], 1048576);
}

// A method a document's path does not take is refused, and so is whatever
// else lies under the folders; any other path of the documents names none.
TEST_F(DocsService, MissesByPathAndMethod) {
  // Has the form of an id but names no document. The 405 answers below therefore show that the
  // method is judged from the path before a document is looked up.
  const std::string id = "0123456789abcdef01234567";
  struct Case {
    std::string method, target;
    int status;
    std::string error;
  } cases[] = {
      {"POST", "/api/docs/" + id, 405, "method not allowed"},
      {"HEAD", "/api/docs/" + id, 405, "method not allowed"},
      {"POST", "/api/docs/" + id + "/links", 405, "method not allowed"},
      {"PUT", "/api/docs/folders", 405, "method not allowed"},
      {"GET", "/api/docs/folders/move", 405, "method not allowed"},
      {"GET", "/api/docs/foldersx", 405, "method not allowed"},
      {"GET", "/api/docs/", 404, "no such document"},
      {"GET", "/api/docs/vaultx", 404, "no such document"},
      {"GET", "/api/docs/resolve/x", 404, "no such document"},
      {"GET", "/api/docs/" + id + "/links/x", 404, "no such document"},
  };
  for (auto& c : cases) {
    auto a = call(c.method, c.target);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
    // Compares the whole body, so an extra key such as "reason" would fail here.
    EXPECT_EQ(a.body, json({{"error", c.error}})) << c.method << " " << c.target;
  }
}

// The kind picks the status and the sentence can change the message: "empty" becomes "empty
// document", and both NotFound errors keep their own words under 404. An error without a kind is a
// 500.
TEST(ErrStatus, EveryStoreError) {
  using K = base::ErrorKind;
  struct Case {
    K kind;  // as the store sets it
    std::string sentence;
    int status;
    std::string message;
  } cases[] = {
      {K::TooLarge, "larger than 1 MB", 413, "larger than 1 MB"},
      {K::NotText, "not UTF-8 text", 415, "not UTF-8 text"},
      {K::Empty, "empty", 400, "empty document"},
      {K::NotFound, "no such document", 404, "no such document"},
      {K::Changed, "changed since that version", 409, "changed on the machine"},
      {K::Invalid, "not a folder name", 400, "not a folder name"},
      {K::NotFound, "no such folder", 404, "no such folder"},
      {K::Conflict, "the folder is not empty", 409, "the folder is not empty"},
      {K::Conflict, "a folder of that name is there already", 409,
       "a folder of that name is there already"},
      {K::NotAllowed, "critic has no folders inside it: a decision goes in critic itself", 400,
       "critic has no folders inside it: put the decision in critic itself"},
      {K::None, "disk full", 500, "disk full"},
  };
  for (auto& c : cases) {
    // Wrapped once, so errStatus has to find the kind in the cause. A known kind drops the
    // "writing" prefix from the message; the 500 keeps the whole chain.
    auto [status, message] = errStatus(base::Error("writing", base::Error(c.kind, c.sentence)));
    EXPECT_EQ(status, c.status) << c.sentence;
    EXPECT_EQ(message, c.status == 500 ? "writing: disk full" : c.message) << c.sentence;
  }
}

// Text before the first boundary is skipped, and the line break just before a boundary belongs to
// the boundary, so the file ends at "line2" while its inner line break stays. Escaped quotes in a
// filename are unescaped. A body whose closing boundary is absent gives nothing, not the parts
// read so far.
TEST(Multipart, PartsAndRefusals) {
  auto parts = parseMultipart(
      "preamble\r\n--b\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nT\r\n--b\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"a \\\"q\\\".txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nline1\r\nline2\r\n--b--\r\n",
      "b");
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "title");
  EXPECT_EQ((*parts)[0].body, "T");
  EXPECT_EQ((*parts)[1].filename, "a \"q\".txt");
  EXPECT_EQ((*parts)[1].body, "line1\r\nline2");
  EXPECT_EQ((*parts)[1].contentType, "text/plain");
  EXPECT_FALSE(parseMultipart("--b\r\nno end", "b"));
  EXPECT_FALSE(parseMultipart("nothing", "b"));
  // The type and the parameter names are lowercased, while a quoted value keeps its space.
  auto mt = parseMediaType("Multipart/Form-Data; Boundary=\"x y\"");
  ASSERT_TRUE(mt);
  EXPECT_EQ(mt->type, "multipart/form-data");
  EXPECT_EQ(mt->params["boundary"], "x y");
  EXPECT_FALSE(parseMediaType("text"));
  EXPECT_FALSE(parseMediaType("text/plain; =x"));
}

// A file part passes on either its name or its type: x.MD is taken despite image/png, with the
// ending's case ignored, and x.bin is taken as text/csv. With neither, it is refused as not being
// text. A "content" part needs no type.
TEST(ReadBody, MultipartFileRules) {
  auto body = [](const std::string& disposition, const std::string& type) {
    api::Request r;
    r.method = "POST";
    r.path = "/api/docs";
    r.headers.add("content-type", "multipart/form-data; boundary=B");
    r.body = "--B\r\nContent-Disposition: form-data; " + disposition + "\r\n" +
             (type.empty() ? "" : "Content-Type: " + type + "\r\n") + "\r\nhello\r\n--B--\r\n";
    return readBody(r);
  };
  EXPECT_FALSE(body("name=\"file\"; filename=\"x.MD\"", "image/png").error);
  EXPECT_FALSE(body("name=\"file\"; filename=\"x.bin\"", "text/csv").error);
  auto refused = body("name=\"file\"; filename=\"x.bin\"", "application/octet-stream");
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.error->is(kNotUTF8));
  EXPECT_EQ(body("name=\"content\"", "").content, "hello");
  // Without a boundary the parts cannot be told apart, and the answer is the same error as for a
  // refused file.
  api::Request noBoundary;
  noBoundary.headers.add("content-type", "multipart/form-data");
  EXPECT_TRUE(readBody(noBoundary).error->is(kNotUTF8));
}

}  // namespace
}  // namespace qv::docs
