// Run histories read with a stand-in qv (a script: answers, an empty answer,
// one that never ends and is killed with its group at the limit) and from a
// loopback share (merged runs, 404 with and without a message, a body that
// is no history).
#include "desktop/core/local/orch_history.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "base/utf8_text.h"
#include "desktop/core/net/testing.h"

namespace desktop::core {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::QueueThread;
using testing::run_task;

// The path and version sit in the closure, not in the coroutine frame, so the finder has to
// outlive the awaitable it returns. The version matters only where a test expects it back, as in
// HistoryNoVerb.
QvFinder fixed(std::string path, std::string version = "1.2.3") {
  return [path, version]() -> boost::asio::awaitable<std::optional<QvProgram>> {
    co_return QvProgram{path, version};
  };
}

// Joins the ids in entry order, so one string comparison covers order, duplicates and count. "not
// loaded" keeps a failure apart from a loaded history with no entries, which gives "".
std::string ids(const HistoryState& s) {
  const auto* l = std::get_if<HistoryLoaded>(&s);
  if (!l) return "not loaded";
  std::string out;
  for (const auto& e : l->entries) out += (out.empty() ? "" : " ") + e.id;
  return out;
}

TEST(OrchHistory, LocalQv) {
  base::testing::TempDir dir;
  // Each run's answer; --all answers one event; TMUX must not reach it.
  std::string script = dir / "qv";
  // For "orch history --run r-1 --limit 200 --json" the run id is $4, which picks the answer. With
  // --all in place of --run and its id, $4 is "--limit" and the last branch answers.
  ASSERT_TRUE(base::write_file(script,
                               R"(#!/bin/sh
echo "$@" >> ")" + dir.path() + R"(/args"
[ -n "$TMUX$TMUX_PANE" ] && { echo '{"events":[{"id":"tmux-leaked","ts":1}]}'; exit 0; }
case "$4" in
  r-1) echo '{"events":[{"id":"b","ts":20},{"id":"x","ts":30}],"runs":{"r-1":{"objective":"one"}}}' ;;
  r-2) echo '{"events":[{"id":"a","ts":10},{"id":"x","ts":5}],"runs":{"r-1":{"objective":"later"},"r-2":{"objective":"two"}}}' ;;
  empty) ;;
  hang) echo $$ > ")" + dir.path() +
                                   R"(/pid"; sleep 600 & echo $! > ")" + dir.path() +
                                   R"(/grandchild"; wait ;;
  *) echo '{"events":[]}' ;;
