// `qv gate` with our real `qv` on a real share: a stand-in Claude's pane
// opens a gate, a person answers it from another pane, the answer goes into
// the asking pane and the verb shows it; and the refusals, each with its
// message.
#include <gtest/gtest.h>

#include "base/regex_instances.h"
#include "base/testing/testing.h"
#include "orch_verbs_fixture.h"

namespace {

using base::testing::eventually;
using qv::testing::json;

// Runs the gate verbs against one asking pane and one person's pane, with SetUp making both before
// each test. The asking side goes through asAgent, which presents a command as coming from the
// agent's pane; the person's side goes through qv in the other pane. The first test follows a
// single gate from question to delivered answer, so its steps depend on their order. The second
// opens several gates in a row from the same pane, where each new one would replace a gate still
// open, so it tracks which gate is open at each point.
class GateVerbs : public qv::testing::OrchVerbs {
 protected:
  void SetUp() override {
    OrchVerbs::SetUp();
    asker = agent("asker");
    // ASSERT ends SetUp here, because a gate is accepted only from a pane with an agent in it; the
    // screen in the message shows what the pane did instead.
    ASSERT_TRUE(agentIs(asker, "idle")) << screen(asker);
    person = caller("person");
  }

  std::string asker, person;

  // `qv` as the agent in the asking pane runs it.
  Ran asAgent(const std::vector<std::string>& args) {
    // The command runs outside the pane, so these two variables stand in for what tmux sets inside
    // one: TMUX starts with the server's socket and TMUX_PANE names the pane that asks.
    return qvOutside(args, {"TMUX=" + socket() + ",1,0", "TMUX_PANE=" + asker});
  }
  // A gate opened from the asking pane: its id.
  std::string ask(std::vector<std::string> args) {
    // The args are a copy, so the caller's list stays as it was; it holds just the question and
    // its flags.
    args.insert(args.begin(), {"--json", "gate", "ask"});
    auto r = asAgent(args);
    EXPECT_EQ(r.status, 0) << r.all();
    // A refused ask gives an empty id after the failed check above, since a function that returns
    // a value can't use ASSERT. Tests that need the message of a refusal call asAgent themselves.
    return r.answer().value("id", "");
  }
};

TEST_F(GateVerbs, AskedFromAnAgentsPaneAnsweredByAPersonAndShown) {
  // An --option with nothing after it is a mistake: refused, and nothing is asked.
  auto cut = asAgent({"gate", "ask", "Which branch ships?", "--option", "main", "--option"});
  EXPECT_EQ(cut.status, 1) << cut.all();
  EXPECT_NE(cut.err.find("--option needs a value"), std::string::npos) << cut.all();
  // Two titles: the first counts.
  auto asked = asAgent({"gate", "ask", "Which branch ships?", "--option", "main", "--title",
                        "Release", "--option", "next", "--title", "Other"});
  ASSERT_EQ(asked.status, 0) << asked.all();
  std::smatch m;
  // regex_match must cover the whole output, so an extra line fails too. The match points into
  // asked.out, which therefore has to outlive m.
  ASSERT_TRUE(std::regex_match(
      asked.out, m,
      std::regex("  gate ([0-9a-f]{24}) is open: the person is asked on the phone and in the "
                 "app\\.\n  Stop your turn now\\. The answer comes as your next message\\.\n")))
      << asked.all();
  const std::string id = m[1];
  // The agents' list may show the gate a little after the ask returns, hence the polling;
  // is_object guards the lookups while the pane or its prompt isn't there yet.
  EXPECT_TRUE(eventually([&] {
    json p = qv::testing::servedPane(agents(), asker, nullptr);
    return p.is_object() && p["prompt"].is_object() && p["prompt"]["id"] == id;
  })) << "the pane waits with the gate as its prompt";

  // The row in JSON: its keys in their order, nothing else.
  auto listed = qv(person, {"gate", "list", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.all();
  json rows = listed.answer()["gates"];
  ASSERT_EQ(rows.size(), 1u) << listed.all();
  // Compared as raw text because a parsed json object no longer tells the order of the keys. The
  // text stops at createdAt, whose value differs from run to run.
  EXPECT_NE(listed.out.find(R"("id": ")" + id + R"(",
      "pane": ")" + asker + R"(",
      "title": "Release",
      "question": "Which branch ships?",
      "options": [
        "main",
        "next"
      ],
      "status": "open",
      "answer": "",
      "told": "",
      "createdAt": )"),
            std::string::npos)
      << listed.out;
  EXPECT_EQ(rows[0]["answeredAt"], 0);
  // The gate's id, the pane's id and the creation time change with each run, so they are named
  // here for pinned, and the rest is held against the stored answer.
  EXPECT_EQ(pinned(listed.out, {{id, "gate"}, {asker, "asker"}}, {"createdAt"}),
            answerFile("gate_list.json"));

  // The rows run top to bottom on the same gate: the third answers it, and those after it expect
  // it settled. "2" counts from one and picks next; the words after it are joined into the note
  // "after the tests". The pane's id is padded to five columns, so "%7" gets three more spaces.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } before[] = {
      {{"gate", "list"},
       "  " + id + " " + asker + std::string(5 - asker.size(), ' ') +
           " open      Which branch ships?\n"},
      {{"gate", "show", id},
       "  " + id + " in " + asker + ": open\n  Which branch ships?\n    1. main\n    2. next\n"},
      {{"gate", "answer", id, "2", "after", "the", "tests"},
       "  answered: next — after the tests (told: ok)\n"},
      {{"gate", "show", id},
       "  " + id + " in " + asker +
           ": answered\n  Which branch ships?\n    1. main\n    2. next\n"
           "  answer: next — after the tests (told: ok)\n"},
      {{"gate", "list"}, "  no open gates\n"},
      {{"gate", "list", "--all"},
       "  " + id + " " + asker + std::string(5 - asker.size(), ' ') +
           " answered  Which branch ships? → next — after the tests\n"},
      {{"gate", "cancel", id}, "  " + id + " answered\n"},  // no longer open: left alone
  };
  for (const auto& c : before) {
    auto r = qv(person, c.args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(c.args) << r.all();
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(c.args);
  }
  // The asking pane's agent got the answer as its next message.
  const std::vector<std::string> told = {"Decision gate " + id +
                                         " answered: next — after the tests. Carry on with that."};
  // The whole list of typed messages is compared, so a second copy or a stray message fails as
  // well as a missing one.
  EXPECT_TRUE(eventually([&] { return typed("asker") == told; }))
      << ::testing::PrintToString(typed("asker"));

  // The share refuses a second answer; JSON carries its answer as "result".
  auto again = qv(person, {"--json", "gate", "answer", id, "1"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.answer(), (json{{"ok", false},
                                  {"error", "not answered (409 <nil>): answered"},
                                  {"result", {{"error", "answered"}, {"reason", "answered"}}}}))
      << again.all();
  auto shownOut = qv(person, {"--json", "gate", "show", id});
  // answeredAt is pinned here as well, since the gate is settled by now; that it was really set is
  // checked apart, below.
  EXPECT_EQ(pinned(shownOut.out, {{id, "gate"}, {asker, "asker"}}, {"createdAt", "answeredAt"}),
            answerFile("gate_shown.json"));
  json shown = shownOut.answer();
  EXPECT_EQ(shown["status"], "answered");
  EXPECT_EQ(shown["answer"], "next — after the tests");
  EXPECT_EQ(shown["told"], "ok");
  EXPECT_GT(shown["answeredAt"].get<int64_t>(), 0);
  // The share's own row does have a choice, as the GateShare test reads from /api/gates; the verb
  // leaves it out.
  EXPECT_FALSE(shown.contains("choice")) << "the row keeps only its own keys";
}

TEST_F(GateVerbs, WordsCancellingReplacingAndRefusals) {
  // A free answer: words that are no number go as text alone.
  std::string free = ask({"Name the release?", "--text"});
  auto said = qv(person, {"gate", "answer", free, "Blue", "Heron"});
  EXPECT_EQ(said.out, "  answered: Blue Heron (told: ok)\n") << said.all();

  // A newer gate from the same pane replaces the open one.
  std::string first = ask({"Keep the old format?", "--option", "Keep", "--option", "Drop"});
  std::string second = ask({"Drop it now?", "--option", "Yes", "--option", "No"});
  auto open = qv(person, {"--json", "gate", "list"}).answer()["gates"];
  ASSERT_EQ(open.size(), 1u) << open;
  EXPECT_EQ(open[0]["id"], second);
  // Three are the free answer, the first and the second. The count holds only before the third
  // gate is asked.
  EXPECT_EQ(qv(person, {"--json", "gate", "list", "--all"}).answer()["gates"].size(), 3u);
  auto cancelled = qv(person, {"--json", "gate", "cancel", second});
  EXPECT_EQ(cancelled.answer(), (json{{"id", second}, {"ok", true}, {"status", "cancelled"}}))
      << cancelled.all();
  EXPECT_EQ(qv(person, {"--json", "gate", "show", first}).answer()["status"], "cancelled");
  // Opened after the second was cancelled, as the target of the refusals below: none of them may
  // settle it.
  std::string third = ask({"Ship on Friday?", "--option", "Yes", "--option", "No"});

  // It has the form of a real id, 24 hex digits, but belongs to no gate, so the refusals are about
  // a gate not found.
  const std::string missing = "0123456789abcdef01234567";
  struct Case {
    std::string name;
    // True runs the command as the asking agent, false from the person's pane. Asking from the
    // person's pane is itself one of the cases, as no agent runs there.
    bool fromAgent;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {"the help", false, {"gate"}, 0, "", ""},
      {"an unknown word", false, {"gate", "frob"}, 1, "", ""},
      {"ask without a question",
       true,
       {"gate", "ask", "--option", "a"},
       1,
       "",
       "  qv gate ask \"<question>\" --option \"<A>\" --option \"<B>\"\n"},
      {"ask without options or --text",
       true,
       {"gate", "ask", "Which?"},
       1,
       "",
       "  not asked (400 <nil>): a gate needs options, or --text for a free answer\n"},
      {"ask from a pane without an agent",
       false,
       {"gate", "ask", "Which?", "--text"},
       1,
       "",
       "  not asked (400 <nil>): " + person + " is not an agent's pane qv watches\n"},
      {"show without an id", false, {"gate", "show"}, 1, "", "  qv gate show <id>\n"},
      {"show of no gate",
       false,
       {"gate", "show", missing},
       1,
       "",
       "  no gate " + missing + " (404 <nil>)\n"},
      {"answer without a choice",
       false,
       {"gate", "answer", third},
       1,
       "",
       "  qv gate answer <id> <n|\"text\">\n"},
      {"answer 0",
       false,
       {"gate", "answer", third, "0"},
       1,
       "",
       "  not answered (400 <nil>): bad answer\n"},
      {"words where only options are taken",
       false,
       {"gate", "answer", third, "maybe", "later"},
       1,
       "",
       "  not answered (400 <nil>): bad answer\n"},
      {"answer of a cancelled gate",
       false,
       {"gate", "answer", second, "1"},
       1,
       "",
       "  not answered (409 <nil>): answered\n"},
      {"answer of no gate",
       false,
       {"gate", "answer", missing, "1"},
       1,
       "",
       "  not answered (404 <nil>): no such prompt\n"},
      {"cancel without an id", false, {"gate", "cancel"}, 1, "", "  qv gate cancel <id>\n"},
      {"cancel of no gate",
       false,
       {"gate", "cancel", missing},
       1,
       "",
       "  not cancelled (404 <nil>): no such gate\n"},
  };
  for (const auto& c : cases) {
    auto r = c.fromAgent ? asAgent(c.args) : qv(person, c.args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.all();
    EXPECT_EQ(r.err, c.err) << c.name;
    // Picks the first two rows, {"gate"} and {"gate", "frob"}, where only the start of the help is
    // compared. {"gate", "show"} is as short but expects an error text, so it goes to the exact
    // comparison.
    if (c.args.size() < 3 && c.err.empty()) {  // the help, on standard output
      EXPECT_TRUE(r.out.starts_with("qv gate -- ask a person to decide\n")) << c.name << r.all();
    } else {
      EXPECT_EQ(r.out, c.out) << c.name;
    }
  }
  // The third gate is still open after all that.
  EXPECT_EQ(qv(person, {"--json", "gate", "show", third}).answer()["status"], "open");

  // The share's answers with --json, byte for byte: a gate asked, answered,
  // cancelled while open and cancelled once settled.
  auto asked =
      asAgent({"--json", "gate", "ask", "Merge now?", "--option", "Yes", "--option", "No"});
  ASSERT_EQ(asked.status, 0) << asked.all();
  // This ask replaces the third gate, so the check that the third is still open has to come before
  // it.
  const std::string fourth = asked.answer().value("id", "");
  auto answered = qv(person, {"--json", "gate", "answer", fourth, "1", "today"});
  // The answer must come first: this cancel is meant to meet a settled gate, which still exits
  // with 0. The fifth gate below is cancelled while open.
  auto settled = qv(person, {"--json", "gate", "cancel", fourth});
  std::string fifth = ask({"Tag it?", "--text"});
  auto withdrawn = qv(person, {"--json", "gate", "cancel", fifth});
  // Both ids get the same name, since each pinned output is about one gate.
  const std::vector<std::pair<std::string, std::string>> names = {
      {fourth, "gate"}, {fifth, "gate"}, {asker, "asker"}};
  struct Pin {
    const char* what;
    // A reference, so the results above must stay alive until the loop is done.
    const Ran& r;
    const char* file;
  } pins[] = {{"asked", asked, "gate_asked.json"},
              {"answered", answered, "gate_answered.json"},
              {"cancelled once settled", settled, "gate_cancel_settled.json"},
              {"cancelled", withdrawn, "gate_cancelled.json"}};
  for (const auto& p : pins) {
    EXPECT_EQ(p.r.status, 0) << p.what << "\n" << p.r.all() << "the share's log:\n" << share.log();
    EXPECT_EQ(p.r.err, "") << p.what;
    // recorded joins createdAt among the values that differ between runs.
    EXPECT_EQ(pinned(p.r.out, names, {"createdAt", "recorded"}), answerFile(p.file))
        << p.what << "\n"
        << p.r.out;
  }
  // A failure with --json is one line on standard output.
  auto refused = asAgent({"--json", "gate", "ask", "Which?"});
  // "error" has the verb's prefix with the status, while "result" carries the share's own answer
  // unchanged.
  EXPECT_EQ(
      refused.answer(),
      (json{{"ok", false},
            {"error", "not asked (400 <nil>): a gate needs options, or --text for a free answer"},
            {"result", {{"error", "a gate needs options, or --text for a free answer"}}}}))
      << refused.all();
  // Outside a pane the verb says where it runs.
  auto outside = qvOutside({"gate", "list"});
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.err, "  run this inside a tmux pane of a session qv shares\n");
}

}  // namespace
