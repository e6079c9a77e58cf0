// Listings answered in band by a control-mode client, on a real tmux server.
#include "qv/mux/control_reads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "qv/mux/control_gate.h"
#include "qv/mux/read_cache.h"
#include "qv/mux/test_server.h"
#include "qv/mux/tmux.h"
#include "qv/watch/control_clients.h"
#include "qv/watch/watcher.h"

namespace qv::watch {
namespace {

using namespace std::chrono_literals;
using mux::testing::eventually;

TEST(ControlReads, OnlyScopedListingsInWordsQuotesCarry) {
  const std::string f = "#{pane_id}\x1f#{session_name}";
  const std::string quoted = "#{pane_id}\x1f#{q:session_name}";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> line;
  } cases[] = {
      {"every pane, our views left out",
       {"list-panes", "-a", "-F", f},
       "list-panes '-f' '#{?@qv-view,0,1}' '-a' '-F' '" + quoted + "'\n"},
      {"a target",
       {"list-windows", "-t", "=w", "-F", "#{window_id}"},
       "list-windows '-t' '=w' '-F' '#{window_id}'\n"},
      {"the sessions",
       {"list-sessions", "-F", "#{session_name}"},
       "list-sessions '-F' '#{q:session_name}'\n"},
      {"the clients' own figures",
       {"list-clients", "-F", "#{client_flags}"},
       "list-clients '-F' '#{q:client_flags}'\n"},
      {"text in a figures' form",
       {"list-panes", "-a", "-F", "#{?pane_dead,,#{pane_current_command}}#{==:#{@qv-key},a b}"},
       "list-panes '-f' '#{?@qv-view,0,1}' '-a' '-F' "
       "'#{?pane_dead,,#{q:pane_current_command}}#{==:#{q:@qv-key},a b}'\n"},
      {"text tmux shapes otherwise", {"list-panes", "-a", "-F", "#{=10:pane_title}"}, std::nullopt},
      {"a backslash of the format's own", {"list-panes", "-a", "-F", "a\\b"}, std::nullopt},
      {"no scope: the client's session", {"list-windows", "-F", "#{window_id}"}, std::nullopt},
      {"not a listing", {"capture-pane", "-p", "-t", "%1"}, std::nullopt},
      {"a change", {"kill-session", "-t", "=w"}, std::nullopt},
      {"a quote", {"list-panes", "-a", "-F", "it's"}, std::nullopt},
      {"a line feed", {"list-panes", "-a", "-F", "a\nb"}, std::nullopt},
      {"a word that ends a command", {"list-panes", "-t", "x;"}, std::nullopt},
      {"a client's figure in a listing", {"list-panes", "-a", "-F", "#{client_tty}"}, std::nullopt},
      {"a target's figures",
       {"display-message", "-p", "-t", "=w:", "#{pane_in_mode} #{scroll_position}"},
       "display-message '-p' '-t' '=w:' '#{pane_in_mode} #{scroll_position}'\n"},
      {"the server's process id",
       {"display-message", "-p", "-t", "=w:", "#{pid}"},
       "display-message '-p' '-t' '=w:' '#{pid}'\n"},
      {"a target's folder",
       {"display-message", "-p", "-t", "%1", "#{pane_current_path}"},
       std::nullopt},
      {"a target's title", {"display-message", "-p", "-t", "%1", "#{pane_title}"}, std::nullopt},
      {"the default message", {"display-message", "-p", "-t", "%1"}, std::nullopt},
      {"a message shown", {"display-message", "-t", "%1", "#{pane_id}"}, std::nullopt},
      {"copy mode on a target", {"copy-mode", "-t", "=w:"}, "copy-mode '-t' '=w:'\n"},
      {"a copy-mode step",
       {"send-keys", "-t", "=w:", "-XN", "3", "scroll-up"},
       "send-keys '-t' '=w:' '-XN' '3' 'scroll-up'\n"},
      {"keys typed", {"send-keys", "-t", "%1", "-l", "text"}, std::nullopt},
      {"a step with no target", {"send-keys", "-X", "cancel"}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mux::ControlReads::LineFor(c.args), c.line) << c.name;
}

TEST(ControlReads, ACaptureIsSavedToAFileOfTheFolder) {
  const std::vector<std::string> capture = {"capture-pane", "-p", "-J", "-t", "%4", "-S", "-50"};
  auto plan = mux::ControlReads::PlanFor(capture, "/h/tmux-reads");
  ASSERT_TRUE(plan);
  ASSERT_TRUE(plan->file.starts_with("/h/tmux-reads/qv-read-")) << plan->file;
  const std::string buffer = plan->file.substr(std::string("/h/tmux-reads/").size());
  EXPECT_EQ(plan->lines, "capture-pane '-b' '" + buffer + "' '-J' '-t' '%4' '-S' '-50'\n" +
                             "save-buffer '-b' '" + buffer + "' '" + plan->file + "'\n" +
                             "delete-buffer '-b' '" + buffer + "'\n");
  EXPECT_NE(mux::ControlReads::PlanFor(capture, "/h/tmux-reads")->file, plan->file)
      << "a buffer of its own each time";
  EXPECT_FALSE(mux::ControlReads::PlanFor(capture, "")) << "no folder offered";
  EXPECT_FALSE(mux::ControlReads::PlanFor(capture, "/h/it's")) << "a folder quotes cannot carry";
  EXPECT_FALSE(mux::ControlReads::PlanFor({"capture-pane", "-t", "%4"}, "/h/r")) << "into a buffer";
  EXPECT_FALSE(mux::ControlReads::PlanFor({"capture-pane", "-p"}, "/h/r")) << "no target";
  auto listing = mux::ControlReads::PlanFor({"list-panes", "-a"}, "/h/r");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->lines, "list-panes '-f' '#{?@qv-view,0,1}' '-a'\n");
  EXPECT_TRUE(listing->file.empty());
}

// An ask of several lines is answered by its last block, or by the first
// that tmux refused.
TEST(ControlReads, AnAskOfSeveralLinesWaitsForEachBlock) {
  auto ok = [](const char* out) { return std::optional<mux::Output>(mux::Output{out, {}, true}); };
  auto refused = [](const char* err) {
    return std::optional<mux::Output>(mux::Output{{}, err, false});
  };
  ControlAsk three("a\nb\nc\n");
  EXPECT_EQ(three.blocks(), 3u);
  three.Answer(ok("1"));
  three.Answer(ok("2"));
  EXPECT_FALSE(three.Wait(mux::Context::WithTimeout(50ms))) << "a block still to come";
  three.Answer(ok("3"));
  auto got = three.Wait(mux::Context::WithTimeout(1s));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->out, "3");

