#include "qv/mux/read_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::mux {
namespace {

using Args = std::vector<std::string>;

const Args kServer = {"-S", "/tmp/a"};
const Args kOther = {"-S", "/tmp/b"};
const Args kLine = {"tmux", "-S", "/tmp/a", "list-sessions", "-F", "#{session_name}"};

Output answer(const std::string& text, bool ok = true) {
  return {text, "", ok};
}

TEST(ReadCache, WhatItKeepsAndWhatOnlyReads) {
  struct Case {
    Args args;
    bool keepable, reads;
  };
  const Case cases[] = {
      {{"list-sessions", "-F", "x"}, true, true},
      {{"list-windows", "-t", "=a:"}, true, true},
      {{"list-panes", "-a"}, true, true},
      {{"list-clients"}, true, true},
      {{"has-session", "-t", "=a"}, true, true},
      {{"display-message", "-p", "#{pid}"}, false, true},
      {{"display-message", "hello"}, false, false},
      {{"capture-pane", "-p", "-t", "%1"}, false, true},
      {{"show-options", "-gv", "status"}, false, true},
      {{"set-option", "-t", "=a", "@qv-left", "1"}, false, false},
      {{"send-keys", "-t", "%1", "-l", "--", "x"}, false, false},
      {{"kill-session", "-t", "=a"}, false, false},
      {{}, false, false},
  };
  for (const auto& c : cases) {
    std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(ReadCache::Keepable(c.args), c.keepable) << name;
    EXPECT_EQ(ReadCache::Reads(c.args), c.reads) << name;
  }
}

TEST(ReadCache, KeepsOnlyForAFollowedServerUntilStirred) {
  ReadCache c;
  // Not followed: nothing is kept.
  c.Put(kServer, kLine, c.Epoch(), answer("a\n"));
  EXPECT_FALSE(c.Get(kServer, kLine));

  c.Follow(kServer, true);
  c.Put(kServer, kLine, c.Epoch(), answer("a\n"));
  auto kept = c.Get(kServer, kLine);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->out, "a\n");
  EXPECT_TRUE(kept->ok);
  EXPECT_EQ(c.Hits(), 1u);
  // Another server's clients say nothing of this one.
  EXPECT_FALSE(c.Get(kOther, kLine));

  // A notice drops it.
  c.Stir();
  EXPECT_FALSE(c.Get(kServer, kLine));

  // A run that began before a stir keeps nothing: its answer may be older
  // than the change.
  uint64_t began = c.Epoch();
  c.Stir();
  c.Put(kServer, kLine, began, answer("old\n"));
  EXPECT_FALSE(c.Get(kServer, kLine));

  // A run that timed out is asked again; tmux's refusal is kept.
  c.Put(kServer, kLine, c.Epoch(), answer("", false));
  EXPECT_FALSE(c.Get(kServer, kLine));
  c.Put(kServer, kLine, c.Epoch(), {"", "can't find session: x", false});
  ASSERT_TRUE(c.Get(kServer, kLine));
  EXPECT_FALSE(c.Get(kServer, kLine)->ok);
  c.Stir();

  // The clients stop following (a client ended, a server restarted).
  c.Put(kServer, kLine, c.Epoch(), answer("b\n"));
  ASSERT_TRUE(c.Get(kServer, kLine));
  c.Follow(kServer, false);
  EXPECT_FALSE(c.Get(kServer, kLine));
  c.Follow(kServer, true);
  EXPECT_FALSE(c.Get(kServer, kLine)) << "kept across a gap in the following";
}

// A read through the cache runs only when nothing is kept, and keeps what
// it got unless a notice came while it ran.
TEST(ReadCache, AReadThroughItRunsOnlyWhenNothingIsKept) {
  ReadCache c;
  c.Follow(kServer, true);
  int runs = 0;
  auto run = [&] { return ++runs, answer("r" + std::to_string(runs) + "\n"); };
  EXPECT_EQ(c.Through(kServer, kLine, run).out, "r1\n");
  EXPECT_EQ(c.Through(kServer, kLine, run).out, "r1\n");
  EXPECT_EQ(runs, 1);
  c.Stir();
  EXPECT_EQ(c.Through(kServer, kLine, run).out, "r2\n");
  auto stirred = [&] { return c.Stir(), run(); };
  c.Stir();
  EXPECT_EQ(c.Through(kServer, kLine, stirred).out, "r3\n");
  EXPECT_EQ(c.Through(kServer, kLine, run).out, "r4\n") << "kept across a notice";
  EXPECT_EQ(runs, 4);
}

}  // namespace
}  // namespace qv::mux
