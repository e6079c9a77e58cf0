// Terminal sockets through the share: a websocket client on /ws reaches a
// shell in the tmux session through our terminal server.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/http_request.h"
#include "share_fixture.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using namespace std::chrono_literals;
using qv::testing::ShareProcess;

constexpr const char* kToken = "relay-test-token";

base::HttpAnswer call(int port, const std::string& method, const std::string& target,
                      std::vector<std::pair<std::string, std::string>> headers = {{"x-quorvel-token", kToken}}) {
  auto r = base::http_request({.method = method, .port = port, .target = target, .headers = headers});
  EXPECT_TRUE(r) << r.error().text();
  return r.value_or(base::HttpAnswer{});
}

// A terminal client: the "tty" protocol over the share's /ws.
class Terminal {
 public:
  Terminal(int port, const std::string& query, std::vector<std::pair<std::string, std::string>> headers)
      : ws_(io_) {
    asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    beast::get_lowest_layer(ws_).connect(ep);
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      req.set(http::field::sec_websocket_protocol, "tty");
      for (auto& [k, v] : headers) req.set(k, v);
    }));
    beast::get_lowest_layer(ws_).expires_after(10s);
    ws_.handshake(response_, "127.0.0.1:" + std::to_string(port), "/ws?" + query, ec_);
    beast::get_lowest_layer(ws_).expires_never();
  }

  bool open() const { return !ec_; }
  std::string error() const { return ec_.message(); }
  int status() const { return static_cast<int>(response_.result_int()); }
  std::string protocol() const { return std::string(response_[http::field::sec_websocket_protocol]); }

  void send_text(const std::string& s) {
    ws_.text(true);
    ws_.write(asio::buffer(s));
  }
  void send(char kind, const std::string& payload) {
    ws_.binary(true);
    std::string m = std::string(1, kind) + payload;
    ws_.write(asio::buffer(m));
  }

  // Reads output until `needle` appears; false at the deadline or on a close.
  bool read_until(const std::string& needle, std::chrono::seconds limit = 15s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !read_one()) return false;
    }
    return true;
  }

  // Reads until the socket closes; the close code, or 0.
  int closed_with(std::chrono::seconds limit = 15s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && read_one()) {
    }
    return ws_.reason().code;
  }

  const std::string& output() const { return output_; }

 private:
  bool read_one() {
    beast::flat_buffer buf;
    beast::get_lowest_layer(ws_).expires_after(5s);
    beast::error_code ec;
    // A sync read on a tcp_stream with a deadline: a read that times out ends the wait.
    ws_.read(buf, ec);
    if (ec) return false;
    std::string m = beast::buffers_to_string(buf.data());
    if (!m.empty() && m[0] == '0') output_ += m.substr(1);
    return true;
  }

  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  websocket::response_type response_;
  beast::error_code ec_;
  std::string output_;
};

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
  ShareProcess share({"--port", "0", "--mux", "tmux", "--session", "work"}, {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  std::string auth = ttyd_token(share.port);
  ASSERT_FALSE(auth.empty());

  Terminal t(share.port, "session=work&client=abc123&device=Phone&did=0123456789abcdef0123456789abcdef",
             {{"x-quorvel-token", kToken}});
  ASSERT_TRUE(t.open()) << t.error() << " " << t.status() << " " << share.log();
  EXPECT_EQ(t.protocol(), "tty");
  start_terminal(t, auth);
  t.send('0', "echo relay-$((40+2))\r");
  EXPECT_TRUE(t.read_until("relay-42")) << t.output();

  // The size reaches the pseudo terminal inside the session.
  t.send('1', R"({"columns":101,"rows":33})");
  std::this_thread::sleep_for(300ms);
  t.send('0', "stty size\r");
  EXPECT_TRUE(t.read_until("33 101")) << t.output();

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
  Terminal t(share.port, "", {{"cookie", cookie}});
  ASSERT_TRUE(t.open());
  start_terminal(t, ttyd_token(share.port));
  t.send('0', "echo cookie-$((1+1))\r");
  EXPECT_TRUE(t.read_until("cookie-2")) << t.output();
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
  EXPECT_EQ(call(share.port, "PUT", "/api/ptys").status, 405);
  auto clean = base::http_request({.method = "POST", .port = share.port, .target = "/api/ptys/clean",
                                   .headers = {{"x-quorvel-token", kToken}}, .body = "{}"});
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->status, 400);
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
