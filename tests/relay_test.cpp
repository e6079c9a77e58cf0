// Terminal sockets through the share: a websocket client on /ws reaches a
// shell in the tmux session through our terminal server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "base/http_request.h"
#include "base/net/websocket_client.h"
#include "base/testing/raw_websocket.h"
#include "base/testing/testing.h"
#include "event_stream.h"
#include "share_fixture.h"
#include "ws_terminal.h"

namespace {

using namespace std::chrono_literals;
using qv::testing::ShareProcess;
using qv::testing::Terminal;

constexpr const char* kToken = "relay-test-token";

base::HttpAnswer call(int port, const std::string& method, const std::string& target,
                      std::vector<std::pair<std::string, std::string>> headers = {
                          {"x-quorvel-token", kToken}}) {
  auto r =
      base::http_request({.method = method, .port = port, .target = target, .headers = headers});
  EXPECT_TRUE(r) << r.error().text();
  return r.value_or(base::HttpAnswer{});
}

std::string ttyd_token(int port) {
  auto t = call(port, "GET", "/token");
  EXPECT_EQ(t.status, 200);
  auto j = nlohmann::json::parse(t.body, nullptr, false);
  return j.is_object() && j["token"].is_string() ? j["token"].get<std::string>() : "";
}

void start_terminal(Terminal& t, const std::string& auth, int cols = 80, int rows = 24) {
  t.send_text(nlohmann::json{{"AuthToken", auth}, {"columns", cols}, {"rows", rows}}.dump());
}

TEST(Relay, TypesIntoTheSessionAndReadsOutput) {
  ShareProcess share({"--port", "0", "--mux", "tmux", "--session", "work"},
                     {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  std::string auth = ttyd_token(share.port);
  ASSERT_FALSE(auth.empty());

  Terminal t(share.port,
             "session=work&client=abc123&device=Phone&did=0123456789abcdef0123456789abcdef",
             {{"x-quorvel-token", kToken}});
  ASSERT_TRUE(t.open()) << t.error() << " " << t.status() << " " << share.log();
  EXPECT_EQ(t.protocol(), "tty");
  start_terminal(t, auth);
  t.send('0', "echo relay-$((40+2))\r");
  EXPECT_TRUE(t.read_until("relay-42")) << t.output() << share.log();

  // The size reaches the pseudo terminal inside the session (one row is tmux's status line).
  t.send('1', R"({"columns":101,"rows":33})");
  std::this_thread::sleep_for(300ms);
  t.send('0', "stty size\r");
  EXPECT_TRUE(t.read_until("32 101")) << t.output();

  // The client list shows it; dropping it closes it with 4001.
  auto list = nlohmann::json::parse(call(share.port, "GET", "/api/clients").body);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["session"], "work");
  EXPECT_EQ(list[0]["client"], "abc123");
  EXPECT_EQ(list[0]["device"], "Phone");
  EXPECT_EQ(list[0]["deviceId"], "0123456789abcdef0123456789abcdef");
  std::string id = list[0]["id"];
  EXPECT_EQ(call(share.port, "DELETE", "/api/clients/" + id).status, 200);
  EXPECT_EQ(t.closed_with(), 4001);
  EXPECT_EQ(call(share.port, "GET", "/api/clients").body, "[]\n");
  EXPECT_EQ(call(share.port, "DELETE", "/api/clients/" + id).status, 404);
}

TEST(Relay, AccessNeedsTheTokenOrTheLoginCookie) {
  ShareProcess share({"--port", "0", "--mux", "tmux"}, {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  Terminal refused(share.port, "", {});
  EXPECT_FALSE(refused.open());
  EXPECT_EQ(refused.status(), 401);

  // A one-time visit with the key sets the login cookie.
  auto login = call(share.port, "GET", "/?k=" + std::string(kToken), {});
  std::string cookie;
  for (auto& [k, v] : login.headers)
    if (k == "set-cookie") cookie = v.substr(0, v.find(';'));
  ASSERT_FALSE(cookie.empty()) << login.status;
  // The cookie alone is what every port of the host is sent: no socket. The
  // login's pin (from the fragment it sends the page to) opens it.
  Terminal replayed(share.port, "", {{"cookie", cookie}});
  EXPECT_FALSE(replayed.open());
  EXPECT_EQ(replayed.status(), 401);
  std::string pin;
  for (auto& [k, v] : login.headers)
    if (k == "location" && v.find("#qv-pin=") != std::string::npos)
      pin = v.substr(v.find("#qv-pin=") + 8);
  ASSERT_EQ(pin.size(), 32u);
  Terminal t(share.port, "", {{"cookie", cookie}, {"x-quorvel-pin", pin}});
  ASSERT_TRUE(t.open());
  start_terminal(t, ttyd_token(share.port));
  t.send('0', "echo cookie-$((1+1))\r");
  EXPECT_TRUE(t.read_until("cookie-2")) << t.output();
}

// A browser's login: its cookie (name=value) and the pin its login sent the
// page in the fragment.
struct BrowserLogin {
  std::string cookie, pin;
};

BrowserLogin browser_login(int port) {
  auto login = call(port, "GET", "/?k=" + std::string(kToken), {});
  BrowserLogin out;
  for (auto& [k, v] : login.headers) {
    if (k == "set-cookie") out.cookie = v.substr(0, v.find(';'));
    if (k == "location" && v.find("#qv-pin=") != std::string::npos)
      out.pin = v.substr(v.find("#qv-pin=") + 8);
  }
  EXPECT_FALSE(out.cookie.empty()) << login.status;
  EXPECT_EQ(out.pin.size(), 32u);
  return out;
}

// The ticket the share hands a page that asks for them, for addresses of a
// kind that cannot carry a header ("socket", "stream").
std::string ticket_of(int port, const BrowserLogin& b, const std::string& kind) {
  auto a = call(port, "GET", "/api/version",
                {{"cookie", b.cookie}, {"x-quorvel-pin", b.pin}, {"x-quorvel-ticket", "ask"}});
  for (auto& [k, v] : a.headers)
    if (k == "x-quorvel-ticket") {
      std::istringstream tickets(v);
      for (std::string t; tickets >> t;)
        if (t.starts_with(kind + ".")) return t;
    }
  ADD_FAILURE() << "no " << kind << " ticket: " << a.status;
  return {};
}

TEST(Relay, SignOutEndsTheLoginsSocketsAndStreams) {
  ShareProcess share({"--port", "0", "--mux", "tmux"}, {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  const std::string auth = ttyd_token(share.port);
  BrowserLogin mine = browser_login(share.port), other = browser_login(share.port);
  const std::string ticket = ticket_of(share.port, mine, "socket"),
                    streams = ticket_of(share.port, mine, "stream");
  ASSERT_FALSE(ticket.empty());
  ASSERT_FALSE(streams.empty());

  // The page's terminal, event streams and stream socket, opened the way the
  // page opens them: the cookie with the ticket in the address.
  Terminal t(share.port, "client=mine&qvt=" + ticket, {{"cookie", mine.cookie}});
  ASSERT_TRUE(t.open()) << t.error() << " " << t.status();
  start_terminal(t, auth);
  t.send('0', "echo before-$((3+4))\r");
  ASSERT_TRUE(t.read_until("before-7")) << t.output();
  qv::testing::EventStream agents(share.port, "", "/api/agents/stream?qvt=" + streams, true,
                                  {{"cookie", mine.cookie}});
  qv::testing::EventStream metrics(share.port, "", "/api/metrics/stream?qvt=" + streams, true,
                                   {{"cookie", mine.cookie}});
  base::net::WebSocketClient feed;
  ASSERT_EQ(feed.Open({.port = share.port,
                       .target = "/api/agents/stream?qvt=" + streams,
                       .headers = {{"cookie", mine.cookie}}}),
            101)
      << feed.error();
  // Another browser's login and the owner's programs are not signed out.
  Terminal theirs(share.port, "client=theirs",
                  {{"cookie", other.cookie}, {"x-quorvel-pin", other.pin}});
  Terminal owner(share.port, "client=owner", {{"x-quorvel-token", kToken}});
  ASSERT_TRUE(theirs.open());
  ASSERT_TRUE(owner.open());
  qv::testing::EventStream owners(share.port, kToken, "/api/agents/stream");
  std::this_thread::sleep_for(300ms);
  ASSERT_FALSE(agents.Ended());
  ASSERT_FALSE(metrics.Ended());

  auto out = call(share.port, "POST", "/logout", {{"cookie", mine.cookie}});
  ASSERT_EQ(out.status, 200) << out.body;
  const auto signed_out = std::chrono::steady_clock::now();
  EXPECT_EQ(t.closed_with(5s), 4003) << t.output();
  EXPECT_EQ(t.close_reason(), "signed out");
  ASSERT_TRUE(feed.WaitClosed(5s));
  EXPECT_EQ(feed.close_code(), 4003);
  EXPECT_EQ(feed.close_reason(), "signed out");
  while (!(agents.Ended() && metrics.Ended()) && std::chrono::steady_clock::now() - signed_out < 5s)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(agents.Ended());
  EXPECT_TRUE(metrics.Ended());
  EXPECT_LT(std::chrono::steady_clock::now() - signed_out, 5s);

  // What else was open goes on.
  start_terminal(theirs, auth);
  theirs.send('0', "echo theirs-$((1+1))\r");
  EXPECT_TRUE(theirs.read_until("theirs-2")) << theirs.output();
  start_terminal(owner, auth);
  owner.send('0', "echo owner-$((2+2))\r");
  EXPECT_TRUE(owner.read_until("owner-4")) << owner.output();
  EXPECT_FALSE(owners.Ended());
  // And the signed-out login opens nothing again.
  Terminal again(share.port, "qvt=" + ticket, {{"cookie", mine.cookie}});
  EXPECT_FALSE(again.open());
  EXPECT_EQ(again.status(), 401);
}

// After the sign-out's close, what the page's socket still sends is typed
// nowhere: a peer that does not answer the close (as a page may not) and
// keeps sending types into no pane, at once or a second later.
TEST(Relay, NothingASignedOutSocketSendsReachesThePane) {
  ShareProcess share({"--port", "0", "--mux", "tmux", "--session", "work"},
                     {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  const std::string auth = ttyd_token(share.port);
  BrowserLogin mine = browser_login(share.port);
  const std::string ticket = ticket_of(share.port, mine, "socket");
  ASSERT_FALSE(ticket.empty());
  base::testing::TempDir marks;
  auto typed = [&](const std::string& name) {
    return std::string("0touch ") + (marks / name) + "\r";
  };
  auto made = [&](const std::string& name, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(marks / name)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  };

  base::testing::RawWebSocket page(share.port, "/ws?session=work&client=mine&qvt=" + ticket,
                                   {{"Cookie", mine.cookie}, {"Sec-WebSocket-Protocol", "tty"}});
  ASSERT_EQ(page.status(), 101);
  ASSERT_TRUE(
      page.send(0x1, nlohmann::json{{"AuthToken", auth}, {"columns", 80}, {"rows", 24}}.dump()));
  ASSERT_TRUE(page.send(0x2, typed("before")));
  ASSERT_TRUE(made("before", 15s)) << share.log();

  ASSERT_EQ(call(share.port, "POST", "/logout", {{"cookie", mine.cookie}}).status, 200);
  ASSERT_EQ(page.close_code(5s), 4003);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(page.send(0x2, typed("late-0.2s")));
  std::this_thread::sleep_for(800ms);
  EXPECT_TRUE(page.send(0x2, typed("late-1s")));

  // The pane still takes input, the owner's: what came before it was typed
  // first had it come through at all.
  Terminal owner(share.port, "session=work&client=owner", {{"x-quorvel-token", kToken}});
  ASSERT_TRUE(owner.open()) << owner.error();
  start_terminal(owner, auth);
  owner.send('0', "touch " + (marks / "owner") + "\r");
  ASSERT_TRUE(made("owner", 15s)) << owner.output();
  EXPECT_FALSE(std::filesystem::exists(marks / "late-0.2s"));
  EXPECT_FALSE(std::filesystem::exists(marks / "late-1s"));
}

// The share's terminal socket answers each close a client may send as the
// protocol asks, as our terminal server does: the code echoed when a frame
// may carry it, 1002 when not, 1007 for a reason that is not UTF-8.
TEST(Relay, AnswersEachCloseAsTheProtocolAsks) {
  ShareProcess share({"--port", "0", "--mux", "tmux", "--session", "work"},
                     {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  const std::string hello =
      nlohmann::json{{"AuthToken", ttyd_token(share.port)}, {"columns", 80}, {"rows", 24}}.dump();
  for (const auto& c : base::testing::CloseCases()) {
    SCOPED_TRACE(c.name);
    base::testing::RawWebSocket ws(
        share.port, "/ws?session=work&client=closes",
        {{"x-quorvel-token", kToken}, {"Sec-WebSocket-Protocol", "tty"}});
    ASSERT_EQ(ws.status(), 101);
    ASSERT_TRUE(ws.send(0x1, hello));
    ASSERT_TRUE(ws.next(15s)) << "the pane's first output";
    ASSERT_TRUE(ws.send_close(c.code, c.reason));
    EXPECT_EQ(ws.close_code(10s), c.answer);
    EXPECT_TRUE(ws.ended(10s));
  }
}

// A ticket opens only the kind of address it was given for, and only an
// answer to the pin that asks for them hands tickets out: a ticket never
// renews itself, and the page's other reads carry none.
TEST(Relay, TicketsOpenOnlyTheirKindAndNeverRenew) {
  ShareProcess share({"--port", "0", "--mux", "tmux"}, {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  BrowserLogin b = browser_login(share.port);
  const std::string socket = ticket_of(share.port, b, "socket"),
                    stream = ticket_of(share.port, b, "stream");
  Terminal t(share.port, "qvt=" + socket, {{"cookie", b.cookie}});
  ASSERT_TRUE(t.open()) << t.error();
  EXPECT_EQ(t.header("x-quorvel-ticket"), "");
  Terminal crossed(share.port, "qvt=" + stream, {{"cookie", b.cookie}});
  EXPECT_FALSE(crossed.open());
  EXPECT_EQ(crossed.status(), 401);
  for (const std::string& target :
       {"/token?qvt=" + socket, "/api/version?qvt=" + socket, "/api/agents?qvt=" + stream}) {
    auto a = call(share.port, "GET", target, {{"cookie", b.cookie}});
    EXPECT_EQ(a.status, 401) << target;
    for (auto& [k, v] : a.headers) EXPECT_NE(k, "x-quorvel-ticket") << target;
  }
  // The page's reads with its pin that do not ask: answered, without tickets.
  for (const std::string target : {"/token", "/api/version", "/api/agents"}) {
    auto a = call(share.port, "GET", target, {{"cookie", b.cookie}, {"x-quorvel-pin", b.pin}});
    EXPECT_EQ(a.status, 200) << target;
    for (auto& [k, v] : a.headers) EXPECT_NE(k, "x-quorvel-ticket") << target;
  }
}

TEST(Relay, BadNamesAndPlainRequestsAreRefused) {
  ShareProcess share({"--port", "0", "--mux", "tmux"}, {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  struct {
    std::string query;
    std::string body;
  } cases[] = {
      {"session=bad%20name", "bad session name"},
      {"client=", "bad client id"},
      {"client=ABC", "bad client id"},
      {"device=-x", "bad device name"},
      {"device=" + std::string(65, 'd'), "bad device name"},
      {"did=0123456789abcdef0123456789abcde", "bad device id"},
      {"did=0123456789ABCDEF0123456789ABCDEF", "bad device id"},
  };
  for (auto& c : cases) {
    auto a = call(share.port, "GET", "/ws?" + c.query);
    EXPECT_EQ(a.status, 400) << c.query;
    EXPECT_NE(a.body.find(c.body), std::string::npos) << c.query << ": " << a.body;
  }
  auto plain = call(share.port, "GET", "/ws");
  EXPECT_EQ(plain.status, 426);
  EXPECT_NE(plain.body.find("expected websocket"), std::string::npos);
}

TEST(Relay, OversizedMessageEndsOnlyThatClient) {
  ShareProcess share({"--port", "0", "--mux", "tmux"}, {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  std::string auth = ttyd_token(share.port);
  Terminal big(share.port, "client=big", {{"x-quorvel-token", kToken}});
  Terminal calm(share.port, "client=calm", {{"x-quorvel-token", kToken}});
  ASSERT_TRUE(big.open());
  ASSERT_TRUE(calm.open());
  start_terminal(big, auth);
  start_terminal(calm, auth);
  big.send('0', std::string(16 * 1024 * 1024, 'x'));  // one byte over the limit with its kind
  EXPECT_EQ(big.closed_with(), 1009);
  calm.send('0', "echo still-$((2+3))\r");
  EXPECT_TRUE(calm.read_until("still-5")) << calm.output();
}

TEST(Relay, DiagnosticSocketAndPtyReport) {
  ShareProcess share({"--port", "0", "--mux", "tmux"}, {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  EXPECT_EQ(call(share.port, "GET", "/api/diag/ws").status, 426);
  auto ptys = call(share.port, "GET", "/api/ptys");
  EXPECT_EQ(ptys.status, 200);
  EXPECT_EQ(nlohmann::json::parse(ptys.body)["supported"], false);
  EXPECT_EQ(nlohmann::json::parse(ptys.body),
            nlohmann::json::parse(R"({"supported":false,"ptys":null,"ghosts":null})"))
      << ptys.body;
  EXPECT_EQ(call(share.port, "PUT", "/api/ptys").status, 405);
  auto clean = base::http_request({.method = "POST",
                                   .port = share.port,
                                   .target = "/api/ptys/clean",
                                   .headers = {{"x-quorvel-token", kToken}},
                                   .body = "{}"});
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->status, 400);
}

// A clean-up names its ttys (as the desktop and the page send them) or all
// of them; on a system where the share cannot look, each is refused for
// what it is.
TEST(Relay, PtyCleanUpAsks) {
  ShareProcess share({"--port", "0", "--mux", "tmux"}, {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  struct Case {
    std::string body;
    std::string origin;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {R"({"ttys":["/dev/pts/7"]})", "", 404, "no ghosts on this system"},
      {R"({"ttys":["/dev/pts/7"],"run":true})", "", 404, "no ghosts on this system"},
      {R"({"all":true,"run":true})", "", 404, "no ghosts on this system"},
      {R"({"all":false,"ttys":[]})", "", 400, "name the ttys, or all"},
      {R"(["/dev/pts/7"])", "", 400, "name the ttys, or all"},
      {R"({"all":"yes"})", "", 400, "name the ttys, or all"},
      {R"({"all":true})", "http://elsewhere.example", 403, "cross-origin request refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " from " + c.origin);
    std::vector<std::pair<std::string, std::string>> headers = {{"x-quorvel-token", kToken}};
    if (!c.origin.empty()) headers.emplace_back("origin", c.origin);
    auto got = base::http_request({.method = "POST",
                                   .port = share.port,
                                   .target = "/api/ptys/clean",
                                   .headers = headers,
                                   .body = c.body});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(nlohmann::json::parse(got->body, nullptr, false).value("error", ""), c.error)
        << got->body;
  }
  EXPECT_EQ(call(share.port, "GET", "/api/ptys/clean").status, 405);
}

// The processes whose parent is `pid`, with their command lines.
std::vector<std::pair<int, std::string>> children_of(int pid) {
  std::vector<std::pair<int, std::string>> out;
  for (auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = base::read_file("/proc/" + name + "/stat");
    if (!stat) continue;
    size_t close = stat->rfind(')');
    char state = 0;
    int ppid = 0;
    if (close == std::string::npos ||
        std::sscanf(stat->c_str() + close + 1, " %c %d", &state, &ppid) != 2)
      continue;
    if (ppid != pid || state == 'Z') continue;
    std::string cmdline = base::read_file("/proc/" + name + "/cmdline").value_or("");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    out.emplace_back(std::stoi(name), cmdline);
  }
  return out;
}

// The inodes of every TCP socket on the machine.
std::set<std::string> tcp_inodes() {
  std::set<std::string> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream in(base::read_file(table).value_or(""));
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string field;
      for (int i = 0; i < 10 && f >> field; ++i) {
      }
      if (f) out.insert(field);
    }
  }
  return out;
}

bool eventually(const std::function<bool()>& cond, std::chrono::seconds limit = 15s) {
  for (auto until = std::chrono::steady_clock::now() + limit; !cond();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A terminal whose browser goes away and one dropped through the API both
// end their terminal on ttyd's side, also when the share has started
// children (the watcher's control clients) while those sockets were open.
TEST(Relay, GoneTerminalsEndTheirProcesses) {
  ShareProcess share({"--port", "0", "--mux", "tmux", "--session", "work"},
                     {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  std::string auth = ttyd_token(share.port);
  std::optional<Terminal> left(
      std::in_place, share.port, "session=work&client=left",
      std::vector<std::pair<std::string, std::string>>{{"x-quorvel-token", kToken}});
  Terminal dropped(share.port, "session=work&client=dropped", {{"x-quorvel-token", kToken}});
  ASSERT_TRUE(left->open() && dropped.open()) << share.log();
  start_terminal(*left, auth);
  start_terminal(dropped, auth);
  left->send('0', "echo left-$((1+1))\r");
  dropped.send('0', "echo dropped-$((2+2))\r");
  ASSERT_TRUE(left->read_until("left-2")) << left->output();
  ASSERT_TRUE(dropped.read_until("dropped-4")) << dropped.output();
  EXPECT_EQ(children_of(share.ttyd_pid).size(), 2u) << "one terminal process per socket";

  // A session made now gets a control client of the watcher, started while
  // both sockets are open.
  share.tmux({"new-session", "-d", "-s", "later"});
  int control = 0;
  ASSERT_TRUE(eventually([&] {
    for (auto& [pid, cmd] : children_of(share.pid))
      if (cmd.find(" -C ") != std::string::npos && cmd.find("=later") != std::string::npos)
        control = pid;
    return control > 0;
  })) << "no control client for the new session";
  // None of the share's connections reached it.
  std::vector<std::string> tcp;
  // A descriptor may close between listing and reading it: skip what is gone.
  std::error_code ec;
  for (auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(control) + "/fd", ec)) {
    std::error_code gone;
    std::string target = std::filesystem::read_symlink(e.path(), gone).string();
    if (gone) continue;
    if (target.starts_with("socket:[") && tcp_inodes().count(target.substr(8, target.size() - 9)))
      tcp.push_back(e.path().filename().string() + " " + target);
  }
  EXPECT_TRUE(tcp.empty()) << ::testing::PrintToString(tcp);

  left.reset();  // the browser goes
  auto list = nlohmann::json::parse(call(share.port, "GET", "/api/clients").body);
  std::string id;
  for (auto& c : list)
    if (c["client"] == "dropped") id = c["id"];
  ASSERT_FALSE(id.empty()) << list.dump();
  EXPECT_EQ(call(share.port, "DELETE", "/api/clients/" + id).status, 200);
  EXPECT_EQ(dropped.closed_with(), 4001);

  EXPECT_TRUE(eventually([&] { return children_of(share.ttyd_pid).empty(); })) << [&] {
    std::string left_over;
    for (auto& [pid, cmd] : children_of(share.ttyd_pid))
      left_over += std::to_string(pid) + " " + cmd + "\n";
    return left_over;
  }();
  // No terminal client of the session is left on the tmux server either.
  EXPECT_TRUE(eventually([&] {
    return share.tmux({"list-clients", "-F", "#{?client_control_mode,,tty}"}).find("tty") ==
           std::string::npos;
  })) << share.tmux({"list-clients"});
}

// What the process started with, as /proc shows it to processes of its user.
std::string environ_of(int pid) {
  return base::read_file("/proc/" + std::to_string(pid) + "/environ").value_or("");
}

// Neither the share's token nor ttyd's secret reaches a terminal, a pane,
// tmux or ttyd, and neither stays readable in the environment the share and
// ttyd were started with.
TEST(Relay, SecretsStayOutOfEveryEnvironment) {
  ShareProcess share({"--port", "0", "--mux", "tmux", "--session", "work"},
                     {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  Terminal t(share.port, "session=work&client=one", {{"x-quorvel-token", kToken}});
  ASSERT_TRUE(t.open()) << t.error();
  start_terminal(t, ttyd_token(share.port));
  t.send('0', "echo token=${QUORVEL_TOKEN:-none}=\r");
  EXPECT_TRUE(t.read_until("token=none=")) << t.output();
  share.tmux({"new-window", "-t", "=work"});

  struct Where {
    std::string what;
    int pid;
  };
  std::vector<Where> places = {{"the share", share.pid}, {"ttyd", share.ttyd_pid}};
  auto terminals = children_of(share.ttyd_pid);
  ASSERT_FALSE(terminals.empty());
  for (auto& [pid, cmd] : terminals) places.push_back({"ttyd's terminal " + cmd, pid});
  int server = std::atoi(share.tmux({"display-message", "-p", "#{pid}"}).c_str());
  ASSERT_GT(server, 1);
  places.push_back({"the tmux server", server});
  std::istringstream panes(share.tmux({"list-panes", "-a", "-F", "#{pane_pid}"}));
  for (std::string pane; std::getline(panes, pane);)
    places.push_back({"pane " + pane, std::atoi(pane.c_str())});
  ASSERT_GE(places.size(), 6u);

  for (auto& p : places) {
    std::string env = environ_of(p.pid);
    EXPECT_FALSE(env.empty()) << p.what;
    EXPECT_EQ(env.find(kToken), std::string::npos) << p.what;
    // Taken (and blanked) by those that read them; never given to the others.
    for (std::string name : {"QUORVEL_TOKEN=", "QUORVEL_TTYD_SECRET="}) {
      size_t at = env.find(name);
      bool reader = p.pid == share.pid || p.pid == share.ttyd_pid;
      if (at == std::string::npos) continue;
      EXPECT_TRUE(reader) << p.what << " was given " << name;
      EXPECT_EQ(env[at + name.size()], '\0') << p.what << " still shows " << name;
    }
  }
  for (std::string scope : {"-g", "-t=work"}) {
    std::string tmux_env = share.tmux({"show-environment", scope});
    EXPECT_FALSE(tmux_env.empty()) << scope;
    EXPECT_EQ(tmux_env.find("QUORVEL_TOKEN"), std::string::npos) << scope;
    EXPECT_EQ(tmux_env.find("QUORVEL_TTYD_SECRET"), std::string::npos) << scope;
  }
}

// A browser's view of a session ends once its last client has been gone
// for the grace (2 s here), with telemetry and the tunnel off; a view that
// still has its client, the session itself and a session of the user's own
// whose name holds "__" all stay.
TEST(Relay, IdleViewSessionsEnd) {
  ShareProcess share({"--port", "0", "--mux", "tmux", "--session", "work"},
                     {"QUORVEL_TOKEN=" + std::string(kToken), "QUORVEL_TELEMETRY=off",
                      "QUORVEL_VIEW_GRACE_SECONDS=2"});
  ASSERT_GT(share.port, 0);
  share.tmux({"new-session", "-d", "-s", "notes__mine"});
  std::string auth = ttyd_token(share.port);
  const Terminal::Headers token = {{"x-quorvel-token", kToken}};
  Terminal stays(share.port, "session=work&client=stays", token);
  ASSERT_TRUE(stays.open()) << share.log();
  start_terminal(stays, auth);
  stays.send('0', "echo stays-$((1+1))\r");
  ASSERT_TRUE(stays.read_until("stays-2")) << stays.output();
  std::optional<Terminal> gone(std::in_place, share.port, "session=work&client=gone", token);
  ASSERT_TRUE(gone->open()) << share.log();
  start_terminal(*gone, auth);
  gone->send('0', "echo gone-$((2+2))\r");
  ASSERT_TRUE(gone->read_until("gone-4")) << gone->output();

  auto sessions = [&] {
    return share.tmux({"list-sessions", "-F", "#{session_name} #{session_attached}"});
  };
  auto listed = [&](const std::string& name) {
    return ("\n" + sessions()).find("\n" + name + " ") != std::string::npos;
  };
  ASSERT_TRUE(listed("work__gone") && listed("work__stays")) << sessions();
  gone.reset();  // the browser goes
  // The client that stays keeps reading (and so answers the share's pings).
  auto served = [&] {
    stays.read_until_output([](const std::string&) { return false; }, 1s);
    return true;
  };
  EXPECT_TRUE(eventually([&] { return served() && !listed("work__gone"); }, 30s)) << sessions();
  // The view with a client was as idle as the one that ended.
  for (std::string kept : {"work", "work__stays", "notes__mine"})
    EXPECT_TRUE(listed(kept)) << kept << " ended:\n" << sessions();
  stays.send('0', "echo still-$((3+3))\r");
  EXPECT_TRUE(stays.read_until("still-6")) << stays.output();
}

// A client's view waits the grace for it from the moment its last socket
// closes, however long the client sat idle on it before: the same client
// back within the grace finds the same view (no second one), a view with a
// socket left stays, and the view ends once the last socket has been gone
// for the grace (2 s here).
TEST(Relay, AClientsViewWaitsTheGraceFromItsLastSocket) {
  ShareProcess share({"--port", "0", "--mux", "tmux", "--session", "work"},
                     {"QUORVEL_TOKEN=" + std::string(kToken), "QUORVEL_TELEMETRY=off",
                      "QUORVEL_VIEW_GRACE_SECONDS=2"});
  ASSERT_GT(share.port, 0);
  std::string auth = ttyd_token(share.port);
  const Terminal::Headers token = {{"x-quorvel-token", kToken}};
  // The view's session id; empty once it is gone.
  auto view_id = [&] {
    std::istringstream all(share.tmux({"list-sessions", "-F", "#{session_name} #{session_id}"}));
    for (std::string name, id; all >> name >> id;)
      if (name == "work__back") return id;
    return std::string();
  };
  auto views = [&] {
    std::string all = share.tmux({"list-sessions", "-F", "#{session_name}"});
    return std::count_if(all.begin(), all.end(), [](char c) { return c == '\n'; });
  };
  // Reads for a while, so that the socket answers the share's pings.
  auto idle = [](Terminal& t, std::chrono::seconds how_long) {
    t.read_until_output([](const std::string&) { return false; }, how_long);
  };
  auto open = [&](Terminal& t, const std::string& mark) {
    if (!t.open()) return false;
    start_terminal(t, auth);
    t.send('0', "echo " + mark + "-$((1+1))\r");
    return t.read_until(mark + "-2");
  };

  std::optional<Terminal> first(std::in_place, share.port, "session=work&client=back", token);
  ASSERT_TRUE(open(*first, "first")) << first->output() << share.log();
  const std::string id = view_id();
  ASSERT_FALSE(id.empty()) << share.log();
  const auto listed = views();
  // Idle on its view for longer than the grace, then gone for less.
  idle(*first, 4s);
  first.reset();
  std::this_thread::sleep_for(1s);
  std::optional<Terminal> again(std::in_place, share.port, "session=work&client=back", token);
  ASSERT_TRUE(open(*again, "again")) << again->output() << share.log();
  EXPECT_EQ(view_id(), id) << "the client came back to a new view";
  EXPECT_EQ(views(), listed);

  // A second socket of the same client; the first goes, the view stays.
  std::optional<Terminal> second(std::in_place, share.port, "session=work&client=back", token);
  ASSERT_TRUE(open(*second, "second")) << second->output() << share.log();
  again.reset();
  idle(*second, 5s);
  EXPECT_EQ(view_id(), id) << "a view with a socket ended";
  second->send('0', "echo still-$((3+3))\r");
  EXPECT_TRUE(second->read_until("still-6")) << second->output();

  // The last goes: the view ends after the grace, the session stays.
  second.reset();
  const auto left = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] { return view_id().empty(); }, 30s)) << share.tmux({"list-sessions"});
  EXPECT_GE(std::chrono::steady_clock::now() - left, 1500ms);
  EXPECT_NE(("\n" + share.tmux({"list-sessions", "-F", "#{session_name}"})).find("\nwork\n"),
            std::string::npos)
      << share.tmux({"list-sessions"});
}

// A token ttyd refuses ends no session: the empty one of a /token that timed
// out on a loaded machine, or one from the share before a restart. The
// client gets ttyd's refusal, which pages and the desktop try again after,
// and a fresh token then opens the terminal.
TEST(Relay, ATokenTtydRefusesIsTriedAgainNotEnded) {
  ShareProcess share({"--port", "0", "--mux", "tmux", "--session", "work"},
                     {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  for (const char* refused : {"", "0123456789abcdef0123456789abcdef"}) {
    Terminal t(share.port, "session=work&client=stale1", {{"x-quorvel-token", kToken}});
    ASSERT_TRUE(t.open()) << t.error() << " " << share.log();
    start_terminal(t, refused);
    EXPECT_EQ(t.closed_with(), 1008) << "token \"" << refused << "\" " << t.close_reason();
  }
  Terminal again(share.port, "session=work&client=stale1", {{"x-quorvel-token", kToken}});
  ASSERT_TRUE(again.open());
  start_terminal(again, ttyd_token(share.port));
  again.send('0', "echo back-$((40+2))\r");
  EXPECT_TRUE(again.read_until("back-42")) << again.output() << share.log();
}

TEST(Relay, TerminalServerDeathClosesTheClient) {
  ShareProcess share({"--port", "0", "--mux", "tmux"}, {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  Terminal t(share.port, "", {{"x-quorvel-token", kToken}});
  ASSERT_TRUE(t.open());
  start_terminal(t, ttyd_token(share.port));
  t.send('0', "echo up\r");
  ASSERT_TRUE(t.read_until("up"));
  ::kill(share.ttyd_pid, SIGKILL);
  EXPECT_EQ(t.closed_with(), 1000);
}

}  // namespace
