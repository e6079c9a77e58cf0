// Documents at work with a real share on a private tmux server and a
// temporary home: `qv doc` run as a program (in a pane, with no share, into
// the outbox), /api/docs through a real HTTP client, links, folders and the
// worked-out listings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "agents_api.h"
#include "base/fs.h"
#include "base/run.h"
#include "base/testing/eventually.h"
#include "base/testing/http_fake.h"
#include "base/testing/testing.h"
#include "coded.h"
#include "pty_screen.h"
#include "qv/api/http.h"
#include "qv/api/testing_client.h"
#include "share_fixture.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using base::testing::eventually;
using base::testing::program;
using ::testing::HasSubstr;

// One value that three places must agree on: the share gets it through QUORVEL_TOKEN, `qv doc`
// reads it from agent.json, and the tests' own requests carry it in the x-quorvel-token header.
constexpr const char* kToken = "docs-test-token";

// What a finished program left behind. A default Ran keeps status -1, so a program that could not
// be run also fails the caller's comparison with 0 or 1.
struct Ran {
  int status = -1;
  std::string out, err;
};

// `qv doc` as a program, on a home.
Ran qvDoc(const std::string& home, std::vector<std::string> args, const std::string& cwd = "",
          std::optional<std::string> input = std::string()) {
  // The arguments are taken by value, so the program and its verb can be put in front of them
  // here: {"ls", "--json"} is run as qv-dev doc ls --json.
  args.insert(args.begin(), {program("qv-dev"), "doc"});
  // TMUX and TMUX_PANE would otherwise be inherited from the terminal the tests are started in,
  // and the program could take that pane for its own. The outbox test relies on this: it expects
  // an empty paneId in the sidecar.
  auto r = base::run({.argv = args,
                      .timeout = 30s,
                      .input = input,
                      .env_set = {"QUORVEL_HOME=" + home, "NO_COLOR=1"},
                      .env_unset = {"TMUX", "TMUX_PANE", "PSMUX_SESSION"},
                      .cwd = cwd});
  EXPECT_TRUE(r) << r.error().text();
  if (!r) return {};
  return {r->exit_code, r->out, r->err};
}

// The mask keeps the permission bits and drops the file type: 0100600 comes back as 0600. A path
// that cannot be read by stat gives 0, which differs from each mode the tests expect.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// A directory that does not exist gives an empty list, since the error code keeps the iterator
// from throwing; a missing outbox and an empty one look the same to the callers. The names are
// sorted because directory order is unspecified.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A fixture with its own share, home and working directory. GoogleTest builds a new one for each
// test, so counts such as "one document" or "six documents" hold whatever the other tests posted.
class Docs : public ::testing::Test {
 protected:
  qv::testing::ShareProcess share{{"--port", "0", "--mux", "tmux"},
                                  {std::string("QUORVEL_TOKEN=") + kToken}};
  base::testing::TempDir work;

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can take a listening
    // share and a readable agent.json for granted. Port 0 on the command line lets the system
    // choose; share.port is the port that came of it.
    ASSERT_GT(share.port, 0) << share.log();
    // Where `qv doc` finds the share: agent.json, as the start verb writes it.
    json rec = {{"pid", share.pid}, {"port", share.port}, {"token", kToken}};
    ASSERT_TRUE(base::write_file(share.data + "/agent.json", rec.dump(), 0600));
  }

  // Sends a request as a client that knows the token; the headers in `more` follow the token. No
  // content type is added, so a test that needs one has to pass it.
  base::HttpAnswer call(const std::string& method, const std::string& target,
                        const std::string& body = {}, qv::testing::Headers more = {}) {
    more.insert(more.begin(), {"x-quorvel-token", kToken});
    return qv::testing::callShare(share.port, method, target, body, more, 10s);
  }
  // Posts a JSON body and returns the record the share made. A wrong status is reported but does
  // not stop the test, and an answer that is not JSON comes back as a discarded value instead of
  // an exception.
  json post(const json& body, int want = 201) {
    auto a = call("POST", "/api/docs", body.dump(), {{"content-type", "application/json"}});
    EXPECT_EQ(a.status, want) << a.body;
    return json::parse(a.body, nullptr, false);
  }
  json list() { return json::parse(call("GET", "/api/docs").body, nullptr, false); }

  // A window running the command in a shell; its pane id.
  std::string window(const std::string& name, const std::string& command) {
    // -d leaves the current window selected, and -P with -F prints the id of the new pane. The =
    // asks for a session named exactly "default", and the colon with nothing after it lets tmux
    // take the next free window index.
    std::string id = share.tmux(
        {"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", name, "-t", "=default:", command});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    EXPECT_TRUE(id.starts_with("%")) << id;
    return id;
  }
  // Asks tmux itself to expand a format for the pane. Window and pane indexes depend on tmux
  // settings, so the tests compare with what tmux says and not with fixed numbers. The newline is
  // cut because callers build names from the result.
  std::string location(const std::string& pane, const std::string& format) {
    std::string s = share.tmux({"display-message", "-p", "-t", pane, format});
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  std::string docsDir() const { return share.data + "/docs"; }
};

