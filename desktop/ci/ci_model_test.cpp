/*
 * Checks the CI board's model functions on records built in memory, with no network, clock or
 * file. Three small builders make a job, a workflow and a run with a few fields set; a test then
 * sets further fields, such as jobs, url or runner, for the case at hand. Each test stands alone,
 * but inside a test the records are changed step by step between checks, so the order of
 * statements matters there. The tables and exact widths pin the boundaries, so a changed limit or
 * wording in the model shows up here.
 */
#include "desktop/ci/ci_model.h"

#include <gtest/gtest.h>

namespace desktop::ci {
namespace {

using records::CiBoard;
using records::CiGroup;
using records::CiJob;
using records::CiRun;
using records::CiWorkflow;

// The name follows from the id, so job 3 is expected as "job3" in the chips. Step, url and runner
// stay at their defaults until a test sets them.
CiJob job(uint64_t id, std::string status, std::string conclusion = "") {
  CiJob j;
  j.id = id;
  j.name = "job" + std::to_string(id);
  j.status = std::move(status);
  j.conclusion = std::move(conclusion);
  return j;
}

// A null run stands for a workflow that has never run. The run is taken by value, so the caller's
// own copy stays usable and later changes to it do not reach the workflow.
CiWorkflow wf(std::string name, std::optional<CiRun> run) {
  CiWorkflow w;
  w.name = std::move(name);
  w.run = std::move(run);
  return w;
}

// The jobs stay unset here, which is a different state from an empty list; the chip test covers
// both.
CiRun run(uint64_t id, std::string status, std::string conclusion, std::string created,
          uint64_t number = 1) {
  CiRun r;
  r.id = id;
  r.number = number;
  r.status = std::move(status);
  r.conclusion = std::move(conclusion);
  r.createdAt = std::move(created);
  return r;
}

// The status is weighed before the conclusion: "in_progress" with "failure" is still Running. With
// an empty status the conclusion alone decides. The word "neutral" gives Unknown, while "skipped"
// and "stale" give Neutral.
TEST(CiModel, States) {
  struct Case {
    std::string status, conclusion;
    CiState want;
  } cases[] = {
      {"in_progress", "failure", CiState::Running},
      {"queued", "failure", CiState::Queued},
      {"waiting", "", CiState::Queued},
      {"completed", "", CiState::Unknown},
      {"", "success", CiState::Passed},
      {"completed", "success", CiState::Passed},
      {"completed", "action_required", CiState::Failed},
      {"completed", "startup_failure", CiState::Failed},
      {"completed", "timed_out", CiState::Failed},
      {"completed", "skipped", CiState::Neutral},
      {"completed", "stale", CiState::Neutral},
      {"completed", "neutral", CiState::Unknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core::ci_state(c.status, c.conclusion), c.want) << c.status << " " << c.conclusion;
}

TEST(CiModel, OrderLeadRunAndPolling) {
  CiBoard b;
  b.state = "ok";
  b.provider = "github";
  b.workflows = {wf("none", std::nullopt),
                 wf("old-fail", run(5, "completed", "failure", "2024-01-01T00:00:00Z")),
                 wf("new-fail", run(9, "completed", "failure", "2024-01-01T00:00:00Z")),
                 wf("pass", run(7, "completed", "success", "2024-03-01T00:00:00Z")),
                 wf("going", run(1, "in_progress", "", "2023-01-01T00:00:00Z"))};
  // Index 4 leads though its run is the oldest, because it is under way. The two failures share a
  // creation time, and the one with the larger id, 9, comes before 5. The pass is last despite the
  // newest date, and index 0 is absent because it has no run.
  EXPECT_EQ(ci_job_order(b), (std::vector<size_t>{4, 2, 1, 3}));
  EXPECT_EQ(ci_poll_interval(&b), std::chrono::seconds(10));
  // The conclusion is still empty, so the run is now settled but Unknown, and nothing on the board
  // is under way any more.
  b.workflows[4].run->status = "completed";
  EXPECT_EQ(ci_poll_interval(&b), std::chrono::seconds(60));
  b.workflows[4].run->status = "queued";
  // A queued run alone does not earn the 10 seconds: with the state "limited" the slow interval
  // holds.
  b.state = "limited";
  EXPECT_EQ(ci_poll_interval(&b), std::chrono::seconds(60));
  EXPECT_EQ(ci_poll_interval(nullptr), std::chrono::seconds(60));
  CiGroup g;
  g.board = b;
  // The pair holds pointers to records the group owns, so the group has to outlive it.
  auto lead = first_ci_workflow(g);
  ASSERT_TRUE(lead);
  EXPECT_EQ(lead->first->name, "going");
  CiBoard empty;
  empty.workflows = {wf("a", std::nullopt)};
  EXPECT_TRUE(ci_job_order(empty).empty());
  EXPECT_TRUE(ci_run_summaries(empty, 80).summaries.empty());
  // A workflow without a run is not counted as left out, since there was nothing to show for it.
  EXPECT_EQ(ci_run_summaries(empty, 80).left_out, 0u);
}

TEST(CiModel, JobChipsAndCountChips) {
  CiRun r = run(1, "in_progress", "", "x");
  r.jobs = std::vector<CiJob>{job(1, "completed", "success"), job(2, "completed", "success"),
                              job(3, "completed", "failure")};
  auto chips = ci_job_chips(wf("w", r));
  // With three jobs each keeps its own chip, the passed ones too; folding into counts shows only
  // in the longer list below.
  ASSERT_EQ(chips.size(), 3u);
  EXPECT_EQ(chips[2], (CiJobChip{3, "job3", std::nullopt, CiState::Failed}));
  CiJob stepping = job(6, "in_progress");
  stepping.step = records::CiStep{3, "Build", 7};
  r.jobs = std::vector<CiJob>{job(1, "completed", "failure"), job(2, "completed", "success"),
                              job(3, "completed", "success"), job(4, "completed", "success"),
                              job(5, "completed", "skipped"), stepping};
  // Of six jobs, the failed and the running one keep their chips, in job order. The rest fold into
  // counts by state after them: three passed, one skipped. The step's name, "Build", is not part
  // of the chip; just 3 of 7 is.
  EXPECT_EQ(ci_job_chips(wf("w", r)),
            (std::vector<CiJobChip>{{1, "job1", std::nullopt, CiState::Failed},
                                    {6, "job6", "3/7", CiState::Running},
                                    {std::nullopt, "3", std::nullopt, CiState::Passed},
                                    {std::nullopt, "1", std::nullopt, CiState::Neutral}}));
  // An empty job list and an unset one must both give no chips.
  r.jobs = std::vector<CiJob>{};
  EXPECT_TRUE(ci_job_chips(wf("w", r)).empty());
  r.jobs.reset();
  EXPECT_TRUE(ci_job_chips(wf("w", r)).empty());
}

TEST(CiModel, SummariesKeepTheFirstAndAReserve) {
  CiBoard b;
  // Ids 10, 9, 8 and months 03, 02, 01 both fall as the index rises, so the board order equals the
  // insertion order and "Build #1" comes first.
  for (uint64_t i = 0; i < 3; ++i)
    b.workflows.push_back(
        wf("Build", run(10 - i, "completed", "success", "2024-0" + std::to_string(3 - i), i + 1)));
  CiRunSummary one{"Build #1", {}, 0};
  // Eight characters of label plus 4 make 12, the unit of the widths below.
  EXPECT_EQ(ci_summary_width(one), 12u);
  CiRunSummary chips{
      "\u00e9", {{1, "ab", "3/7", CiState::Running}, {std::nullopt, "2", {}, {}}}, 0};
  // The accented letter counts as one column, not as its UTF-8 bytes. A chip costs its label plus
  // 3, and a step adds one more column and its own length: 1 + 4 + 9 + 4 = 18.
  EXPECT_EQ(ci_summary_width(chips), 1u + 4 + (2 + 3 + 1 + 3) + (1 + 3));
  // The first is taken even past the width.
  auto line = ci_run_summaries(b, 3);
  EXPECT_EQ(line.summaries.size(), 1u);
  EXPECT_EQ(line.summaries[0].label, "Build #1");
  EXPECT_EQ(line.left_out, 2u);
  // Room for one and a half: one, two left out.
  EXPECT_EQ(ci_run_summaries(b, 18).summaries.size(), 1u);
  // Two need 12 + 12 + 4 kept for the mark: 28.
  EXPECT_EQ(ci_run_summaries(b, 27).summaries.size(), 1u);
  // A third summary would bring the total to 36, so at 28 one run is left out and the 4 reserved
  // columns are needed.
  EXPECT_EQ(ci_run_summaries(b, 28).summaries.size(), 2u);
  EXPECT_EQ(ci_run_summaries(b, 28).left_out, 1u);
  // The last needs no reserve.
  EXPECT_EQ(ci_run_summaries(b, 36).summaries.size(), 3u);
  // 3 × 12 = 36 fits exactly; holding the reserve back here too would wrongly drop the last run.
  EXPECT_EQ(ci_run_summaries(b, 36).left_out, 0u);
}

TEST(CiModel, GroupTextsTitlesAndOwners) {
  // "ok" gives an empty text for GitHub even when there is a detail; with another provider the
  // same state reads "Not read".
  EXPECT_EQ(ci_group_text("ok", "github", "x"), "");
  EXPECT_EQ(ci_group_text("ok", "gitlab", ""), "Not read");
  EXPECT_EQ(ci_group_text("error", "", "boom"), "boom");
  EXPECT_EQ(ci_group_text("error", "", ""), "Not read");
  EXPECT_EQ(ci_group_text("no-gh", "", ""), "gh is not installed on this machine");
  EXPECT_EQ(ci_group_text("loading", "", ""), "Loading\u2026");
  EXPECT_EQ(ci_group_text("not-git", "", ""), "Not read");
  EXPECT_EQ(ci_group_text("weird", "", ""), "Not read");
  CiGroup g;
  // Each owner is a name, a pane and a relation. The list has a repeated name, an empty name and
  // an unknown relation on purpose: the names drop the first two, while the lines keep all five
  // owners and print an unknown relation as the bare name.
  g.owners = {{"ann", "%1", "cwd"},
              {"bob", "%2", "below"},
              {"ann", "%3", "remote"},
              {"", "%4", "cwd"},
              {"cy", "%5", "other"}};
  EXPECT_EQ(ci_owner_names(g), "ann, bob, cy");
  EXPECT_EQ(ci_owner_lines(g),
            "ann: works in it\nbob: one level below its folder\nann: on another machine\n: works "
            "in it\ncy");
  // The title falls back from project to machine to owner names, so the fields are filled in from
  // the weakest to the strongest.
  EXPECT_EQ(ci_group_title(g), "ann, bob, cy");
  g.machine = "box";
  EXPECT_EQ(ci_group_title(g), "box");
  g.project = "proj";
  EXPECT_EQ(ci_group_title(g), "proj");
}

TEST(CiModel, FindGroupAndForeignGroups) {
  auto group = [](std::string pane, std::string root, std::string upstream, std::string remote) {
    CiGroup g;
    g.pane = std::move(pane);
    g.board.root = std::move(root);
    g.upstreamOf = std::move(upstream);
    g.remote = std::move(remote);
    // Reads the pane back from the group, because the parameter has already been moved from.
    g.owners = {{"a", g.pane, "cwd"}};
    return g;
  };
  std::vector<CiGroup> groups = {group("%1", "/r", "", ""), group("%1", "/r", "/r", "upstream"),
                                 group("%2", "/s", "", "origin")};
  // Without a remote the search takes the group that is nobody's upstream, whatever its own remote
  // is: index 0 here, and index 2 below although that one has "origin". A named remote has to
  // match, with no fall back to another group of the same pane and root.
  EXPECT_EQ(find_ci_group(groups, "%1", "/r", std::nullopt), 0u);
  EXPECT_EQ(find_ci_group(groups, "%1", "/r", "upstream"), 1u);
  EXPECT_EQ(find_ci_group(groups, "%1", "/r", "origin"), std::nullopt);
  EXPECT_EQ(find_ci_group(groups, "%2", "/s", std::nullopt), 2u);
  EXPECT_EQ(find_ci_group(groups, "%3", "/r", std::nullopt), std::nullopt);

  records::CiBoards boards;
  EXPECT_FALSE(board_has_foreign_groups(boards, "%1", ""));
  // A skipped entry counts only once the board has a group: the same entry gives false here and
  // true after a group is added.
  boards.skipped = {{"x", "%9", "no-pane"}};
  EXPECT_FALSE(board_has_foreign_groups(boards, "%1", ""));
  boards.groups = {group("%1", "/r", "", "")};
  EXPECT_TRUE(board_has_foreign_groups(boards, "%1", "/r"));
  boards.skipped.clear();
  EXPECT_FALSE(board_has_foreign_groups(boards, "%1", "/r"));
  // An empty root matches any root of the pane, but an empty pane, checked next, does not match
  // "%1".
  EXPECT_FALSE(board_has_foreign_groups(boards, "%1", ""));
  EXPECT_TRUE(board_has_foreign_groups(boards, "", "/r"));
  EXPECT_TRUE(board_has_foreign_groups(boards, "%1", "/other"));
  EXPECT_TRUE(board_has_foreign_groups(boards, "%2", "/r"));
  // A second group makes the answer true even though its pane and root are the same as the
  // target's.
  boards.groups.push_back(group("%1", "/r", "/r", "upstream"));
  EXPECT_TRUE(board_has_foreign_groups(boards, "%1", "/r"));
}

TEST(CiModel, JobLinksAndWebAddresses) {
  CiRun r = run(1, "completed", "success", "");
  r.url = "https://github.com/o/r/actions/runs/1";
  CiWorkflow w = wf("w", r);
  CiJob hosted = job(1, "completed");
  hosted.runner.kind = "hosted";
  hosted.url = "https://github.com/o/r/actions/runs/1/job/1";
  EXPECT_EQ(ci_job_link(w, hosted, false), hosted.url);
  CiJob own = job(2, "completed");
  own.runner.kind = "self-hosted";
  // The job has no url of its own. On this machine's board a self-hosted job gives no link, while
  // on an upstream board it falls back to the run's page.
  EXPECT_EQ(ci_job_link(w, own, false), std::nullopt);
  EXPECT_EQ(ci_job_link(w, own, true), r.url);
  CiJob unknown = job(3, "completed");
  // When the job does not name its runner kind, the workflow's runners decide: self-hosted alone
  // means no link, a mix means the run's page.
  w.runners = {"self-hosted"};
  EXPECT_EQ(ci_job_link(w, unknown, false), std::nullopt);
  w.runners = {"self-hosted", "hosted"};
  EXPECT_EQ(ci_job_link(w, unknown, false), r.url);
  EXPECT_TRUE(is_web_address("https://github.com/x"));
  EXPECT_TRUE(is_web_address("HTTP://example.test/"));
  // The scheme must be http or https, in any letter case, followed by both slashes; "https:/x"
  // fails for the missing one.
  for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "", "ftp://x", "https:/x"})
    EXPECT_FALSE(is_web_address(bad)) << bad;
}

// Fractions of a second are dropped at any length. One second before 1970 gives -1, a valid
// result, so failure has to be the empty optional. The huge numbers cover two overflows: a
// 20-digit year does not fit 64 bits at all, while a 12-digit year or the largest 64-bit hour fits
// but overflows once turned into seconds.
TEST(CiModel, UtcSeconds) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2024-02-29T00:00:00.123Z", 1709164800},
      {"2024-02-29T00:00:00.123456789012345678901234567890Z", 1709164800},
      {"2024-05-01T12:34:56Z", 1714566896},
      {"1969-12-31T23:59:59Z", -1},
      {"2024-02-29T00:00:00+01:00", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-00-01T00:00:00Z", std::nullopt},
      {"2024-01-32T00:00:00Z", std::nullopt},
      {"-2024-01-01T00:00:00Z", std::nullopt},
      {"2024-01-01 00:00:00Z", std::nullopt},
      {"2024-01-01T00:00Z", std::nullopt},
      {"99999999999999999999-01-01T00:00:00Z", std::nullopt},
      {"999999999999-01-01T00:00:00Z", std::nullopt},
      {"2024-01-01T9223372036854775807:00:00Z", std::nullopt},
      {"2024-01-01T00:00:9223372036854775807Z", std::nullopt},
      {"", std::nullopt},
      {"Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_utc_seconds(c.text), c.want) << c.text;
}

// Both texts round down and treat a negative span as zero. Ages move on to days at 86400 seconds,
// but durations stay in hours, "24h 0m". From one hour up a duration drops its seconds: 3661 is
// "1h 1m".
TEST(CiModel, AgesAndDurations) {
  struct Case {
    int64_t s;
    std::string age, duration;
  } cases[] = {
      {-5, "just now", "0s"},      {0, "just now", "0s"},     {59, "just now", "59s"},
      {60, "1m ago", "1m 0s"},     {61, "1m ago", "1m 1s"},   {3599, "59m ago", "59m 59s"},
      {3600, "1h ago", "1h 0m"},   {3661, "1h ago", "1h 1m"}, {86399, "23h ago", "23h 59m"},
      {86400, "1d ago", "24h 0m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ci_age_text(c.s), c.age) << c.s;
    EXPECT_EQ(ci_duration_text(c.s), c.duration) << c.s;
  }
}

}  // namespace
}  // namespace desktop::ci