  ControlAsk failed("a\nb\nc\n");
  failed.Answer(refused("can't find pane: %9"));
  failed.Answer(refused("no buffer x"));
  failed.Answer(ok(""));
  got = failed.Wait(mux::Context::WithTimeout(1s));
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->ok);
  EXPECT_EQ(got->err, "can't find pane: %9");

  ControlAsk ended("a\nb\n");
  ended.Answer(ok("1"));
  ended.Answer(std::nullopt);
  EXPECT_FALSE(ended.Wait(mux::Context::WithTimeout(1s))) << "the client ended";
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
  EXPECT_EQ(heard, std::vector<std::string>{"list-sessions '-F' '#{q:session_name}'\n"});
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

// A control-mode client of a real server's session "work", started with
// asks of its own and attached (`attached()` waits for tmux to name its
// session); it keeps the lines it hands its sink, and is stopped and joined
// when `stop()` is called or it goes.
class AttachedClient {
 public:
  explicit AttachedClient(const mux::testing::TmuxServer& srv) {
    ControlStart start{gate_.Start(), [this](const std::string&) { attached_ = true; }};
    start.asks = asks_;
    ControlSink sink{[this](std::string_view l) {
                       std::lock_guard g(mu_);
                       lines_.emplace_back(l);
                     },
                     [](const std::string&) {}};
    client_ = std::jthread([this, &srv, sink, start = std::move(start)]() mutable {
      tid_ = ::gettid();
      EXPECT_TRUE(
          RunControl(stop_.get_token(), "tmux", srv.server(), "work", sink, std::move(start)));
    });
  }
  ~AttachedClient() { stop(); }
  AttachedClient(const AttachedClient&) = delete;
  AttachedClient& operator=(const AttachedClient&) = delete;