TEST_F(Docs, SentFromAPaneKeptOnceAndPrinted) {
  std::string text = "# Plan\n\nFirst [[Other]] step.\n";
  ASSERT_TRUE(base::write_file(work / "plan.md", text, 0644));
  std::string outFile = work / "out.txt";
  // The "exit" line is written after the program has ended, so finding it means that the whole
  // output is in the file. The sleep keeps the pane open: its indexes are asked for further down,
  // and tmux would by default close the window with its command.
  std::string pane = window(
      "writer",
      "cd " + work.path() + " && QUORVEL_HOME=" + share.data + " NO_COLOR=1 " + program("qv-dev") +
          " doc plan.md --folder plans > out.txt 2>&1; echo \"exit $?\" >> out.txt; sleep 30");
  ASSERT_TRUE(eventually([&] {
    return base::read_file(outFile).value_or("").find("exit ") != std::string::npos;
  })) << base::read_file(outFile).value_or("");
  std::string printed = base::read_file(outFile).value();
  // The title comes from the text's first heading, not from the name plan.md. The comparison
  // covers standard error too, as both streams go to out.txt, and NO_COLOR keeps colour sequences
  // out of it.
  EXPECT_EQ(
      printed,
      "  📄 Plan in plans/ from default -- in the app, under the machine's Documents\nexit 0\n");

  json docs = list()["docs"];
  ASSERT_EQ(docs.size(), 1u) << docs;
  json m = docs[0];
  EXPECT_EQ(m["session"], "default");
  // The command line named no session or window; the share's record has to agree with what tmux
  // says of the pane the program ran in.
  EXPECT_EQ(m["window"], std::stoi(location(pane, "#{window_index}")));
  EXPECT_EQ(m["pane"], std::stoi(location(pane, "#{pane_index}")));
  EXPECT_EQ(m["windowName"], "writer");
  EXPECT_EQ(m["paneId"], pane);
  EXPECT_EQ(m["source"], "cli");
  EXPECT_EQ(m["folder"], "plans");
  // The origin is the resolved path. Where the temporary directory is reached through a symbolic
  // link, work / "plan.md" alone would not equal it.
  EXPECT_EQ(m["origin"], fs::canonical(work / "plan.md").string());
  std::string id = m["id"];
  EXPECT_EQ(base::read_file(docsDir() + "/" + id + ".md").value_or(""), text);
  EXPECT_EQ(modeOf(docsDir() + "/" + id + ".json"), 0600u);
  EXPECT_EQ(modeOf(docsDir()), 0700u);

  // The second run has no pane and no --folder, yet it is matched with the first: the answer names
  // the folder the document already has, and the list still holds one record.
  auto again = qvDoc(share.data, {"plan.md"}, work.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "  📄 Plan in plans/ -- kept already (plan.md has not changed since)\n");
  EXPECT_EQ(list()["docs"].size(), 1u);

  // A document can be named by its title, by folder and title, or by its id; all three print the
  // stored bytes with nothing added.
  auto cat = qvDoc(share.data, {"cat", "Plan"});
  EXPECT_EQ(cat.status, 0) << cat.err;
  EXPECT_EQ(cat.out, text);
  EXPECT_EQ(qvDoc(share.data, {"cat", "plans/Plan"}).out, text);
  EXPECT_EQ(qvDoc(share.data, {"cat", id}).out, text);
  auto missing = qvDoc(share.data, {"cat", "Nothing here"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "  no document \"Nothing here\" (qv doc ls)\n");

  // On a terminal a text's control sequences are shown, not obeyed; a pipe
  // gets the bytes.
  post({{"content", "before\x1b[2Jafter"}, {"title", "Loud"}});
  EXPECT_EQ(qvDoc(share.data, {"cat", "Loud"}).out, "before\x1b[2Jafter");
  std::string shown = window("reader", "QUORVEL_HOME=" + share.data + " " + program("qv-dev") +
                                           " doc cat Loud; echo END; sleep 30");
  ASSERT_TRUE(eventually([&] {
    return share.tmux({"capture-pane", "-p", "-t", shown}).find("END") != std::string::npos;
  }));
  // Only the escape byte is gone; the rest of the sequence stays as plain letters. Had the clear
  // been obeyed, "before" would no longer be on the screen.
  EXPECT_THAT(share.tmux({"capture-pane", "-p", "-t", shown}), HasSubstr("before[2Jafter\nEND"));

  // The clipboard (OSC 52), a clear and C0 bytes, as an agent's note may
  // hold them: a pipe gets them, not one byte of them reaches a terminal.
  const std::string loud = "before\x1b]52;c;cXY=\x07mid\x1b[2J\x01\x08\rafter\n";
  post({{"content", loud}, {"title", "Clipboard"}});
  EXPECT_EQ(qvDoc(share.data, {"cat", "Clipboard"}).out, loud);
  // A pseudo-terminal of the test's own gives the raw bytes the program wrote. tmux's capture-pane
  // could not show them, because it returns the screen after tmux has interpreted the output.
  qv::testing::PtyScreen pty({program("qv-dev"), "doc", "cat", "Clipboard"},
                             {"QUORVEL_HOME=" + share.data, "HOME=" + work.path()}, 80, 8);
  // The carriage return has to be gone as well: if obeyed, it would move the cursor back and
  // "after" would overwrite the start of the line.
  EXPECT_TRUE(pty.waitText("before]52;c;cXY=mid[2Jafter")) << pty.text();
  // The program is waited for before raw() is read, so the search below covers output up to its
  // end.
  EXPECT_EQ(pty.wait(), 0);
  std::string raw = pty.raw();
  // The carriage return is left out of this set, since a terminal usually turns each newline into
  // a carriage return and a newline, and one would then be found in harmless output. The waitText
  // above covers it.
  for (char c : {'\x1b', '\x07', '\x01', '\x08'})
    EXPECT_EQ(raw.find(c), std::string::npos) << int(c) << " reached the terminal: " << raw;

  // Nothing to send on a console: the help, and status 0 as every verb
  // family gives its help when given nothing to do.
  std::string helpFile = work / "help.txt";
  // Only the output is redirected here; standard input is still the pane's terminal. That is what
  // makes it a call with nothing to send, where the same arguments with a piped text would send
  // that text.
  window("console", "QUORVEL_HOME=" + share.data + " " + program("qv-dev") + " doc > " + helpFile +
                        "; echo \"exit $?\" >> " + helpFile + "; sleep 30");
  ASSERT_TRUE(eventually(
      [&] { return base::read_file(helpFile).value_or("").find("exit ") != std::string::npos; }));
  std::string help = base::read_file(helpFile).value();
  EXPECT_THAT(help, ::testing::StartsWith("qv doc — hand a document to your phone or tablet\n"));
  EXPECT_THAT(help, ::testing::EndsWith("changes the copy only.\nexit 0\n"));

  // The share announces what it keeps.
  json version = json::parse(call("GET", "/api/version").body);
  EXPECT_EQ(version["docs"], 5);
  EXPECT_EQ(version["vault"], 1);
  EXPECT_EQ(version["vaultReady"], false);
  // The decision notes' folder comes with the first note, not before.
  EXPECT_THAT(list()["folders"], ::testing::Not(::testing::Contains("critic")));
}

TEST_F(Docs, BodiesAsTables) {
  std::string boundary = "XyZ123";
  // A form written out by hand: a folder field, then a file. Each separator in the body is the
  // boundary with two dashes before it, and the last has two more after it. The file name carries
  // a directory and the part a binary type, to show that neither stops the text from being kept.
  std::string multipart =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"folder\"\r\n\r\nup\r\n--" +
      boundary +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"dir/x.MD\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n# From a form\nbody\r\n--" +
      boundary + "--\r\n";
  // One request and what must come of it. For status 201 `title` is the beginning of the kept
  // title; for the other statuses it is the exact error text.
  struct Case {
    std::string name, type, target, body;
    int status;
    std::string title;  // of the kept document, or the error
  } cases[] = {
      {"json", "application/json", "/api/docs", json{{"content", "# J\nx"}}.dump(), 201, "J"},
      {"json labelled as a form", "application/x-www-form-urlencoded", "/api/docs",
       json{{"content", "plain"}, {"title", "Named"}}.dump(), 201, "Named"},
      {"a real url-encoded form", "application/x-www-form-urlencoded", "/api/docs", "content=hello",
       415, "not UTF-8 text"},
      {"text", "text/plain; charset=utf-8", "/api/docs?title=Raw%20title", "raw text", 201,
       "Raw title"},
      {"multipart", "multipart/form-data; boundary=" + boundary, "/api/docs", multipart, 201,
       "From a form"},
      {"picture", "image/png", "/api/docs", "\x89PNG", 415, "not UTF-8 text"},
      {"blank", "application/json", "/api/docs", json{{"content", " \n "}}.dump(), 400,
       "empty document"},
      {"exactly 1 MiB", "text/plain", "/api/docs", std::string(1'048'576, 'a'), 201, "aaaa"},
      {"one byte more", "text/plain", "/api/docs", std::string(1'048'577, 'a'), 413,
       "larger than 1 MB"},
      // Past the route's body limit the server refuses before the service reads.
      {"json over the cap", "application/json", "/api/docs",
       json{{"content", std::string(1'114'112, 'a')}}.dump(), 413, "request too large"},
      {"bad folder", "application/json", "/api/docs",
       json{{"content", "x"}, {"folder", "../x"}}.dump(), 400, "not a folder name"},
  };
  // The two size errors tell the limits apart. The 1,048,577 byte text is refused with "larger
  // than 1 MB"; the JSON case wraps 1,114,112 letters in 14 more bytes, 1,114,126 in all, and gets
  // "request too large".
  for (auto& c : cases) {
    auto a = call("POST", c.target, c.body, {{"content-type", c.type}});
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    json j = json::parse(a.body, nullptr, false);
    // A prefix is enough here: the document of 1 MiB is a single line of the letter a, and "aaaa"
    // checks its title without fixing the length at which the title is cut.
    if (c.status == 201)
      EXPECT_TRUE(j["title"].get<std::string>().starts_with(c.title)) << c.name << ": " << j;
    else
      EXPECT_EQ(j["error"], c.title) << c.name;
  }
  json docs = list()["docs"];
  auto form =
      std::find_if(docs.begin(), docs.end(), [](auto& d) { return d["title"] == "From a form"; });
  // Has to be fatal, as the lines below dereference the iterator.
  ASSERT_NE(form, docs.end());
  // The directory in "dir/x.MD" is dropped and the case of the extension kept. The form names no
  // source, and the share records "web".
  EXPECT_EQ((*form)["name"], "x.MD");
  EXPECT_EQ((*form)["folder"], "up");
  EXPECT_EQ((*form)["source"], "web");
}

TEST_F(Docs, ReplaceReadAndPaths) {
  json m = post({{"content", "v1"}, {"title", "Doc"}});
  std::string at = "/api/docs/" + m["id"].get<std::string>();
  auto put = [&](const std::string& ifMatch, const std::string& content) {
    qv::testing::Headers h = {{"content-type", "application/json"}};
    if (!ifMatch.empty()) h.push_back({"if-match", ifMatch});
    return call("PUT", at, json{{"content", content}}.dump(), h);
  };
  // The rows form a sequence, not independent cases, as each accepted write raises the version.
  // The new document is 1; "*" makes it 2, "2" makes it 3 and the weak tag W/"3" makes it 4. The
  // second "2" is then out of date and is answered 409 with the current tag "4". Another order
  // needs other tags.
  struct Case {
    std::string ifMatch;
    int status;
    std::string etag;
  } cases[] = {
      {"*", 200, "\"2\""},     {"\"2\"", 200, "\"3\""}, {"W/\"3\"", 200, "\"4\""},
      {"\"2\"", 409, "\"4\""}, {"word", 400, ""},       {"0", 400, ""},
  };
  for (auto& c : cases) {
    // Each write carries its own If-Match in the text, so the reads further down can tell which
    // write was the last one kept.
    auto a = put(c.ifMatch, "text " + c.ifMatch);
    EXPECT_EQ(a.status, c.status) << c.ifMatch << ": " << a.body;
    // Stays empty when the answer has no etag header, which is what the rows with status 400
    // expect.
    std::string etag;
    for (auto& [k, v] : a.headers)
      if (k == "etag") etag = v;
    EXPECT_EQ(etag, c.etag) << c.ifMatch;
    json j = json::parse(a.body, nullptr, false);
    if (c.status == 409) {
      EXPECT_EQ(j["error"], "changed on the machine");
      EXPECT_EQ(j["doc"]["version"], 4);
    }
    if (c.status == 400) {
      EXPECT_EQ(j["error"], "If-Match is not a version");
    }
  }
  // The version can also be given in the body as baseVersion; a negative one is refused like a
  // malformed If-Match.
  auto negative = call("PUT", at, json{{"content", "x"}, {"baseVersion", -1}}.dump(),
                       {{"content-type", "application/json"}});
  EXPECT_EQ(negative.status, 400);

  // The value of the first header of that name, or an empty string. Names are compared as they
  // are, so they must be asked for in lower case.
  auto header = [](const base::HttpAnswer& a, const std::string& name) {
    for (auto& [k, v] : a.headers)
      if (k == name) return v;
    return std::string();
  };
  auto raw = call("GET", at + "?raw");
  EXPECT_EQ(raw.status, 200);
  // The text of the last accepted write. The three refused ones after it, and the negative
  // baseVersion, have changed neither the text nor the version.
  EXPECT_EQ(raw.body, "text W/\"3\"");
  EXPECT_EQ(header(raw, "content-type"), "text/markdown; charset=utf-8");
  EXPECT_EQ(header(raw, "x-content-type-options"), "nosniff");
  EXPECT_EQ(header(raw, "etag"), "\"4\"");
  std::string fileName = m["fileName"];
  EXPECT_EQ(header(raw, "content-disposition"), "inline; filename*=UTF-8''" + fileName);
  auto download = call("GET", at + "?download=1");
  EXPECT_EQ(header(download, "content-disposition"), "attachment; filename*=UTF-8''" + fileName);
  auto doc = call("GET", at);
  EXPECT_EQ(json::parse(doc.body)["content"], "text W/\"3\"");
  EXPECT_EQ(header(doc, "cache-control"), "no-store");

  std::string upper = m["id"];
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  // The id in upper case, the same without its first character, and the right id with a further
  // path segment: each is answered as an unknown document, so ids are matched exactly.
  for (std::string path : {"/api/docs/" + upper, "/api/docs/" + upper.substr(1),
                           "/api/docs/" + m["id"].get<std::string>() + "/x"}) {
    auto a = call("GET", path);
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(json::parse(a.body, nullptr, false)["error"], "no such document") << path;
  }
  // "vault" is not taken for a document id: the answer is also 404, but with a reason of its own.
  auto vault = call("GET", "/api/docs/vault/stream");
  EXPECT_EQ(vault.status, 404);
  EXPECT_EQ(json::parse(vault.body, nullptr, false)["reason"], "not-migrated") << vault.body;
  // The route must end at a path boundary. A path that merely begins with the same letters must
  // not be answered in the words of the documents service.
  auto other = call("GET", "/api/docsx");
  EXPECT_EQ(other.status, 404);
  EXPECT_THAT(other.body, ::testing::Not(HasSubstr("no such document")));
  // These paths exist but not with these methods, so the status is 405 and not 404.
  EXPECT_EQ(call("DELETE", "/api/docs/folders/move").status, 405);
  EXPECT_EQ(call("PATCH", "/api/docs").status, 405);

  // Sent with neither a content type nor If-Match: a change of title needs neither.
  auto patched = call("PATCH", at, json{{"title", "Renamed"}}.dump());
  EXPECT_EQ(json::parse(patched.body)["title"], "Renamed");
  EXPECT_EQ(call("DELETE", at).status, 200);
  EXPECT_EQ(call("GET", at).status, 404);
}

TEST_F(Docs, OnlyLocalRequestsNameWhereATextCameFrom) {
  std::string pane = window("w", "sleep 30");
  json body = {{"content", "x"},
               {"paneId", pane},
               {"agent", "claude"},
               {"source", "cli"},
               {"origin", "/tmp/o.md"}};
  // The connection is as local as the others; the cf-connecting-ip header alone makes the share
  // treat the request as coming from afar.
  auto tunnel = call("POST", "/api/docs", body.dump(),
                     {{"content-type", "application/json"}, {"cf-connecting-ip", "203.0.113.9"}});
  json far = json::parse(tunnel.body, nullptr, false);
  EXPECT_EQ(tunnel.status, 201) << tunnel.body;
  // The claims of a request from afar are dropped, not refused: the text is kept with 201, "cli"
  // turns into "web", and agent, pane and origin are absent from the record.
  EXPECT_EQ(far["source"], "web");
  EXPECT_FALSE(far.contains("agent"));
  EXPECT_FALSE(far.contains("paneId"));
  EXPECT_FALSE(far.contains("origin"));
  body["source"] = "app";
  auto app = call("POST", "/api/docs", body.dump(),
                  {{"content-type", "application/json"}, {"cf-connecting-ip", "203.0.113.9"}});
  // "app" is the one source that this test sees accepted from afar.
  EXPECT_EQ(json::parse(app.body)["source"], "app");
  body["source"] = "cli";
  // The same body without the header: now each claim is kept. The window's name was not in the
  // body; the share found it from the pane id.
  json near = post(body);
  EXPECT_EQ(near["source"], "cli");
  EXPECT_EQ(near["agent"], "claude");
  EXPECT_EQ(near["paneId"], pane);
  EXPECT_EQ(near["windowName"], "w");
  EXPECT_EQ(near["origin"], "/tmp/o.md");
}

TEST_F(Docs, LinksResolveAndFolders) {
  // Six links, of which the two inside code, fenced and inline, must not count. The line indented
  // by four spaces follows a line of text, and its link does count.
  std::string text =
      "# Hub\n[[Alpha]] and ![[beta.md|b]]\n```\n[[Fenced]]\n```\n`[[Inline]]` x\n    "
      "[[Indented]]\n";
  // Hub is posted before the documents it points to, so its links have to be found as things stand
  // when they are asked for, not when Hub was kept.
  json hub = post({{"content", text}});
  json alpha = post({{"content", "# Alpha\nback to [[Hub#Top]]\nagain [[hub]]\n"}});
  post({{"content", "# Beta\nnone"}});
  post({{"content", "# Fenced\n```\n[[Hub]]\n```\n"}});
  auto l = json::parse(call("GET", "/api/docs/" + hub["id"].get<std::string>() + "/links").body);
  std::vector<std::string> targets;
  for (auto& o : l["links"]) targets.push_back(o["target"]);
  // Targets come back as written, in the order of the text: "beta.md" keeps its extension, while
  // the part after the bar becomes the alias and the exclamation mark the embed flag.
  EXPECT_EQ(targets, (std::vector<std::string>{"Alpha", "beta.md", "Indented"}));
  EXPECT_EQ(l["links"][0]["to"]["id"], alpha["id"]);
  EXPECT_EQ(l["links"][1]["embed"], true);
  EXPECT_EQ(l["links"][1]["alias"], "b");
  EXPECT_FALSE(l["links"][2].contains("to"));
  // Alpha links to Hub twice, once in lower case and once with a heading, and is still listed
  // once, with the first of its lines. The document "Fenced" mentions Hub only inside a code block
  // and is no backlink.
  ASSERT_EQ(l["backlinks"].size(), 1u) << l;
  EXPECT_EQ(l["backlinks"][0]["id"], alpha["id"]);
  EXPECT_EQ(l["backlinks"][0]["line"], "back to [[Hub#Top]]");

  // One title in several folders: shared folder, then depth, then age, then id.
  json top = post({{"content", "# Same\n1"}});
  json inWork = post({{"content", "# Same\n2"}, {"folder", "work"}});
  json deep = post({{"content", "# Same\n3"}, {"folder", "other/deep"}});
  json from = post({{"content", "# From\n4"}, {"folder", "work/sub"}});
  json elsewhere = post({{"content", "# Else\n5"}, {"folder", "else"}});
  json newerTop = post({{"content", "# Same\n6"}});
  // Of two at the top the newer wins; within one millisecond the greater id.
  auto newer = [](const json& a, const json& b) {
    // Pairs compare by their first member, then by the second, which is the order named above.
    // With times 7 and 7 and ids "a" and "b", the second document wins.
    auto key = [](const json& m) {
      return std::pair(m["createdAt"].get<int64_t>(), m["id"].get<std::string>());
    };
    return key(a) > key(b) ? a["id"] : b["id"];
  };
  // Four documents are called "Same". Asked from work/sub, the one in work wins over those at the
  // top, as it shares a folder. Asked from else, none shares a folder, so the least deep win, and
  // the newer of those two. A target with a path names its document whatever `from` is; a heading
  // or an alias is cut off first.
  struct Case {
    std::string target, from;
    json want;
  } cases[] = {
      {"Same", from["id"], inWork["id"]},
      {"Same", elsewhere["id"], newer(top, newerTop)},
      {"same.md", "", newer(top, newerTop)},
      {"other/deep/Same", from["id"], deep["id"]},
      {"Same#Heading|alias", from["id"], inWork["id"]},
      {"Nowhere", from["id"], nullptr},
  };
  for (auto& c : cases) {
    // The target has to be escaped: an unescaped # would begin a fragment and cut off the rest of
    // the query, `from` included.
    auto a = call("GET",
                  "/api/docs/resolve?target=" + qv::api::QueryEscape(c.target) + "&from=" + c.from);
    if (c.want.is_null()) {
      EXPECT_EQ(a.status, 404) << c.target;
    } else {
      EXPECT_EQ(json::parse(a.body)["id"], c.want) << c.target << " " << a.body;
    }
  }

  // The rows build on each other and must stay in order. The first makes folder "a" from a path
  // with spaces and a backslash, and later rows move and delete it. "work" holds documents, so it
  // is in the way of "a", and after its move to "job" it cannot be deleted. The last row repeats
  // the deletion before it and finds nothing.
  struct FolderCase {
    std::string method, target;
    json body;
    int status;
    std::string error;
  } folders[] = {
      {"POST", "/api/docs/folders", {{"path", " a \\ b "}}, 201, ""},
      {"POST",
       "/api/docs/folders",
       {{"path", "critic/x"}},
       400,
       "critic has no folders inside it: put the decision in critic itself"},
      {"POST",
       "/api/docs/folders/move",
       {{"from", "a"}, {"to", "1/2/3/4/5/6/7/8"}},
       400,
       "not a folder name"},
      {"POST",
       "/api/docs/folders/move",
       {{"from", "critic"}, {"to", "x"}},
       400,
       "critic has no folders inside it: put the decision in critic itself"},
      {"POST",
       "/api/docs/folders/move",
       {{"from", "a"}, {"to", "work"}},
       409,
       "a folder of that name is there already"},
      {"POST", "/api/docs/folders/move", {{"from", "work"}, {"to", "job"}}, 200, ""},
      {"DELETE", "/api/docs/folders?path=job", nullptr, 409, "the folder is not empty"},
      {"DELETE", "/api/docs/folders?path=a", nullptr, 200, ""},
      {"DELETE", "/api/docs/folders?path=a", nullptr, 404, "no such folder"},
  };
  for (auto& f : folders) {
    // A null body is sent as no body at all; dump() would turn it into the four letters "null".
    auto a = call(f.method, f.target, f.body.is_null() ? "" : f.body.dump());
    EXPECT_EQ(a.status, f.status) << f.target << " " << f.body << ": " << a.body;
    if (!f.error.empty()) {
      EXPECT_EQ(json::parse(a.body)["error"], f.error) << f.target;
    }
  }
  auto notJSON = call("POST", "/api/docs/folders", "not json");
  EXPECT_EQ(json::parse(notJSON.body)["error"], "not a folder name");
  json after = list();
  // A move takes the folders inside along: work/sub, which holds "From", is now job/sub.
  EXPECT_THAT(after["folders"], ::testing::Contains("job/sub"));
  EXPECT_THAT(after["folders"], ::testing::Not(::testing::Contains("work")));
}

TEST_F(Docs, ListingsByWhereRunAndDateAndFolders) {
  // The windows stay open for the whole test, as tmux is asked for their indexes after the
  // listings have been made.
  std::string one = window("one", "sleep 60"), two = window("two", "sleep 60");
  post({{"content", "# From one\nx"}, {"paneId", one}});
  json sent = post({{"content", "# From two\nx"}, {"paneId", two}});
  post({{"content", "# In a run\nx"}, {"folder", "work/r-0123abcd/notes"}});
  post({{"content", "# In a\nx"}, {"folder", "a"}});
  post({{"content", "# In a/b\nx"}, {"folder", "a/b"}});
  post({{"content", "# In ab\nx"}, {"folder", "ab"}});
  // A run's event log written by hand. Its one line says that the document "From two" was sent to
  // alice in run r-00000001, which is how that document comes under a run although its folder
  // names none.
  std::string run = share.data + "/orch/r-00000001";
  ASSERT_TRUE(base::make_dirs(run, 0700));
  ASSERT_TRUE(base::write_file(
      run + "/events.jsonl",
      json{{"kind", "send"}, {"run", "r-00000001"}, {"doc", sent["id"]}, {"toName", "alice"}}
              .dump() +
          "\n",
      0600));

  auto where = qvDoc(share.data, {"ls", "--by", "where", "--json"});
  ASSERT_EQ(where.status, 0) << where.err;
  json w = json::parse(where.out);
  EXPECT_EQ(w["by"], "where");
  // The count covers all six documents, also the four that came from no pane.
  EXPECT_EQ(w["view"]["count"], 6);
  json session = w["view"]["children"][0];
  EXPECT_EQ(session["name"], "default");
  std::vector<std::string> windows;
  for (auto& c : session["children"]) windows.push_back(c["name"]);
  // A window is listed by its index and name, such as "1 one"; the index comes from tmux because
  // it depends on where numbering starts.
  std::string i1 = location(one, "#{window_index}"), i2 = location(two, "#{window_index}");
  EXPECT_EQ(windows, (std::vector<std::string>{i1 + " one", i2 + " two"}));

  json r = json::parse(qvDoc(share.data, {"ls", "--by", "run", "--json"}).out);
  std::vector<std::string> runs;
  for (auto& c : r["view"]["children"]) runs.push_back(c["name"]);
  // The first run is known from the event log, the second only from the folder
  // work/r-0123abcd/notes.
  EXPECT_EQ(runs, (std::vector<std::string>{"r-00000001", "r-0123abcd"}));
  EXPECT_EQ(r["view"]["children"][0]["children"][0]["name"], "alice");
  EXPECT_EQ(r["view"]["children"][0]["children"][0]["docs"][0], sent["id"]);

  json d = json::parse(qvDoc(share.data, {"ls", "--by", "date", "--json"}).out);
  EXPECT_EQ(d["view"]["children"].size(), 1u);
  EXPECT_EQ(d["view"]["children"][0]["count"], 6);

  auto bad = qvDoc(share.data, {"ls", "--by", "when"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "  --by is one of where, run, date\n");

  json inA = json::parse(qvDoc(share.data, {"ls", "a", "--json"}).out);
  std::vector<std::string> titles;
  for (auto& m : inA["docs"]) titles.push_back(m["title"]);
  std::sort(titles.begin(), titles.end());  // posts may share a millisecond
  // Asking for "a" takes in the folders below it but not "ab": names are compared by whole path
  // segments, not by their first letters.
  EXPECT_EQ(titles, (std::vector<std::string>{"In a", "In a/b"}));
  EXPECT_EQ(inA["folders"], (json{"a", "a/b"}));
  json none = json::parse(qvDoc(share.data, {"ls", "zzz", "--by", "run", "--json"}).out);
  // Reading a key that is absent from a JSON object gives null here, so this holds both for a null
  // "docs" and for none. The folders, in contrast, must be there as an empty array.
  EXPECT_TRUE(none["docs"].is_null());
  EXPECT_EQ(none["folders"], json::array());

  auto tree = qvDoc(share.data, {"ls", "a", "--tree"});
  EXPECT_EQ(tree.status, 0) << tree.err;
  // Within a folder its subfolders come before its own documents: b/ and what it holds stand above
  // "In a".
  EXPECT_THAT(tree.out, ::testing::StartsWith("  a/\n    b/\n      In a/b "));
  EXPECT_THAT(tree.out, HasSubstr("\n    In a "));
  EXPECT_THAT(tree.out, ::testing::Not(HasSubstr("In ab")));

  auto flat = qvDoc(share.data, {"ls"});
  EXPECT_THAT(flat.out, HasSubstr("a/b/In a/b"));
  EXPECT_THAT(flat.out, HasSubstr("From two                                 default"));
  // A document of no session ends its line at its title.
  EXPECT_THAT(flat.out, HasSubstr("a/b/In a/b\n"));
  EXPECT_THAT(flat.out, ::testing::Not(HasSubstr(" \n"))) << flat.out;
}

// The list of many documents goes out in the pieces the share keeps it in:
// through the share, plain, zstd and gzip give one answer, of the length it
// says: gzip coded as the whole text in one string would be, zstd as the
// frames of the pieces the share keeps coded, back to back (one stream that
// a client decodes to the same text, the second time as the first).
TEST_F(Docs, TheListOfManyDocumentsIsOneAnswerInEveryCoding) {
  // The remainder spreads the documents evenly over the folders f0 to f4, 220 in each, which gives
  // the folder list checked below.
  for (int i = 0; i < 1100; ++i)
    post({{"title", "Doc " + std::to_string(i)},
          {"content", "Text " + std::to_string(i) + "\n"},
          {"folder", "f" + std::to_string(i % 5)}});
  auto get = [&](const std::string& method, const std::string& accept) {
    std::vector<std::pair<std::string, std::string>> h = {{"x-quorvel-token", kToken}};
    // With an empty `accept` no Accept-Encoding header is sent at all, and the share then answers
    // uncoded.
    if (!accept.empty()) h.emplace_back("accept-encoding", accept);
    return qv::api::testing::Do(share.port, method, "/api/docs", h);
  };
  auto plain = get("GET", "");
  ASSERT_EQ(plain.status, 200) << plain.body.substr(0, 200);
  EXPECT_EQ(plain.header("content-length"), std::to_string(plain.body.size()));
  EXPECT_EQ(plain.header("content-encoding"), "");
  json listed = json::parse(plain.body, nullptr, false);
  ASSERT_TRUE(listed.is_object());
  ASSERT_EQ(listed["docs"].size(), 1100u);
  EXPECT_EQ(listed["folders"], (json{"f0", "f1", "f2", "f3", "f4"}));
  EXPECT_EQ(plain.body.back(), '\n');
  // Every record once.
  std::set<std::string> titles;
  for (auto& d : listed["docs"]) titles.insert(d.value("title", ""));
  EXPECT_EQ(titles.size(), 1100u);
  EXPECT_TRUE(titles.contains("Doc 0") && titles.contains("Doc 1099"));

  // A coding, its decoder and, where the coded bytes are fixed, the function that makes them.
  // `whole` is empty for zstd, because frames laid back to back are other bytes than one frame
  // over the same text.
  struct Coded {
    const char* accept;
    std::function<std::string(const std::string&)> decode;
    // (none: coded in pieces)
    std::function<std::string(const std::string&)> whole;
  };
  const Coded codings[] = {{"zstd", qv::testing::unzstd, nullptr},
                           {"gzip", qv::testing::gunzip, qv::testing::gzipOf}};
  for (const Coded& c : codings)
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::string(c.accept) + " round " + std::to_string(round));
      auto coded = get("GET", c.accept);
      ASSERT_EQ(coded.status, 200);
      EXPECT_EQ(coded.header("content-encoding"), c.accept);
      EXPECT_EQ(coded.header("vary"), "Accept-Encoding");
      EXPECT_EQ(coded.header("content-type"), plain.header("content-type"));
      EXPECT_EQ(coded.header("cache-control"), "no-store");
      EXPECT_EQ(coded.header("content-length"), std::to_string(coded.body.size()));
      // The records are much alike and must shrink to less than a quarter: a plain answer of
      // 400,000 bytes may take at most 99,999.
      EXPECT_LT(coded.body.size(), plain.body.size() / 4);
      const std::string text = c.decode(coded.body);
      EXPECT_EQ(text.size(), plain.body.size());
      // Compared inside EXPECT_TRUE so that a difference does not print both texts, with their
      // 1100 records, into the log.
      EXPECT_TRUE(text == plain.body) << "decoded otherwise than the plain answer";
      // An empty std::function is false, which skips zstd. For gzip each byte must match, so
      // gzipOf has to keep the same zlib settings as the share.
      if (c.whole) {
        EXPECT_TRUE(coded.body == c.whole(plain.body)) << "coded otherwise";
      }
    }
  // A client that refuses zstd is not sent it.
  auto refused = get("GET", "zstd;q=0, gzip");
  // In Accept-Encoding a weight of q=0 means "not acceptable", so the name zstd in the header is
  // not enough to choose it.
  EXPECT_EQ(refused.header("content-encoding"), "gzip");
  EXPECT_TRUE(qv::testing::gunzip(refused.body) == plain.body);
}

