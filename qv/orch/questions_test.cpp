#include "qv/orch/questions.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <thread>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/orch/store.h"

namespace qv::orch {
namespace {

using namespace std::chrono_literals;

class Questions : public ::testing::Test {
 protected:
  base::testing::TempDir home;
  base::testing::ScopedEnv env{"QUORVEL_HOME", home.path()};
  const std::string run = "r-0000abcd";

  void SetUp() override {
    orch::Run r;
    r.ID = run;
    r.Coordinator = "%1";
    ASSERT_TRUE(r.Save());
  }
};

TEST_F(Questions, AWaitForAnAnswerWakesWhenItIsWritten) {
  auto q = Ask(run, "%2", "", "%1", "lead", "which branch?");
  ASSERT_TRUE(q);
  std::jthread answer([&] {
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(Reply(*q, "%1", "lead", "", "main"));
  });
  // Its look comes every minute, and the answer is there long before.
  const auto began = std::chrono::steady_clock::now();
  auto got = WaitReply(*q, std::chrono::system_clock::now() + 2min, 1min);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Text, "main");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 50s);
}

TEST_F(Questions, LongTextsAreKeptWholeAndShortOnesFolded) {
  struct Case {
    std::string text;
    bool kept;
    std::string full;  // what FullText gives back
  } cases[] = {
      {std::string(300, 'x'), false, std::string(300, 'x')},
      {std::string(300, 'y') + "\nz", true, std::string(300, 'y') + "\nz"},
      {"first line\n\nsecond", false, "first line second"},
      {std::string(150, 'a') + "\n" + std::string(150, 'b'), true,
       std::string(150, 'a') + "\n" + std::string(150, 'b')},
  };
  for (const auto& c : cases) {
    auto q = Ask(run, "%2", "helper", "%1", "lead", c.text);
    ASSERT_TRUE(q) << q.error().text();
    EXPECT_EQ(q->Kind, "ask");
    EXPECT_EQ(q->Up, std::vector<std::string>{"%1"});
    EXPECT_EQ(!q->File.empty(), c.kept) << c.text;
    if (c.kept) {
      EXPECT_TRUE(q->File.ends_with("-ask.md")) << q->File;
      EXPECT_EQ(base::read_file(q->File).value_or(""), c.text);
    }
    auto found = FindEvent(q->ID);
    ASSERT_TRUE(found);
    EXPECT_EQ(FullText(*found), c.full);
    // The line typed into the asked pane carries all of it, or names its file.
    const std::string tail = " -- answer: qv worker reply " + q->ID + " \"<answer>\"";
    if (c.kept)
      EXPECT_EQ(askLine(*found),
                "[qv] helper (%2) asks: " + found->Title + " (all of it: " + q->File + ")" + tail);
    else
      EXPECT_EQ(askLine(*found), "[qv] helper (%2) asks: " + c.full + tail);
  }
}

TEST_F(Questions, FullTextReadsOnlyTheRunsOwnKeptFiles) {
  const std::string outside = base::join(home.path(), "secret.txt");
  ASSERT_TRUE(base::write_file(outside, "secret", 0600));
  ASSERT_TRUE(base::make_dirs(base::join(RunDir(run), "sent"), 0700));
  const std::string inside = base::join(RunDir(run), "sent/1-ask.md");
  ASSERT_TRUE(base::write_file(inside, "whole text", 0600));
  struct Case {
    std::string file, want;
  } cases[] = {
      {inside, "whole text"},
      {outside, "logged"},
      {base::join(RunDir(run), "sent/../../../secret.txt"), "logged"},
      {base::join(RunDir(run), "run.json"), "logged"},
      {"/etc/passwd", "logged"},
      {base::join(RunDir(run), "sent/gone.md"), "logged"},
  };
  for (const auto& c : cases) {
    Event e;
    e.Run = run;
    e.File = c.file;
    e.Text = "logged";
    EXPECT_EQ(FullText(e), c.want) << c.file;
  }
}

