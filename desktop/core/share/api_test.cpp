// The share client's pure parts (addresses, encodings, the two status
// rules, the helpers on answers), the home folder and client id, and the
// record reply rule against a loopback server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/core/local/home.h"
#include "desktop/core/net/testing.h"
#include "desktop/core/share/share_calls.h"

namespace desktop::core {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using testing::LoopbackServer;
using testing::QueueThread;
using testing::run_task;

ShareClient client_at(const std::string& base, ShareAuth auth = {ShareAuth::Kind::Token, "t"}) {
  return ShareClient{auth, *parse_url(base)};
}

TEST(ShareClient, EncodePathSegment) {
  struct Case {
    std::string in, out;
  };
  for (auto& [in, out] :
       std::vector<Case>{{"a/b", "a%2Fb"},
                         {"a b", "a%20b"},
                         {"\xc3\xa9", "%C3%A9"},
                         {"?#", "%3F%23"},
                         {"a\tb\nc\rd", "abcd"},
                         {".", ""},
                         {"..", ""},
                         {"", ""},
                         {"%2e", "%252e"},
                         {"Az09-._~!$&'()*+,;=:@[]^|", "Az09-._~!$&'()*+,;=:@[]^|"},
                         {"\"<>\\`{}\x7f\x01", "%22%3C%3E%5C%60%7B%7D%7F%01"}})
    EXPECT_EQ(encode_path_segment(in), out) << in;
}

TEST(ShareClient, Addresses) {
  EXPECT_EQ(terminal_socket_url(client_at("http://127.0.0.1:7681"), "main", "d123456789"),
            "ws://127.0.0.1:7681/ws?session=main&client=d123456789");
  EXPECT_EQ(terminal_socket_url(client_at("https://box.example/"), "my session", "c"),
            "wss://box.example/ws?session=my+session&client=c");
  EXPECT_EQ(terminal_socket_url(client_at("https://box.example/x?k=1#f"), "s", "c"),
            "wss://box.example/ws?k=1&session=s&client=c#f");

  struct Case {
    std::string base;
    std::optional<std::string> key, scope;
    bool dark;
    std::string want;
  };
  for (auto& c : std::vector<Case>{
           {"http://127.0.0.1:7681", std::nullopt, std::nullopt, false,
            "http://127.0.0.1:7681/vault?theme=light"},
           {"https://m.example/x?k=a%20b&x=1#frag", "tok", "machine", true,
            "https://m.example/vault?k=a+b&k=tok&scope=machine&theme=dark"},
           {"https://m.example/?x=1&k=&k=z", std::nullopt, "s", false,
            "https://m.example/vault?k=&k=z&scope=s&theme=light"},
       })
    EXPECT_EQ(vault_page_url(*parse_url(c.base), c.key, c.scope, c.dark), c.want) << c.base;
}

TEST(ShareClient, RequestBuilding) {
  struct Case {
    std::string base, path, want;
  };
  for (auto& c : std::vector<Case>{
           {"http://127.0.0.1:7681", "/api/version", "http://127.0.0.1:7681/api/version"},
           {"https://m.example/some/path", "/api/windows?session=a+b&client=c",
            "https://m.example/api/windows?session=a+b&client=c"},
           {"https://m.example/p?keep=1", "/api/version", "https://m.example/api/version?keep=1"},
           {"https://m.example/p?keep=1", "/api/x?", "https://m.example/api/x?"},
           {"https://m.example/p?keep=1#f", "/token", "https://m.example/token?keep=1#f"},
       }) {
    auto r = api_request(client_at(c.base), "GET", c.path);
    EXPECT_EQ(r.url, c.want) << c.base << " " << c.path;
    EXPECT_TRUE(r.no_proxy);
    EXPECT_EQ(r.timeout, std::chrono::milliseconds(10000));
  }
  auto token = api_request(client_at("http://127.0.0.1:1"), "POST", "/api/action");
  EXPECT_EQ(token.method, "POST");
  EXPECT_EQ(token.headers, (decltype(token.headers){{"x-quorvel-token", "t"}}));
  auto cookie = api_request(client_at("https://m.example/", {ShareAuth::Kind::Cookie, "qv=abc"}),
                            "GET", "/api/x");
  EXPECT_EQ(cookie.headers, (decltype(cookie.headers){{"cookie", "qv=abc"}}));

  records::AgentRecord rec;
  rec.port = 41125;
  rec.token = "secret";
  ShareClient local = loopback_client(rec);
  EXPECT_EQ(local.base.text(), "http://127.0.0.1:41125/");
  EXPECT_EQ(local.auth.text, "secret");
  EXPECT_EQ(form_encode({{"a b", "x&y=z"}, {"é", "*-._~"}}), "a+b=x%26y%3Dz&%C3%A9=*-._%7E");
}

TEST(ShareClient, StatusRules) {
  struct Case {
    int status;
    std::string body, want;  // empty: success
  };
  for (auto& c : std::vector<Case>{{200, "", ""},
                                   {204, "ignored", ""},
                                   {299, "", ""},
                                   {409, R"({"error":"session exists"})", "session exists (409)"},
                                   {500, R"({"error":"boom","other":1})", "boom (500)"},
                                   {404, R"({"error":""})", "HTTP 404"},
                                   {404, "<html>nope</html>", "HTTP 404"},
                                   {404, "", "HTTP 404"},
                                   {302, "", "HTTP 302"}}) {
    HttpResponse r;
    r.status = c.status;
    r.body = c.body;
    auto checked = check_api_status(r);
    EXPECT_EQ(checked ? "" : checked.error().text(), c.want) << c.status << " " << c.body;
    if (!checked && c.want.starts_with("HTTP")) {
      EXPECT_EQ(http_status_of(checked.error()), c.status);
    } else if (!checked) {
      EXPECT_EQ(http_status_of(checked.error()), std::nullopt) << "the share's own words";
    }
  }
  EXPECT_EQ(http_status_of(http_status_error(404).wrap("reading windows")), 404);
  // The status is data: a sentence that reads like one carries none.
  EXPECT_EQ(http_status_of(base::Error("HTTP 404")), std::nullopt);
  EXPECT_EQ(http_status_of(base::Error("HTTP 404 (409)")), std::nullopt);
  EXPECT_EQ(http_status_of(base::Error("session exists (409)")), std::nullopt);
}

TEST(ShareClient, RecordReplyRuleAgainstAServer) {
  QueueThread ui;
  LoopbackServer server([](const testing::SeenRequest& r) {
    if (r.method == "POST" && r.target == "/api/sessions")
      return LoopbackServer::reply(409, R"({"error":"session exists"})");
    if (r.target == "/api/version") return LoopbackServer::reply(500, R"({"error":"broken"})");
    if (r.target == "/api/sessions") return LoopbackServer::reply(200, "");
    if (r.target == "/token") return LoopbackServer::reply(200, "{\"token\":\"tt\"}\n\r\n ");
    if (r.target.starts_with("/api/windows"))
      return LoopbackServer::reply(200, R"([{"index":0}] [])");
    if (r.method == "POST" && r.target == "/api/action")
      return LoopbackServer::reply(404, "<html></html>");
    return LoopbackServer::reply(404, "");
  });
  ShareClient c = client_at(server.url(""));
  auto version = run_task(ui, [c] { return get_version(c); });
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().text(), "HTTP 500");
  auto made = run_task(ui, [c] { return create_session(c, "work"); });
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(), "session exists (409)");
  auto sessions = run_task(ui, [c] { return get_sessions(c); });
  ASSERT_FALSE(sessions);
  EXPECT_EQ(sessions.error().text(),
            "error decoding response body: EOF while parsing a value at line 1 column 0");
  auto token = run_task(ui, [c] { return get_terminal_token(c); });
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_EQ(*token, "tt");
  auto windows = run_task(ui, [c] { return get_windows(c, "a b", std::nullopt); });
  ASSERT_FALSE(windows);
  EXPECT_EQ(windows.error().text(),
            "error decoding response body: trailing characters at line 1 column 15");
  auto action =
      run_task(ui, [c] { return post_action(c, "s", "select-pane", "cid", records::Json(3)); });
  ASSERT_FALSE(action);
  EXPECT_EQ(action.error().text(), "HTTP 404");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].header("accept"), "application/json");
  EXPECT_EQ(seen[0].header("x-quorvel-token"), "t");
  EXPECT_EQ(seen[1].body, R"({"name":"work"})");
  EXPECT_EQ(seen[1].header("accept"), std::nullopt);
  EXPECT_EQ(seen[4].target, "/api/windows?session=a+b");
  EXPECT_EQ(seen[5].header("accept"), std::nullopt);
  EXPECT_EQ(seen[5].header("content-type"), "application/json");
  EXPECT_EQ(seen[5].body, R"({"session":"s","action":"select-pane","client":"cid","arg":3})");
}

