// Fixture tables of the git answers and the CI runs and boards. A CI group
// carries a board's keys at its own level; the same run or workflow read
// straight from a reply and from a group's kept members gives equal records.
#include <gtest/gtest.h>

#include "desktop/records/replies.h"
#include "desktop/records/testing.h"

namespace desktop::records {
namespace {

using testing::dump;
using testing::failures;

TEST(GitRecords, StatusDiffAndRefusal) {
  EXPECT_EQ(
      failures<GitDiff>({
          {R"({"root":"/r","files":[],"cwd":"/r/x"})",
           R"({"root":"/r","staged":false,"files":[],"truncated":false})"},
          {R"({"files":[{"path":"a","hunks":[{"header":"@@","oldStart":1,"newStart":1,"lines":[)"
           R"({"kind":"del","old":3,"text":"x"},{"kind":"add","old":null,"new":12},["context",4,4,"y"]]}]}]})",
           R"({"files":[{"path":"a","status":"","additions":0,"hidden":"","hunks":[{"header":"@@","lines":[)"
           R"({"kind":"del","old":3,"new":null,"text":"x"},{"kind":"add","old":null,"new":12,"text":""},)"
           R"({"kind":"context","old":4,"new":4,"text":"y"}]}]}]})"},
          {R"({"files":[{"path":"a","hunks":[{"lines":[{"old":1,"text":"x"}]}]}]})",
           "!missing field `kind` at line 1 column 61"},
          {R"({"files":[{"path":"a","hunks":[{"lines":[[]]}]}]})",
           "!invalid length 0, expected struct DiffLine with 4 elements at line 1 column 43"},
          {R"({"files":[{"path":"a","additions":-1}]})",
           "!invalid value: integer `-1`, expected u32 at line 1 column 36"},
          {R"({"files":[{"path":"a","hunks":null}]})",
           "!invalid type: null, expected a sequence at line 1 column 34"},
          {R"({"files":[{"status":"added"}]})", "!missing field `path` at line 1 column 28"},
          {R"({"files":[[]]})",
           "!invalid length 0, expected struct DiffFile with 9 elements at line 1 column 12"},
          {R"({"files":[{"path":"a","status":""}]})",
           R"({"files":[{"path":"a","status":"","hunks":[]}]})"},
      }),
      "");
  EXPECT_EQ(
      failures<GitStatus>({
          {R"({"ahead":0})", R"({"ahead":0,"behind":0,"files":[],"detached":false})"},
          {"{}", R"({"ahead":0,"behind":0,"files":[],"detached":false})"},
          {R"({"ahead":-1})", "!invalid value: integer `-1`, expected u32 at line 1 column 11"},
          {R"({"ahead":4294967296})",
           "!invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
          {R"({"ahead":1.5})",
           "!invalid type: floating point `1.5`, expected u32 at line 1 column 12"},
          {R"({"files":[["a","","M"]]})",
           R"({"files":[{"path":"a","from":"","staged":"M","unstaged":"","untracked":false,"conflict":false}]})"},
          {R"({"files":[{"staged":"M"}]})", "!missing field `path` at line 1 column 24"},
          {R"({"branch":"main","branch":"dev"})", "!duplicate field `branch` at line 1 column 25"},
      }),
      "");
  EXPECT_EQ(
      failures<E>({
          {R"({"error":"not in a git checkout"})", R"({"error":"not in a git checkout","cwd":""})"},
          {"{}", R"({"error":"","cwd":""})"},
          {"not json", "!expected ident at line 1 column 2"},
      }),
      "");
}

TEST(CiRecords, Runs) {
  EXPECT_EQ(
      failures<RunReply>({
          {R"({"run":{}})",
           R"({"run":{"id":0,"number":0,"attempt":0,"event":"","status":"","title":"","jobs":null}})"},
          {R"({"run":[]})", R"({"run":{"id":0,"number":0,"attempt":0,"jobs":null}})"},
          {R"({"run":[42,7]})",
           R"({"run":{"id":42,"number":7,"attempt":0,"status":"","jobs":null}})"},
          {"{}", "!missing field `run` at line 1 column 2"},
          {R"({"run":{"jobs":null}})", R"({"run":{"jobs":null}})"},
          {R"({"run":{"jobs":[]}})", R"({"run":{"jobs":[]}})"},
          {R"({"run":{"workflow":{"name":"ci"},"jobs":[{"id":1,"steps":[{"n":1}],"step":null},{"id":2}]}})",
           R"({"run":{"jobs":[{"id":1,"step":null,"runner":{"kind":"","name":"","group":"","labels":[]}},)"
           R"({"id":2,"step":null,"runner":{"labels":[]}}]}})"},
          {R"({"run":{"jobs":[{"runner":null}]}})",
           "!invalid type: null, expected struct Runner at line 1 column 30"},
          {R"({"run":{"jobs":[{"runner":{"labels":null}}]}})",
           "!invalid type: null, expected a sequence at line 1 column 40"},
          {R"({"run":{"title":null}})",
           "!invalid type: null, expected a string at line 1 column 20"},
          {R"({"run":{"attempt":4294967295}})", R"({"run":{"attempt":4294967295}})"},
          {R"({"run":{"attempt":4294967296}})",
           "!invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
          {R"({"run":{"id":-1}})",
           "!invalid value: integer `-1`, expected u64 at line 1 column 15"},
          {R"({"run":{"jobs":[{"status":"in_progress","step":{"number":2,"name":"build","of":9}}]}})",
           R"({"run":{"jobs":[{"status":"in_progress","step":{"number":2,"name":"build","of":9}}]}})"},
          {R"({"run":{"jobs":[{"step":[1,"x",2,3]}]}})",
           "!trailing characters at line 1 column 34"},
          {R"({"run":"x"})",
           "!invalid type: string \"x\", expected struct Run at line 1 column 10"},
      }),
      "");
  EXPECT_EQ(failures<CiOpened>(
                {{R"({"session":"main","window":-1,"name":"log"})",
                  R"({"session":"main","window":-1,"name":"log"})"},
                 {"5", "!invalid type: integer `5`, expected struct Opened at line 1 column 1"}}),
            "");
}

TEST(CiRecords, BoardsAndTheirFlattenedGroups) {
  EXPECT_EQ(
      failures<CiBoard>({
          {"{}", R"({"state":"","provider":"","pushed":true,"workflows":[]})"},
          {"[]", R"({"state":"","pushed":true,"workflows":[]})"},
          {R"(["ok","github"])", R"({"state":"ok","provider":"github","repo":"","pushed":true})"},
          {R"({"pushed":false,"detail":"x","remote":"up","upstreamOf":"/r"})",
           R"({"pushed":false})"},
          {R"({"pushed":null})", "!invalid type: null, expected a boolean at line 1 column 14"},
          {R"({"workflows":[{"run":null},{"name":"ci"}]})",
           R"({"workflows":[{"file":"","run":null,"runners":[]},{"name":"ci","run":null}]})"},
          {R"({"workflows":[{"runners":["hosted",1]}]})",
           "!invalid type: integer `1`, expected a string at line 1 column 36"},
      }),
      "");
  EXPECT_EQ(
      failures<CiBoards>({
          {"{}", R"({"pane":"","polledAt":"","groups":[],"skipped":[]})"},
          {R"({"groups":null})", "!invalid type: null, expected a sequence at line 1 column 14"},
          {R"({"skipped":null})", "!invalid type: null, expected a sequence at line 1 column 15"},
          {R"({"groups":[{"project":"p","state":"ok","repo":"o/r"}]})",
           R"({"groups":[{"project":"p","stale":false,"owners":[],"state":"ok","repo":"o/r","pushed":true,"workflows":[]}]})"},
          {R"({"groups":[{"pushed":false,"stale":true,"owners":[{"name":"w","pane":"%1"}]}]})",
           R"({"groups":[{"pushed":false,"stale":true,"owners":[{"name":"w","pane":"%1","how":""}]}]})"},
          {R"({"groups":[["p"]]})",
           "!invalid type: sequence, expected struct Group at line 1 column 11"},
          {R"({"groups":[{"state":"ok","state":"error"}]})",
           "!duplicate field `state` at line 1 column 41"},
          {R"({"groups":[{"pane":"%1","pane":"%2"}]})",
           "!duplicate field `pane` at line 1 column 30"},
          {R"({"groups":[{"x":{"y":[1,{"z":null}]},"state":"ok"}]})",
           R"({"groups":[{"state":"ok"}]})"},
          {R"({"groups":[{"workflows":[{"run":{"attempt":-1}}]}]})",
           "!invalid value: integer `-1`, expected u32 at line 1 column 49"},
          {R"({"groups":[{"workflows":[{"run":[1,2,3,"","","","","","","","","","",null,5]}]}]})",
           "!invalid length 15, expected 14 elements in sequence at line 1 column 79"},
          {R"({"groups":[{"owners":null}]})",
           "!invalid type: null, expected a sequence at line 1 column 25"},
          {R"({"skipped":[{"name":"w","why":"no-pane"}]})",
           R"({"skipped":[{"name":"w","pane":"","why":"no-pane"}]})"},
      }),
      "");
}

// Each key lands in the member of its name, the two texts of a board too.
TEST(CiRecords, BoardsMembersByName) {
  testing::expect_decoded<CiBoards>({
      {R"({"pane":"pane-text","polledAt":"polledAt-text","groups":[{"project":"project-text","pane":"pane-text"}]})",
       [](const CiBoards& r) {
         EXPECT_EQ(r.pane, "pane-text");
         EXPECT_EQ(r.polledAt, "polledAt-text");
         ASSERT_EQ(r.groups.size(), 1u);
         EXPECT_EQ(r.groups[0].project, "project-text");
         EXPECT_EQ(r.groups[0].pane, "pane-text");
       }},
  });
}

// The same JSON read straight and from a group's kept members.
TEST(CiRecords, ReadStraightAndBufferedAlike) {
  const std::string run =
      R"({"id":77,"number":3,"attempt":1,"event":"push","status":"in_progress","conclusion":"","branch":"main",)"
      R"("sha":"abc1234","title":"Fix","createdAt":"2024-05-01T12:00:00Z","startedAt":"","updatedAt":"","url":"u",)"
      R"("workflow":"ci","jobs":[{"id":5,"name":"build","status":"in_progress","runner":{"kind":"hosted","labels":["ubuntu"]},)"
      R"("step":{"number":2,"name":"make","of":4},"steps":[]},["6","x"]]})";
  // A job id given as a text fails both ways alike.
  for (std::string j : {run, std::string(R"({"id":1,"jobs":[[6,"x"]]})")}) {
    auto direct = parse_ci_run_reply(R"({"run":)" + j + "}");
    auto group = parse_ci_boards_reply(
        R"({"groups":[{"project":"p","workflows":[{"name":"ci","run":)" + j + "}]}]}");
    ASSERT_EQ(direct.has_value(), group.has_value()) << j;
    if (!direct) continue;
    const CiWorkflow& wf = group->groups.at(0).board.workflows.at(0);
    ASSERT_TRUE(wf.run);
    EXPECT_EQ(dump(direct->run), dump(*wf.run));
    auto board = parse_ci_board_reply(R"({"workflows":[{"name":"ci","run":)" + j + "}]}");
    ASSERT_TRUE(board) << board.error().text();
    EXPECT_EQ(dump(board->workflows.at(0)), dump(wf));
  }
  auto straight = parse_ci_run_reply(R"({"run":)" + run + "}");
  ASSERT_FALSE(straight);
  EXPECT_EQ(straight.error().text(),
            "invalid type: string \"6\", expected u64 at line 1 column 388");
  auto buffered = parse_ci_boards_reply(R"({"groups":[{"workflows":[{"run":)" + run + "}]}]}");
  ASSERT_FALSE(buffered);
  EXPECT_EQ(buffered.error().text(),
            "invalid type: string \"6\", expected u64 at line 1 column 423");
}

// The body the desktop sends to open a job's log window: its keys in this
// order, the root only when a group names one (an empty one too).
TEST(CiRecords, OpenAskAsTheDesktopWritesIt) {
  struct Case {
    std::optional<std::string> root;
    std::string out;
  } cases[] = {
      {std::nullopt, R"({"pane":"%1","run":11,"job":21})"},
      {"", R"({"pane":"%1","run":11,"job":21,"root":""})"},
      {"/w/a", R"({"pane":"%1","run":11,"job":21,"root":"/w/a"})"},
  };
  for (const auto& c : cases) {
    base::wire::CiAsk ask{.pane = "%1", .run = 11, .job = 21, .root = c.root};
    EXPECT_EQ(base::records::write<Json>(ask).dump(), c.out);
  }
}

}  // namespace
}  // namespace desktop::records
