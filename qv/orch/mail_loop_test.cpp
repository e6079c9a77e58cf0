#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "base/lock_file.h"
#include "base/testing/eventually.h"
#include "base/testing/manual_clock.h"
#include "base/testing/testing.h"
#include "qv/orch/adopter.h"
#include "qv/orch/host_fixture.h"
#include "qv/orch/ids.h"

namespace qv::orch {
namespace {

using nlohmann::json;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

constexpr const char* kRun = "r-0000000a";

// An Adopter over a pane table, states and typing that the test sets, its
// mail loop on a clock the test moves.
class Mailer : public ::testing::Test {
 public:
  base::testing::ManualClock clock;
  base::testing::TempDir home;
  base::testing::ScopedEnv env{"QUORVEL_HOME", home.path()};
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::vector<std::string> rows;
  std::map<std::string, std::pair<std::string, int64_t>>& states = host->states;
  std::map<std::string, std::string>& sources = host->sources;
  std::map<std::string, Clock::time_point>& submitted = host->submitted;
  std::vector<std::string>& typed = host->typed;  // "pane: text"
  std::vector<std::string>& over = host->over;
  std::function<std::pair<int, json>(const std::string&, const std::string&)>& answer =
      host->answer;

  // id, run, role, parent, name, done, sent, adopted
  void pane(const std::string& id, const std::string& role, const std::string& parent,
            const std::string& name, const std::string& done = "", int64_t sent = 0,
            bool adopted = false, const std::string& key = "") {
    rows.push_back(id + "\t" + kRun + "\t\t" + role + "\t" + parent + "\t" + name + "\t" + done +
                   "\t" + std::to_string(sent) + "\t" + (adopted ? "1" : "") + "\t" + key);
  }

  void SetUp() override {
    host->tmux = [this](const std::vector<std::string>& w) -> base::Result<std::string> {
      if (w[0] == "list-panes") {
        // The anchors' listing, or the mail pane table.
        const bool anchors = w.back().find("@qv-sent") == std::string::npos;
        std::string out;
        for (const auto& r : rows)
          out += anchors ? r.substr(0, r.find('\t')) + "\t\t" + kRun + "\t\n" : r + "\n";
        return out;
      }
      return std::string();
    };
  }
  AdoptOptions options() {
    AdoptOptions o = FakeHost::Options(host);
    o.Steady = &clock;
    return o;
  }
  // Lets the loop's time go by a second at a time, the loop taking each
  // second before the next, until `holds()` or until `limit` has gone by;
  // whether it held.
  template <class F>
  bool passUntil(std::chrono::seconds limit, F holds) {
    for (auto t = 0s;; t += 1s) {
      if (!clock.settled(1)) return false;
      if (holds()) return true;
      if (t >= limit) return false;
      clock.advance(1s);
    }
  }
  void pass(std::chrono::seconds d) {
    passUntil(d, [] { return false; });
    ASSERT_TRUE(clock.settled(1)) << "the loop took every second";
  }

