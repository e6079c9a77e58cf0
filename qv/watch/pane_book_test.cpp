#include "qv/watch/pane_book.h"

#include <gtest/gtest.h>

#include "qv/cmdicon/cmdicon.h"
#include "qv/watch/conversations.h"
#include "qv/watch/gate_book.h"
#include "qv/watch/hook_intake.h"
#include "qv/watch/pane_prompts.h"
#include "qv/watch/pane_restore.h"
#include "qv/watch/screens.h"

namespace qv::watch {
namespace {

// The book's neighbours as a test makes them: the gates' prompt from a gate
// book or else the one given, steps noted, changes counted.
struct BookLinks : PaneLinks {
  GateBook* gates = nullptr;
  ojson shown = nullptr;
  int steps = 0, changes = 0;
  std::vector<std::string> gone;
  ojson gatePrompt(const Locked& l, const PaneRecord& ps) const override {
    return gates ? gates->prompt(l, ps) : shown;
  }
  void perform(const Locked&, PaneRecord&, const Effects&) override { ++steps; }
  void changed() override { ++changes; }
  void forgotten(const Locked&, const std::string& pane) override { gone.push_back(pane); }
};

class PieceAlone : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(cmdicon::Load()); }

  void addAgentPane(const std::string& id) {
    Hold l(book.lock());
    auto ps = std::make_unique<PaneRecord>();
    ps->id = id;
    ps->session = "work";
    ps->m.agent = "claude";
    book.panes(l)[id] = std::move(ps);
  }

  BookLinks links;
  PaneBook book{Options{}, links};
};

// A decision gate opened on a book with no watcher around it: the pane shows
// the gate as its prompt and waits, the book's change is noted, and the
// answer takes the prompt away again.
TEST_F(PieceAlone, AGateBookWorksOverABookOfItsOwn) {
  GateBook gates(book);
  links.gates = &gates;
  addAgentPane("%1");
  EXPECT_FALSE(gates.Open("%9", "", "Ship it?", false, std::vector<std::string>{"yes"}));

  auto g = gates.Open("%1", "", "Ship it?", false, std::vector<std::string>{"yes", "no"});
  ASSERT_TRUE(g) << g.error().text();
  auto snap = book.GetSnapshot();
  ASSERT_EQ(snap.panes.size(), 1u);
  EXPECT_EQ(snap.panes[0].state, "waiting");
  EXPECT_EQ(snap.panes[0].prompt.value("tool", ""), "qv gate");
  EXPECT_EQ(snap.panes[0].prompt.value("id", ""), g->id);
  EXPECT_EQ(links.changes, 1);
  EXPECT_TRUE(gates.Is(g->id));

  auto a = gates.Answer(g->id, 1, std::nullopt);
  EXPECT_EQ(a.outcome, AnswerOutcome::done);
  ASSERT_TRUE(a.gate);
  EXPECT_EQ(a.gate->answer, "no");
  EXPECT_TRUE(book.GetSnapshot().panes[0].prompt.is_null());
  EXPECT_EQ(links.changes, 2);
  EXPECT_EQ(links.steps, 0);
}

// The book serves what its links say: a pane waits while they show a gate
// for it, and shows its own state again once they show none.
TEST_F(PieceAlone, TheBookAsksItsLinksForAPanesGate) {
  addAgentPane("%1");
  const std::string own = book.GetSnapshot().panes.at(0).state;
  EXPECT_NE(own, "waiting");
  links.shown = ojson{{"id", "g1"}};
  auto snap = book.GetSnapshot();
  EXPECT_EQ(snap.panes.at(0).state, "waiting");
  EXPECT_EQ(snap.panes.at(0).prompt, links.shown);
  links.shown = nullptr;
  EXPECT_EQ(book.GetSnapshot().panes.at(0).state, own);
}