// Without a share the text waits in the outbox; the next share keeps it.
TEST(DocsOutbox, WaitsForTheNextShare) {
  base::testing::TempDir home, work;
  ASSERT_TRUE(base::write_file(work / "notes.TXT", "kept later", 0644));
  // No share has run on this home, so there is no agent.json to find one by. Waiting in the outbox
  // counts as success: the status is 0.
  auto sent = qvDoc(home.path(), {"notes.TXT", "--title", "Later", "--folder", "f"}, work.path());
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(sent.out,
            "  📄 Later -- not sharing \u2014 run qv first; it waits in " + home / "outbox" + "\n");
  // Without a file argument the text is read from standard input, and the "-" is not needed.
  auto piped = qvDoc(home.path(), {}, "", std::string("# Piped\n"));
  EXPECT_EQ(piped.status, 0) << piped.err;
  auto waiting = entries(home / "outbox");
  // Two files for each document: the text and its sidecar, named like the text with .json added.
  ASSERT_EQ(waiting.size(), 4u);
  int md = 0, txt = 0;
  for (auto& n : waiting) {
    if (n.ends_with(".txt")) ++txt;
    if (n.ends_with(".md")) ++md;
    EXPECT_EQ(modeOf(home / "outbox/" + n), 0600u) << n;
    // The sidecar beside each text, as the share reads it.
    const std::string side = base::read_file(home / "outbox/" + n + ".json").value_or("");
    if (n.ends_with(".txt")) {
      // The whole sidecar is compared, so a new or renamed field shows up here. The piped text has
      // no "name", as it came from no file, and takes its title from the heading.
      EXPECT_EQ(side, R"({"folder":"f","name":"notes.TXT","paneId":"","title":"Later"})");
    }
    if (n.ends_with(".md")) {
      EXPECT_EQ(side, R"({"folder":"","paneId":"","title":"Piped"})");
    }
  }
  EXPECT_EQ(md, 1);
  EXPECT_EQ(txt, 1);
  auto ls = qvDoc(home.path(), {"ls", "--json"});
  EXPECT_EQ(ls.status, 1);
  // With --json the error is also JSON and goes to standard output, but the status still says
  // failure.
  EXPECT_EQ(ls.out, "{\"error\":\"not sharing \u2014 run qv first\",\"ok\":false}\n");

  // Started on the same home only after both texts wait there, so whatever it keeps must come from
  // the outbox.
  qv::testing::ShareProcess share(
      {"--port", "0", "--mux", "tmux"},
      {"QUORVEL_HOME=" + home.path(), std::string("QUORVEL_TOKEN=") + kToken});
  ASSERT_GT(share.port, 0) << share.log();
  // The share empties the outbox in its own time after it starts to listen, hence the wait. The
  // list is empty only once the sidecars are gone too.
  ASSERT_TRUE(eventually([&] { return entries(home / "outbox") == std::vector<std::string>{}; }))
      << ::testing::PrintToString(entries(home / "outbox"));
  auto a = qv::testing::callShare(share.port, "GET", "/api/docs", "", {{"x-quorvel-token", kToken}},
                                  10s);
  json docs = json::parse(a.body)["docs"];
  ASSERT_EQ(docs.size(), 2u) << docs;
  for (auto& m : docs) EXPECT_EQ(m["source"], "outbox");
  auto later =
      std::find_if(docs.begin(), docs.end(), [](auto& m) { return m["title"] == "Later"; });
  ASSERT_NE(later, docs.end());
  EXPECT_EQ((*later)["folder"], "f");
}