  Event append(Event e) {
    e.Run = kRun;
    auto got = AppendEvent(std::move(e));
    EXPECT_TRUE(got);
    return got ? *got : Event{};
  }
  std::vector<Event> kind(const std::string& k) {
    std::vector<Event> out;
    for (auto& e : ReadEvents(kRun))
      if (e.Kind == k) out.push_back(e);
    return out;
  }
  static Event done(const std::string& from, const std::string& name, std::vector<std::string> up) {
    Event e;
    e.Kind = "done";
    e.From = from;
    e.FromName = name;
    e.To = up.empty() ? "" : up.front();
    e.Up = std::move(up);
    e.Title = "Fixed the parser";
    return e;
  }
};

TEST_F(Mailer, TheLoopNeedsTypingAndStates) {
  AdoptOptions o = options();
  o.Agents = nullptr;
  Adopter a(o);
  std::jthread loop([&](std::stop_token stop) { a.RunMail(stop); });
  loop.join();  // returned at once
  EXPECT_FALSE(base::exists(base::join(Dir(), "mail.lock")));
}

TEST_F(Mailer, AtRestTheLoopListsNoPanesUntilARunChanges) {
  pane("%1", "coordinator", "", "");
  pane("%3", "worker", "%1", "alpha");
  states["%1"] = {"idle", Now() - 60000};
  AdoptOptions o = options();
  std::atomic<int> listings = 0;
  host->tmux = [this, &listings](const std::vector<std::string>& w) -> base::Result<std::string> {
    if (w[0] != "list-panes") return std::string();
    ++listings;
    std::string out;
    for (const auto& r : rows) out += r + "\n";
    return out;
  };
  std::mutex mu;
  std::vector<std::string> got;
  answer = [&](const std::string& p, const std::string& text) {
    std::lock_guard lock(mu);
    got.push_back(p + ": " + text);
    return std::make_pair(200, json{{"delivered", true}});
  };
  Adopter a(o);
  std::jthread loop([&](std::stop_token stop) { a.RunMail(stop); });
  // The first tick lists the panes; with no run in the last week the ticks
  // after it do not.
  pass(2s);
  ASSERT_TRUE(base::testing::eventually([&] { return listings > 0; }, 20s));
  const int first = listings;
  pass(5s);
  EXPECT_EQ(listings, first);
  // A run's mail wakes it well before its slow look: the change alone, the
  // clock standing still, brings a tick. That tick may read the log before
  // the line is in it; a tick of the loop's pace after it carries the mail.
  append(done("%3", "alpha", {"%1"}));
  ASSERT_TRUE(base::testing::eventually([&] { return listings > first; }, 20s));
  EXPECT_TRUE(passUntil(20s, [&] {
    std::lock_guard lock(mu);
    return !got.empty();
  }));
  EXPECT_GT(listings, first);
}

// The fake host's panes, told of as the watcher tells of them: the
// coordinator's state changes under a lock, and the mail loop's wake is
// kept while it holds one.
class TellingPanes final : public PaneHost {
 public:
  explicit TellingPanes(std::shared_ptr<FakeHost> h) : host(std::move(h)) {}
  base::Result<std::string> Tmux(const base::Context& ctx,
                                 const std::vector<std::string>& words) override {
    if (words[0] == "list-panes") ++listings;
    return host->Tmux(ctx, words);
  }
  std::map<std::string, std::string> Agents() override { return host->Agents(); }
  std::pair<std::string, int64_t> State(const std::string& pane) override {
    std::lock_guard lock(mu);
    return pane == "%1" ? coordinator : std::make_pair(std::string(), int64_t{0});
  }
  std::string Source(const std::string& pane) override { return host->Source(pane); }
  Clock::time_point Submitted(const std::string& pane) override { return host->Submitted(pane); }
  std::function<void()> OnChange(std::function<void()> w) override {
    std::lock_guard lock(mu);
    wake = std::move(w);
    return [this] {
      std::lock_guard lock(mu);
      wake = nullptr;
    };
  }
  // A change of the coordinator's state, told or not.
  void set(std::string state, bool tell) {
    std::lock_guard lock(mu);
    coordinator = {std::move(state), Now()};
    if (tell && wake) wake();
  }
  bool waking() {
    std::lock_guard lock(mu);
    return static_cast<bool>(wake);
  }

