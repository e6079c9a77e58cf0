/*
 * Drives decision gates through a Watcher whose tmux is a fake that lists three fixed panes, and
 * checks the note and JSON form of a gate without a watcher. A test fills Options with the
 * callbacks it needs, and make() builds the watcher and polls it once, so that gates can be opened
 * on the listed panes. From there Open, Answer, Cancel and Record change a gate, and the tests
 * read the effect from Get, List, the pane's prompt, the recording sink and the gates file. The
 * callbacks hold references to locals of the test, so those locals are declared before the watcher
 * and outlive it.
 */
#include "qv/watch/gates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/cmdicon/cmdicon.h"
#include "qv/watch/routes.h"
#include "qv/watch/sender.h"
#include "qv/watch/watcher.h"

namespace qv::watch {
namespace {

// Lists the panes it is given; every other command fails.
class Listing : public Tmux {
 public:
  std::mutex mu;
  std::string rows;
  // Looks at the first argument alone and ignores the requested format, so the text in rows must
  // already have the field order the watcher asks tmux for.
  base::Result<std::string> Run(const mux::Context&,
                                const std::vector<std::string>& args) override {
    std::lock_guard l(mu);
    if (!args.empty() && args[0] == "list-panes") return rows;
    return base::fail("no tmux");
  }
};

// Builds one line of the pane listing, its fields joined by kFieldSep: row("%2", "bash") holds %2,
// main, an empty field, 0, 0, bash, work, title. A separator is added once the line has some text,
// so the id must not be empty: otherwise the first separator is lost and the later fields move one
// place. The empty third field still gets its own separator, because the line is not empty by
// then.
std::string row(const std::string& id, const std::string& command, int window = 0,
                const std::string& wname = "work", int pane = 0) {
  std::string s;
  for (const std::string& f : {id, std::string("main"), std::string(), std::to_string(window),
                               std::to_string(pane), command, wname, std::string("title")}) {
    if (!s.empty()) s += kFieldSep;
    s += f;
  }
  return s;
}

struct Cleared {
  std::string id, reason;
};

// Keeps what the watcher announces, so that a test can check the order of prompts and the reason
// each one was cleared. Both lists are guarded by mu, because gates are also settled from several
// threads at once.
struct Prompts : Sink {
  std::mutex mu;
  std::vector<std::string> opened;
  std::vector<Cleared> cleared;
  void PromptCleared(const Pane&, const std::string& id, const std::string& reason) override {
    std::lock_guard l(mu);
    cleared.push_back({id, reason});
  }
  // A prompt without a "tool" key is kept as an empty text, so it still counts in the list.
  void PromptOpened(const Pane&, const ojson& p) override {
    std::lock_guard l(mu);
    opened.push_back(p.value("tool", ""));
  }
  void StateChanged(const std::vector<SessionSummary>&, const Pane&) override {}
  void TurnDelegated(const Pane&, int, int64_t) override {}
  void TurnDone(const Pane&, int64_t, const std::string&, TurnSubagents) override {}
};

class Gates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(cmdicon::Load()); }

  // A watcher over an agent's pane %1, a shell pane %2 and a second agent %3.
  std::shared_ptr<Watcher> make(Options o = {}) {
    auto t = std::make_shared<Listing>();
    t->rows =
        row("%1", "claude", 2, "api", 1) + "\n" + row("%2", "bash") + "\n" + row("%3", "codex");
    o.tmux = t;
    // A test that brings its own sink keeps it; the others share the fixture's, which they read
    // after the watcher has written to it.
    if (!o.sink) o.sink = sink;
    auto w = std::make_shared<Watcher>(std::move(o));
    // One poll by hand takes in the listing before the test goes on. Open refuses a pane the
    // watcher does not know, as the %9 case below shows, so without it the tests could open
    // nothing.
    w->loop().poll(mux::Background());
    return w;
  }

