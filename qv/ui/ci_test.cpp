#include "qv/ui/ci.h"

#include <gtest/gtest.h>

namespace qv::ui {
namespace {

CiRun run(int64_t id, std::string branch, std::string status, std::string conclusion = "",
          std::string created = "2024-05-01T10:00:00Z") {
  CiRun r;
  r.id = id;
  r.workflow = "build";
  r.branch = std::move(branch);
  r.status = std::move(status);
  r.conclusion = std::move(conclusion);
  r.createdAt = std::move(created);
  r.url = "https://github.com/o/r/actions/runs/" + std::to_string(id);
  return r;
}

TEST(CiMark, StateGlyphAndColour) {
  const int64_t now = 0;  // spinner frame 0
  struct {
    CiRun r;
    std::string text;
    int colour;
  } cases[] = {
      {run(1, "", "completed", "success"), "✓ build", 48},
      {run(1, "", "completed", "failure"), "✗ build", 203},
      {run(1, "", "completed", "timed_out"), "✗ build", 203},
      {run(1, "", "completed", "startup_failure"), "✗ build", 203},
      {run(1, "", "completed", "cancelled"), "· build cancelled", 245},
      {run(1, "", "completed", ""), "", 0},
      {run(1, "", "in_progress"), "◐ build", 116},
  };
  for (const auto& c : cases) {
    auto m = ciMark(&c.r, now);
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.colour, c.colour);
  }
  EXPECT_EQ(ciMark(nullptr, now).text, "");
  EXPECT_EQ(ciMark(&cases[6].r, 250).text, "◓ build");
  EXPECT_EQ(ciMark(&cases[6].r, 1000).text, "◐ build");
}

TEST(Took, DurationOfARun) {
  const int64_t now = *parseRFC3339("2024-05-01T11:05:40Z");
  struct {
    std::string started, created, status, updated, out;
  } cases[] = {
      {"2024-05-01T10:00:00Z", "", "in_progress", "", "1h05m"},
      {"", "2024-05-01T11:04:25Z", "queued", "", "1m15s"},
      {"2024-05-01T11:05:31Z", "", "in_progress", "", "0m09s"},
      {"2024-05-01T10:00:00Z", "", "completed", "2024-05-01T10:00:09Z", "0m09s"},
      {"2024-05-01T10:00:00+02:00", "", "completed", "2024-05-01T08:01:00Z", "1m00s"},
      {"2024-05-01T10:00:00Z", "", "completed", "bad", "1h05m"},
      {"not a time", "", "completed", "", ""},
      {"", "", "queued", "", ""},
      {"2024-05-01T12:00:00Z", "", "queued", "", ""},
  };
  for (const auto& c : cases) {
    CiRun r;
    r.startedAt = c.started;
    r.createdAt = c.created;
    r.status = c.status;
    r.updatedAt = c.updated;
    EXPECT_EQ(took(r, now), c.out) << c.started << c.created;
  }
}

TEST(CiRows, OneRunOnceUnfinishedFirstFiveAWindow) {
  Snap s;
  CiCheckout a{"ok", "o/r", "main", "https://github.com/o/r/actions", {}};
  a.runs = {run(1, "main", "completed", "success", "2024-05-01T10:00:00Z"),
            run(2, "dev", "completed", "success", "2024-05-01T11:00:00Z"),
            run(3, "main", "in_progress", "", "2024-05-01T09:00:00Z")};
  CiCheckout b = a;  // the same repository and branch in another window
  s.ci[ciKey("zeta", 1)] = b;
  s.ci[ciKey("alpha", 2)] = a;
  CiCheckout none{"ok", "o/x", "", "u", {}};
  for (int i = 10; i < 17; ++i) none.runs.push_back(run(i, "any", "completed", "success"));
  s.ci[ciKey("mid", 0)] = none;
  auto rows = ciRows(s);
  ASSERT_EQ(rows.size(), 7u);  // 2 of alpha (dev skipped), 0 more of zeta, 5 of mid
  EXPECT_EQ(rows[0].run.id, 3);
  EXPECT_EQ(rows[0].where, "alpha:2");
  EXPECT_EQ(rows[1].run.id, 1);
  for (size_t i = 2; i < rows.size(); ++i) EXPECT_EQ(rows[i].where, "mid:0");
}

TEST(Latest, RunOnTheBranchAndTheAddressToOpen) {
  Snap s;
  CiCheckout c{"ok", "o/r", "main", "https://github.com/o/r/actions", {}};
  c.runs = {run(1, "dev", "completed", "success"), run(2, "main", "completed", "failure")};
  s.ci[ciKey("s", 1)] = c;
  EXPECT_EQ(latest(c)->id, 2);
  EXPECT_EQ(s.ciURL("s", 1), c.runs[1].url);
  s.ci[ciKey("s", 1)].runs.pop_back();
  EXPECT_EQ(s.ciURL("s", 1), "https://github.com/o/r/actions");  // no run on the branch
  EXPECT_EQ(s.ciURL("s", 9), "");
  CiCheckout noBranch = c;
  noBranch.branch = "";
  EXPECT_EQ(latest(noBranch)->id, 1);
}

TEST(OpenCommand, OnlyPlainWebAddressesWithADisplay) {
  auto envOf = [](std::map<std::string, std::string> m) {
    return [m](const char* k) {
      auto it = m.find(k);
      return it == m.end() ? std::string() : it->second;
    };
  };
  const std::string url = "https://github.com/o/r/actions/runs/1";
  auto display = envOf({{"DISPLAY", ":0"}});
  EXPECT_EQ(openCommand("linux", display, url), (std::vector<std::string>{"xdg-open", url}));
  EXPECT_EQ(openCommand("linux", envOf({{"WAYLAND_DISPLAY", "w"}}), url)->front(), "xdg-open");
  EXPECT_EQ(openCommand("darwin", envOf({}), url), (std::vector<std::string>{"open", url}));
  EXPECT_EQ(openCommand("windows", envOf({}), url),
            (std::vector<std::string>{"rundll32", "url.dll,FileProtocolHandler", url}));
  EXPECT_FALSE(openCommand("linux", envOf({}), url));
  EXPECT_FALSE(openCommand("linux", envOf({{"DISPLAY", ":0"}, {"SSH_TTY", "/dev/pts/1"}}), url));
  EXPECT_FALSE(openCommand("windows", envOf({{"SSH_CONNECTION", "1 2 3 4"}}), url));
  EXPECT_FALSE(openCommand("plan9", display, url));
  for (const char* bad : {"-xyz", "--help", "file:///etc/passwd", "javascript:alert(1)",
                          "ftp://host/x", "github.com/o/r", ""})
    EXPECT_FALSE(openCommand("linux", display, bad)) << bad;
}

TEST(ParseRFC3339, ZonesAndFractions) {
  EXPECT_EQ(parseRFC3339("1970-01-01T00:00:01Z"), 1000);
  EXPECT_EQ(parseRFC3339("1970-01-01T00:00:01.5Z"), 1500);
  EXPECT_EQ(parseRFC3339("1970-01-01T01:00:00+01:00"), 0);
  EXPECT_FALSE(parseRFC3339("1970-01-01T00:00:01"));
  EXPECT_FALSE(parseRFC3339("yesterday"));
}

}  // namespace
}  // namespace qv::ui
