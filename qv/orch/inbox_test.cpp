#include "qv/orch/inbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/orch/store.h"
#include "qv/proc/proc.h"

namespace qv::orch {
namespace {

Event ev(std::string kind, std::string id, std::string ref = "") {
  Event e;
  e.Kind = std::move(kind);
  e.ID = std::move(id);
  e.Ref = std::move(ref);
  return e;
}

std::vector<std::string> ids(const std::vector<OwedMail>& m) {
  std::vector<std::string> out;
  for (const auto& x : m) out.push_back(x.event.ID);
  return out;
}

TEST(Owed, MarksDecideWhatIsStillOwed) {
  auto send = [](std::string id, bool owedFlag, std::string to, std::string machine) {
    Event e = ev("send", std::move(id));
    e.Owed = owedFlag;
    e.To = std::move(to);
    e.Machine = std::move(machine);
    return e;
  };
  Event pointed1 = ev("pointed", "p1", "d1"), pointed2 = ev("pointed", "p2", "d1");
  pointed1.TS = 50;
  pointed2.TS = 40;
  Event unconfirmed = ev("delivered", "x1", "i1");
  unconfirmed.Why = "unconfirmed";
  Event delivered = ev("delivered", "x2", "r1");
  delivered.Why = "typed";
  std::vector<Event> log = {
      ev("ask", "a1"),
      ev("reply", "r1"),
      ev("done", "d1"),
      ev("idle", "i1"),
      ev("done", ""),
      ev("adopt", "n1"),
      send("s1", true, "%3", ""),
      send("s2", false, "%3", ""),
      send("s3", true, "%3", "box"),
      send("s4", true, "", ""),
      send("s5", true, "box/%3", ""),
      ev("ask", "a2"),
      ev("acked", "k1", "a2"),
      pointed1,
      pointed2,
      unconfirmed,
      delivered,
  };
  auto got = owed(log);
  EXPECT_EQ(ids(got), (std::vector<std::string>{"a1", "d1", "i1", "s1"}));
  EXPECT_EQ(got[1].Pointed, 2);
  EXPECT_EQ(got[1].PointedAt, 50);
  EXPECT_TRUE(got[2].Typed);
  EXPECT_FALSE(got[0].Typed);
  auto j = toJSON(got[1]);
  EXPECT_EQ(j["pointed"], 2);
  EXPECT_EQ(j["pointedAt"], 50);
  EXPECT_FALSE(j.contains("typed"));
  EXPECT_EQ(toJSON(got[0])["pointed"], 0);
  EXPECT_FALSE(toJSON(got[0]).contains("pointedAt"));
}

TEST(MailPanes, ParsedFromTheListing) {
  auto t = parseMailPanes(
      "%1\tr-1\t\tcoordinator\t\t\t\t\t\n"
      "%2\tr-1\t\tworker\t%1\thelper\t1\t1700\t1\tk-2\textra\n"
      "%1\tr-9\t\t\t\t\t\t\t\n"
      "short\n%3\tr-1\t\tworker\t%2\t\t\tnot-a-number\n");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t["%1"].Run, "r-1");
  EXPECT_EQ(t["%1"].call(), "coordinator");
  EXPECT_EQ(t["%2"].call(), "helper");
  EXPECT_EQ(t["%2"].Sent, 1700);
  EXPECT_TRUE(t["%2"].Adopted);
  EXPECT_EQ(t["%2"].Key, "k-2\textra");  // the last field keeps the further tab
  EXPECT_EQ(t["%3"].Sent, 0);
  EXPECT_EQ(t["%3"].call(), "");
}

TEST(MailOwner, AddresseesAndTheChainAbove) {
  // %1 leads; %2 works for it, %5 for %2; %7 is on no agent; %8 in another run.
  MailPanes t = parseMailPanes(
      "%1\tr-1\t\tcoordinator\t\t\t\t\t\n"
      "%2\tr-1\t\tworker\t%1\tmid\t\t\t\n"
      "%5\tr-1\t\tworker\t%2\tleaf\t1\t\t\n"
      "%7\tr-1\t\tworker\t%1\tquiet\t\t\t\n"
      "%8\tr-2\tr-1\tworker\t%1\tlent\t\t\t\n"
      "%9\tr-1\t\tworker\tbox/%4\tfar\t\t\t\n");
  auto state = [](const std::string& p) -> std::pair<std::string, int64_t> {
    return {p == "%7" ? "" : "idle", 1};
  };
  auto own = mailOwner(t, state);
  auto mail = [](std::string kind, std::string to, std::vector<std::string> up, std::string run) {
    Event e;
    e.Kind = std::move(kind);
    e.To = std::move(to);
    e.Up = std::move(up);
    e.Run = std::move(run);
    return e;
  };
  struct Case {
    Event e;
    std::string owner;
  } cases[] = {
      {mail("send", "%2", {}, "r-1"), "%2"},
      {mail("ask", "%5", {}, "r-1"), "%5"},   // stays with a done pane
      {mail("reply", "%7", {}, "r-1"), ""},   // no agent known
      {mail("send", "%2", {}, "r-3"), ""},    // the pane left that run
      {mail("send", "%8", {}, "r-1"), "%8"},  // serves the run through @qv-in-run
      {mail("done", "", {"%5", "%2"}, "r-1"), "%2"},
      {mail("done", "%5", {}, "r-1"), "%2"},
      {mail("idle", "", {"%7"}, "r-1"), "%1"},
      {mail("done", "", {"%9", "box/%4", "%1"}, "r-1"), "%9"},
      {mail("done", "", {"box/%4", "%1"}, "r-1"), ""},
      {mail("done", "", {"%6"}, "r-1"), ""},
      {mail("done", "", {}, "r-1"), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(own(c.e), c.owner) << c.e.Kind << " " << c.e.To << " " << c.e.Run;

  // Once %2 is gone, the done notice of %5 has no owner.
  t.erase("%2");
  EXPECT_EQ(mailOwner(t, state)(mail("done", "", {"%5", "%2"}, "r-1")), "");
}

TEST(ChainUp, NearestFirstBoundedAndWithoutLoops) {
  std::map<std::string, std::string> parents = {{"%1", "%2"}, {"%2", "%1"}};
  auto parent = [&](const std::string& p) -> std::pair<std::string, bool> {
    auto it = parents.find(p);
    if (it == parents.end()) return {"", false};
    return {it->second, true};
  };
  EXPECT_EQ(ChainUp(parent, "%1"), std::vector<std::string>{"%2"});
  Event loop;
  loop.Kind = "done";
  loop.Up = {"%1"};
  EXPECT_EQ(Recipient(
                parent, [](auto&) { return false; }, [](auto&) { return false; }, loop),
            "");
  parents.clear();
  for (int i = 10; i < 18; ++i) parents["%" + std::to_string(i)] = "%" + std::to_string(i + 1);
  EXPECT_EQ(ChainUp(parent, "%10"),
            (std::vector<std::string>{"%11", "%12", "%13", "%14", "%15", "%16"}));
  parents = {{"%3", "box/%1"}, {"box/%1", "%9"}};
  EXPECT_EQ(ChainUp(parent, "%3"), std::vector<std::string>{"box/%1"});
  EXPECT_TRUE(ChainUp(parent, "%40").empty());
  EXPECT_EQ(ChainUpFrom("%4\tdefault\tr-1\tworker\t%2\tx\t\t1\t\tw\n"
                        "%2\tdefault\tr-1\tcoordinator\t\t\t\t1\t\tw\n",
                        "%4"),
            std::vector<std::string>{"%2"});
}

class Mailbox : public ::testing::Test {
 protected:
  base::testing::TempDir home;
  base::testing::ScopedEnv env{"QUORVEL_HOME", home.path()};

  void makeRun(const std::string& id) {
    orch::Run r;
    r.ID = id;
    ASSERT_TRUE(r.Save());
  }
  Event add(const std::string& run, const std::string& kind, const std::string& to, int64_t ts) {
    Event e;
    e.Run = run;
    e.Kind = kind;
    e.To = to;
    e.TS = ts;
    auto got = AppendEvent(e);
    EXPECT_TRUE(got);
    return got ? *got : e;
  }
};

TEST_F(Mailbox, InboxesInTimeOrderAndAcknowledgements) {
  makeRun("r-00000001");
  makeRun("r-00000002");
  auto a = add("r-00000002", "ask", "%1", 100);
  auto b = add("r-00000001", "ask", "%1", 100);
  auto c = add("r-00000001", "reply", "%1", 50);
  add("r-00000001", "ask", "%2", 10);
  OwnerFn own = [](const Event& e) { return e.To; };
  EXPECT_EQ(ids(Inbox("%1", own)), (std::vector<std::string>{c.ID, b.ID, a.ID}));
  EXPECT_EQ(Ack("%1", {OwedMail{b}}), std::vector<std::string>{b.ID});
  EXPECT_EQ(ids(Inbox("%1", own)), (std::vector<std::string>{c.ID, a.ID}));
  auto got = WaitMail("%3", own, std::chrono::system_clock::now(), std::chrono::milliseconds(1));
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(
      WaitMail("%1", own, std::chrono::system_clock::now(), std::chrono::milliseconds(1)).size(),
      2u);
}

TEST_F(Mailbox, TheWaitingMarkerNamesOneLiveProcess) {
  EXPECT_TRUE(waitFile("%12").ends_with("/orch/waiting/p12"));
  EXPECT_TRUE(waitFile("box/%3").ends_with("/orch/waiting/box_p3"));
  EXPECT_FALSE(IsWaiting("%1"));
  auto done = Waiting("%1");
  EXPECT_TRUE(IsWaiting("%1"));
  const std::string self = std::to_string(::getpid());
  const std::string start = std::to_string(proc::StartTime(::getpid()));
  struct Case {
    std::string text;
    bool waiting;
  } cases[] = {
      {self + " " + start + "\n", true},
      // The same id taken by a later process: another start time.
      {self + " " + std::to_string(std::stoull(start) + 1), false},
      {self, false},
      {"", false},
      {"0 " + start, false},
      {"-3 " + start, false},
      {"999999999 " + start, false},
      {"1 " + std::to_string(proc::StartTime(1) + 7), false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(base::write_file(waitFile("%1"), c.text, 0600));
    EXPECT_EQ(IsWaiting("%1"), c.waiting) << c.text;
  }
  done();
  EXPECT_FALSE(base::exists(waitFile("%1")));
  EXPECT_FALSE(IsWaiting("%1"));
}

// The mail loop and `qv worker reply` read the marker while a waiter may be
// writing it again: they must never see it half written.
TEST_F(Mailbox, AWaitingMarkerIsNeverSeenHalfWritten) {
  auto done = Waiting("%1");
  std::atomic<bool> stop{false};
  std::atomic<int> missed{0};
  std::thread reader([&] {
    while (!stop)
      if (!IsWaiting("%1")) ++missed;
  });
  for (int i = 0; i < 2000; ++i) (void)Waiting("%1");
  stop = true;
  reader.join();
  done();
  EXPECT_EQ(missed.load(), 0);
}

}  // namespace
}  // namespace qv::orch
