// A pane's files and git state, uploads, quick prompts and avatars through a
// real share on a private tmux server: the pane sits in a real git checkout,
// uploads come from curl, a paste is read back from the pane, and avatars
// come from a loopback stand-in forge.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "agents_api.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/eventually.h"
#include "base/testing/http_fake.h"
#include "base/testing/testing.h"
#include "qv/api/http.h"
#include "share_fixture.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using namespace std::string_literals;
using base::testing::eventually;
using qv::testing::Headers;

constexpr const char* kToken = "files-test-token";
const std::string kPNG = "\x89PNG\r\n\x1a\n"s + std::string(64, 'p');

std::string api_escape(const std::string& s) {
  return qv::api::QueryEscape(s);
}

std::string fake(const std::string& name) {
  return base::testing::source_dir() + "/tests/fakes/" + name;
}

// The stand-in forge answers every picture with a PNG; it starts before the
// share, which is told its address.
class FilesShare : public ::testing::Test {
 protected:
  base::testing::HttpFake forge{
      [](const base::testing::FakeRequest& r) -> std::optional<std::string> {
        if (r.target.starts_with("/html"))
          return base::testing::CannedAnswer(200, "<html></html>", "text/html");
        return base::testing::CannedAnswer(200, kPNG, "image/png");
      }};
  qv::testing::ShareProcess share{
      {"--port", "0", "--mux", "tmux"},
      {std::string("QUORVEL_TOKEN=") + kToken,
       "QUORVEL_FORGE_BASE=http://127.0.0.1:" + std::to_string(forge.port())}};
  base::testing::TempDir bin;
  std::string repo;

  void SetUp() override {
    ASSERT_GT(share.port, 0) << share.log();
    repo = share.user_home / "repo";
    ASSERT_TRUE(base::make_dirs(repo + "/sub", 0700));
    git("init -q -b main . && git config user.name T && git config user.email t@t");
  }

  void git(const std::string& script) {
    auto r = base::run({.argv = {"sh", "-c", "git " + script},
                        .env_set = {"HOME=" + share.user_home.path(), "GIT_CONFIG_NOSYSTEM=1"},
                        .cwd = repo});
    ASSERT_TRUE(r && r->ok()) << script << (r ? r->err : r.error().text());
  }
  void write(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(base::make_dirs(base::dirname(path), 0700));
    ASSERT_TRUE(base::write_file(path, bytes, 0600));
  }

  // A window in the folder running the command; its pane id.
  std::string window(const std::string& folder, const std::string& command = "") {
    std::vector<std::string> args = {"new-window", "-d",   "-P", "-F",       "#{pane_id}",
                                     "-c",         folder, "-t", "=default:"};
    if (!command.empty()) args.push_back(command);
    std::string id = share.tmux(args);
    while (!id.empty() && id.back() == '\n') id.pop_back();
    EXPECT_TRUE(id.starts_with("%")) << id;
    // The share asks tmux for the pane's folder, which tmux reads from the
    // pane's foreground process: a pane just made may not have one yet.
    EXPECT_TRUE(eventually([&] {
      return share.tmux({"display-message", "-p", "-t", id, "#{pane_current_path}"})
          .starts_with("/");
    })) << id;
    return id;
  }

  base::HttpAnswer call(const std::string& method, const std::string& target,
                        const std::string& body = {}, Headers more = {}) {
    more.insert(more.begin(), {"x-quorvel-token", kToken});
    return qv::testing::callShare(share.port, method, target, body, more, 20s);
  }
  json get(const std::string& target, int want = 200) {
    auto a = call("GET", target);
    EXPECT_EQ(a.status, want) << target << " " << a.body;
    return json::parse(a.body, nullptr, false);
  }
  static std::string header(const base::HttpAnswer& a, const std::string& name) {
    for (const auto& [k, v] : a.headers)
      if (k == name) return v;
    return "";
  }

  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(share.port) + target;
  }
  // curl with the token; its status code, and the answer's body in `out`.
  int curl(std::vector<std::string> args, std::string* out = nullptr,
           const std::string& shellInput = "") {
    std::string body = bin / "curl-out";
    std::vector<std::string> argv = {
        "curl", "-s",           "-o", body,
        "-w",   "%{http_code}", "-H", std::string("x-quorvel-token: ") + kToken};
    argv.insert(argv.end(), args.begin(), args.end());
    base::RunOptions o{.argv = argv, .timeout = 300s};
    if (!shellInput.empty()) {
      // A body made on the fly by a shell, piped into curl.
      std::string cmd = shellInput + " | exec";
      for (const auto& a : argv) cmd += " '" + a + "'";
      o.argv = {"sh", "-c", cmd};
    }
    auto r = base::run(o);
    EXPECT_TRUE(r) << r.error().text();
    if (out) *out = base::read_file(body).value_or("");
    return r ? std::atoi(r->out.c_str()) : 0;
  }
  std::vector<std::string> uploads() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(share.data + "/uploads", ec))
      if (e.is_regular_file()) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  int64_t peakKiB() { return share.peakKiB(); }
};