TEST_F(Questions, RepliesAnswerOnceWithTheirAcknowledgement) {
  auto q = Ask(run, "%2", "", "%1", "lead", "which branch?");
  ASSERT_TRUE(q);
  EXPECT_EQ(askLine(*q),
            "[qv] %2 asks: which branch? -- answer: qv worker reply " + q->ID + " \"<answer>\"");
  EXPECT_FALSE(ReplyTo(*q));
  // A deadline already passed still looks once.
  EXPECT_FALSE(WaitReply(*q, std::chrono::system_clock::now() - 1s, 10ms));

  auto a = Reply(*q, "", "", "app", "main");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Ref, q->ID);
  EXPECT_EQ(a->By, "app");
  EXPECT_EQ(a->To, "%2");
  EXPECT_EQ(replyLine(*a),
            "[qv] the app answered your question: main -- qv worker question "
            "--resume " +
                q->ID + " shows all of it");
  auto events = ReadEvents(run);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].Kind, "acked");
  EXPECT_EQ(events[2].Ref, q->ID);
  EXPECT_EQ(events[2].From, "app");
  auto got = WaitReply(*q, std::chrono::system_clock::now() - 1s, 10ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ID, a->ID);

  struct Who {
    std::string from, fromName, want;
  } whos[] = {{"%1", "lead", "lead (%1)"}, {"%1", "", "%1"}, {"", "lead", "lead"}};
  for (const auto& w : whos) {
    Event e;
    e.Kind = "reply";
    e.From = w.from;
    e.FromName = w.fromName;
    e.Title = "ok";
    e.Ref = "e-1";
    EXPECT_TRUE(replyLine(e).starts_with("[qv] " + w.want + " answered your question: ok"))
        << replyLine(e);
  }
  Event named;
  named.From = "%2";
  named.FromName = "helper";
  named.Title = std::string(130, 'q');
  named.ID = "e-2";
  EXPECT_EQ(askLine(named), "[qv] helper (%2) asks: " + std::string(119, 'q') +
                                "… -- answer: qv worker reply e-2 \"<answer>\"");
}

TEST_F(Questions, OldRunsAreNotSearched) {
  auto q = Ask(run, "%2", "", "%1", "", "still there?");
  ASSERT_TRUE(q);
  ASSERT_TRUE(FindEvent(q->ID));
  const time_t old = time(nullptr) - 8 * 24 * 3600;
  struct timeval tv[2] = {{old, 0}, {old, 0}};
  for (const char* f : {"run.json", "events.jsonl"})
    ASSERT_EQ(::utimes(base::join(RunDir(run), f).c_str(), tv), 0);
  EXPECT_FALSE(FindEvent(q->ID));
  EXPECT_FALSE(FindEvent(""));
}

TEST(AskRun, OnlyWithinARunBothPanesAreIn) {
  // %1 leads r-1; %2 works for it and leads r-2 with %3 under it; %4 is in
  // no run; %5 leads r-3 alone.
  const MailPanes t = parseMailPanes(
      "%1\tr-1\t\tcoordinator\t\t\t\t0\t\n"
      "%2\tr-2\tr-1\tworker\t%1\tmid\t\t0\t1\n"
      "%3\tr-2\t\tworker\t%2\tlow\t\t0\t\n"
      "%4\t\t\t\t\t\t\t0\t\n"
      "%5\tr-3\t\tcoordinator\t\t\t\t0\t\n");
  struct Case {
    std::string asker, asked;
    std::optional<std::string> run;
  } cases[] = {
      {"%2", "%1", "r-1"},  // a worker asks its coordinator
      {"%1", "%2", "r-1"},  // and the other way: the run %2 works in first
      {"%3", "%2", "r-2"},  // up to a coordinator of a team that works elsewhere
      {"%2", "%3", "r-2"},        {"%3", "%1", std::nullopt},  // past its team into another run
      {"%4", "%1", std::nullopt},                              // from outside every run into one
      {"%1", "%4", std::nullopt}, {"%5", "%1", std::nullopt},  // between two runs
      {"%1", "%9", std::nullopt},                              // to a pane that is not there
  };
  for (const auto& c : cases) EXPECT_EQ(AskRun(t, c.asker, c.asked), c.run) << c.asker << c.asked;

  Event q;
  q.Run = "r-2";
  q.From = "%3";
  q.To = "%2";
  struct Answerer {
    std::string pane;
    bool may;
  } answerers[] = {
      {"%2", true},   // the asked pane
      {"%3", true},   // a pane of the run
      {"%1", false},  // the coordinator above, of another run
      {"%4", false},  // a pane of no run
      {"%5", false}, {"", false},
  };
  for (const auto& a : answerers) EXPECT_EQ(MayAnswer(t, q, a.pane), a.may) << a.pane;
  // The asked pane answers also after it left the run.
  q.To = "%4";
  EXPECT_TRUE(MayAnswer(t, q, "%4"));
}

}  // namespace
}  // namespace qv::orch