// The conversations over a book of their own: a pane's conversation as its
// hook events told it, and the pane that took the same conversation up last
// named as its owner.
TEST_F(PieceAlone, ConversationsNameThePaneThatShowsTheSameOne) {
  PaneConversations conversations(book);
  addAgentPane("%1");
  addAgentPane("%2");
  {
    Hold l(book.lock());
    for (const char* id : {"%1", "%2"}) {
      PaneRecord& ps = *book.panes(l).at(id);
      ps.resumeID = "s-1";
      conversations.note(l, ps, "", book.moment().now, "SessionStart",
                         ojson{{"transcript_path", "/t/s-1.jsonl"}, {"cwd", "/w"}});
    }
  }
  auto [first, known] = conversations.Transcript("%1");
  ASSERT_TRUE(known);
  EXPECT_EQ(first.Agent, "claude");
  EXPECT_EQ(first.SessionID, "s-1");
  EXPECT_EQ(first.Path, "/t/s-1.jsonl");
  EXPECT_EQ(first.Cwd, "/w");
  EXPECT_EQ(first.Owner, "%2");
  EXPECT_EQ(conversations.Transcript("%2").first.Owner, "");
  EXPECT_FALSE(conversations.Transcript("%9").second);
}

// The hook intake over a book with no watch loop: an event that names a
// pane no listing found asks for a listing through the ask it was handed,
// once, and the pane is in the record; a later event of the same pane asks
// nothing.
TEST_F(PieceAlone, AHookIntakeAsksForAListingThroughWhatItWasHanded) {
  GateBook gates(book);
  PaneRestore restore(book);
  PaneConversations conversations(book);
  int asked = 0;
  HookIntake hooks(
      book, [&] { ++asked; }, gates, restore, conversations);
  hookclient::Event e{.Kind = "claude", .Pane = "%7", .Event = "UserPromptSubmit", .At = 1};
  hooks.Hook(e);
  EXPECT_EQ(asked, 1);
  {
    Hold l(book.lock());
    ASSERT_TRUE(book.panes(l).contains("%7"));
    EXPECT_EQ(book.panes(l).at("%7")->m.agent, "claude");
  }
  e.Event = "Stop";
  hooks.Hook(e);
  EXPECT_EQ(asked, 1);
}

// The screens over a book with prompts of their own and no watch loop, the
// prompts made with no screens: output of a pane no listing found asks for
// a listing, output of a known pane asks none and is counted, and the
// count goes when the screens forget the pane.
TEST_F(PieceAlone, ScreensAskForAListingAndPromptsStandWithoutScreens) {
  PaneRestore restore(book);
  std::vector<std::string> reread;
  PanePrompts prompts(book, restore, [&](const std::string& pane) { reread.push_back(pane); });
  int asked = 0;
  PaneScreens screens(book, prompts, [&] { ++asked; });
  addAgentPane("%1");
  screens.Output("%1", "hello\r\n");
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(screens.Printed("%1"), 1u);
  screens.Output("%4", "hello\r\n");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(screens.Printed("%4"), 0u);
  EXPECT_TRUE(reread.empty());
  // What the screens keep of a pane's output goes with its record.
  {
    Hold l(book.lock());
    screens.forget(l, "%1");
  }
  EXPECT_EQ(screens.Printed("%1"), 0u);
  screens.Output("%1", "again\r\n");
  EXPECT_EQ(screens.Printed("%1"), 1u);
  // The capture the output scheduled reaches the screens: the timers stop
  // while they live.
  book.timers().stop();
}

// A pane's record goes through the book, which tells its links first (so
// that the pieces drop what they keep of it); the conversations forget a
// pane's transcript with it.
TEST_F(PieceAlone, AForgottenPaneGoesWithWhatThePiecesKeepOfIt) {
  PaneConversations conversations(book);
  addAgentPane("%1");
  {
    Hold l(book.lock());
    PaneRecord& ps = *book.pane(l, "%1");
    ps.resumeID = "s-1";
    conversations.note(l, ps, "", book.moment().now, "SessionStart",
                       ojson{{"transcript_path", "/t/s-1.jsonl"}, {"cwd", "/w"}});
  }
  EXPECT_EQ(conversations.Transcript("%1").first.Path, "/t/s-1.jsonl");
  {
    Hold l(book.lock());
    conversations.forget(l, "%1");
  }
  EXPECT_EQ(conversations.Transcript("%1").first.Path, "");
  EXPECT_EQ(conversations.Transcript("%1").first.Cwd, "");
  {
    Hold l(book.lock());
    book.forget(l, "%1");
    EXPECT_EQ(book.pane(l, "%1"), nullptr);
  }
  EXPECT_EQ(links.gone, std::vector<std::string>{"%1"});
  EXPECT_FALSE(conversations.Transcript("%1").second);
}

}  // namespace
}  // namespace qv::watch