TEST_F(FilesShare, GitRoutesHideSecretsUntilAllowed) {
  write(repo + "/a.txt", "one\n");
  write(repo + "/.env.local", "TOKEN=old\n");
  git("add -A && git commit -qm first");
  write(repo + "/a.txt", "two\n");
  write(repo + "/.env.local", "TOKEN=new\n");
  std::string pane = window(repo + "/sub");

  json status = get("/api/git/status?pane=" + api_escape(pane));
  EXPECT_EQ(status["branch"], "main");
  EXPECT_EQ(status["root"], repo);
  EXPECT_EQ(status["cwd"], repo + "/sub");
  EXPECT_EQ(status["files"].size(), 2u) << status;

  auto secretOf = [&] {
    json diff = get("/api/git/diff?pane=" + api_escape(pane));
    for (auto& f : diff["files"])
      if (f["path"] == ".env.local") return f;
    return json();
  };
  json hidden = secretOf();
  EXPECT_EQ(hidden["hidden"], "secret");
  EXPECT_EQ(hidden["hunks"].size(), 0u);
  EXPECT_EQ(hidden["additions"], 1);
  write(share.data + "/files.json", R"({"allowSecrets": true})");
  json shown = secretOf();
  EXPECT_FALSE(shown.contains("hidden"));
  EXPECT_EQ(shown["hunks"].size(), 1u);

  json one = get("/api/git/diff?pane=" + api_escape(pane) + "&path=a.txt");
  EXPECT_EQ(one["files"].size(), 1u);
  write(share.data + "/files.json", R"({"allowSecrets": false})");

  // What a read refuses, the diff hides too, work tree and index alike: a
  // tracked file that became a second name of the share's token or of the
  // user's key, and a name that is a secret's but for a trailing space.
  write(repo + "/token.txt", "plain\n");
  write(repo + "/key.txt", "plain\n");
  write(repo + "/.env ", "A=1\n");
  git("add -A && git commit -qm more");
  write(share.user_home / ".ssh/id_ed25519", "PRIVATE KEY\n");
  const std::string record =
      share.data + "/agents/" + std::to_string(share.port) + ".json";  // holds the token
  ASSERT_TRUE(base::exists(record));
  for (const auto& [name, target] : {std::pair<std::string, std::string>{"token.txt", record},
                                     {"key.txt", share.user_home / ".ssh/id_ed25519"}}) {
    ASSERT_EQ(::unlink((repo + "/" + name).c_str()), 0);
    ASSERT_EQ(::link(target.c_str(), (repo + "/" + name).c_str()), 0) << name;
  }
  write(repo + "/.env ", "A=2\n");
  for (const char* name : {"token.txt", "key.txt", ".env "}) {
    auto read = call("GET", "/api/files/read?pane=" + api_escape(pane) +
                                "&path=" + api_escape(std::string("../") + name));
    EXPECT_EQ(read.status, 403) << name << " " << read.body;
  }
  for (const char* staged : {"0", "1"}) {
    if (std::string(staged) == "1") git("add -A");
    json diff = get("/api/git/diff?pane=" + api_escape(pane) + "&staged=" + staged);
    std::set<std::string> seen;
    for (auto& f : diff["files"]) {
      const std::string path = f["path"];
      if (path != "token.txt" && path != "key.txt" && path != ".env ") continue;
      seen.insert(path);
      EXPECT_EQ(f.value("hidden", ""), "secret") << staged << " " << f;
      EXPECT_EQ(f["hunks"].size(), 0u) << staged << " " << f;
    }
    EXPECT_EQ(seen.size(), 3u) << staged << " " << diff;
    EXPECT_EQ(diff.dump().find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(diff.dump().find(kToken), std::string::npos);
  }
  auto bad = call("GET", "/api/git/diff?pane=" + api_escape(pane) + "&path=../x");
  EXPECT_EQ(bad.status, 400);
  std::string outside = window(share.user_home.path());
  json none = get("/api/git/status?pane=" + api_escape(outside), 404);
  EXPECT_EQ(none["error"], "not in a git checkout");
  EXPECT_EQ(get("/api/git/status?pane=nope", 400)["error"], "bad pane");
}

TEST_F(FilesShare, FileReadsAsOneTable) {
  std::string home = share.user_home.path();
  write(repo + "/sub/here.txt", "here\n");
  write(repo + "/top.md", "# top\n");
  write(home + "/outside.txt", "outside\n");
  ASSERT_EQ(::symlink((home + "/outside.txt").c_str(), (repo + "/sub/link.txt").c_str()), 0);
  write(repo + "/sub/.env.local", "S=1\n");
  write(repo + "/sub/pic.png", kPNG);
  std::string utf16;
  for (char c : std::string("hello utf16\n")) utf16 += std::string{c, '\0'};
  write(repo + "/sub/wide.txt", utf16);
  write(repo + "/sub/latin.txt", "caf\xe9\n");
  std::string big(1 << 20, 'x');
  big[1000] = '\n';
  write(repo + "/sub/big.log", big + "y");
  std::string brief = share.data + "/orch/r-0123abcd/tasks/task.md";
  write(brief, "# the task\n");
  git("add -A && git commit -qm files");
  std::string pane = window(repo + "/sub");

  struct Case {
    std::string path;
    int status;
    std::string want;  // kind, or reason
  } cases[] = {
      {"here.txt", 200, "text"},         {"../top.md", 200, "text"},
      {"~/repo/top.md", 200, "text"},    {"../../outside.txt", 403, "outside"},
      {"~/outside.txt", 403, "outside"}, {"link.txt", 403, "outside"},
      {".env.local", 403, "secret"},     {"pic.png", 200, "image"},
      {"wide.txt", 200, "text"},         {"latin.txt", 200, "text"},
      {"big.log", 200, "text"},          {brief, 200, "text"},
      {"missing.txt", 404, ""},
  };
  std::map<std::string, json> got;
  for (const auto& c : cases) {
    auto a =
        call("GET", "/api/files/read?pane=" + api_escape(pane) + "&path=" + api_escape(c.path));
    EXPECT_EQ(a.status, c.status) << c.path << " " << a.body;
    json j = json::parse(a.body, nullptr, false);
    if (c.status == 200) {
      EXPECT_EQ(j["kind"], c.want) << c.path;
    } else if (!c.want.empty()) {
      EXPECT_EQ(j["reason"], c.want) << c.path;
      EXPECT_EQ(j["cwd"], repo + "/sub");
    }
    got[c.path] = j;
  }
  EXPECT_EQ(got["pic.png"]["mime"], "image/png");
  EXPECT_EQ(base::base64_decode(got["pic.png"]["data"].get<std::string>()), kPNG);
  EXPECT_EQ(got["wide.txt"]["encoding"], "utf-16le");
  EXPECT_EQ(got["wide.txt"]["content"], "hello utf16\n");
  EXPECT_EQ(got["latin.txt"]["encoding"], "latin-1");
  EXPECT_EQ(got["latin.txt"]["content"], "caf\xc3\xa9\n");
  EXPECT_EQ(got["big.log"]["truncated"], true);
  EXPECT_EQ(got["big.log"]["content"].get<std::string>().size(), 1001u);
  EXPECT_EQ(got["../top.md"]["language"], "markdown");
  EXPECT_EQ(got["../top.md"]["root"], repo);
  EXPECT_EQ(got[brief]["root"], share.data + "/orch");

  // A document made from the pane's file keeps it.
  auto doc = call("POST", "/api/docs",
                  json({{"fromFile", {{"pane", pane}, {"path", "../top.md"}}}}).dump(),
                  {{"content-type", "application/json"}});
  EXPECT_EQ(doc.status, 201) << doc.body;
  json kept = get("/api/docs");
  ASSERT_EQ(kept["docs"].size(), 1u) << kept;
  EXPECT_EQ(kept["docs"][0]["name"], "top.md");
  auto refused = call("POST", "/api/docs",
                      json({{"fromFile", {{"pane", pane}, {"path", ".env.local"}}}}).dump(),
                      {{"content-type", "application/json"}});
  EXPECT_EQ(refused.status, 403);

  json version = get("/api/version");
  EXPECT_EQ(version["files"], 1);
  EXPECT_EQ(version["git"], 1);
  EXPECT_EQ(version["quick"], 1);
  EXPECT_EQ(version["avatar"], 1);
  EXPECT_EQ(version["upload"]["maxVideo"], 524288000);
}

// What a share never hands out, asked for from panes as a person would: a
// second name of its own token in a pane's folder, the credentials and
// histories in the user's home, another qv home's token, the system's
// password hashes; by /api/files/read and by a document made from the file.
TEST_F(FilesShare, SecretsStayClosedWhateverTheirName) {
  share.recordForHooks(kToken);
  std::string home = share.user_home.path();
  ASSERT_EQ(::link((share.data + "/agent.json").c_str(), (repo + "/sub/notes.md").c_str()), 0);
  std::string other = home + "/.quorvel";
  write(other + "/agent.json", R"({"token":"another share's"})");
  write(other + "/agent.log", "");
  for (const char* f :
       {".vault-token", ".config/gcloud/application_default_credentials.json",
        ".cargo/credentials.toml", ".azure/msal_token_cache.json", ".cache/huggingface/token",
        ".config/rclone/rclone.conf", ".s3cfg", ".kaggle/kaggle.json",
        ".terraform.d/credentials.tfrc.json", ".envrc", ".bash_history", ".ssh/id_ed25519",
        ".aws/credentials", ".netrc", ".docker/config.json", ".kube/config", ".config/gh/hosts.yml",
        ".local/share/fish/fish_history"})
    write(home + "/" + f, "secret\n");
  write(home + "/plain.md", "# plain\n");
  std::string inRepo = window(repo + "/sub"), inHome = window(home), atRoot = window("/");

  struct Case {
    std::string pane, path;
    int status;
  };
  std::vector<Case> cases = {
      {inRepo, "notes.md", 403},
      {inHome, ".quorvel/agent.json", 403},
      {inHome, "plain.md", 200},
  };
  // The system's password hashes, where this system has them.
  if (base::exists("/etc/shadow")) cases.push_back({atRoot, "etc/shadow", 403});
  if (base::exists("/etc/gshadow")) cases.push_back({atRoot, "/etc/gshadow", 403});
  for (const char* f :
       {".vault-token", ".config/gcloud/application_default_credentials.json",
        ".cargo/credentials.toml", ".azure/msal_token_cache.json", ".cache/huggingface/token",
        ".config/rclone/rclone.conf", ".s3cfg", ".kaggle/kaggle.json",
        ".terraform.d/credentials.tfrc.json", ".envrc", ".bash_history", ".ssh/id_ed25519",
        ".aws/credentials", ".netrc", ".docker/config.json", ".kube/config", ".config/gh/hosts.yml",
        ".local/share/fish/fish_history"})
    cases.push_back({inHome, f, 403});
  for (const auto& c : cases) {
    auto read =
        call("GET", "/api/files/read?pane=" + api_escape(c.pane) + "&path=" + api_escape(c.path));
    EXPECT_EQ(read.status, c.status) << c.path << " " << read.body;
    EXPECT_EQ(read.body.find("token"), std::string::npos) << c.path;
    if (c.status == 403) {
      EXPECT_EQ(json::parse(read.body, nullptr, false)["reason"], "secret") << c.path;
    }
    auto doc =
        call("POST", "/api/docs", json({{"fromFile", {{"pane", c.pane}, {"path", c.path}}}}).dump(),
             {{"content-type", "application/json"}});
    EXPECT_EQ(doc.status, c.status == 200 ? 201 : 403) << c.path << " " << doc.body;
  }
  // Only the plain file became a document.
  json kept = get("/api/docs");
  ASSERT_EQ(kept["docs"].size(), 1u) << kept;
  EXPECT_EQ(kept["docs"][0]["name"], "plain.md");
}

// Every route that hands out a file's text, asked for a file that became a
// second name (a hard link) of the share's token file: a document, a pane's
// file, a diff of a tracked file, a stored upload. Each answers without the
// token, and the reads that name the file refuse it.
TEST_F(FilesShare, EveryFileReadRefusesASecondNameOfTheToken) {
  share.recordForHooks(kToken);
  const std::string token = share.data + "/agent.json";
  ASSERT_NE(base::read_file(token).value_or("").find(kToken), std::string::npos);
  auto relink = [&](const std::string& path) {
    ASSERT_TRUE(base::exists(path)) << path;
    ASSERT_EQ(::unlink(path.c_str()), 0) << path;
    ASSERT_EQ(::link(token.c_str(), path.c_str()), 0) << path;
  };
  // A document, a tracked file, a pane's file and an upload, each made
  // plainly first.
  auto made = call("POST", "/api/docs", json{{"title", "Plan"}, {"content", "# Plan\n"}}.dump(),
                   {{"content-type", "application/json"}});
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string id = json::parse(made.body)["id"];
  write(repo + "/tracked.md", "plain\n");
  git("add -A && git commit -qm tracked");
  write(repo + "/sub/notes.md", "plain\n");
  std::string out;
  ASSERT_EQ(curl({"--data-binary", "plain text", url("/api/upload?name=kept.txt")}, &out), 200)
      << out;
  const std::string stored = json::parse(out)["path"];
  const std::string uploaded = base::basename(base::dirname(stored)) + "/" + base::basename(stored);
  const std::string pane = window(repo + "/sub");
  for (const std::string& path :
       {share.data + "/docs/" + id + ".md", repo + "/tracked.md", repo + "/sub/notes.md", stored})
    relink(path);

  struct Case {
    std::string target;
    int status;  // 0: any status, the token never in the answer
  } cases[] = {
      {"/api/docs/" + id, 403},
      {"/api/docs/" + id + "?raw=1", 403},
      {"/api/docs/" + id + "?download=1", 403},
      {"/api/files/read?pane=" + api_escape(pane) + "&path=notes.md", 403},
      {"/api/files/read?pane=" + api_escape(pane) + "&path=../tracked.md", 403},
      {"/api/git/diff?pane=" + api_escape(pane), 200},
      {"/api/git/diff?pane=" + api_escape(pane) + "&path=tracked.md", 200},
      {"/api/uploads/file?path=" + api_escape(uploaded), 403},
      {"/api/uploads/file?path=" + api_escape(uploaded) + "&inline=1", 403},
  };
  for (const auto& c : cases) {
    auto a = call("GET", c.target);
    EXPECT_EQ(a.status, c.status) << c.target << " " << a.body;
    EXPECT_EQ(a.body.find(kToken), std::string::npos) << c.target << " " << a.body;
    if (c.status == 403) {
      EXPECT_NE(a.body.find("secret"), std::string::npos) << c.target << " " << a.body;
    }
  }
  // The diff still names the file, with no lines of it.
  json diff = get("/api/git/diff?pane=" + api_escape(pane));
  bool named = false;
  for (auto& f : diff["files"])
    if (f["path"] == "tracked.md") {
      named = true;
      EXPECT_EQ(f.value("hidden", ""), "secret") << f;
    }
  EXPECT_TRUE(named) << diff;
  // The token file itself reads as before.
  EXPECT_NE(base::read_file(token).value_or("").find(kToken), std::string::npos);
}

TEST_F(FilesShare, UploadsFromARealClient) {
  std::string png = bin / "photo.png";
  write(png, kPNG);
  std::string out;
  EXPECT_EQ(curl({"--data-binary", "@" + png, url("/api/upload?name=photo.jpg")}, &out), 200)
      << out;
  json saved = json::parse(out, nullptr, false);
  EXPECT_EQ(saved["name"], "photo.png");
  EXPECT_EQ(saved["type"], "image/png");
  EXPECT_EQ(base::read_file(saved["path"].get<std::string>()).value_or(""), kPNG);

  // 21 MiB of picture: declared, refused before a byte is stored; chunked,
  // refused once past the limit, and the partial file removed.
  std::string big = bin / "big.png";
  write(big, kPNG + std::string(21 << 20, 'x'));
  EXPECT_EQ(curl({"--data-binary", "@" + big, url("/api/upload?name=declared.png")}, &out), 413)
      << out;
  EXPECT_EQ(json::parse(out, nullptr, false)["max"], 20971520);
  EXPECT_EQ(curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + big,
                  url("/api/upload?name=chunked.png")},
                 &out),
            413)
      << out;
  EXPECT_EQ(uploads(), std::vector<std::string>{"photo.png"});

  // The share answers other requests on keep-alive connections meanwhile,
  // and a range of the stored picture comes from the file.
  EXPECT_EQ(curl({"-r", "1-3",
                  url("/api/uploads/file?path=" +
                      api_escape(base::basename(base::dirname(saved["path"].get<std::string>())) +
                                 "/photo.png"))},
                 &out),
            206);
  EXPECT_EQ(out, "PNG");
  std::filesystem::remove(big);
}