TEST(ShareClient, HelpersOnAnswers) {
  using records::CloseWindow;
  using records::RunningProgram;
  std::vector<CloseWindow> windows{
      {"@1", "a", {{"%1", "vim", "", ""}, {"%2", "claude", "claude", "working"}}},
      {"@2", "b", {}},
      {"@3", "c", {{"%5", "top", "", ""}}}};
  EXPECT_EQ(running_list_text(windows), "vim, claude (working), top");
  EXPECT_EQ(running_list_text({}), "");

  using records::Geometry;
  using records::PaneRow;
  EXPECT_TRUE(pane_layout_from_rows({}).panes.empty());
  EXPECT_FALSE(pane_layout_from_rows({}).zoomed);
  std::vector<PaneRow> rows{{"%1", true, false, Geometry{0, 0, 40, 24}},
                            {"%2", false, false, std::nullopt},
                            {"%3", false, false, Geometry{41, 0, 39, 24}}};
  auto layout = pane_layout_from_rows(rows);
  ASSERT_EQ(layout.panes.size(), 2u);
  EXPECT_EQ(layout.panes[0].id, "%1");
  EXPECT_TRUE(layout.panes[0].active);
  EXPECT_EQ(layout.panes[1].geometry, (Geometry{41, 0, 39, 24}));
  rows[1].zoomed = true;
  layout = pane_layout_from_rows(rows);
  EXPECT_TRUE(layout.zoomed);
  EXPECT_TRUE(layout.panes.empty());
}