// What the verb makes of a share's answers; only a share that never heard
// the request leaves the text to the outbox.
TEST(DocsVerb, AnswersOfAShare) {
  // A canned answer of the share and what the verb must make of it. An empty `out` or `err`
  // matches whatever was printed, since the tests below look for a part or a beginning.
  struct Case {
    std::string name;
    std::optional<std::string> answer;  // none: the share never answers
    int status;
    std::string out, err;
    bool outbox;
  } cases[] = {
      {"an older share", base::testing::CannedAnswer(404, "not found"), 0, "it waits in", "", true},
      {"a refusal", base::testing::CannedAnswer(400, R"({"error":"not a folder name"})"), 1, "",
       "  not sent: not a folder name\n", false},
      {"a failure without words", base::testing::CannedAnswer(500, "oops"), 1, "",
       "  not sent: 500 Internal Server Error\n", false},
      {"a kept answer without id", base::testing::CannedAnswer(200, "{}"), 1, "",
       "  not sent: 200 OK\n", false},
      {"a document made",
       base::testing::CannedAnswer(
           201, R"({"id":"0123456789abcdef01234567","title":"N","session":"s","agent":"claude",)"
                R"("folder":"plans","createdAt":1})"),
       0, "  📄 N in plans/ from s · claude -- in the app, under the machine's Documents\n", "",
       false},
      {"a document kept before",
       base::testing::CannedAnswer(200, R"({"id":"0123456789abcdef01234567","title":"N"})"), 0,
       "  📄 N -- kept already (n.md has not changed since)\n", "", false},
      {"a refusal whose text is no string", base::testing::CannedAnswer(400, R"({"error":7})"), 1,
       "", "  not sent: 400 Bad Request\n", false},
      {"no answer in time", std::nullopt, 1, "", "  not sent: ", false},
  };
  for (auto& c : cases) {
    base::testing::TempDir home, work;
    ASSERT_TRUE(base::write_file(work / "n.md", "# N\n", 0644));
    // Asked for its version, the fake always answers, so each case is about the answer to the
    // request that follows. Returning no string leaves that request unanswered, and the verb has
    // to give up by itself within the 30 seconds qvDoc allows.
    base::testing::HttpFake share(
        [&](const base::testing::FakeRequest& r) -> std::optional<std::string> {
          if (r.target == "/api/version") return base::testing::CannedAnswer(200, "{}");
          return c.answer;
        });
    // The record names the test's own process, which is certain to be alive while the program
    // runs.
    json rec = {{"pid", ::getpid()}, {"port", share.port()}, {"token", "t"}};
    ASSERT_TRUE(base::write_file(home / "agent.json", rec.dump(), 0600));
    auto r = qvDoc(home.path(), {"n.md"}, work.path());
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.out)) << c.name;
    EXPECT_THAT(r.err, ::testing::StartsWith(c.err)) << c.name;
    // A waiting document is two files, the text and its sidecar. A refusal or a timeout leaves
    // none: the request did reach the share.
    EXPECT_EQ(entries(home / "outbox").size(), c.outbox ? 2u : 0u) << c.name;
  }
}

