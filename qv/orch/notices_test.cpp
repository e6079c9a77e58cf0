#include "qv/orch/notices.h"

#include <gtest/gtest.h>

#include "qv/orch/questions.h"

namespace qv::orch {
namespace {

TEST(MailLine, EveryKindOfNotice) {
  // 2026-03-07 12:00 UTC.
  const NowIn now{1772884800000, Zone::UTC()};
  auto ev = [](std::string kind, std::string to, std::string toName, std::string reason,
               std::string why, int64_t resets, std::string title = "", std::string outcome = "") {
    Event e;
    e.Kind = std::move(kind);
    e.From = "%4";
    e.FromName = "alpha";
    e.To = std::move(to);
    e.ToName = std::move(toName);
    e.StopReason = std::move(reason);
    e.Why = std::move(why);
    e.ResetsAt = resets;
    e.Title = std::move(title);
    e.Outcome = std::move(outcome);
    return e;
  };
  Event nameless = ev("idle", "%1", "", "end_turn", "", 0);
  nameless.FromName = "";
  struct Case {
    Event e;
    std::string line;
  } cases[] = {
      {ev("done", "%1", "lead", "", "", 0, "Fixed the parser"),
       "[qv] worker alpha (%4) is done: Fixed the parser -- qv worker read %4"},
      {ev("done", "%2", "beta", "", "", 0, "Fixed the parser"),
       "[qv] worker alpha (%4, under beta) is done: Fixed the parser -- qv worker read %4"},
      {ev("done", "%2", "", "", "", 0, "", "failed"),
       "[qv] worker alpha (%4, under %2) is done and failed -- qv worker read %4"},
      {ev("idle", "%1", "", "_limit", "", 0),
       "[qv] worker alpha (%4) stopped at its usage limit -- nothing to read; it takes work "
       "again once the limit resets"},
      {ev("idle", "%1", "", "_limit", "5-hour limit reached", 1772893800000),
       "[qv] worker alpha (%4) stopped at its usage limit: \"5-hour limit reached\" -- nothing "
       "to read; it takes work again after 14:30"},
      {ev("idle", "%1", "", "_limit", "", 1772980200000),
       "[qv] worker alpha (%4) stopped at its usage limit -- nothing to read; it takes work "
       "again after Mar 8 14:30"},
      {ev("idle", "%1", "", "cancelled", "", 0),
       "[qv] worker alpha (%4) was interrupted at its pane, without qv worker done -- qv worker "
       "read %4"},
      {ev("idle", "%1", "", "error", "bad \"token\"\n here", 0),
       "[qv] worker alpha (%4) stopped on an error: \"bad \\\"token\\\" here\" -- qv worker read "
       "%4"},
      {ev("idle", "%1", "", "error", "", 0),
       "[qv] worker alpha (%4) stopped on an error -- qv worker read %4"},
      {ev("idle", "%1", "", "end_turn", "", 0),
       "[qv] worker alpha (%4) ended its turn without qv worker done -- qv worker read %4"},
      {nameless, "[qv] worker ? (%4) ended its turn without qv worker done -- qv worker read %4"},
  };
  for (const auto& c : cases) EXPECT_EQ(mailLine("%1", now, c.e), c.line);
  // A long title is clipped to 120 characters.
  Event longer = ev("done", "%1", "", "", "", 0, std::string(200, 'x'));
  EXPECT_EQ(mailLine("%1", now, longer),
            "[qv] worker alpha (%4) is done: " + std::string(119, 'x') + "… -- qv worker read %4");
  // Questions and answers keep their own lines.
  Event ask = ev("ask", "%1", "", "", "", 0, "which branch?");
  ask.ID = "e-1";
  EXPECT_EQ(mailLine("%1", now, ask), askLine(ask));
}

}  // namespace
}  // namespace qv::orch