// An upload whose share is killed part-way leaves no file under its name:
// while its body comes it is neither listed nor counted, after the kill
// nothing of it is taken for an upload, and the next start sweeps what is
// left of it.
TEST_F(FilesShare, AnUploadCutByACrashIsNeverTakenForWhole) {
  const std::string uploadsDir = share.data + "/uploads";
  // Every regular file of the uploads folder, hidden ones too, with its size.
  auto onDisk = [&] {
    std::vector<std::pair<std::string, int64_t>> out;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(uploadsDir, ec))
      if (e.is_regular_file())
        out.emplace_back(e.path().filename(), static_cast<int64_t>(e.file_size()));
    return out;
  };
  auto listed = [&] {
    std::vector<std::string> names;
    json root = get("/api/uploads");
    EXPECT_EQ(root["usage"].value("files", 0), 0) << root;
    for (const auto& day : root["entries"]) {
      if (day["kind"] != "dir") continue;
      EXPECT_EQ(day.value("items", 0), 0) << day;
      // The day's answer is kept: a loop over a part of a temporary would read freed memory.
      const json listing = get("/api/uploads?dir=" + day["name"].get<std::string>());
      for (const auto& e : listing["entries"]) names.push_back(e["name"]);
    }
    return names;
  };

  // Eight MB of picture declared, three sent, the rest never comes.
  const int64_t declared = 8 << 20, sent = 3 << 20;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(share.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string request =
      "POST /api/upload?name=cut.png HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "x-quorvel-token: " +
      std::string(kToken) +
      "\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n" +
      kPNG;
  request += std::string(static_cast<size_t>(sent) - kPNG.size(), 'x');
  for (size_t off = 0; off < request.size();) {
    ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    off += static_cast<size_t>(n);
  }
  ASSERT_TRUE(eventually([&] {
    auto files = onDisk();
    return files.size() == 1 && files[0].second == sent;
  })) << onDisk().size();
  EXPECT_EQ(listed(), std::vector<std::string>{});

  ::kill(share.pid, SIGKILL);
  base::wait_child(share.pid);
  share.pid = 0;
  ::close(fd);
  // Nothing under an upload's name; what is left is hidden.
  auto left = onDisk();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].first.starts_with(".")) << left[0].first;

  // A leftover from long enough ago is swept when the share starts again.
  for (auto& e : std::filesystem::recursive_directory_iterator(uploadsDir))
    if (e.is_regular_file())
      std::filesystem::last_write_time(e.path(),
                                       std::filesystem::file_time_type::clock::now() - 5min);
  share.restart();
  ASSERT_GT(share.port, 0) << share.log();
  EXPECT_EQ(listed(), std::vector<std::string>{});
  EXPECT_EQ(onDisk().size(), 0u);

  // A whole upload still lands under its name, and only it.
  std::string png = bin / "whole.png";
  write(png, kPNG);
  std::string out;
  EXPECT_EQ(curl({"--data-binary", "@" + png, url("/api/upload?name=whole.png")}, &out), 200)
      << out;
  ASSERT_EQ(onDisk().size(), 1u);
  EXPECT_EQ(onDisk()[0].first, "whole.png");
}

