/*
 * Checks the exact wording of the text makers in brief.cpp: the list lines, the
 * unreadable-conversation note and the printed adoption answer. Inputs are built as JSON or plain
 * values and compared with whole strings, so a change of wording there has to be made here too. No
 * worker, pane or run is needed.
 */
#include "qv/cli/orch/worker/brief.h"

#include <gtest/gtest.h>

#include <ctime>

#include "qv/orch/ids.h"

namespace {

using namespace qv::cli;
using json = nlohmann::json;

// Each row names only the members its case is about. The "skipped" row expects no lines, as it has
// neither a role nor an adoption to hint at.
TEST(BriefLines, ShowTheRoleOrItsHintAndTheBriefsState) {
  const std::string dim = "\033[2m", reset = "\033[0m";
  // 180 seconds back reads as "3m ago", and stays so unless the test takes another minute to get
  // there.
  const int64_t threeMinutesAgo = qv::orch::NowSeconds() - 180;
  struct Case {
    json row;
    std::vector<std::string> want;
  } cases[] = {
      {{{"id", "%3"}, {"about", "tests the parser"}}, {"tests the parser"}},
      {{{"id", "%3"}, {"adopted", true}},
       {dim + "(no role) \u2014 qv worker about %3 \"<why it was brought in>\"" + reset}},
      {{{"id", "%3"}, {"briefState", "asked"}, {"briefAt", threeMinutesAgo}},
       {dim + "brief: asked 3m ago; it answers when its turn ends" + reset}},
      {{{"id", "%3"}, {"briefState", "asked"}},
       {dim + "brief: asked; it answers when its turn ends" + reset}},
      {{{"id", "%3"}, {"about", "docs"}, {"briefState", "answered"}, {"brief", "one\ntwo"}},
       {"docs", dim + "brief: one" + reset}},
      {{{"id", "%3"}, {"briefState", "skipped"}}, {}},
  };
  // Rows go through the record reader as a real answer would, so a member left out takes its
  // default: the asked row without briefAt has 0 and shows no age.
  for (const auto& c : cases)
    EXPECT_EQ(briefLines(base::records::read<base::wire::WorkerListRow>(c.row).value(), kColours),
              c.want)
        << c.row;
}

// Covers both known reasons, with and without a time and an agent, and the empty reason, which
// gives no text.
TEST(UnavailableLine, SaysWhyAConversationCannotBeShown) {
  std::tm tm{};
  // Years count from 1900 and months from 0, so this is 2 January 2026, 15:04.
  tm.tm_year = 126;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 15;
  tm.tm_min = 4;
  // Lets mktime work out whether summer time applies.
  tm.tm_isdst = -1;
  // mktime reads the fields as local time and unavailableLine prints local time, so 15:04 comes
  // back in any time zone. The factor turns seconds into milliseconds.
  const int64_t at = static_cast<int64_t>(std::mktime(&tm)) * 1000;
  struct Case {
    std::string reason;
    int64_t since;
    std::string agent, want;
  } cases[] = {
      {"no-transcript", 0, "", "this agent's conversation file was not found"},
      {"not-recording", at, "codex",
       "this agent has not written its conversation down since 15:04 (it runs with codex): "
       "nothing after that can be shown"},
      {"not-recording", 0, "claude",
       "this agent has not written its conversation down (it runs with claude): nothing after "
       "that can be shown"},
      {"not-recording", 0, "",
       "this agent has not written its conversation down: nothing after that can be shown"},
      {"", 0, "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unavailableLine(c.reason, c.since, c.agent), c.want) << c.reason;
}

// The first answer fills nearly every line, the second almost none. Between them they pin the
// order of the lines and what is left out.
TEST(PrintAdopted, TellsWhatTheAdoptionFound) {
  // Without "since" the state prints with no "for ...", and without "about" the hint to set a role
  // appears. Of the three told panes, %1 is "ok" and must not show up.
  json a = {{"name", "fix"},
            {"parent", "%1"},
            {"run", "r-00000001"},
            {"was", "old"},
            {"members", {"%5", "%6"}},
            {"state", "working"},
            {"lastAsked", "go"},
            {"cwd", "/src"},
            {"branch", "main"},
            {"briefState", "asked"},
            {"told", {{"%1", "ok"}, {"%2", "at turn end"}, {"%3", "gone"}}}};
  testing::internal::CaptureStdout();
  printAdopted("%4", a);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  %4 (fix) is now a worker of %1 in run r-00000001\n"
            "  named fix from its window; it was \"old\" before, from an earlier adoption (qv "
            "worker rename %4 old keeps that)\n"
            "    leads a team: 2 workers of its own (%5 %6). Give work to it, not to them.\n"
            "    working; last asked: \"go\"\n"
            "    in /src (main)\n"
            "    role: (none). Set it: qv worker about %4 \"<why it was brought in>\"\n"
            "    brief: asked. It answers when its turn ends: qv worker wait %4 --brief\n"
            "    %2 is working: it is told once its turn ends\n"
            "    %3 was not told (gone)\n");
  testing::internal::CaptureStdout();
  // With name, parent and run missing the first line shows <nil> three times, and the team, state
  // and directory lines are absent.
  printAdopted("%4", json{{"about", "docs"}, {"briefState", "skipped"}});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  %4 (<nil>) is now a worker of <nil> in run <nil>\n    role: docs\n    brief: not "
            "asked (--no-brief)\n");
}

}  // namespace