  bool attached() {
    return eventually([&] { return attached_.load(); }, 10s);
  }
  void stop() {
    stop_.request_stop();
    if (client_.joinable()) client_.join();
  }
  ControlAsks& asks() { return *asks_; }
  // What the client is given to answer through it, as the watch loop offers.
  mux::ControlReads::Asker asker(int* asked = nullptr) {
    return [this, asked](const std::string& text,
                         const mux::Context& ctx) -> std::optional<mux::Output> {
      if (asked) ++*asked;
      auto a = std::make_shared<ControlAsk>(text);
      if (!asks_->Push(a)) return std::nullopt;
      return a->Wait(ctx);
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard g(mu_);
    return lines_;
  }
  // How often the client's thread has slept and been woken so far.
  long wakes() const {
    auto status = base::read_file("/proc/self/task/" + std::to_string(tid_.load()) + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    const size_t at = status ? status->find(key) : std::string::npos;
    return at == std::string::npos ? -1 : std::atol(status->c_str() + at + key.size());
  }

 private:
  mux::ControlGate gate_;
  std::atomic<bool> attached_{false};
  std::atomic<int> tid_{0};
  const std::shared_ptr<ControlAsks> asks_ = std::make_shared<ControlAsks>();
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::stop_source stop_;
  std::jthread client_;  // last: started once the rest is set
};

// A client of a real server: its answers are tmux's own output, its refusals
// tmux's message, and neither reaches the sink as lines of the client.
TEST(ControlReads, AnAttachedClientAnswersAsTmuxDoesAndTellsTheSinkNothing) {
  mux::testing::TmuxServer srv;
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "work", "-x", "80", "-y", "24"}).ok());
  ASSERT_TRUE(srv.run({"split-window", "-d", "-t", "=work:"}).ok());
  ASSERT_TRUE(srv.run({"new-window", "-d", "-t", "=work:", "-n", "a b"}).ok());
  AttachedClient client(srv);
  ASSERT_TRUE(client.attached());

  auto ask = [&](const std::vector<std::string>& args) {
    auto line = mux::ControlReads::LineFor(args);
    EXPECT_TRUE(line);
    auto a = std::make_shared<ControlAsk>(line.value_or(""));
    EXPECT_TRUE(client.asks().Push(a));
    auto got = a->Wait(mux::Context::WithTimeout(10s));
    if (got && got->ok) got->out = mux::ControlReads::Unquoted(got->out);
    return got;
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

  client.stop();
  EXPECT_FALSE(client.asks().Push(std::make_shared<ControlAsk>("list-sessions\n")))
      << "an ended client takes nothing";
  for (const auto& l : client.lines()) {
    EXPECT_FALSE(l.starts_with("%begin ") && l.ends_with(" 1")) << "a reply's guard: " << l;
    EXPECT_EQ(l.find('\x1f'), std::string::npos) << "a reply's row: " << l;
    EXPECT_EQ(l.find("nosuch"), std::string::npos) << "a refusal: " << l;
  }
}

// A pane that prints a short line every few milliseconds wakes the client's
// thread a few times a second, each read taking what came meanwhile, not
// once a line; its last line still comes, and a listing asked meanwhile is
// answered.
TEST(ControlReads, ATrickleOfOutputIsReadInAFewWakeUpsASecond) {
  mux::testing::TmuxServer srv;
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "work", "-x", "80", "-y", "24",
                       "i=0; while [ $i -lt 400 ]; do echo tick $i; i=$((i+1)); sleep 0.005; "
                       "done; echo trickle-over; sleep 100"})
                  .ok());
  AttachedClient client(srv);
  ASSERT_TRUE(client.attached());
  auto printed = [&] {
    long n = 0;
    for (const auto& l : client.lines()) n += l.starts_with("%output ");
    return n;
  };
  std::this_thread::sleep_for(200ms);
  const long wakes0 = client.wakes(), lines0 = printed();
  ASSERT_GE(wakes0, 0);
  std::this_thread::sleep_for(1500ms);
  const long wakes = client.wakes() - wakes0, lines = printed() - lines0;
  EXPECT_GE(lines, 60) << "the pane printed less than asked of it";
  EXPECT_LT(wakes, lines / 3) << lines << " lines of output";
  EXPECT_LE(wakes, 1500 / 50 * 3 / 2) << lines << " lines of output";

  mux::ControlReads reads;
  reads.Offer(srv.server(), client.asker(), "");
  auto listed = reads.Ask(srv.server(), {"list-sessions", "-F", "#{session_name}"},
                          mux::Context::WithTimeout(10s));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->out, "work\n");
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& l : client.lines())
          if (l.find("trickle-over") != std::string::npos) return true;
        return false;
      },
      20s));
}

