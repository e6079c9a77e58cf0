/*
 * Checks the machine list's exact text and the choice made for a rename, using machines built in
 * memory. A fixed current time and a fixed name for this machine, "box", keep the results
 * independent of the clock and the host. The first two tests compare what renderMachines returns,
 * with and without colours. The last runs a table through renameTarget and expects either a target
 * or an error sentence.
 */
#include "qv/cli/account/machines.h"

#include <gtest/gtest.h>

namespace qv::cli {
namespace {

using account::Machine;

// Rows give an age, and machine() subtracts it from this instant, so the "ago" texts are the same
// on every run.
const int64_t kNow = 1'800'000'000'000;

// The address is derived from the slug, so a row states only what it varies.
Machine machine(std::string slug, std::string name, std::string host, bool renamed,
                int64_t seenAgo) {
  Machine m;
  m.slug = std::move(slug);
  m.name = std::move(name);
  m.hostname = std::move(host);
  m.renamed = renamed;
  m.url = "https://" + m.slug + ".example";
  m.seen = kNow - seenAgo;
  return m;
}

TEST(Machines, AlignedByTerminalCellsWithRenamedHostsAndThisMachineMarked) {
  std::vector<Machine> ms = {
      machine("box", "box", "box", false, 90'000),
      machine("laptop", "Ada's laptop", "ada-mbp", true, 36 * 3600'000LL),
      machine("tokyo", "\u6771\u4eac", "tokyo", true, 5'000),  // two cells a character
      machine("same", "same", "same", true, 0),  // renamed to its host: no parentheses
  };
  // The slug is empty, so the mark on the first row comes from its host being "box". "Ada's laptop
  // (ada-mbp)" is the widest label at 12 + 2 + 9 = 23 cells. The Tokyo label takes 4 + 2 + 7 = 13
  // and gets 10 cells of padding before the two-space gap; counting bytes would misplace its link.
  // The ages round: 90 s shows as 2m and 36 h as 2d.
  std::string got = renderMachines(ms, "", "box", "https://cp.example", kNow, kNoColours);
  EXPECT_EQ(got,
            "  * box                      https://cp.example/m/box\n"
            "                             https://box.example  2m ago\n"
            "    Ada's laptop  (ada-mbp)  https://cp.example/m/laptop\n"
            "                             https://laptop.example  2d ago\n"
            "    \u6771\u4eac  (tokyo)            https://cp.example/m/tokyo\n"
            "                             https://tokyo.example  5s ago\n"
            "    same                     https://cp.example/m/same\n"
            "                             https://same.example  0s ago\n");

  // Colours wrap the name and the host; the slug marks this machine when listed.
  std::string coloured =
      renderMachines({ms[1]}, "laptop", "box", "https://cp.example", kNow, kColours);
  // This machine's name is "box" and the listed host is "ada-mbp", so only the slug can have set
  // the mark.
  EXPECT_EQ(coloured,
            "  \033[36m*\033[0m \033[1mAda's laptop\033[0m  \033[2m(ada-mbp)\033[0m  "
            "https://cp.example/m/laptop\n"
            "                             \033[2mhttps://laptop.example  2d ago\033[0m\n");
  // A slug no machine has counts as none: the host decides.
  EXPECT_EQ(renderMachines({ms[0]}, "gone", "box", "c", kNow, kNoColours).substr(0, 4), "  * ");

  // The dimming is switched off around "qv", so the command stands out within the dimmed sentence.
  EXPECT_EQ(renderMachines({}, "", "box", "c", kNow, kColours),
            "  \033[2mno machines yet \u2014 run \033[0mqv\033[2m on one\033[0m\n");
}

TEST(Machines, WhatTheControlPlaneSaysReachesTheTerminalWithoutControlCharacters) {
  // The fields carry a clear-screen sequence, a window-title sequence ended by BEL, and a line
  // break, the kinds of bytes a terminal would act on.
  Machine m = machine("evil\033[2J", "name\033]0;pwned\007", "host\r\n", true, 0);
  m.url = "https://x\033[31m.example";
  std::string got = renderMachines({m}, "", "box", "https://cp.example", kNow, kNoColours);
  EXPECT_EQ(got.find('\033'), std::string::npos) << got;
  EXPECT_EQ(got.find('\007'), std::string::npos) << got;
  EXPECT_EQ(got.find('\r'), std::string::npos) << got;
  // Only the control characters go; the printable remains of the sequence, "]0;pwned", stay in the
  // name. The host loses its line break and shows as "host".
  EXPECT_NE(got.find("name]0;pwned  (host)"), std::string::npos) << got;
}

TEST(Machines, RenameTarget) {
  // Here "box" matches one machine by host and "pi" can be reached only by slug. In the list below
  // both machines have the host "box", so only a slug can tell them apart.
  std::vector<Machine> one = {machine("box", "box", "box", false, 0),
                              machine("pi", "pi", "pi", false, 0)};
  std::vector<Machine> two = {machine("box", "box", "box", false, 0),
                              machine("box-2", "box", "box", false, 0)};
  // A row with a non-empty error expects that sentence and leaves slug and newName unused. here
  // stands for what hereSlug would return: with "pi" there, the slug wins although this machine's
  // name matches the other host.
  struct Case {
    const char* name;
    std::vector<Machine> machines;
    std::string here;
    std::vector<std::string> words;
    bool reset;
    std::string slug, newName, error;
  } cases[] = {
      {"a name for this machine", one, "", {"Build", "Box"}, false, "box", "Build Box", ""},
      {"by its slug from the share", one, "pi", {"kitchen"}, false, "pi", "kitchen", ""},
      {"another machine by slug", one, "", {"pi", "Kitchen", "Pi"}, false, "pi", "Kitchen Pi", ""},
      {"a first word that is no slug", one, "", {"my", "box"}, false, "box", "my box", ""},
      {"reset this machine", one, "", {}, true, "box", "", ""},
      {"reset another", one, "", {"pi"}, true, "pi", "", ""},
      {"reset a slug not on the account",
       one,
       "",
       {"nope"},
       true,
       "",
       "",
       "no machine nope on your account \u2014 qv machines lists them"},
      {"no words",
       one,
       "",
       {},
       false,
       "",
       "",
       "qv rename <name> \u2014 or qv rename --reset for the hostname"},
      {"blank words",
       one,
       "",
       {" "},
       false,
       "",
       "",
       "qv rename <name> \u2014 or qv rename --reset for the hostname"},
      {"not on the account",
       {machine("pi", "pi", "pi", false, 0)},
       "",
       {"x"},
       false,
       "",
       "",
       "this machine (box) is not on your account yet \u2014 run qv here, then qv rename"},
      {"two with this host",
       two,
       "",
       {"x"},
       false,
       "",
       "",
       "more than one machine on your account is called box \u2014 qv rename <slug> <name>, with "
       "one of: box, box-2"},
      {"two with this host, the share knows which", two, "box-2", {"x"}, false, "box-2", "x", ""},
  };
  for (auto& c : cases) {
    auto got = renameTarget(c.machines, c.here, "box", c.words, c.reset);
    if (!c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.name;
      EXPECT_EQ(std::get<std::string>(got), c.error) << c.name;
      // An error row holds no RenameTarget, so the checks below do not apply to it.
      continue;
    }
    // The message is built only when the assertion fails, which is when the variant does hold a
    // string; reading it otherwise would throw.
    ASSERT_TRUE(std::holds_alternative<RenameTarget>(got))
        << c.name << ": " << std::get<std::string>(got);
    EXPECT_EQ(std::get<RenameTarget>(got).machine.slug, c.slug) << c.name;
    EXPECT_EQ(std::get<RenameTarget>(got).name, c.newName) << c.name;
  }
}

}  // namespace
}  // namespace qv::cli