  // Gives a copy of the pane as it is at the moment of the call. After a gate is opened or settled
  // it has to be fetched again; an older copy still shows the former prompt.
  static Pane paneOf(Watcher& w, const std::string& id) {
    for (auto& p : w.Panes())
      if (p.id == id) return p;
    return {};
  }

  std::shared_ptr<Prompts> sink = std::make_shared<Prompts>();
  base::testing::TempDir dir;
};

using Opts = std::optional<std::vector<std::string>>;

// Goes through the refusals of Open and the two smallest ways to pass. Missing options and an
// empty list are refused alike unless a written answer is allowed, nine options pass where ten do
// not, and a question or an option of spaces counts as empty.
TEST_F(Gates, OpeningChecksTheQuestionTheOptionsAndThePane) {
  auto w = make();
  struct Case {
    const char* name;
    std::string pane, question;
    bool allowText;
    Opts options;
    std::string error;  // empty: it opens
  } cases[] = {
      {"no question", "%1", "  ", false, Opts{{"a"}}, "a gate needs a question"},
      {"nothing to answer with", "%1", "Which?", false, Opts{},
       "a gate needs options, or --text for a free answer"},
      {"an empty list", "%1", "Which?", false, Opts{std::vector<std::string>{}},
       "a gate needs options, or --text for a free answer"},
      {"ten options", "%1", "Which?", false,
       Opts{{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}}, "at most nine options"},
      {"a blank option", "%1", "Which?", false, Opts{{"a", "   "}}, "an empty option"},
      {"a shell pane", "%2", "Which?", true, Opts{}, "%2 is not an agent's pane qv watches"},
      {"an unknown pane", "%9", "Which?", true, Opts{}, "%9 is not an agent's pane qv watches"},
      {"nine options", "%1", "Which?", false, Opts{{"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
       ""},
      {"a written answer only", "%3", " Which? ", true, Opts{}, ""},
  };
  for (const auto& c : cases) {
    // The title is empty in every case, so a gate that opens shows the default "Decision". The
    // question " Which? " of the last case comes back as "Which?", which shows that it is stored
    // trimmed.
    auto g = w->gates().Open(c.pane, "", c.question, c.allowText, c.options);
    if (c.error.empty()) {
      ASSERT_TRUE(g) << c.name << ": " << g.error().text();
      EXPECT_EQ(g->question, "Which?") << c.name;
      EXPECT_EQ(g->title, "Decision") << c.name;
      EXPECT_EQ(g->status, "open");
      EXPECT_EQ(g->id.size(), 24u);
    } else {
      ASSERT_FALSE(g) << c.name;
      EXPECT_EQ(g.error().text(), c.error) << c.name;
    }
  }
}

// The limits are 120 characters for a title, 2000 for a question and 200 for an option, and the
// ellipsis counts towards them. A title of exactly 120 stays whole, while one of 121 becomes 119
// characters and "…", again 120 in all.
TEST_F(Gates, LongTextsAreCutWithAnEllipsis) {
  auto w = make();
  auto whole = w->gates().Open("%1", std::string(120, 't'), "q", true, Opts{});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->title, std::string(120, 't'));
  auto cut = w->gates().Open("%1", std::string(121, 't'), std::string(2001, 'q'), false,
                             Opts{{std::string(201, 'o')}});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->title, std::string(119, 't') + "…");
  EXPECT_EQ(cut->question, std::string(1999, 'q') + "…");
  EXPECT_EQ((*cut->options)[0], std::string(199, 'o') + "…");
}