esac
)",
                               0755));
  // Both are set here so that a child which inherited either one would answer with tmux-leaked
  // instead of its run's events.
  base::testing::ScopedEnv tmux("TMUX", "/tmp/tmux-1/default,1,0");
  base::testing::ScopedEnv pane("TMUX_PANE", "%1");
  QueueThread ui;

  // r-1 gives b at 20 and x at 30, r-2 gives a at 10 and x at 5. The merge is ordered by ts and
  // keeps one x, the one at 5, hence "x a b". For the objective of r-1 the answer read later wins.
  auto two = run_task(ui, [&] { return run_orch_history({"r-1", "r-2"}, 200, fixed(script)); });
  EXPECT_EQ(ids(two), "x a b");
  EXPECT_EQ(std::get<HistoryLoaded>(two).objectives,
            (std::map<std::string, std::string>{{"r-1", "later"}, {"r-2", "two"}}));
  // The script appends to args, so the file shows one qv call for each run, in the order the runs
  // were given.
  EXPECT_EQ(
      base::read_file(dir / "args").value_or(""),
      "orch history --run r-1 --limit 200 --json\norch history --run r-2 --limit 200 --json\n");

  auto none = run_task(ui, [&] { return run_orch_history({}, 200, fixed(script)); });
  EXPECT_EQ(ids(none), "");
  EXPECT_NE(base::read_file(dir / "args").value_or("").find("orch history --all --limit 1 --json"),
            std::string::npos);

  // An empty answer is read as a qv without the verb, and it decides the whole result although r-1
  // answered properly.
  auto no_verb = run_task(ui, [&] {
    return run_orch_history({"r-1", "empty"}, 200, fixed(script, "0.9.0"));
  });
  EXPECT_EQ(no_verb, HistoryState(HistoryNoVerb{"0.9.0"}));

  auto missing = run_task(ui, [&] {
    return run_orch_history({"r-1"}, 200, []() -> boost::asio::awaitable<std::optional<QvProgram>> {
      co_return std::nullopt;
    });
  });
  EXPECT_EQ(missing, HistoryState(HistoryFailed{"qv was not found", std::nullopt}));

  // A qv that never ends is killed at its limit, with what it started, and reaped.
  auto start = std::chrono::steady_clock::now();
  // The shell writes its own pid, starts a sleep of 600 seconds and waits for it, so only the 1500
  // ms limit can end this call early.
  auto hung = run_task(ui, [&] { return run_orch_history({"hang"}, 200, fixed(script), 1500ms); });
  EXPECT_EQ(hung, HistoryState(HistoryFailed{"qv orch history did not answer", std::nullopt}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  std::string pid = std::string(base::trim_space(base::read_file(dir / "pid").value_or("")));
  std::string grandchild =
      std::string(base::trim_space(base::read_file(dir / "grandchild").value_or("")));
  // An empty pid would turn the path below into "/proc/" itself, which exists, and the loop would
  // wait out its full 10 seconds.
  ASSERT_FALSE(pid.empty());
  ASSERT_FALSE(grandchild.empty());
  auto until = std::chrono::steady_clock::now() + 10s;
  // A zombie keeps its /proc entry until it is reaped, so waiting for the entry to vanish checks
  // the reaping as well as the kill.
  while ((base::exists("/proc/" + pid) || base::exists("/proc/" + grandchild)) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(base::exists("/proc/" + pid)) << "the qv child is still there, or a zombie";
  EXPECT_FALSE(base::exists("/proc/" + grandchild)) << "its sleep outlived it";
}

TEST(OrchHistory, ThroughTheShare) {
  // The tests are substring matches tried in order: the bare "run=" has to follow the named runs,
  // or it would answer for them too. A request with no run reaches the last reply.
  LoopbackServer server([](const testing::SeenRequest& r) {
    if (r.target.find("run=r-1") != std::string::npos)
      return LoopbackServer::reply(
          200, R"({"events":[{"id":"b","ts":2}],"runs":{"r-1":{"objective":"o"}}})");
    if (r.target.find("run=r-2") != std::string::npos)
      return LoopbackServer::reply(200, R"({"events":[{"id":"a","ts":1}]})");
    if (r.target.find("run=gone") != std::string::npos) return LoopbackServer::reply(404, "");
    if (r.target.find("run=told") != std::string::npos)
      return LoopbackServer::reply(404, R"({"error":"no such run"})");
    if (r.target.find("run=auth") != std::string::npos) return LoopbackServer::reply(401, "");
    if (r.target.find("run=") != std::string::npos) return LoopbackServer::reply(200, "<html>");
    return LoopbackServer::reply(200, R"({"events":[]})");
  });
  ShareClient client;
  client.auth.text = "secret-token";
  client.base = *parse_url(server.url("/"));
  QueueThread ui;
  auto load = [&](std::vector<std::string> runs) {
    return run_task(ui, [client, runs] { return load_orch_history(client, runs, 200); });
  };
  // b has ts 2 and a has ts 1, so "a b" shows the order comes from the times and not from the
  // order of the requests.
  EXPECT_EQ(ids(load({"r-1", "r-2"})), "a b");
  EXPECT_EQ(ids(load({})), "");
  // A 404 with an empty body means the history is not served, and it outweighs the good answer of
  // r-1. A 404 that carries an error text is a failure with that text, and a 401 also hands its
  // status on as a number.
  EXPECT_EQ(load({"r-1", "gone"}), HistoryState(HistoryNotServed{}));
  EXPECT_EQ(load({"told"}), HistoryState(HistoryFailed{"no such run (404)", std::nullopt}));
  EXPECT_EQ(load({"auth"}), HistoryState(HistoryFailed{"HTTP 401", 401}));
  EXPECT_EQ(load({"junk"}),
            HistoryState(HistoryFailed{"its qv answered with something that is not a history",
                                       std::nullopt}));
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.target.find("secret-token"), std::string::npos) << r.target;
  }
  auto seen = server.requests();
  // The first load made requests 0 and 1, the load without runs made request 2, so the indexes
  // below depend on the order of the loads above. Without runs the limit asked for is 1, not 200.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/api/orch/history?limit=200&run=r-1");
  EXPECT_EQ(seen[2].target, "/api/orch/history?limit=1");
}

}  // namespace
}  // namespace desktop::core