TEST(Home, FoldersAndClientId) {
  TempDir profile;
  {
    ScopedEnv empty("QUORVEL_HOME", "");
    ScopedEnv home("HOME", profile.path());
    EXPECT_EQ(home_dir(), profile / ".quorvel");
    EXPECT_EQ(desktop_dir(), profile / ".quorvel/desktop");
    EXPECT_EQ(starting_marker_path(), profile / ".quorvel/starting");
  }
  {
    ScopedEnv relative("QUORVEL_HOME", "some/where");
    EXPECT_EQ(home_dir(), "some/where");
  }
  TempDir data;
  ScopedEnv home("QUORVEL_HOME", data / "home");
  std::string made = load_client_id();
  EXPECT_EQ(made.size(), 10u);
  EXPECT_EQ(made[0], 'd');
  EXPECT_EQ(made.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
  EXPECT_EQ(base::read_file(data / "home/desktop/client-id").value(), made);
  struct stat st {};
  ASSERT_EQ(::stat((data / "home").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(load_client_id(), made);

  struct Case {
    std::string file;
    std::optional<std::string> kept;  // none: replaced by a new id
  };
  for (auto& c : std::vector<Case>{{"  abc123\n", "abc123"},
                                   {"0123456789abcdef", "0123456789abcdef"},
                                   {"0123456789abcdefg", std::nullopt},
                                   {"ABC", std::nullopt},
                                   {"a-b", std::nullopt},
                                   {"", std::nullopt},
                                   {"\xff", std::nullopt}}) {
    ASSERT_TRUE(base::write_file(data / "home/desktop/client-id", c.file, 0644));
    std::string id = load_client_id();
    if (c.kept) {
      EXPECT_EQ(id, *c.kept);
      EXPECT_EQ(base::read_file(data / "home/desktop/client-id").value(), c.file)
          << "not rewritten";
    } else {
      EXPECT_EQ(id.size(), 10u) << c.file;
      EXPECT_EQ(id[0], 'd');
      EXPECT_EQ(base::read_file(data / "home/desktop/client-id").value(), id);
    }
  }
}

TEST(Home, ShareRecord) {
  TempDir data;
  ScopedEnv home("QUORVEL_HOME", data.path());
  EXPECT_FALSE(read_agent_record());
  struct Case {
    std::string text;
    bool reads;
  };
  for (auto& c :
       std::vector<Case>{{R"({"pid":1,"port":7681,"token":"t","tunnelPid":0,"startedAt":5})", true},
                         {"{\"port\":1,\"token\":\"t\"}\n\n \r\n", true},
                         {R"({"port":1,"token":"t"} x)", false},
                         {R"({"port":1})", false},
                         {"", false},
                         {"not json", false}}) {
    ASSERT_TRUE(base::write_file(data / "agent.json", c.text, 0600));
    EXPECT_EQ(read_agent_record().has_value(), c.reads) << c.text;
  }
}

}  // namespace
}  // namespace desktop::core