TEST_F(Gates, AnOpenGateIsItsPanesPromptAndANewerOneReplacesIt) {
  auto w = make();
  auto first = w->gates().Open("%1", "Pick", "Which way?", false, Opts{{"left", "right"}});
  ASSERT_TRUE(first);
  // The open gate alone makes the pane "waiting": the fake listing gives no state, and the prompt
  // has the shape of a question, with each option as an object that has a label.
  Pane p = paneOf(*w, "%1");
  EXPECT_EQ(p.state, "waiting");
  ASSERT_TRUE(p.prompt.is_object());
  EXPECT_EQ(p.prompt["id"], first->id);
  EXPECT_EQ(p.prompt["kind"], "question");
  EXPECT_EQ(p.prompt["tool"], "qv gate");
  EXPECT_EQ(p.prompt["agent"], "claude");
  EXPECT_EQ(p.prompt["options"][1]["label"], "right");
  // The place of the gate is taken from the pane's row in make(): window 2 named "api", pane 1,
  // session "main". Open itself was given nothing but the pane's id.
  EXPECT_EQ(first->session, "main");
  EXPECT_EQ(first->window, 2);
  EXPECT_EQ(first->windowName, "api");
  EXPECT_EQ(first->paneIndex, 1);
  EXPECT_EQ(first->agent, "claude");

  // A pane has one open gate at most. Opening the second settles the first as cancelled with the
  // reason "replaced", and the sink hears of the old id being cleared as well as of the new
  // prompt.
  auto second = w->gates().Open("%1", "Pick again", "Which now?", true, Opts{});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->seq, first->seq + 1);
  auto old = w->gates().Get(first->id);
  EXPECT_EQ(old->status, "cancelled");
  EXPECT_EQ(old->cancelReason, "replaced");
  EXPECT_EQ(paneOf(*w, "%1").prompt["id"], second->id);
  {
    std::lock_guard l(sink->mu);
    ASSERT_EQ(sink->cleared.size(), 1u);
    EXPECT_EQ(sink->cleared[0].id, first->id);
    EXPECT_EQ(sink->cleared[0].reason, "replaced");
    EXPECT_EQ(sink->opened, (std::vector<std::string>{"qv gate", "qv gate"}));
  }
  auto listed = w->gates().List("%1");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, second->id) << "newest first";
  EXPECT_TRUE(w->gates().List("%3").empty());
}

