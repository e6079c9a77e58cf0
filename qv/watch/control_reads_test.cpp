// Listings answered in band by a control-mode client, on a real tmux server.
#include "qv/mux/control_reads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "qv/mux/control_gate.h"
#include "qv/mux/read_cache.h"
#include "qv/mux/test_server.h"
#include "qv/watch/control_clients.h"
#include "qv/watch/watcher.h"

namespace qv::watch {
namespace {

using namespace std::chrono_literals;
using mux::testing::eventually;

TEST(ControlReads, OnlyScopedListingsInWordsQuotesCarry) {
  const std::string f = "#{pane_id}\x1f#{session_name}";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> line;
  } cases[] = {
      {"every pane, our views left out",
       {"list-panes", "-a", "-F", f},
       "list-panes '-f' '#{?@qv-view,0,1}' '-a' '-F' '" + f + "'\n"},
      {"a target",
       {"list-windows", "-t", "=w", "-F", "#{window_id}"},
       "list-windows '-t' '=w' '-F' '#{window_id}'\n"},
      {"the sessions",
       {"list-sessions", "-F", "#{session_name}"},
       "list-sessions '-F' '#{session_name}'\n"},
      {"the clients' own figures",
       {"list-clients", "-F", "#{client_flags}"},
       "list-clients '-F' '#{client_flags}'\n"},
      {"no scope: the client's session", {"list-windows", "-F", "#{window_id}"}, std::nullopt},
      {"not a listing", {"capture-pane", "-p", "-t", "%1"}, std::nullopt},
      {"a change", {"kill-session", "-t", "=w"}, std::nullopt},
      {"a quote", {"list-panes", "-a", "-F", "it's"}, std::nullopt},
      {"a line feed", {"list-panes", "-a", "-F", "a\nb"}, std::nullopt},
      {"a word that ends a command", {"list-panes", "-t", "x;"}, std::nullopt},
      {"a client's figure in a listing", {"list-panes", "-a", "-F", "#{client_tty}"}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mux::ControlReads::LineFor(c.args), c.line) << c.name;
}

TEST(ControlReads, AskedOnlyOfTheServerOffered) {
  mux::ControlReads reads;
  const std::vector<std::string> a = {"-S", "/a"}, b = {"-S", "/b"};
  const std::vector<std::string> listing = {"list-sessions", "-F", "#{session_name}"};
  std::vector<std::string> heard;
  reads.Offer(a, [&](const std::string& line, const mux::Context&) {
    heard.push_back(line);
    return std::optional<mux::Output>(mux::Output{"w\n", {}, true});
  });
  auto got = reads.Ask(a, listing, mux::Context::WithTimeout(1s));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->out, "w\n");
  EXPECT_FALSE(reads.Ask(b, listing, mux::Context::WithTimeout(1s))) << "another server";
  EXPECT_FALSE(reads.Ask(a, {"list-windows"}, mux::Context::WithTimeout(1s))) << "no scope";
  // A client that does not answer keeps the caller a second, not all its time.
  reads.Offer(a, [](const std::string&, const mux::Context& ctx) {
    while (!ctx.done()) std::this_thread::sleep_for(10ms);
    return std::optional<mux::Output>();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(reads.Ask(a, listing, mux::Context::WithTimeout(30s)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << "the rest is left to tmux";
  reads.Offer(a, {});
  EXPECT_FALSE(reads.Ask(a, listing, mux::Context::WithTimeout(1s))) << "taken back";
  EXPECT_EQ(heard, std::vector<std::string>{"list-sessions '-F' '#{session_name}'\n"});
}

TEST(ControlReads, WhatAClientThatEndedHoldsIsAnsweredWithNone) {
  ControlAsks asks;
  auto queued = std::make_shared<ControlAsk>("list-sessions\n");
  ASSERT_TRUE(asks.Push(queued));
  asks.Close();
  EXPECT_FALSE(queued->Wait(mux::Context::WithTimeout(5s)));
  EXPECT_FALSE(asks.Push(std::make_shared<ControlAsk>("list-sessions\n")));
  // One never answered ends with the caller's time.
  auto late = std::make_shared<ControlAsk>("list-sessions\n");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(late->Wait(mux::Context::WithTimeout(200ms)));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
}

// A client of a real server: its answers are tmux's own output, its refusals
// tmux's message, and neither reaches the sink as lines of the client.
TEST(ControlReads, AnAttachedClientAnswersAsTmuxDoesAndTellsTheSinkNothing) {
  mux::testing::TmuxServer srv;
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "work", "-x", "80", "-y", "24"}).ok());
  ASSERT_TRUE(srv.run({"split-window", "-d", "-t", "=work:"}).ok());
  ASSERT_TRUE(srv.run({"new-window", "-d", "-t", "=work:", "-n", "a b"}).ok());

  std::mutex mu;
  std::vector<std::string> lines;
  ControlSink sink{[&](std::string_view l) {
                     std::lock_guard g(mu);
                     lines.emplace_back(l);
                   },
                   [](const std::string&) {}};
  mux::ControlGate gate;
  std::atomic<bool> attached{false};
  ControlStart start{gate.Start(), [&](const std::string&) { attached = true; }};
  auto asks = std::make_shared<ControlAsks>();
  start.asks = asks;
  std::stop_source stop;
  std::jthread client([&] {
    EXPECT_TRUE(RunControl(stop.get_token(), "tmux", srv.server(), "work", sink, std::move(start)));
  });
  ASSERT_TRUE(eventually([&] { return attached.load(); }, 10s));

  auto ask = [&](const std::vector<std::string>& args) {
    auto line = mux::ControlReads::LineFor(args);
    EXPECT_TRUE(line);
    auto a = std::make_shared<ControlAsk>(line.value_or(""));
    EXPECT_TRUE(asks->Push(a));
    return a->Wait(mux::Context::WithTimeout(10s));
  };
  // Rows with tmux's separators, a name with a blank, one listing after another.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{
            "list-panes", "-a", "-F",
            "#{pane_id}\x1f#{session_name}\x1e#{window_name}\x1f#{pane_index}"},
        std::vector<std::string>{"list-sessions", "-F", "#{session_name}\x1f#{session_windows}"},
        std::vector<std::string>{"list-windows", "-t", "=work", "-F", "#{window_name}"}}) {
    auto got = ask(args);
    ASSERT_TRUE(got) << args[0];
    EXPECT_TRUE(got->ok) << args[0];
    auto own = srv.run(args);
    ASSERT_TRUE(own.ok()) << args[0];
    EXPECT_EQ(got->out, own.out) << args[0];
  }
  auto refused = ask({"list-windows", "-t", "=nosuch", "-F", "#{window_name}"});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_NE(refused->err.find("nosuch"), std::string::npos) << refused->err;
  EXPECT_TRUE(refused->out.empty());

  stop.request_stop();
  client.join();
  EXPECT_FALSE(asks->Push(std::make_shared<ControlAsk>("list-sessions\n")))
      << "an ended client takes nothing";
  std::lock_guard g(mu);
  for (const auto& l : lines) {
    EXPECT_FALSE(l.starts_with("%begin ") && l.ends_with(" 1")) << "a reply's guard: " << l;
    EXPECT_EQ(l.find('\x1f'), std::string::npos) << "a reply's row: " << l;
    EXPECT_EQ(l.find("nosuch"), std::string::npos) << "a refusal: " << l;
  }
}