// A capture in band is what tmux itself captures, even of a pane that
// prints a reply block's end and notices of its own: they stay the pane's
// text, and the saved file goes once read.
TEST(ControlReads, ACaptureInBandIsTheScreenWhateverThePanePrints) {
  mux::testing::TmuxServer srv;
  // The guard tmux will give the capture's block is not known to the pane,
  // but its shape is: a run of them, and notices after.
  std::string forged;
  for (int n = 0; n < 400; ++n)
    forged += "%end " + std::to_string(n) + " " + std::to_string(n) + " 1\\n";
  forged += "%output %9 forged\\n%exit\\n";
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "work", "-x", "80", "-y", "24",
                       "printf '%b' '" + forged + "'; printf 'last line'; sleep 100"})
                  .ok());
  ASSERT_TRUE(eventually(
      [&] {
        return srv.out({"capture-pane", "-p", "-t", "=work:"}).find("last line") !=
               std::string::npos;
      },
      10s));

  AttachedClient client(srv);
  ASSERT_TRUE(client.attached());

  base::testing::TempDir folder;
  mux::ControlReads reads;
  int asked = 0;
  reads.Offer(srv.server(), client.asker(&asked), folder.path());
  const std::string pane = srv.out({"display-message", "-p", "-t", "=work:", "#{pane_id}"});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"capture-pane", "-p", "-J", "-t", pane, "-S", "-500"},
        std::vector<std::string>{"capture-pane", "-p", "-e", "-t", pane}}) {
    auto got = reads.Ask(srv.server(), args, mux::Context::WithTimeout(10s));
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->ok);
    EXPECT_EQ(got->out, srv.run(args).out);
    EXPECT_NE(got->out.find("%output %9 forged"), std::string::npos);
  }
  auto gone =
      reads.Ask(srv.server(), {"capture-pane", "-p", "-t", "%99"}, mux::Context::WithTimeout(10s));
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->ok);
  EXPECT_NE(gone->err.find("%99"), std::string::npos) << gone->err;
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "every saved capture removed";
  EXPECT_EQ(srv.out({"list-buffers", "-F", "#{buffer_name}"}), "") << "every buffer dropped";
  // The client is still the server's: a listing after the captures is answered.
  auto after = reads.Ask(srv.server(), {"list-sessions", "-F", "#{session_name}"},
                         mux::Context::WithTimeout(10s));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->out, "work\n");

  client.stop();
  for (const auto& l : client.lines()) {
    EXPECT_FALSE(l.starts_with("%output %9")) << "a pane's text read as a notice: " << l;
  }
}