// Each case opens a fresh gate with the options A and B and answers it once. A refused answer must
// leave the gate open, and an accepted one must reach the caller's reply, the stored gate and the
// GateAnswered callback with the same text.
TEST_F(Gates, Answers) {
  std::vector<std::string> told;
  Options o;
  // What this callback returns is stored in the gate as "told" and is sent back in the reply.
  o.GateAnswered = [&](const Gate& g) {
    told.push_back(g.answer);
    return std::string("ok");
  };
  auto w = make(std::move(o));
  // Options are counted from zero, so 1 is "B" and 2 is already out of range. A text beside an
  // option is accepted even where free answers are not allowed: option 0 with " because " gives "A
  // — because". On its own, a text needs allowText and must not be blank.
  struct Case {
    const char* name;
    bool allowText;
    std::optional<int> option;
    std::optional<std::string> text;
    int status;
    std::string answer;
    std::optional<int> choice;
  } cases[] = {
      {"an option", false, 1, std::nullopt, 200, "B", 1},
      {"an option and a text", false, 0, " because ", 200, "A — because", 0},
      {"a text where none is allowed", false, std::nullopt, "mine", 400, "", std::nullopt},
      {"a text where it is allowed", true, std::nullopt, " mine ", 200, "mine", std::nullopt},
      {"an option out of range", true, 2, std::nullopt, 400, "", std::nullopt},
      {"a blank text alone", true, std::nullopt, "  ", 400, "", std::nullopt},
      {"nothing", true, std::nullopt, std::nullopt, 400, "", std::nullopt},
  };
  for (const auto& c : cases) {
    // All cases use pane %1. A gate left open by a refused answer is replaced here by that of the
    // next case, so no cleanup is needed between them.
    auto g = w->gates().Open("%1", "t", "q", c.allowText, Opts{{"A", "B"}});
    ASSERT_TRUE(g);
    auto [status, body] = AnswerReply(w->gates().Answer(g->id, c.option, c.text));
    EXPECT_EQ(status, c.status) << c.name << " " << body.dump();
    if (status != 200) {
      EXPECT_EQ(body["error"], "bad answer") << c.name;
      EXPECT_TRUE(w->gates().Get(g->id)->open()) << c.name;
      continue;
    }
    EXPECT_EQ(body["answer"], c.answer) << c.name;
    EXPECT_EQ(body["told"], "ok") << c.name;
    auto after = w->gates().Get(g->id);
    EXPECT_EQ(after->status, "answered");
    EXPECT_EQ(after->choice, c.choice) << c.name;
    EXPECT_EQ(after->told, "ok");
    EXPECT_GT(after->answeredAt, 0);
    // Settling the gate also takes the prompt off the pane; otherwise the pane would go on asking
    // a question that has its answer.
    EXPECT_TRUE(paneOf(*w, "%1").prompt.is_null()) << c.name;
    EXPECT_EQ(told.back(), c.answer);
  }
  auto g = w->gates().Open("%1", "t", "q", false, Opts{{"A"}});
  ASSERT_EQ(AnswerReply(w->gates().Answer(g->id, 0, std::nullopt)).first, 200);
  // A second answer gets 409 and the status the gate already has as its reason. Cancelling a
  // settled gate is no error, though: it replies 200 and changes nothing, so a cancel that comes
  // late cannot undo an answer.
  auto [again, why] = AnswerReply(w->gates().Answer(g->id, 0, std::nullopt));
  EXPECT_EQ(again, 409);
  EXPECT_EQ(why, (ojson{{"error", "answered"}, {"reason", "answered"}}));
  auto [cancel, state] = w->gates().Cancel(g->id);
  EXPECT_EQ(cancel, 200);
  EXPECT_EQ(state["status"], "answered") << "a settled gate stays as it is";
  // The id has the usual length of 24 but belongs to no gate, so both calls reply 404.
  EXPECT_EQ(AnswerReply(w->gates().Answer("0123456789abcdef01234567", 0, std::nullopt)).first, 404);
  EXPECT_EQ(w->gates().Cancel("0123456789abcdef01234567").first, 404);

  auto c = w->gates().Open("%1", "t", "q", false, Opts{{"A"}});
  EXPECT_EQ(w->gates().Cancel(c->id).second["status"], "cancelled");
  EXPECT_EQ(AnswerReply(w->gates().Answer(c->id, 0, std::nullopt)).second["reason"], "cancelled");
}

// With no GateAnswered callback the answer is accepted all the same, and "told" says that nobody
// was there to hear it. With no GateSettled callback the reply has no "recorded" key at all,
// rather than an empty one.
TEST_F(Gates, WithoutAnyoneToTellTheAnswerStillStands) {
  auto w = make();
  auto g = w->gates().Open("%1", "t", "q", true, Opts{});
  auto [status, body] = AnswerReply(w->gates().Answer(g->id, std::nullopt, "yes"));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["told"], "no agent to tell");
  EXPECT_FALSE(body.contains("recorded")) << "nothing files gates";
}