  std::shared_ptr<FakeHost> host;
  std::atomic<int> listings = 0;
  std::mutex mu;
  std::pair<std::string, int64_t> coordinator{"working", Now()};
  std::function<void()> wake;
};

// With a recent run but nothing under way, the loop waits for a pane to
// change instead of listing the panes: mail for a busy pane is typed as
// soon as the host tells of its change, and not before.
TEST_F(Mailer, ARestingLoopIsWokenByAPaneChange) {
  pane("%1", "coordinator", "", "");
  pane("%3", "worker", "%1", "alpha");
  append(done("%3", "alpha", {"%1"}));
  auto panes = std::make_shared<TellingPanes>(host);
  AdoptOptions o = options();
  o.Panes = panes;
  auto typings = [&] {
    std::lock_guard lock(host->typing);
    return typed.size();
  };
  {
    Adopter a(o);
    std::jthread loop([&](std::stop_token stop) { a.RunMail(stop); });
    pass(2s);
    ASSERT_TRUE(base::testing::eventually([&] { return panes->listings > 0; }, 20s));
    const int first = panes->listings;
    pass(5s);
    EXPECT_EQ(panes->listings, first) << "nothing is under way: the loop rests";
    // Idle, but nobody told the loop: it stays at rest.
    panes->set("idle", false);
    pass(3s);
    EXPECT_EQ(typings(), 0u);
    ASSERT_TRUE(panes->waking());
    panes->set("idle", true);
    EXPECT_TRUE(base::testing::eventually([&] { return typings() == 1; }, 10s));
    EXPECT_GT(panes->listings, first);
  }
  EXPECT_FALSE(panes->waking()) << "the loop ends its wake when it returns";
}

TEST_F(Mailer, OneProcessHoldsTheLockUntilItGoes) {
  auto first = std::make_unique<Adopter>(options());
  Adopter second(options());
  EXPECT_TRUE(first->mail().Lock());
  EXPECT_TRUE(first->mail().Lock());
  EXPECT_FALSE(second.mail().Lock());
  first.reset();
  EXPECT_TRUE(second.mail().Lock());
}

TEST_F(Mailer, NoticesWaitForTheRecipientBetweenItsTurns) {
  pane("%1", "coordinator", "", "");
  pane("%2", "worker", "%1", "mid", "1");
  pane("%3", "worker", "%2", "alpha");
  Event e = append(done("%3", "alpha", {"%2", "%1"}));
  e.ToName = "mid";
  Adopter a(options());

  // Busy: nothing typed until the state changes.
  for (const char* state : {"working", "waiting"}) {
    states["%1"] = {state, Now()};
    a.mail().Tick(base::Background());
    EXPECT_TRUE(typed.empty()) << state;
  }
  states["%1"] = {"idle", Now()};
  a.mail().Tick(base::Background());
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(typed[0],
            "%1: [qv] worker alpha (%3, under %2) is done: Fixed the parser -- qv "
            "worker read %3");
  auto got = kind("delivered");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Ref, e.ID);
  EXPECT_EQ(got[0].To, "%1");
  EXPECT_EQ(got[0].ToName, "coordinator");
  EXPECT_EQ(got[0].Why, "");
  a.mail().Tick(base::Background());
  EXPECT_EQ(typed.size(), 1u);

  // A process that waits for the pane's mail: nothing typed.
  append(done("%3", "alpha", {"%2", "%1"}));
  auto stop = Waiting("%1");
  a.mail().Tick(base::Background());
  EXPECT_EQ(typed.size(), 1u);
  stop();
  a.mail().Tick(base::Background());
  EXPECT_EQ(typed.size(), 2u);
}

// tmux was set up again: the panes are numbered anew, and the run's record
// follows its members. A notice written before names them where they are
// now, and reaches the coordinator whatever holds its old id.
TEST_F(Mailer, NoticesNameThePanesOfNowAfterARestore) {
  orch::Run r{.ID = kRun, .Objective = "o", .Coordinator = "%5", .Session = "s", .Created = 1};
  r.CoordinatorLive = true;
  r.Workers = {Worker{.ID = "%0", .Name = "other", .Started = 1, .Live = true},
               Worker{.ID = "%3", .Name = "review", .Started = 2, .Live = true}};
  ASSERT_TRUE(r.Save());
  pane("%0", "worker", "%5", "other");
  pane("%5", "coordinator", "", "");
  pane("%3", "worker", "%5", "review");
  states["%0"] = {"idle", Now()};
  states["%5"] = {"idle", Now()};
  Event e = done("%6", "review", {"%0"});
  e.ToName = "coordinator";
  append(e);
  Adopter a(options());
  a.mail().Tick(base::Background());
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(typed[0], "%5: [qv] worker review (%3) is done: Fixed the parser -- qv worker read %3");
}

// The restore has made the panes and put their keys back, but the run's
// record still names the old ids: a notice names the worker's pane by its
// key, not the id its pane had before.
TEST_F(Mailer, NoticesNameThePaneOfTheKeyWhileTheRecordIsBehind) {
  orch::Run r{.ID = kRun, .Objective = "o", .Coordinator = "%1", .Session = "s", .Created = 1};
  r.CoordinatorLive = true;
  r.CoordinatorKey = "k-lead";
  r.Workers = {Worker{.ID = "%6", .Name = "review", .Started = 2, .Key = "k-rev", .Live = true}};
  ASSERT_TRUE(r.Save());
  pane("%1", "coordinator", "", "", "", 0, false, "k-lead");
  pane("%5", "worker", "%1", "review", "", 0, false, "k-rev");
  pane("%6", "worker", "%1", "parser", "", 0, false, "k-parse");
  states["%1"] = {"idle", Now()};
  states["%5"] = {"idle", Now()};
  Event e = done("%6", "review", {"%1"});
  e.ToName = "coordinator";
  append(e);
  // The inbox (`qv worker inbox`, the share's route) names the same pane.
  std::string listing;
  for (const auto& row : rows) listing += row + "\n";
  const MailPanes live = parseMailPanes(listing);
  auto mail = Inbox("%1", mailOwner(live, [&](const std::string& p) { return states[p]; }), &live);
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].event.From, "%5");
  Adopter a(options());
  a.mail().Tick(base::Background());
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(typed[0], "%1: [qv] worker review (%5) is done: Fixed the parser -- qv worker read %5");
}

