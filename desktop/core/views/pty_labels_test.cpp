// The texts of a machine's terminal slots.
#include "desktop/core/views/pty_labels.h"

#include <gtest/gtest.h>

#include <vector>

namespace desktop::core {
namespace {

using records::Ptys;

// Builds a record with just the fields a row cares about. `ghosts` has no default, so each case
// must say whether the count is absent ({}) or a number.
Ptys ptys(uint32_t used, uint32_t max, bool approx, std::optional<uint32_t> ghosts,
          std::string level = "ok", std::optional<uint32_t> shells = std::nullopt) {
  return Ptys{.max = max,
              .used = used,
              .approx = approx,
              .level = std::move(level),
              .ghosts = ghosts,
              .ghostShells = shells};
}

// The label rows cover an absent count, one ghost, several and none, then an approximate use. An
// absent count must set the flag while a count of 0 must not.
TEST(PtyLabels, Texts) {
  struct Row {
    Ptys p;
    std::string text;
    bool mentions;
  } rows[] = {
      {ptys(12, 64, false, {}), "PTY 12 of 64 · ghost shells not counted yet", true},
      {ptys(12, 64, false, 1), "PTY 12 of 64 · 1 ghost shell", true},
      {ptys(12, 64, false, 3), "PTY 12 of 64 · 3 ghost shells", true},
      {ptys(12, 64, false, 0), "PTY 12 of 64", false},
      {ptys(12, 64, true, 0), "PTY ~12 of 64", false},
  };
  for (const auto& r : rows) {
    auto l = ptys_label(r.p);
    EXPECT_EQ(l.text, r.text);
    EXPECT_EQ(l.mentions_ghosts, r.mentions) << r.text;
  }

  // With no record there are no numbers to give, so a general sentence stands in and the review is
  // still offered.
  auto none = pty_exhausted_text("ana", std::nullopt);
  EXPECT_EQ(none.title, "ana is out of terminals");
  EXPECT_EQ(none.detail,
            "No terminal is free on this computer. New windows can't open until some are freed.");
  EXPECT_TRUE(none.offer_review);
  // Rows that set both `ghosts` and `shells` use different numbers, so a text built from the wrong
  // field fails. In the last row `ghosts` is 0 while `shells` is 5, and the review must stay off.
  struct Out {
    Ptys p;
    std::string detail;
    bool review;
  } outs[] = {
      {ptys(63, 64, true, 5),
       "About 63 of 64 in use, 5 by ghost shells. New windows can't open until some are freed.",
       true},
      {ptys(64, 64, false, 0), "64 of 64 in use. Close some windows to free them.", false},
      {ptys(64, 64, false, {}), "64 of 64 in use. New windows can't open until some are freed.",
       true},
      // The terminals the ghost shells hold, not the processes they run.
      {ptys(64, 64, false, 2, "critical", 7),
       "64 of 64 in use, 2 by ghost shells. New windows can't open until some are freed.", true},
      {ptys(64, 64, false, 0, "critical", 5), "64 of 64 in use. Close some windows to free them.",
       false},
  };
  for (const auto& o : outs) {
    auto t = pty_exhausted_text("ana", o.p);
    EXPECT_EQ(t.detail, o.detail);
    EXPECT_EQ(t.offer_review, o.review) << o.detail;
  }

  // Without a record the line stops after its first sentence.
  EXPECT_EQ(no_ghosts_text(std::nullopt), "No ghost shells.");
  // The count stands inside the sentence here, so "about" stays in lower case.
  EXPECT_EQ(no_ghosts_text(ptys(12, 64, true, 0, "warn")),
            "No ghost shells. Open windows are using about 12 of 64 terminals; closing some frees "
            "them.");
  // "critical" gives the same wording as "warn".
  EXPECT_EQ(no_ghosts_text(ptys(60, 64, false, 0, "critical")),
            "No ghost shells. Open windows are using 60 of 64 terminals; closing some frees them.");
  // An empty level takes the plain wording, just as "ok" does below. The count now starts a
  // sentence and gets its capital.
  EXPECT_EQ(no_ghosts_text(ptys(12, 64, true, 0, "")),
            "No ghost shells. About 12 of 64 terminals in use.");
  EXPECT_EQ(no_ghosts_text(ptys(12, 64, false, 0, "ok")),
            "No ghost shells. 12 of 64 terminals in use.");

  // "ß" grows to two letters and "é" takes two bytes, so cutting after one byte would fail. Digits
  // and the empty text come back unchanged.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"ß", "SS"}, {"élan", "Élan"}, {"12", "12"}, {"", ""}, {"about 3", "About 3"}})
    EXPECT_EQ(capitalize_first_char(in), out) << in;
}

}  // namespace
}  // namespace desktop::core