TEST_F(FilesShare, AVideoOfHundredsOfMiBStreamsWithFlatMemory) {
  std::string head = bin / "head.mp4";
  write(head, "\0\0\0\x18"s + "ftypisom" + "\0\0\0\0"s + "isomavc1");
  const int64_t size = 300LL << 20;
  int64_t before = peakKiB();
  std::string out;
  int status = curl({"-X", "POST", "-T", "-", url("/api/upload?name=clip.mov")}, &out,
                    "cat '" + head + "' /dev/zero | head -c " + std::to_string(size));
  EXPECT_EQ(status, 200) << out;
  json saved = json::parse(out, nullptr, false);
  EXPECT_EQ(saved["name"], "clip.mp4");
  EXPECT_EQ(saved["size"], size);
  int64_t after = peakKiB();
  EXPECT_LT(after - before, 64 << 10) << "the share's peak grew by " << (after - before) << " KiB";
  std::filesystem::remove(saved["path"].get<std::string>());
}

TEST_F(FilesShare, PasteTypesThePathUnlessAPromptIsOpen) {
  std::string pane = window(repo, "cat");
  std::string png = bin / "shot.png";
  write(png, kPNG);
  std::string out;
  ASSERT_EQ(curl({"--data-binary", "@" + png,
                  url("/api/upload?name=shot.png&paste=1&pane=" + api_escape(pane))},
                 &out),
            200)
      << out;
  json saved = json::parse(out, nullptr, false);
  EXPECT_EQ(saved["pasted"], true) << saved;
  std::string path = saved["path"];
  EXPECT_TRUE(eventually([&] {
    return share.tmux({"capture-pane", "-p", "-t", pane}).find(path) != std::string::npos;
  })) << share.tmux({"capture-pane", "-p", "-t", pane});

  // A stand-in agent asking a question: the paste is refused and nothing kept.
  std::filesystem::copy_file("/bin/sh", bin / "claude");
  std::filesystem::permissions(bin / "claude", std::filesystem::perms::owner_all);
  std::string asking =
      share.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "=default:", bin / "claude",
                  fake("prompt-agent"),
                  base::testing::source_dir() + "/qv/watch/testdata/claude_permission_box.draw",
                  bin / "keys", "digit"});
  while (!asking.empty() && asking.back() == '\n') asking.pop_back();
  auto served = [&] {
    return qv::testing::servedPane(qv::testing::jsonOf(call("GET", "/api/agents")), asking,
                                   json::object());
  };
  ASSERT_TRUE(eventually([&] { return served().value("agent", "") == "claude"; }, 40s));
  share.tmux({"send-keys", "-t", asking, "Enter"});
  ASSERT_TRUE(eventually([&] { return served()["prompt"].is_object(); }, 40s))
      << share.tmux({"capture-pane", "-p", "-t", asking});
  size_t before = uploads().size();
  EXPECT_EQ(curl({"--data-binary", "@" + png,
                  url("/api/upload?name=again.png&paste=1&pane=" + api_escape(asking))},
                 &out),
            409)
      << out;
  EXPECT_EQ(uploads().size(), before);
}