// A folder's name holds line feeds, each followed by a reply block's end:
// the guards tmux will give the next commands (their time and number are
// told by a command of one's own just before), and a notice after them. A
// listing of the panes' folders in band is still tmux's own listing, and
// nothing of the name reaches the sink.
TEST(ControlReads, AFolderNamedAsABlocksEndIsAFolderInAListing) {
  mux::testing::TmuxServer srv;
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "work", "-x", "80", "-y", "24"}).ok());
  AttachedClient client(srv);
  ASSERT_TRUE(client.attached());
  mux::ControlReads reads;
  reads.Offer(srv.server(), client.asker());

  // "%begin T N 0": the time and number of the one-shot client's command.
  // (A one-shot client that reads the end of its input first prints none.)
  std::string told;
  ASSERT_TRUE(eventually(
      [&] {
        told = srv.run({"-C", "list-sessions"}).out;
        return told.find("%begin ") != std::string::npos;
      },
      10s));
  const size_t begin = told.find("%begin ");
  std::istringstream guard(told.substr(begin + 7));
  long long t = 0, n = 0;
  ASSERT_TRUE(guard >> t >> n) << told;
  std::string path = srv.dir().path();
  int forged = 0;
  for (long long dt = 0; dt < 2; ++dt) {
    std::string name = "d";
    for (long long dn = 1; dn <= 60; ++dn) {
      name += "\n%end " + std::to_string(t + dt) + " " + std::to_string(n + dn) + " 1";
      if (name.size() > 200) {
        path += "/" + name;
        name = "d";
      }
      ++forged;
    }
    path += "/" + name + "\n%output %9 forged";
  }
  ASSERT_LT(path.size(), 4000u);
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(srv.run({"new-window", "-d", "-t", "=work:", "-c", path}).ok());
  const std::vector<std::string> listing = {"list-panes", "-a", "-F",
                                            "#{pane_id}\x1f#{pane_current_path}\x1f#{pane_index}"};
  // The new pane's shell is in its folder once tmux's own listing says so.
  ASSERT_TRUE(
      eventually([&] { return srv.run(listing).out.find("forged") != std::string::npos; }, 10s));
  for (int i = 0; i < 3; ++i) {
    auto got = reads.Ask(srv.server(), listing, mux::Context::WithTimeout(10s));
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->ok);
    EXPECT_EQ(got->out, srv.run(listing).out) << "listing " << i;
  }
  client.stop();
  for (const auto& l : client.lines()) {
    EXPECT_FALSE(l.starts_with("%output %9")) << "a folder's name read as a notice: " << l;
    EXPECT_EQ(l.find('\x1f'), std::string::npos) << "a reply's row: " << l;
  }
  EXPECT_EQ(forged, 120);
}

// A person scrolling back in a page: each wheel turn is a scroll action on
// the session, whose copy-mode steps go through the attached client, with
// no tmux process started for any of them.
TEST(ControlReads, ScrollingBackStartsNoTmuxProcess) {
  mux::testing::TmuxServer srv;
  ASSERT_TRUE(
      srv.run({"new-session", "-d", "-s", "work", "-x", "80", "-y", "24", "seq 1 300; sleep 100"})
          .ok());
  ASSERT_TRUE(eventually(
      [&] {
        return srv.out({"capture-pane", "-p", "-t", "=work:"}).find("300") != std::string::npos;
      },
      10s));
  // The driver's tmux, which notes each process started.
  base::testing::TempDir dir;
  const std::string log = dir / "started", bin = dir / "tmux";
  ASSERT_TRUE(
      base::write_file(bin, "#!/bin/sh\necho \"$*\" >> '" + log + "'\nexec tmux \"$@\"\n", 0755));

  AttachedClient client(srv);
  ASSERT_TRUE(client.attached());
  auto& reads = mux::ControlReads::Shared();
  reads.Offer(srv.server(), client.asker());

  mux::Tmux driver(bin, "tmux", false, srv.server());
  const auto ctx = mux::Context::WithTimeout(10s);
  auto position = [&] {
    return srv.out({"display-message", "-p", "-t", "=work:", "#{pane_in_mode} #{scroll_position}"});
  };
  ASSERT_TRUE(driver.Run(ctx, "work", "scroll-up", "5", "c1"));
  EXPECT_EQ(position(), "1 5");
  ASSERT_TRUE(driver.Run(ctx, "work", "scroll-up", "3", "c1"));
  EXPECT_EQ(position(), "1 8");
  ASSERT_TRUE(driver.Run(ctx, "work", "scroll-down", "8", "c1"));
  EXPECT_TRUE(eventually([&] { return position() == "0"; }, 5s))
      << "back at the bottom: " << position();
  reads.Offer(srv.server(), {});
  client.stop();
  EXPECT_EQ(base::read_file(log).value_or(""), "") << "tmux processes started";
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