TEST(DocsVerb, RefusalsAndHelp) {
  base::testing::TempDir home, work;
  // One byte more than 1,048,576, the largest size accepted.
  ASSERT_TRUE(base::write_file(work / "big.md", std::string(1'048'577, 'a'), 0644));
  ASSERT_TRUE(base::write_file(work / "ls", "a file named ls", 0644));
  // The order of checks shows in the table: no x.md is ever made, and the error is about the
  // folder, so the folder name is checked before the file is read.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> input;
    int status;
    std::string err;
  } cases[] = {
      {{"big.md"}, "", 1, "  big.md is larger than 1 MB\n"},
      {{"-"}, std::string(1'048'577, 'a'), 1, "  not sent: larger than 1 MB\n"},
      {{"-"}, std::string(" \n"), 1, "  not sent: empty\n"},
      {{"x.md", "--folder", "a/../b"}, "", 1, "  \"a/../b\" is not a folder name\n"},
      {{"cat"}, "", 1, "  qv doc cat <doc>   (its id, title or folder/title)\n"},
      {{"cat", "x"}, "", 1, "not sharing \u2014 run qv first\n"},
  };
  for (auto& c : cases) {
    auto r = qvDoc(home.path(), c.args, work.path(), c.input);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  // Run outside the working directory, where "ls" is the sub-verb and needs a share. The same
  // argument is given below in the directory that holds a file of that name.
  auto noShare = qvDoc(home.path(), {"ls"});
  EXPECT_EQ(noShare.status, 1);
  EXPECT_EQ(noShare.err, "not sharing \u2014 run qv first\n");
  // A file named like a sub-verb is sent.
  auto ls = qvDoc(home.path(), {"ls"}, work.path());
  EXPECT_EQ(ls.status, 0) << ls.err;
  EXPECT_THAT(ls.out, HasSubstr("it waits in"));
  auto help = base::run({.argv = {program("qv-dev"), "doc", "--help"}, .timeout = 10s});
  ASSERT_TRUE(help);
  EXPECT_EQ(help->exit_code, 0);
  EXPECT_THAT(help->out, ::testing::StartsWith(
                             "qv doc — hand a document to your phone or tablet\n\n"
                             "  qv doc <file>               a .md or .txt file (at most 1 MB)\n"));
}

}  // namespace
