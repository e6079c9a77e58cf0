// The share session loop and its terminal socket against a real share (`qv
// __agent` on a private tmux server with a temporary home), and the loop's
// verdicts as tables.
#include "desktop/terminal/session/share_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/testing/testing.h"
#include "desktop/core/net/url.h"
#include "desktop/terminal/vt/testing.h"
#include "tests/fakes/fake_http.h"
#include "tests/share_fixture.h"

namespace desktop::terminal {
namespace {

using namespace std::chrono_literals;
using qv::testing::ShareProcess;
using testing::line_text;

constexpr const char* kToken = "terminal-session-test-token";

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

TEST(ShareSessionVerdicts, CloseCodes) {
  using K = CloseVerdict::Kind;
  struct Case {
    uint16_t code;
    const char* reason;
    CloseVerdict verdict;
  };
  const Case cases[] = {
      {4003, "", {K::Over, "the machine was signed out of the account"}},
      {4003, "gone away", {K::Over, "gone away"}},
      {1000, "", {K::Over, "the session ended"}},
      {4001, "", {K::Over, "the session ended"}},
      {1000, "bye", {K::Over, "bye"}},
      {4001, "disconnected", {K::Over, "disconnected"}},
      {4004, "no free pty", {K::NoPty, ""}},
      {1006, "", {K::Unexpected, "closed (1006)"}},
      {1012, "restarting", {K::Unexpected, "closed (1012: restarting)"}},
      {1011, "session unavailable", {K::Unexpected, "closed (1011: session unavailable)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(close_reason_text(c.code, c.reason), c.verdict) << c.code;
}

TEST(ShareSessionVerdicts, RetryDelays) {
  const int want[] = {400, 800, 1600, 3200, 6400, 8000, 8000, 8000};
  for (uint32_t a = 1; a <= 8; ++a) EXPECT_EQ(retry_delay(a).count(), want[a - 1]) << a;
}

// A pane's session against a share: a connector that builds the loopback
// client, and a record of every status the view would have seen.
struct SharePane {
  std::atomic<int> port{0};
  std::string token = kToken;
  core::ShareAuth::Kind kind = core::ShareAuth::Kind::Token;
  std::mutex mu;
  std::vector<SessionStatus> seen;
  std::vector<bool> refreshes;
  std::optional<std::string> connector_error;
  TerminalSession s;
  // The session's state as the task sees it: kept here so that a status the
  // task sets while the test drops `s` is read without touching `s`.
  std::shared_ptr<SessionShared> state;

  SharePane() {
    s = make_session([this] { record(); }, 2000, CursorShape::Block);
    state = s.shared();
  }
  // The task calls back into this pane: it must have ended first.
  ~SharePane() {
    s = TerminalSession();
    if (state) eventually([&] { return !push_session_input(*state, input::Restart{}); });
  }
  void record() {
    auto st = state ? state->status() : SessionStatus{};
    std::lock_guard lock(mu);
    if (seen.empty() || !(seen.back() == st)) seen.push_back(st);
  }
  Connector connector() {
    return [this](bool refresh) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
      {
        std::lock_guard lock(mu);
        refreshes.push_back(refresh);
      }
      if (connector_error) co_return std::unexpected(base::Error(*connector_error));
      core::ShareClient c;
      c.auth = {kind, token};
      c.base = *core::parse_url("http://127.0.0.1:" + std::to_string(port.load()));
      co_return c;
    };
  }
  void start(double scale = 1.0) {
    start_share_session("main", "t1", connector(), s.term(), s.shared(), ShareLoopOptions{scale});
  }
  SessionStatus status() { return session_status(s); }
  std::vector<SessionStatus> statuses() {
    std::lock_guard lock(mu);
    return seen;
  }
  bool saw(const SessionStatus& st) {
    for (auto& x : statuses())
      if (x == st) return true;
    return false;
  }
  std::string screen() {
    auto t = s.term()->lock();
    std::string out;
    for (int l = t->topmost_line(); l <= t->bottommost_line(); ++l) out += line_text(*t, l) + "\n";
    return out;
  }
  void type(const std::string& text) { push_session_input(*s.shared(), input::Bytes{text}); }
};

std::string dump(const std::vector<SessionStatus>& v) {
  std::string out;
  for (auto& s : v)
    out += std::to_string(int(s.kind)) + ":" + s.message + "/" + std::to_string(s.attempt) + "  ";
  return out;
}

TEST(ShareSession, TypesIntoARealShareFollowsResizesAndComesBackAfterARestart) {
  ShareProcess share({"--port", "0", "--mux", "tmux", "--session", "main"},
                     {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  SharePane pane;
  pane.port = share.port;
  pane.start(0.25);
  ASSERT_TRUE(eventually([&] { return pane.status() == SessionStatus::connected(); }))
      << dump(pane.statuses());

  pane.type("echo hello-$((6*7))\r");
  ASSERT_TRUE(eventually([&] { return pane.screen().find("hello-42") != std::string::npos; }))
      << pane.screen();

  resize_session(pane.s, 77, 21, 8, 16);
  // tmux resizes its pane a moment after the terminal: ask until it has (it
  // keeps one row for its status line when it shows one).
  ASSERT_TRUE(eventually([&] {
    pane.type("clear; stty size\r");
    std::this_thread::sleep_for(300ms);
    auto sc = pane.screen();
    return sc.find("21 77") != std::string::npos || sc.find("20 77") != std::string::npos;
  })) << pane.screen();

  // The share stops and comes back (on another port): the pane retries and
  // connects again by itself.
  share.restart();
  ASSERT_GT(share.port, 0);
  pane.port = share.port;
  ASSERT_TRUE(eventually(
      [&] {
        auto v = pane.statuses();
        return v.back() == SessionStatus::connected() && v.size() > 3;
      },
      60s))
      << dump(pane.statuses());
  auto v = pane.statuses();
  bool retried = false;
  for (auto& st : v)
    if (st.kind == SessionStatus::Kind::Retrying && st.attempt == 1) retried = true;
  EXPECT_TRUE(retried) << dump(v);
  pane.type("echo again-$((7*7))\r");
  EXPECT_TRUE(eventually([&] { return pane.screen().find("again-49") != std::string::npos; }))
      << pane.screen();
}

TEST(ShareSession, ARefusedKeyIsRetriedWithAFreshOneAndNineFailuresGiveUp) {
  ShareProcess share({"--port", "0", "--mux", "tmux", "--session", "main"},
                     {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  SharePane pane;
  pane.port = share.port;
  pane.token = "wrong-token";
  pane.start(0.02);
  ASSERT_TRUE(eventually([&] { return pane.status().kind == SessionStatus::Kind::Failed; }, 60s))
      << dump(pane.statuses());
  auto v = pane.statuses();
  std::vector<uint32_t> attempts;
  for (auto& st : v)
    if (st.kind == SessionStatus::Kind::Retrying) {
      attempts.push_back(st.attempt);
      EXPECT_TRUE(st.message.starts_with("the machine refused this app's key (HTTP 40"))
          << st.message;
    }
  EXPECT_EQ(attempts, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(pane.status().message.starts_with("the machine refused this app's key"))
      << pane.status().message;
  {
    std::lock_guard lock(pane.mu);
    ASSERT_EQ(pane.refreshes.size(), 9u);
    EXPECT_FALSE(pane.refreshes[0]);
    for (size_t i = 1; i < pane.refreshes.size(); ++i) EXPECT_TRUE(pane.refreshes[i]) << i;
  }
  // Restart after giving up: a fresh count with a refreshed key, and the
  // right key now connects.
  pane.token = kToken;
  push_session_input(*pane.s.shared(), input::Restart{});
  EXPECT_TRUE(eventually([&] { return pane.status() == SessionStatus::connected(); }))
      << dump(pane.statuses());
  std::lock_guard lock(pane.mu);
  EXPECT_TRUE(pane.refreshes.back());
}

TEST(ShareSession, ThisMachinesConnectorReadsTheShareRecordEveryTime) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  ShareProcess share({"--port", "0", "--mux", "tmux", "--session", "main"},
                     {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  SharePane pane;
  start_share_session("main", "t3", local_machine_connector(), pane.s.term(), pane.s.shared(),
                      ShareLoopOptions{0.05});
  ASSERT_TRUE(eventually([&] { return pane.status().kind == SessionStatus::Kind::Retrying; }));
  EXPECT_TRUE(pane.saw(SessionStatus::retrying("qv is not running on this machine", 1)))
      << dump(pane.statuses());
  // The share's record appears: the next attempt finds it.
  nlohmann::json rec = {{"pid", share.pid}, {"port", share.port}, {"token", kToken}};
  ASSERT_TRUE(base::write_file(home.path() + "/agent.json", rec.dump(), 0600));
  EXPECT_TRUE(eventually([&] { return pane.status() == SessionStatus::connected(); }))
      << dump(pane.statuses());
}

TEST(ShareSession, AHandshakeTheShareRefusesIsItsStatus) {
  ShareProcess share({"--port", "0", "--mux", "tmux", "--session", "main"},
                     {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  SharePane pane;
  pane.port = share.port;
  start_share_session("no such/session", "t2", pane.connector(), pane.s.term(), pane.s.shared(),
                      ShareLoopOptions{0.05});
  ASSERT_TRUE(eventually([&] { return pane.status().kind == SessionStatus::Kind::Retrying; }));
  EXPECT_TRUE(pane.saw(SessionStatus::retrying("qv answered HTTP 400", 1)))
      << dump(pane.statuses());
}

TEST(ShareSession, FailuresBeforeTheSocketAreShownAndCloseEndsTheTask) {
  SharePane pane;
  pane.connector_error = "qv is not running on this machine";
  pane.start(0.05);
  ASSERT_TRUE(eventually([&] { return pane.status().kind == SessionStatus::Kind::Retrying; }));
  EXPECT_TRUE(pane.saw(SessionStatus::retrying("qv is not running on this machine", 1)))
      << dump(pane.statuses());

  SharePane cookie;
  cookie.kind = core::ShareAuth::Kind::Cookie;
  cookie.token = "session=a\nb";
  cookie.port = 9;  // never dialled: the credential is refused first
  cookie.start(0.05);
  // Its retries come every 50 ms: the status is read once, not twice.
  std::string said;
  ASSERT_TRUE(eventually([&] {
    auto s = cookie.status();
    said = s.message;
    return s.kind == SessionStatus::Kind::Retrying;
  }));
  EXPECT_EQ(said, "could not reach the machine: bad credential") << dump(cookie.statuses());

  SharePane nobody;
  nobody.port = 9;
  nobody.start(0.05);
  ASSERT_TRUE(eventually([&] { return nobody.status().kind == SessionStatus::Kind::Retrying; }));
  EXPECT_TRUE(nobody.status().message.starts_with("could not reach the machine: "))
      << nobody.status().message;

  // Dropping a pane while it backs off ends its task.
  auto shared = pane.s.shared();
  pane.s = TerminalSession();
  EXPECT_TRUE(eventually([&] { return !push_session_input(*shared, input::Restart{}); }));
}

// A share that takes the token request but holds the socket's upgrade: the
// connect's limit is "timed out", and a pane closed while its socket opens
// ends the task at once, not when the share answers.
TEST(ShareSession, ASocketThatDoesNotOpenTimesOutOrEndsWithThePane) {
  qvtest::FakeHttpServer held([](const qvtest::Recorded& r) {
    if (r.path == "/token") return qvtest::Answer::json(200, {{"token", "t"}});
    return qvtest::Answer::empty(503);
  });
  held.slow("GET", "/ws", 4s);
  SharePane slow;
  slow.port = held.port();
  slow.start(0.05);  // a connect limit of 750 ms
  ASSERT_TRUE(eventually([&] { return slow.status().kind == SessionStatus::Kind::Retrying; }));
  EXPECT_TRUE(slow.saw(SessionStatus::retrying("could not reach the machine: timed out", 1)))
      << dump(slow.statuses());

  SharePane closing;
  closing.port = held.port();
  closing.start();
  ASSERT_TRUE(eventually([&] { return !held.requests("GET", "/ws").empty(); }));
  auto shared = closing.s.shared();
  auto asked = std::chrono::steady_clock::now();
  closing.s = TerminalSession();
  ASSERT_TRUE(eventually([&] { return !push_session_input(*shared, input::Restart{}); }));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s) << "ended before the share answered";
  EXPECT_EQ(shared->status().kind, SessionStatus::Kind::Connecting);
}

}  // namespace
}  // namespace desktop::terminal
