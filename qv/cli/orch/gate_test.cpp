// The request bodies `qv gate` sends, from the words as typed.
#include "qv/cli/orch/gate.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "base/fs.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "qv/cli/help_texts.h"
#include "qv/startup/startup.h"
#include "qv/state/state.h"

namespace qv::cli {
namespace {

using nlohmann::json;

// A question is found right after "ask" even when "--json" stands before the verb. A missing title
// is sent as an empty string, while missing options are sent as null and not as an empty list. An
// "--option" standing last has no word to take and adds nothing, and the word after one is taken
// as it stands, even if it looks like a flag.
TEST(GateBodies, AskTakesEveryOptionTheFirstTitleAndTextAnywhere) {
  struct Case {
    std::vector<std::string> args;
    json body;
  } cases[] = {
      {{"gate", "ask", "Which?", "--option", "A", "--option", "B"},
       {{"allowText", false},
        {"options", {"A", "B"}},
        {"pane", "%3"},
        {"question", "Which?"},
        {"title", ""}}},
      {{"--json", "gate", "ask", "Which?", "--title", "one", "--title", "two", "--text"},
       {{"allowText", true},
        {"options", nullptr},
        {"pane", "%3"},
        {"question", "Which?"},
        {"title", "one"}}},
      {{"gate", "ask", "Which?", "--option", "A", "--option"},
       {{"allowText", false},
        {"options", {"A"}},
        {"pane", "%3"},
        {"question", "Which?"},
        {"title", ""}}},
      {{"gate", "ask", "Which?", "--text", "--option", "--text"},
       {{"allowText", true},
        {"options", {"--text"}},
        {"pane", "%3"},
        {"question", "Which?"},
        {"title", ""}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gateAskBody(c.args, "%3"), c.body) << ::testing::PrintToString(c.args);
}

// The number typed is sent less one, so "2" becomes 1. No range is checked at this stage: "0" goes
// out as -1 and "-1" as -2. One leading sign is accepted, but "+-1", "2x" and "1.5" are not whole
// numbers and stay text. So do twenty nines, which fit no 64-bit integer.
TEST(GateBodies, AnAnswerIsAnOptionCountedFromOneOrWords) {
  struct Case {
    std::vector<std::string> words;
    json body;
  } cases[] = {
      {{"2"}, {{"option", 1}}},
      {{"2", "after", "lunch"}, {{"option", 1}, {"text", "after lunch"}}},
      {{"after", "lunch"}, {{"text", "after lunch"}}},
      {{"0"}, {{"option", -1}}},
      {{"+3"}, {{"option", 2}}},
      {{"-1"}, {{"option", -2}}},
      {{"2x"}, {{"text", "2x"}}},
      {{"+-1"}, {{"text", "+-1"}}},
      {{"1.5"}, {{"text", "1.5"}}},
      {{"99999999999999999999"}, {{"text", "99999999999999999999"}}},
      {{""}, {{"text", ""}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gateAnswerBody(c.words), c.body) << ::testing::PrintToString(c.words);
}

// The comparison is made on the dumped string because that also fixes the order of the keys. The
// record carries allowText, seq, session and agent, which must not appear, and lacks answer, told
// and answeredAt, which must appear with their defaults.
TEST(GateBodies, ARowKeepsItsKeysInOrderAndDropsTheRest) {
  auto row = gateRow(nlohmann::ordered_json::parse(
      R"({"id":"a","pane":"%1","title":"","question":"Q","options":null,"allowText":true,
          "createdAt":5,"status":"open","seq":3,"session":"s","agent":"claude"})"));
  EXPECT_EQ(row.dump(),
            R"({"id":"a","pane":"%1","title":"","question":"Q","options":null,"status":"open",)"
            R"("answer":"","told":"","createdAt":5,"answeredAt":0})");
}

// A row takes what it can of any answer: options whole when they are a list,
// a figure cut to a whole number, the default for a value of another type.
TEST(GateBodies, ARowTakesWhatItCanOfAnyAnswer) {
  // The elements of an options list are not checked one by one, so a number and a null inside it
  // stay. 5.9 is cut to 5, the string "6" gives 0, and a numeric status gives an empty string. A
  // record that is a list and no object still yields a full row of defaults.
  struct Case {
    const char* gate;
    const char* row;
  } cases[] = {
      {R"({"id":"a","options":["A",2,null],"createdAt":5.9,"answeredAt":"6","status":1})",
       R"({"id":"a","pane":"","title":"","question":"","options":["A",2,null],"status":"",)"
       R"("answer":"","told":"","createdAt":5,"answeredAt":0})"},
      {R"({"options":"A","answer":"B","told":"ok","answeredAt":7})",
       R"({"id":"","pane":"","title":"","question":"","options":null,"status":"",)"
       R"("answer":"B","told":"ok","createdAt":0,"answeredAt":7})"},
      {R"(["not","a","gate"])",
       R"({"id":"","pane":"","title":"","question":"","options":null,"status":"",)"
       R"("answer":"","told":"","createdAt":0,"answeredAt":0})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gateRow(nlohmann::ordered_json::parse(c.gate)).dump(), c.row) << c.gate;
}

// A share from before gates answers 404: the verb says to upgrade. (A share
// of this build is met in tests/gate_verbs_test.cpp.)
TEST(GateAsk, AShareWithoutGatesSaysToUpgrade) {
  // Locals end in reverse order, so the fake share is killed and reaped before this directory goes
  // away.
  base::testing::TempDir home;
  base::testing::ScopedEnv h{"QUORVEL_HOME", home.path()};
  const int port = startup::freePort(0).number;  // let go at once: the fake binds it
  ASSERT_GT(port, 0);
  const std::string token(32, 'c');
  auto old = base::spawn({.argv = {base::testing::program("fakes/old_share"), "__agent", "--port",
                                   std::to_string(port)},
                          .env_set = {"QUORVEL_TOKEN=" + token}});
  ASSERT_TRUE(old);
  // A failed ASSERT returns from the test at once; the destructor ends the fake on that path too,
  // and waiting for it leaves no zombie behind.
  struct Ender {
    int pid;
    ~Ender() {
      ::kill(pid, SIGKILL);
      base::wait_child(pid);
    }
  } ender{old->pid};
  // The state is written only once the fake answers, so the verb cannot meet a port on which
  // nothing listens yet.
  ASSERT_TRUE(base::testing::eventually(
      [&] { return state::Answers(port, token, std::chrono::seconds(1)); }));
  ASSERT_TRUE(state::Write({.pid = old->pid, .port = port, .token = token}));
  // TMUX names a socket that does not exist, which keeps the test away from a tmux server of the
  // person running it.
  auto r = base::run(
      {.argv = {base::testing::program("qv-dev"), "gate", "ask", "Which?", "--option", "a",
                "--option", "b"},
       .timeout = std::chrono::seconds(30),
       .env_set = {"QUORVEL_HOME=" + home.path(), "TMUX=/nonexistent,1,0", "TMUX_PANE=%1"}});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->err, "  not asked (404 <nil>): this qv has no decision gates yet: qv upgrade\n");
}

// Every description, first line or continuation, starts in column 36.
TEST(GateHelp, DescriptionsLineUp) {
  std::istringstream in(help_texts::kGate);
  std::string line;
  int described = 0;
  while (std::getline(in, line)) {
    if (!line.starts_with("  ")) continue;
    if (line.starts_with("  qv gate ask ")) continue;  // its description is below it
    // After the usage (no two spaces inside one) or, below it, after spaces alone.
    size_t gap = line.starts_with("  qv ") ? line.find("  ", 2) : 0;
    // The search for the gap starts at index 2, past the indentation, which is itself two spaces
    // and would match at once.
    ASSERT_NE(gap, std::string::npos) << line;
    EXPECT_EQ(line.find_first_not_of(' ', gap), 36u) << line;
    ++described;
  }
  // The count guards the loop: if the help text changed so that no line passed the filters,
  // nothing would be compared and the test would still succeed.
  EXPECT_EQ(described, 6);
}

}  // namespace
}  // namespace qv::cli
