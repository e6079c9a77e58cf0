/*
 * Checks both ways one mail is shown: as text for people and as a JSON row. Each test is a table
 * of events and expected results, and a shared helper fills in the id, run, time and pointed
 * count, so that a case sets only the fields it is about.
 */
#include "qv/cli/orch/worker/inbox.h"

#include <gtest/gtest.h>
#include <time.h>

#include "base/testing/testing.h"

namespace qv::cli {
namespace {

using json = nlohmann::json;

// 15:04 on the first day, in UTC.
constexpr int64_t kAt = (15 * 3600 + 4 * 60) * 1000;

// Keeps an id the case gives and otherwise uses "e-1"; run and time are overwritten whatever the
// case set. The 2 is the count the JSON rows expect as "pointed".
orch::OwedMail mail(orch::Event e) {
  e.ID = e.ID.empty() ? "e-1" : e.ID;
  e.Run = "r-0000abcd";
  e.TS = kAt;
  return orch::OwedMail{std::move(e), 2};
}

// Covers the wording for each kind and the fallbacks for a missing sender or text. With no name
// the pane id stands in, so "%1 (%1)" is expected and not a slip.
TEST(MailText, EveryKindForPeople) {
  // Mail times are printed in local time, so the zone is fixed to make 15:04 hold on any machine.
  // localtime_r need not look at TZ again by itself, hence the tzset call.
  base::testing::ScopedEnv tz{"TZ", "UTC"};
  ::tzset();
  struct Case {
    const char* what;
    orch::Event e;
    std::string want;
  };
  // Designated initializers must follow the order in which Event declares its fields, so a new
  // case has to keep that order.
  const Case cases[] = {
      {"a message",
       {.Kind = "send", .From = "%1", .FromName = "lead", .Title = "do x", .Text = "do x now"},
       "15:04  from lead (%1): do x now"},
      {"a message without its text shows its title",
       {.Kind = "send", .From = "%1", .Title = "do x"},
       "15:04  from %1 (%1): do x"},
      {"a message kept as a file",
       {.Kind = "send", .From = "%1", .File = "/h/orch/r/sent/a.md", .Title = "The \"plan\""},
       "15:04  from %1 (%1): \"The \\\"plan\\\"\" is in /h/orch/r/sent/a.md . Read it and do it."},
      {"a message from nobody known", {.Kind = "send", .Text = "hi"}, "15:04  from ? (): hi"},
      {"a question, with how to answer it",
       {.Kind = "ask",
        .From = "%2",
        .FromName = "helper",
        .Title = "which?",
        .Text = "which branch?"},
       "15:04  helper (%2) asks (e-1):\nwhich branch?\n  answer: qv worker reply e-1 \"<answer>\""},
      {"an answer from a pane",
       {.Kind = "reply", .From = "%1", .FromName = "coordinator", .Ref = "e-0", .Text = "main"},
       "15:04  coordinator answered your question e-0:\nmain"},
      {"an answer from the app is the app's",
       {.Kind = "reply", .Ref = "e-0", .Text = "main", .By = "app"},
       "15:04  app answered your question e-0:\nmain"},
      {"an answer from nobody known",
       {.Kind = "reply", .Ref = "e-0", .Text = "main"},
       "15:04  ? answered your question e-0:\nmain"},
      {"a worker done",
       {.Kind = "done", .From = "%3", .FromName = "low", .To = "%9", .Title = "fixed"},
       "15:04  worker low (%3) is done: fixed -- qv worker read %3"},
      {"a worker stopped on an error, told past its parent",
       {.Kind = "idle",
        .From = "%3",
        .FromName = "low",
        .To = "%5",
        .ToName = "mid",
        .Why = "boom",
        .StopReason = "error"},
       "15:04  worker low (%3, under mid) stopped on an error: \"boom\" -- qv worker read %3"},
  };
  // The reader is always "%9". The done event is addressed to that pane, while the stopped
  // worker's goes to "%5", which is why only the latter says "under mid".
  for (const auto& c : cases) EXPECT_EQ(mailText(mail(c.e), "%9"), c.want) << c.what;
}

// Whole objects are compared, so an unexpected key fails as surely as a missing one. The reply
// case sets Ref and its row has no such key.
TEST(MailText, RowsForTheJSONAnswer) {
  struct Case {
    const char* what;
    orch::Event e;
    json want;
  };
  const json common = {{"id", "e-1"}, {"run", "r-0000abcd"}, {"ts", kAt}, {"pointed", 2}};
  // Works on a copy of the common fields, so one case's additions don't leak into the next.
  auto with = [&](json more) {
    json j = common;
    j.update(more);
    return j;
  };
  // Sender and title are expected even when empty, but file, doc and by only when set. For a stop,
  // stopReason and why are both expected, even if empty.
  const Case cases[] = {
      {"a plain message",
       {.Kind = "send", .From = "%1", .FromName = "lead", .Title = "t", .Text = "x"},
       with({{"kind", "send"}, {"from", "%1"}, {"fromName", "lead"}, {"title", "t"}})},
      {"its file and document only when it has them",
       {.Kind = "send", .Doc = "d1", .File = "/f.md", .Title = "t"},
       with({{"kind", "send"},
             {"from", ""},
             {"fromName", ""},
             {"title", "t"},
             {"file", "/f.md"},
             {"doc", "d1"}})},
      {"an answer from the app says so",
       {.Kind = "reply", .Title = "main", .Ref = "e-0", .By = "app"},
       with({{"kind", "reply"}, {"from", ""}, {"fromName", ""}, {"title", "main"}, {"by", "app"}})},
      {"a stop, with its reason and why even when empty",
       {.Kind = "idle", .From = "%3", .StopReason = "end_turn"},
       with({{"kind", "idle"},
             {"from", "%3"},
             {"fromName", ""},
             {"title", ""},
             {"stopReason", "end_turn"},
             {"why", ""}})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(base::records::write<json>(mailRow(mail(c.e))), c.want) << c.what;
}

}  // namespace
}  // namespace qv::cli