// The runner the share's other services use keeps its listings while the
// clients follow the server; the watcher's own asks tmux every time, since
// its listing is what tells of a change nobody heard of.
TEST(ControlReads, OnlyTheServicesRunnerKeepsItsListings) {
  mux::testing::TmuxServer srv;
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "work", "-x", "80", "-y", "24"}).ok());
  auto& cache = mux::ReadCache::Shared();
  const std::vector<std::string> listing = {"list-panes", "-a", "-F", "#{pane_id}"};
  struct Case {
    const char* name;
    bool kept;
    uint64_t hits;  // of three listings
  };
  for (const Case& c : {Case{"the watcher's", false, 0}, Case{"the services'", true, 2}}) {
    ExecTmux runner("tmux", srv.server(), c.kept);
    cache.Follow(srv.server(), true);
    const uint64_t before = cache.Hits();
    for (int i = 0; i < 3; ++i) {
      auto got = runner.Run(mux::Context::WithTimeout(10s), listing);
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, srv.run(listing).out) << c.name;
    }
    EXPECT_EQ(cache.Hits() - before, c.hits) << c.name;
    // A change through the runner is a notice of its own.
    ASSERT_TRUE(runner.Run(mux::Context::WithTimeout(10s), {"new-window", "-d", "-t", "=work:"}));
    auto after = runner.Run(mux::Context::WithTimeout(10s), listing);
    ASSERT_TRUE(after) << c.name;
    EXPECT_EQ(*after, srv.run(listing).out) << c.name << ": the new window's pane";
    cache.Follow(srv.server(), false);
  }
}

}  // namespace
}  // namespace qv::watch
