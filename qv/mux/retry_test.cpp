// The retry chains of the plain actions and the refusal of a multiplexer that
// cannot make sessions, against a scripted multiplexer that logs its commands.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/mux/tmux.h"

namespace qv::mux {
namespace {

// A multiplexer that writes each command line to a log and fails the lines
// that match any of the given shell patterns.
class Scripted {
 public:
  explicit Scripted(std::vector<std::string> refuse, std::string stderr_text = "refused") {
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log_ + "'\ncase \"$*\" in\n";
    for (const auto& r : refuse)
      script += "  " + r + ") echo '" + stderr_text + "' >&2; exit 1;;\n";
    script += "esac\nexit 0\n";
    EXPECT_TRUE(base::write_file(bin_, script, 0755));
  }
  const std::string& bin() const { return bin_; }
  std::vector<std::string> calls() const {
    auto text = base::read_file(log_);
    return text ? lines(*text) : std::vector<std::string>{};
  }

 private:
  base::testing::TempDir dir_;
  std::string log_ = dir_ / "log";
  std::string bin_ = dir_ / "mux";
};

TEST(MuxRetries, StartFolderRefused) {
  Scripted m({"*-c*"});
  Tmux t(m.bin(), "psmux", false);
  ASSERT_TRUE(t.Run(Background(), "work", "new-window", "", ""));
  EXPECT_EQ(m.calls(), (std::vector<std::string>{"new-window -t =work: -c #{pane_current_path}",
                                                 "new-window -t =work:"}));
}

TEST(MuxRetries, ViewRefusedThenSession) {
  Scripted m({"*=work__a1b2*"});
  Tmux t(m.bin(), "tmux", true);
  ASSERT_TRUE(t.Run(Background(), "work", "next-window", "", "a1b2"));
  EXPECT_EQ(m.calls(),
            (std::vector<std::string>{"next-window -t =work__a1b2:", "next-window -t =work:"}));
}

TEST(MuxRetries, EveryTryRefused) {
  Scripted m({"*"});
  Tmux t(m.bin(), "tmux", true);
  auto r = t.Run(Background(), "work", "split-right", "", "a1b2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "tmux split-window on work__a1b2: failed");
  EXPECT_EQ(m.calls(), (std::vector<std::string>{
                           "split-window -t =work__a1b2: -h -c #{pane_current_path}",
                           "split-window -t =work: -h -c #{pane_current_path}",
                           "split-window -t =work__a1b2: -h", "split-window -t =work: -h"}));
}

TEST(MuxRetries, DetachIsNeverRetriedOnTheSession) {
  Scripted m({"*"});
  Tmux t(m.bin(), "tmux", true);
  EXPECT_FALSE(t.Run(Background(), "work", "detach", "", "a1b2"));
  EXPECT_EQ(m.calls(), (std::vector<std::string>{"detach-client -s =work__a1b2"}));
}

TEST(MuxRetries, UnknownActionRunsNothing) {
  Scripted m({});
  Tmux t(m.bin(), "tmux", true);
  EXPECT_TRUE(t.Run(Background(), "work", "nexxt-window", "", "a1b2"));
  EXPECT_TRUE(m.calls().empty());
  EXPECT_FALSE(t.Run(Background(), "bad name", "next-window", "", "a1b2"));
  EXPECT_TRUE(m.calls().empty());
}

TEST(MuxCreate, ProgramThatCannotMakeSessions) {
  // (no session there yet: it is asked first)
  Scripted m({"has-session*", "new-session*"}, "unknown command: new-session");
  Tmux t(m.bin(), "psmux", false);
  auto r = t.CreateSession(Background(), "work");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            m.bin() + " cannot make a session (unknown command: new-session) -- try --mux zellij");

  Scripted exists({"has-session*", "new-session*"}, "duplicate session: work");
  Tmux t2(exists.bin(), "psmux", false);
  ASSERT_TRUE(t2.CreateSession(Background(), "work"));
  ASSERT_TRUE(t2.CreateSession(Background(), "work"));
  auto calls = exists.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set-option -g window-size latest"), 2)
      << "without a server's process id every call sets the options";
  ASSERT_GE(calls.size(), 7u);
  // a program that names no server process is set up every time
  EXPECT_EQ(calls[0], "has-session -t =work");
  EXPECT_EQ(calls[1], "new-session -d -s work");
  EXPECT_EQ(calls[2], "display-message -p -t =work: #{pid}");
  EXPECT_EQ(calls[3], "set-option -g window-size latest");
  EXPECT_EQ(calls[4], "set-window-option -g aggressive-resize on");
  EXPECT_EQ(calls[5], "show-options -s terminal-features");
  EXPECT_EQ(calls[6], "set-option -as terminal-features ,xterm*:hyperlinks");
}

}  // namespace
}  // namespace qv::mux