TEST_F(FilesShare, QuickPromptsOnTheMachine) {
  auto fresh = call("GET", "/api/quick");
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(header(fresh, "etag"), "\"0\"");
  EXPECT_EQ(json::parse(fresh.body)["version"], 0);
  std::string body = R"({"prompts":[{"id":"go","text":"carry on"}]})";
  EXPECT_EQ(call("PUT", "/api/quick", body).status, 428);
  EXPECT_EQ(call("PUT", "/api/quick", body, {{"if-match", "0"}}).status, 200);
  auto stale = call("PUT", "/api/quick", body, {{"if-match", "0"}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(json::parse(stale.body)["quick"]["version"], 1);
  // Two writers of one version at once: one wins.
  int a = 0, b = 0;
  std::thread t1([&] { a = call("PUT", "/api/quick", body, {{"if-match", "1"}}).status; });
  std::thread t2([&] { b = call("PUT", "/api/quick", body, {{"if-match", "1"}}).status; });
  t1.join();
  t2.join();
  EXPECT_EQ(std::min(a, b), 200);
  EXPECT_EQ(std::max(a, b), 409);
}

TEST_F(FilesShare, AvatarsOfOwnersSeenInPanes) {
  git("remote add origin https://github.com/octo/project.git");
  auto unseen = call("GET", "/api/avatar?forge=github:github.com/octo");
  EXPECT_EQ(unseen.status, 404);
  EXPECT_EQ(header(unseen, "cache-control"), "no-store");
  EXPECT_EQ(forge.count(), 0u);
  window(repo);
  // The window list meets the pane's checkout and notes its forge.
  ASSERT_TRUE(eventually([&] {
    call("GET", "/api/windows");
    return call("GET", "/api/avatar?forge=github:github.com/octo").status == 200;
  }));
  auto got = call("GET", "/api/avatar?forge=github:github.com/octo");
  EXPECT_EQ(got.body, kPNG);
  EXPECT_EQ(header(got, "content-type"), "image/png");
  EXPECT_EQ(forge.count(), 1u);
  EXPECT_EQ(forge.requests()[0].target, "/octo.png?size=64");
}

}  // namespace
