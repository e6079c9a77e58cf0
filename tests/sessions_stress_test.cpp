// Sessions made and deleted through a real share's API by two loops at once,
// while the share's watcher attaches its control-mode clients to them and
// lets them go: the share's tmux server lives through it.
#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/http_request.h"
#include "share_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "stress-test-token";

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// One loop: makes sessions named <prefix><n> and deletes each when its time
// is up. Some go at once, others live long enough for the watcher to attach
// a control-mode client, so clients start and end among the other loop's
// sessions coming and going.
struct Loop {
  std::string prefix;
  int port = 0;
  int made = 0;
  int pairs = 0;
  std::vector<std::string> failures;

  int call(const std::string& method, const std::string& target, const std::string& body) {
    auto r = base::http_request(
        {.method = method,
         .port = port,
         .target = target,
         .headers = {{"x-quorvel-token", kToken}, {"content-type", "application/json"}},
         .body = body,
         .limit = 30s});
    if (!r) {
      failures.push_back(method + " " + target + ": " + r.error().text());
      return 0;
    }
    if (r->status != 200)
      failures.push_back(method + " " + target + ": " + std::to_string(r->status) + " " + r->body);
    return r->status;
  }

  // Makes up to `sessions`, none after `until` (a slow machine makes fewer).
  void run(int sessions, Clock::time_point until) {
    static constexpr std::chrono::milliseconds kLives[] = {0ms, 0ms, 300ms, 1500ms, 0ms, 3000ms};
    std::deque<std::pair<std::string, Clock::time_point>> live;
    auto drop = [&](bool all) {
      while (!live.empty() && (all || live.front().second <= Clock::now())) {
        if (call("DELETE", "/api/sessions/" + live.front().first, "") == 200) ++pairs;
        live.pop_front();
      }
    };
    for (int n = 0; n < sessions && Clock::now() < until && failures.size() < 5; ++n, ++made) {
      std::string name = prefix + std::to_string(n);
      call("POST", "/api/sessions", nlohmann::json{{"name", name}}.dump());
      auto at = Clock::now() + kLives[n % std::size(kLives)];
      // Kept in the order of their deaths.
      auto pos = std::find_if(live.begin(), live.end(), [&](auto& e) { return e.second > at; });
      live.insert(pos, {name, at});
      drop(false);
    }
    drop(true);
  }
};

TEST(SessionsUnderLoad, TwoLoopsOfMakeAndDeleteLeaveTheTmuxServerAlive) {
  qv::testing::ShareProcess share{{"--port", "0", "--mux", "tmux"},
                                  {std::string("QUORVEL_TOKEN=") + kToken}};
  ASSERT_GT(share.port, 0) << share.log();
  std::string server = trimmed(share.tmux({"display-message", "-p", "#{pid}"}));
  ASSERT_FALSE(server.empty());

  // A fixed amount of churn, or what a slow machine makes of it in two minutes.
  constexpr int kSessions = 80;
  const auto until = Clock::now() + 120s;
  Loop a{"a", share.port}, b{"b", share.port};
  {
    std::jthread first([&] { a.run(kSessions, until); });
    std::jthread second([&] { b.run(kSessions, until); });
  }

  // The same server as before (a crashed one is started anew by the next
  // session made), with the share's own session still on it.
  EXPECT_EQ(trimmed(share.tmux({"display-message", "-p", "#{pid}"})), server);
  EXPECT_EQ(trimmed(share.tmux({"list-sessions", "-F", "#{session_name}"})), "default");
  for (const Loop* l : {&a, &b}) {
    EXPECT_TRUE(l->failures.empty()) << l->prefix << ": " << l->failures.front();
    EXPECT_EQ(l->pairs, l->made) << l->prefix;  // every session made was deleted
    EXPECT_GT(l->made, 10) << l->prefix;
  }
  // The watcher goes on following the session that is left.
  EXPECT_NE(share.tmux({"list-clients", "-F", "#{client_control_mode}"}).find('1'),
            std::string::npos);
}

}  // namespace