TEST_F(Gates, SettledGatesAreFiledOnceWhileAnswersAndCancelsRace) {
  // Guards filed and logs, which the callbacks write from whichever thread settles or records a
  // gate.
  std::mutex mu;
  std::map<std::string, int> filed;
  std::atomic<bool> failing{true};
  Options o;
  o.GateSettled = [&](const Gate& g) -> base::Result<std::string> {
    // Returns before the count goes up, so filed holds successful filings and a failed attempt
    // does not spoil the check for exactly one.
    if (failing) return base::fail("the store is away");
    std::lock_guard l(mu);
    ++filed[g.id];
    return "doc-" + g.id;
  };
  std::vector<std::string> logs;
  o.Logf = [&](const std::string& line) {
    std::lock_guard l(mu);
    logs.push_back(line);
  };
  auto w = make(std::move(o));

  auto a = w->gates().Open("%1", "t", "q", false, Opts{{"A"}});
  // A failed filing does not fail the answer: the reply is still 200 and carries the error, and
  // the gate keeps it in recordError with recorded left empty, so that a later Record can try
  // again.
  auto [status, body] = AnswerReply(w->gates().Answer(a->id, 0, std::nullopt));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["recordError"], "the store is away");
  EXPECT_EQ(w->gates().Get(a->id)->recordError, "the store is away");
  EXPECT_TRUE(w->gates().Get(a->id)->recorded.empty());
  {
    std::lock_guard l(mu);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), "  qv gate: 1 settled gates not kept as documents yet (" + a->id +
                               ": the store is away)");
  }
  // Still failing: the error stays.
  auto b = w->gates().Open("%3", "t", "q", false, Opts{{"A"}});
  EXPECT_EQ(w->gates().Get(a->id)->recordError, "the store is away");

  failing = false;
  std::vector<std::string> ids;
  // Even numbers open on %3 and odd ones on %1, and each gate replaces the one before it on its
  // pane. When the threads start, ids[14] and ids[15] are therefore the open ones and the other
  // fourteen are already cancelled as replaced.
  for (int i = 0; i < 16; ++i) {
    auto g = w->gates().Open(i % 2 ? "%1" : "%3", "t", "q", false, Opts{{"A"}});
    ASSERT_TRUE(g);
    ids.push_back(g->id);
  }
  std::vector<std::jthread> racers;
  for (size_t i = 0; i < ids.size(); ++i) {
    // The id and the index are captured by value, because the loop changes i while the threads
    // run. Odd threads answer and even ones cancel, and then all of them call Record, so many
    // threads want to file the same settled gates at once.
    racers.emplace_back([&, id = ids[i], i] {
      if (i % 2)
        AnswerReply(w->gates().Answer(id, 0, std::nullopt));
      else
        w->gates().Cancel(id);
      w->gates().Record();
    });
  }
  // Destroying a jthread joins it, so after this line no racer is running and the checks see the
  // final state.
  racers.clear();
  // The first gate opened on %3 in the loop has replaced b, so this cancel finds it settled and
  // leaves it as it is. The Record that follows picks up whatever is still unfiled.
  w->gates().Cancel(b->id);
  w->gates().Record();
  // Held while List runs, so List must not reach GateSettled or Logf: both lock mu, and a
  // std::mutex cannot be locked twice by one thread.
  std::lock_guard l(mu);
  for (const auto& g : w->gates().List("")) {
    if (g.open()) continue;
    EXPECT_EQ(filed[g.id], 1) << g.id << " filed once";
    EXPECT_EQ(g.recorded, "doc-" + g.id);
    EXPECT_TRUE(g.recordError.empty());
  }
  // The gate whose first filing failed is filed by a later attempt, and once only.
  EXPECT_EQ(filed[a->id], 1);
}