// A worker closed by its coordinator: its earlier turn ends are no mail.
TEST_F(Mailer, AClosedWorkersTurnEndsAreNotTold) {
  pane("%1", "coordinator", "", "");
  states["%1"] = {"idle", Now()};
  Event idle;
  idle.Kind = "idle";
  idle.From = "%4";
  idle.FromName = "alpha";
  idle.To = "%1";
  idle.ToName = "coordinator";
  idle.Up = {"%1"};
  idle.StopReason = "cancelled";
  append(idle);
  idle.StopReason = "end_turn";
  append(idle);
  Event stop;
  stop.Kind = "stop";
  stop.From = "%1";
  stop.To = "%4";
  stop.ToName = "alpha";
  append(stop);
  Adopter a(options());
  a.mail().Tick(base::Background());
  a.mail().Tick(base::Background());
  EXPECT_TRUE(typed.empty()) << typed[0];
  EXPECT_TRUE(Inbox("%1", OwnerFrom(rows[0] + "\n",
                                    [](const std::string&) {
                                      return std::pair<std::string, int64_t>{"idle", Now()};
                                    }))
                  .empty());
}

TEST_F(Mailer, UnconfirmedTypingsAndRefusals) {
  pane("%1", "coordinator", "", "");
  pane("%3", "worker", "%1", "alpha");
  states["%1"] = {"idle", Now() - 60000};
  struct Case {
    std::string name;
    std::function<std::pair<int, json>(const std::string&, const std::string&)> answer;
    std::function<void(Mailer&)> between;  // what happens between the first two ticks
    size_t typings, overs;
    std::string why;  // of the "delivered" event; "-" for none
  } cases[] = {
      {"typed twice unconfirmed",
       [](auto&, auto&) {
         return std::make_pair(200, json{{"delivered", "unknown"}});
       },
       [](Mailer& m) { m.states["%1"].second = Now() + 5; }, 3, 0, "unconfirmed"},
      {"arrived: the agent went to work",
       [](auto&, auto&) {
         return std::make_pair(200, json{{"delivered", "unknown"}});
       },
       [](Mailer& m) {
         m.states["%1"] = {"working", Now() + 1};
       },
       1, 0, ""},
      {"idle alone is no arrival, a submission is",
       [](auto&, auto&) {
         return std::make_pair(200, json{{"delivered", "unknown"}});
       },
       [](Mailer& m) {
         m.states["%1"] = {"idle", Now() + 1};
         m.submitted["%1"] = Clock::now() + 1s;
       },
       1, 0, ""},
      {"another text in the input line",
       [](auto&, auto&) {
         return std::make_pair(409, json{{"reason", "busy-input"}, {"typed", "my own words"}});
       },
       [](Mailer&) {}, 1, 0, "-"},
      {"the same line left in the input line",
       [](auto&, const std::string& text) {
         return std::make_pair(409, json{{"reason", "busy-input"}, {"typed", " " + text + "\n"}});
       },
       [](Mailer&) {}, 1, 1, ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(RunDir(kRun));
    typed.clear(), over.clear();
    states["%1"] = {"idle", Now() - 60000};
    submitted.clear();
    answer = c.answer;
    append(done("%3", "alpha", {"%1"}));
    Adopter a(options());
    a.mail().Tick(base::Background());
    c.between(*this);
    a.mail().Tick(base::Background());
    a.mail().Tick(base::Background());  // within 10 s and no change: no new try
    EXPECT_EQ(typed.size(), c.typings) << c.name;
    EXPECT_EQ(over.size(), c.overs) << c.name;
    auto got = kind("delivered");
    if (c.why == "-") {
      EXPECT_TRUE(got.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].Why, c.why) << c.name;
    if (c.why == "unconfirmed") {
      auto inbox = Inbox("%1", a.mail().Owner(parseMailPanes(rows[0] + "\n" + rows[1])));
      ASSERT_EQ(inbox.size(), 1u);
      EXPECT_TRUE(inbox[0].Typed);
      // From then on it is pointed at instead.
      EXPECT_EQ(typed.back(), "%1: [qv] 1 message for you -- qv worker inbox");
    }
  }
}

TEST_F(Mailer, PointersAtUnreadMessages) {
  pane("%1", "coordinator", "", "");
  pane("%3", "worker", "%1", "alpha");
  states["%3"] = {"idle", Now() - 60000};
  auto send = [&](const std::string& text, int64_t ts = 0) {
    Event e;
    e.Kind = "send";
    e.From = "%1";
    e.To = "%3";
    e.Owed = true;
    e.Text = text;
    e.TS = ts;
    return append(e);
  };
  send("one");
  send("two");
  send("three");
  send("long ago", Now() - 16 * 60000);  // listed, never pointed at first
  Adopter a(options());
  a.mail().Tick(base::Background());
  ASSERT_EQ(typed, std::vector<std::string>{"%3: [qv] 4 messages for you -- qv worker inbox"});
  EXPECT_EQ(kind("pointed").size(), 3u);
  // No second pointer before the agent took input after the first.
  states["%3"].second = Now();
  a.mail().Tick(base::Background());
  EXPECT_EQ(typed.size(), 1u);
  for (int i = 0; i < 4; ++i) {
    submitted["%3"] = Clock::now() + 1s;
    std::this_thread::sleep_for(2ms);
    states["%3"].second = Now() + 1;
    a.mail().Tick(base::Background());
  }
  // Three pointers at most.
  EXPECT_EQ(typed.size(), 3u);
  EXPECT_EQ(kind("pointed").size(), 9u);

  // A send left in the input line is submitted again instead.
  std::filesystem::remove_all(RunDir(kRun));
  typed.clear();
  send("please fix the parser");
  answer = [](const std::string&, const std::string&) {
    return std::make_pair(409,
                          json{{"reason", "busy-input"}, {"typed", "please  fix the\nparser"}});
  };
  Adopter b(options());
  b.mail().Tick(base::Background());
  EXPECT_EQ(over, std::vector<std::string>{"%3: please fix the parser"});
  EXPECT_EQ(kind("delivered").size(), 1u);
  EXPECT_TRUE(kind("pointed").empty());

  // A send typed unconfirmed is read once the owner took input after it.
  std::filesystem::remove_all(RunDir(kRun));
  Event typedSend;
  typedSend.Kind = "send";
  typedSend.To = "%3";
  typedSend.Owed = true;
  typedSend.OK = true;
  Event s = append(typedSend);
  submitted["%3"] = Clock::now() + 1s;
  Adopter c(options());
  c.mail().Tick(base::Background());
  auto got = kind("delivered");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Ref, s.ID);
}

