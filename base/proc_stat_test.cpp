#include "base/proc_stat.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace base {
namespace {

// A line of a sleeping shell, with the fields after the name numbered as the
// kernel documents them (3 state ... 24 rss ... 52 exit code).
std::string line(const std::string& name, const std::string& state = "S",
                 const std::string& tpgid = "-1") {
  return "4242 (" + name + ") " + state + " 17 4242 4000 34817 " + tpgid +
         " 4194560 900 0 0 0 120 35 0 0 20 0 1 0 987654 10000000 321 18446744073709551615 1 1 0 "
         "0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
}

TEST(ProcStat, ReadsTheFieldsAfterTheLastParenthesis) {
  struct Case {
    std::string name, text;
    bool ok;
    char state;
    int tpgid;
  } cases[] = {
      {"plain", line("bash"), true, 'S', -1},
      {"a name with ) and spaces", line("a) b (c"), true, 'S', -1},
      {"a name that looks like fields", line("x) R 1 2 3"), true, 'S', -1},
      {"a zombie with a foreground group", line("sh", "Z", "4242"), true, 'Z', 4242},
      {"no parenthesis", "4242 bash S 1 2", false, 0, 0},
      {"cut before the resident size", line("sh").substr(0, line("sh").find(" 987654")), false, 0,
       0},
      {"a word where a number goes", "1 (sh) S x 1 1 0 -1", false, 0, 0},
      {"two letters of state", "1 (sh) SS" + line("sh").substr(line("sh").find(" 17 ")), false, 0,
       0},
      {"empty", "", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto s = parse_proc_stat(c.text);
    ASSERT_EQ(s.has_value(), c.ok) << c.name;
    if (!s) continue;
    EXPECT_EQ(s->state, c.state) << c.name;
    EXPECT_EQ(s->ppid, 17) << c.name;
    EXPECT_EQ(s->pgrp, 4242) << c.name;
    EXPECT_EQ(s->session, 4000) << c.name;
    EXPECT_EQ(s->tty, 34817) << c.name;
    EXPECT_EQ(s->tpgid, c.tpgid) << c.name;
    EXPECT_EQ(s->utime, 120u) << c.name;
    EXPECT_EQ(s->stime, 35u) << c.name;
    EXPECT_EQ(s->threads, 1) << c.name;
    EXPECT_EQ(s->starttime, 987654u) << c.name;
    EXPECT_EQ(s->rss, 321u) << c.name;
    EXPECT_EQ(s->gone(), c.state == 'Z') << c.name;
  }
}

TEST(ProcStat, ReadsThisProcessAndNotAGoneOne) {
  auto self = read_proc_stat(::getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->ppid, ::getppid());
  EXPECT_EQ(self->pgrp, ::getpgrp());
  EXPECT_GT(self->starttime, 0u);
  EXPECT_GT(self->rss, 0u);
  EXPECT_GE(self->threads, 1);
  EXPECT_FALSE(read_proc_stat(0).has_value());
  EXPECT_FALSE(read_proc_stat(-1).has_value());
  EXPECT_FALSE(read_proc_stat(1 << 30).has_value());
}

}  // namespace
}  // namespace base