// A settled gate may be dropped once it has been filed. While filing fails, the list grows past
// 200 instead of losing a gate that exists nowhere else.
TEST_F(Gates, AtTwoHundredOnlyTheOldestFiledGateGoes) {
  bool fileThem = false;
  Options o;
  o.GateSettled = [&](const Gate& g) -> base::Result<std::string> {
    if (!fileThem) return base::fail("not yet");
    return "doc-" + g.id;
  };
  auto w = make(std::move(o));
  // 199 gates: each new one on %1 replaces the one before.
  std::vector<Gate> made;
  for (int i = 0; i < 199; ++i) made.push_back(*w->gates().Open("%1", "t", "q", true, Opts{}));
  ASSERT_EQ(w->gates().List("").size(), 199u);
  // None filed: nothing may go.
  auto extra = w->gates().Open("%3", "t", "q", true, Opts{});
  ASSERT_EQ(w->gates().List("").size(), 200u);
  w->gates().Open("%3", "t", "q", true, Opts{});
  EXPECT_EQ(w->gates().List("").size(), 201u) << "unfiled settled gates are kept";

  fileThem = true;
  // Files the 199 settled gates: 198 on %1 and the replaced one on %3. The last gate of each pane
  // is still open. The next Open finds 201 gates and drops one, so the count stays at 201 and does
  // not fall back to 200.
  w->gates().Record();
  auto before = w->gates().List("");
  w->gates().Open("%3", "t", "q", true, Opts{});
  auto after = w->gates().List("");
  EXPECT_EQ(after.size(), before.size()) << "one went for one that came";
  EXPECT_FALSE(w->gates().Get(made[0].id)) << "the oldest filed gate";
  EXPECT_TRUE(w->gates().Get(made[1].id));
}

// Without a GateSettled callback there is no filing to wait for, so settled gates go as soon as
// there are too many. Of 205 gates the five oldest are dropped, and the newest, still open, stays.
TEST_F(Gates, WithNothingToFileThemSettledGatesAreStillPruned) {
  auto w = make();
  std::vector<Gate> made;
  for (int i = 0; i < 205; ++i) made.push_back(*w->gates().Open("%1", "t", "q", true, Opts{}));
  EXPECT_EQ(w->gates().List("").size(), 200u);
  EXPECT_FALSE(w->gates().Get(made[0].id));
  EXPECT_TRUE(w->gates().Get(made[204].id)->open());
}

// Needs 201 panes, since a second gate on the same pane would settle the first, so it builds its
// own listing instead of using make(). Here the limit of 200 gives way, because no gate is
// settled.
TEST_F(Gates, OpenGatesAreNeverPruned) {
  auto t = std::make_shared<Listing>();
  for (int i = 0; i < 201; ++i) t->rows += row("%" + std::to_string(i + 1), "claude") + "\n";
  Options o;
  o.tmux = t;
  Watcher w(std::move(o));
  w.loop().poll(mux::Background());
  for (int i = 0; i < 201; ++i)
    ASSERT_TRUE(w.gates().Open("%" + std::to_string(i + 1), "", "q", true, Opts{}));
  EXPECT_EQ(w.gates().List("").size(), 201u);
}

TEST_F(Gates, TheGatesFileOutlivesTheWatcher) {
  // The directory "orch" does not exist yet, so the watcher has to create it, and the checks below
  // expect it to be closed to other users as the file is.
  const std::string file = dir / "orch/gates.json";
  Options o;
  o.GateFile = file;
  std::string open, done;
  {
    // make() takes the options by value, so the same o serves all three watchers. The block ends
    // the life of the first one before the file is examined.
    auto w = make(o);
    done = w->gates().Open("%3", "t", "q", true, Opts{})->id;
    AnswerReply(w->gates().Answer(done, std::nullopt, "fine"));
    open = w->gates().Open("%1", "Later", "Which?", false, Opts{{"A", "B"}})->id;
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "orch").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto text = base::read_file(file);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find('\n'), std::string::npos) << "compact";

  // The second watcher knows the gates from the file alone. After the poll in make() the open one
  // is the prompt of %1 again, and the answered one still has its text.
  auto again = make(o);
  Pane p = paneOf(*again, "%1");
  EXPECT_EQ(p.state, "waiting");
  EXPECT_EQ(p.prompt["id"], open);
  EXPECT_EQ(again->gates().Get(done)->answer, "fine");
  auto next = again->gates().Open("%3", "t", "q", true, Opts{});
  EXPECT_EQ(next->seq, 3) << "the sequence goes on from the file";

  // A file that cannot be parsed gives an empty list of gates; the watcher still starts.
  ASSERT_TRUE(base::write_file(file, "not json", 0600));
  auto empty = make(o);
  EXPECT_TRUE(empty->gates().List("").empty());
}