TEST_F(Mailer, TurnEndsOfLocalWorkers) {
  const int64_t now = Now();
  struct Case {
    std::string name, role, parent, done;
    int64_t sent;
    bool adopted, child;
    std::string state, source;
    int64_t since;
    std::string reason;  // "" for no event
  } cases[] = {
      {"plain end", "worker", "%1", "", 0, false, false, "done", "hook", now - 4000, "end_turn"},
      {"error", "worker", "%1", "", 0, false, false, "error", "hook", now - 4000, "error"},
      {"interrupted", "worker", "%1", "", 0, false, false, "idle", "interrupt", now - 4000,
       "cancelled"},
      {"idle from elsewhere", "worker", "%1", "", 0, false, false, "idle", "hook", now - 4000, ""},
      {"too fresh", "worker", "%1", "", 0, false, false, "done", "hook", now - 1000, ""},
      {"work sent since", "worker", "%1", "", now - 2000, false, false, "done", "hook", now - 4000,
       ""},
      {"adopted, never given work", "worker", "%1", "", 0, true, false, "done", "hook", now - 4000,
       ""},
      {"adopted, given work", "worker", "%1", "", now - 9000, true, false, "done", "hook",
       now - 4000, "end_turn"},
      {"long before the loop", "worker", "%1", "", 0, false, false, "done", "hook",
       now - 16 * 60000, ""},
      {"coordinator", "coordinator", "", "", 0, false, false, "done", "hook", now - 4000, ""},
      {"done worker", "worker", "%1", "1", 0, false, false, "done", "hook", now - 4000, ""},
      {"parent elsewhere", "worker", "box/%1", "", 0, false, false, "done", "hook", now - 4000, ""},
      {"live worker of its own", "worker", "%1", "", 0, false, true, "done", "hook", now - 4000,
       ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(RunDir(kRun));
    rows.clear();
    pane("%1", "coordinator", "", "");
    pane("%3", c.role, c.parent, "alpha", c.done, c.sent, c.adopted);
    if (c.child) pane("%4", "worker", "%3", "beta");
    states["%3"] = {c.state, c.since};
    sources["%3"] = c.source;
    states["%1"] = {"working", now};  // nothing is typed
    Adopter a(options());
    a.mail().Tick(base::Background());
    a.mail().Tick(base::Background());
    auto got = kind("idle");
    if (c.reason.empty()) {
      EXPECT_TRUE(got.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].StopReason, c.reason) << c.name;
    EXPECT_EQ(got[0].From, "%3");
    EXPECT_EQ(got[0].FromName, "alpha");
    EXPECT_EQ(got[0].To, "%1");
    EXPECT_EQ(got[0].ToName, "coordinator");
    EXPECT_EQ(got[0].Up, std::vector<std::string>{"%1"});
    EXPECT_EQ(got[0].Since, c.since);
    // A share started again writes no second event for the same turn end.
    Adopter again(options());
    again.mail().Tick(base::Background());
    EXPECT_EQ(kind("idle").size(), 1u) << c.name;
  }
}

TEST_F(Mailer, WorkersOnOtherMachines) {
  pane("%1", "coordinator", "", "");
  const int64_t now = Now();
  orch::Run r;
  r.ID = kRun;
  r.Coordinator = "%1";
  auto worker = [&](const std::string& id, const std::string& key) {
    Worker w;
    w.ID = id;
    w.Name = "w" + id.substr(id.size() - 1);
    w.Machine = "box";
    w.Key = key;
    w.Parent = "%1";
    r.Workers.push_back(w);
  };
  worker("box/%5", "k-000000000005");  // done
  worker("box/%6", "k-000000000006");  // idle at its limit
  worker("box/%7", "k-000000000007");  // replaced under its key
  worker("box/%8", "");                // unreachable
  ASSERT_TRUE(r.Save());
  rows[0] = std::string("%1\t") + kRun + "\t\tcoordinator\t\t\t\t0\t";
  std::vector<std::string> asked;
  AdoptOptions o = FakeHost::Options(host, true);
  host->remote = [&](const std::string& machine, const std::string& method, const std::string& path,
                     const std::optional<json>&) {
    asked.push_back(machine + " " + method + " " + path);
    if (path == "/api/orch/workers/%255")
      return std::tuple(200,
                        json{{"name", "five"},
                             {"done", true},
                             {"summary", "# Fixed it\nmore"},
                             {"outcome", "failed"}}
                            .dump(),
                        base::Error());
    if (path == "/api/orch/workers/%256")
      return std::tuple(200,
                        json{{"state", "done"},
                             {"since", now - 5000},
                             {"stopReason", "_limit"},
                             {"stopWhy", "limit reached"},
                             {"resetsAt", now + 3600000}}
                            .dump(),
                        base::Error());
    if (path == "/api/orch/workers/%257")
      return std::tuple(200, json{{"key", "k-0000000000ff"}}.dump(), base::Error());
    if (path == "/api/orch/workers/by-key/k-000000000007")
      return std::tuple(200, json{{"pane", "%9"}}.dump(), base::Error());
    return std::tuple(0, std::string(), base::Error("unreachable"));
  };
  Adopter a(o);
  a.mail().Tick(base::Background());
  auto dones = kind("done");
  ASSERT_EQ(dones.size(), 1u);
  EXPECT_EQ(dones[0].From, "box/%5");
  EXPECT_EQ(dones[0].FromName, "five");
  EXPECT_EQ(dones[0].Title, "Fixed it");
  EXPECT_EQ(dones[0].Outcome, "failed");
  EXPECT_EQ(dones[0].Machine, "box");
  EXPECT_EQ(dones[0].To, "%1");
  auto idles = kind("idle");
  ASSERT_EQ(idles.size(), 1u);
  EXPECT_EQ(idles[0].From, "box/%6");
  EXPECT_EQ(idles[0].StopReason, "_limit");
  EXPECT_EQ(idles[0].Why, "limit reached");
  EXPECT_EQ(idles[0].Since, now - 5000);
  auto moved = Load(kRun);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->worker("box/%9"));
  EXPECT_FALSE(moved->worker("box/%7"));
  // Asked again only after 15 s.
  const size_t calls = asked.size();
  a.mail().Tick(base::Background());
  EXPECT_EQ(asked.size(), calls);
}

}  // namespace
}  // namespace qv::orch