TEST(GateNote, NotesPlacesAndSealedBodies) {
  const int64_t t0 = 1772525107000;  // 2026-03-03 08:05:07 UTC
  // Title and question have spaces around them on purpose: every note that is compared in full
  // must show them trimmed.
  auto base = [&] {
    Gate g;
    g.id = "0123456789abcdef01234567";
    g.pane = "%7";
    g.title = "  Ship it  ";
    g.question = "  Which release?  ";
    g.createdAt = t0;
    g.status = "open";
    return g;
  };
  // Each shape changes a fresh copy of the base gate. An empty markdown means that the file name
  // and the place are compared but not the text of the note.
  struct Case {
    const char* name;
    std::function<void(Gate&)> shape;
    std::string file, where, markdown;
  } cases[] = {
      {"open, placed fully",
       [](Gate& g) {
         g.session = "work";
         g.window = 2;
         g.windowName = "api";
         g.paneIndex = 1;
         g.agent = "claude";
       },
       "2026-03-03 090507 Ship it.md", "session work, window 2 api, pane 1 (%7) · claude",
       "# Ship it\n\nWhich release?\n\n| | |\n|---|---|\n| Asked | 2026-03-03 09:05:07 +0100 |\n"
       "| Where | session work, window 2 api, pane 1 (%7) · claude |\n"
       "| Gate | `0123456789abcdef01234567` |\n\n## Answer\n\nNone.\n"},
      {"untitled, only a window name",
       [](Gate& g) {
         g.title = "   ";
         g.windowName = "api";
       },
       "2026-03-03 090507 Decision.md", "window api, pane (%7)",
       "# Decision\n\nWhich release?\n\n| | |\n|---|---|\n| Asked | 2026-03-03 09:05:07 +0100 |\n"
       "| Where | window api, pane (%7) |\n| Gate | `0123456789abcdef01234567` |\n\n## Answer\n\n"
       "None.\n"},
      {"answered with a choice",
       [&](Gate& g) {
         // Choice 1 is the second option, counted from zero, so the note marks item 2 of its
         // numbered list. The "|" in told is escaped because it stands in a table cell; the one in
         // the answer stays as it is, since the answer is written below the table.
         g.status = "answered";
         g.options = std::vector<std::string>{"a", "b", "c"};
         g.choice = 1;
         g.allowText = true;
         g.answer = "b — x|y";
         g.answeredAt = t0 + 60000;
         g.told = "HTTP 409 | refused";
       },
       "2026-03-03 090507 Ship it.md", "pane (%7)",
       "# Ship it\n\nWhich release?\n\n| | |\n|---|---|\n| Asked | 2026-03-03 09:05:07 +0100 |\n"
       "| Where | pane (%7) |\n| Answered | 2026-03-03 09:06:07 +0100 |\n"
       "| The agent | HTTP 409 \\| refused |\n| Gate | `0123456789abcdef01234567` |\n\n"
       "## Options\n\n1. a\n2. **b** (chosen)\n3. c\n\nA written answer was allowed too.\n\n"
       "## Answer\n\nb — x|y\n"},
      {"replaced",
       [](Gate& g) {
         g.status = "cancelled";
         g.cancelReason = "replaced";
       },
       "2026-03-03 090507 Ship it.md", "pane (%7)",
       "# Ship it\n\nWhich release?\n\n| | |\n|---|---|\n| Asked | 2026-03-03 09:05:07 +0100 |\n"
       "| Where | pane (%7) |\n| Cancelled | replaced by a newer question from the same pane "
       "before anyone answered |\n| Gate | `0123456789abcdef01234567` |\n\n## Answer\n\nNone.\n"},
      {"taken back",
       [](Gate& g) {
         g.status = "cancelled";
         g.cancelReason = "cancelled";
       },
       "2026-03-03 090507 Ship it.md", "pane (%7)",
       "# Ship it\n\nWhich release?\n\n| | |\n|---|---|\n| Asked | 2026-03-03 09:05:07 +0100 |\n"
       "| Where | pane (%7) |\n| Cancelled | taken back before anyone answered |\n"
       "| Gate | `0123456789abcdef01234567` |\n\n## Answer\n\nNone.\n"},
      {"a title that is no file name",
       [](Gate& g) { g.title = std::string("../../etc/pa\x1bss\0wd\n", 20); },
       "2026-03-03 090507 ..-..-etc-passwd.md", "pane (%7)", ""},
      {"a title of dots", [](Gate& g) { g.title = ".."; }, "2026-03-03 090507 Decision.md",
       "pane (%7)", ""},
  };
  // A fixed offset of one hour keeps the expected texts independent of the machine's zone:
  // 08:05:07 UTC becomes 090507 in the file name and 09:05:07 +0100 in the note.
  const Zone zone = Zone::Fixed(3600);
  for (const auto& c : cases) {
    Gate g = base();
    c.shape(g);
    auto [file, md] = Note(g, zone);
    EXPECT_EQ(file, c.file) << c.name;
    EXPECT_EQ(where(g), c.where) << c.name;
    if (!c.markdown.empty()) {
      EXPECT_EQ(md, c.markdown) << c.name;
    }
    // In the path-like title the slashes become dashes and the control characters and NULs are
    // dropped, which leaves "..-..-etc-passwd". That title is built with an explicit length of 20,
    // because a plain literal would end at its first NUL.
    EXPECT_EQ(file.find('/'), std::string::npos) << c.name;

    // The ready document of the note, announced to the user's devices.
    nlohmann::json common = {{"v", 1}, {"type", "doc-ready"}};
    auto sealed = nlohmann::json::parse(docSealed(common, {"d1", file, 10}, g.session, g.agent));
    EXPECT_EQ(sealed["title"], "📄 " + file) << c.name;
    EXPECT_EQ(sealed["docTitle"], file) << c.name;
    EXPECT_EQ(sealed["docId"], "d1");
    // The expected text is fixed, since the first case is the one that sets a session and an
    // agent. Without a session the body is empty.
    EXPECT_EQ(sealed["body"], g.session.empty() ? "" : "from work · claude") << c.name;
  }
  // A long title keeps the name within a file system's limit.
  Gate g = base();
  // The title has 120 characters but 121 bytes, as "é" takes two in UTF-8. The limit is one of
  // bytes, and with 18 for the date and time and 3 for ".md" the name comes to 142 at most.
  g.title = std::string(119, 'x') + "é";
  EXPECT_LE(Note(g, zone).first.size(), 255u);
}

// Pins the order of the keys and which fields may be missing. Options are written as null when
// there are none, unset fields such as the answer are left out, and window 0 is written because it
// is set, so zero does not count as absent.
TEST(GateJSON, KeysInOrderAndBack) {
  Gate g;
  g.id = "0123456789abcdef01234567";
  g.pane = "%1";
  g.title = "t";
  g.question = "q";
  g.createdAt = 5;
  g.status = "open";
  g.seq = 2;
  g.window = 0;
  nlohmann::ordered_json j = g;
  EXPECT_EQ(
      j.dump(),
      R"({"id":"0123456789abcdef01234567","pane":"%1","title":"t","question":"q",)"
      R"("options":null,"allowText":false,"createdAt":5,"status":"open","seq":2,"window":0})");
  Gate back;
  ASSERT_TRUE(fromJSON(nlohmann::json::parse(j.dump()), back));
  EXPECT_EQ(back, g);
  // A number given as text is refused, not converted.
  EXPECT_FALSE(fromJSON(nlohmann::json::parse(R"({"seq":"2"})"), back));
}

}  // namespace
}  // namespace qv::watch
