// Capture and restore against a real tmux on a private socket: tricky names
// and folders, a default shell that takes no POSIX text, a window too small
// for its panes; the readiness test and typing into panes.
#include "qv/mux/tmux.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/regex_instances.h"
#include "base/testing/testing.h"
#include "qv/mux/test_server.h"
#include "qv/restore/apply.h"
#include "qv/restore/capture.h"
#include "qv/restore/typing.h"

namespace qv::restore {
namespace {

using mux::testing::eventually;
using mux::testing::TmuxServer;

// A layout without its checksum and pane ids: the shape alone.
std::string shape(const std::string& layout) {
  static const std::regex id(R"((\d+x\d+,\d+,\d+),\d+)");
  std::string rest = layout.substr(layout.find(',') + 1);
  return std::regex_replace(rest, id, "$1");
}

struct Server : TmuxServer {
  Exec tmux{"tmux", server()};
  void shell(const std::string& path) const {
    (void)base::write_file(server()[1],
                           "set -g default-shell " + path + "\nset -g history-limit 5000\n", 0644);
  }
  std::string screen(const std::string& pane) const {
    return run({"capture-pane", "-p", "-t", pane}).out;
  }
};

class RestoreTmux : public ::testing::Test {
 protected:
  base::testing::TempDir d;
  base::testing::ScopedEnv dirMark{"QV_PWNED_DIR", d / "pwned-dir"};
  base::testing::ScopedEnv winMark{"QV_PWNED_WIN", d / "pwned-win"};
  base::testing::ScopedEnv sesMark{"QV_PWNED_SES", d / "pwned-ses"};
  const std::string evilDir = d / "#(touch \"$QV_PWNED_DIR\")";
  const std::string evilWindow = "#(touch \"$QV_PWNED_WIN\")";
  const std::string evilSession = "b#(touch \"$QV_PWNED_SES\")";
  // As tmux lists it: it keeps "$" in session names escaped.
  const std::string evilListed = "b#(touch \"\\$QV_PWNED_SES\")";
  const std::string spaced = d / "with space";
  const std::string quoted = d / "it's";

  void SetUp() override {
    for (const auto& f : {evilDir, spaced, quoted}) ASSERT_TRUE(base::make_dirs(f, 0700));
  }

  void noneRan() {
    for (const char* f : {"pwned-dir", "pwned-win", "pwned-ses"})
      EXPECT_FALSE(base::exists(d / f)) << f;
  }

  // Two sessions: windows of one to three panes, odd names and folders.
  void build(const Server& srv) {
    auto lit = [](const std::string& s) { return mux::escapeFormat(s); };
    ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "alpha", "-x", "120", "-y", "40", "-c",
                         lit(spaced), "-n", "one"})
                    .ok());
    ASSERT_TRUE(
        srv.run({"new-window", "-d", "-t", "=alpha:", "-c", lit(quoted), "-n", lit(evilWindow)})
            .ok());
    ASSERT_TRUE(srv.run({"split-window", "-d", "-h", "-t", "=alpha:1", "-c", lit(evilDir)}).ok());
    ASSERT_TRUE(
        srv.run({"new-window", "-d", "-t", "=alpha:", "-c", lit(spaced), "-n", "a|&|b"}).ok());
    ASSERT_TRUE(
        srv.run({"split-window", "-d", "-t", "=alpha:2", "-c", lit(quoted), "sleep", "600"}).ok());
    ASSERT_TRUE(srv.run({"split-window", "-d", "-h", "-t", "=alpha:2", "-c", lit(d.path())}).ok());
    ASSERT_TRUE(srv.run({"new-session", "-d", "-s", lit(evilSession), "-c", lit(d.path())}).ok());
  }

  // The snapshot, taken once the sleep pane shows its program and every
  // other pane its shell (a pane just made shows tmux until its shell runs),
  // each in its folder.
  Snapshot capture(const Server& srv) {
    std::optional<Snapshot> s;
    EXPECT_TRUE(eventually([&] {
      s = Capture(Background(), srv.tmux);
      if (!s) return false;
      bool slept = false;
      for (const auto& x : s->sessions)
        for (const auto& w : x.windows)
          for (const auto& p : w.panes) {
            if (p.cwd.empty()) return false;
            if (p.command == "sleep" && !p.args.empty())
              slept = true;
            else if (!IsShell(p.command))
              return false;
          }
      return slept;
    }));
    return s.value_or(Snapshot{});
  }

  // What must come back: names, windows, panes, folders and layouts.
  static std::vector<std::string> outline(const Snapshot& s) {
    std::vector<std::string> out;
    for (const auto& x : s.sessions) {
      out.push_back("session " + x.name);
      for (const auto& w : x.windows) {
        out.push_back("  window " + w.name + " " + shape(w.layout) + (w.active ? " active" : ""));
        for (const auto& p : w.panes)
          out.push_back("    pane " + p.cwd + (p.active ? " active" : ""));
      }
    }
    return out;
  }
};

TEST_F(RestoreTmux, EverythingComesBackAndNoNameRunsACommand) {
  Server srv;
  build(srv);
  Snapshot before = capture(srv);
  ASSERT_EQ(before.sessions.size(), 2u);
  EXPECT_EQ(before.sessions[1].name, evilListed);
  EXPECT_EQ(before.sessions[0].windows[1].name, evilWindow);
  EXPECT_EQ(before.sessions[0].windows[2].name, "a|&|b");
  EXPECT_EQ(before.sessions[0].windows[1].panes[1].cwd, evilDir);
  noneRan();

  ASSERT_TRUE(srv.stop());
  ApplyOptions o;
  o.Home = d.path();
  auto [r, err] = Apply(Background(), srv.tmux, before, o);
  ASSERT_TRUE(err) << err.error().text();
  EXPECT_EQ(r.Restored(), (std::vector<std::string>{"alpha", evilListed}));
  EXPECT_EQ(r.Windows, 4);
  EXPECT_EQ(r.Panes, 7);
  EXPECT_EQ(r.Commands, 1);
  EXPECT_TRUE(r.Lost().empty());

  // Read until it settles, as a pane going on to its login shell can show
  // no folder for a moment.
  std::optional<Snapshot> after;
  ASSERT_TRUE(eventually([&] {
    after = Capture(Background(), srv.tmux);
    return after && outline(*after) == outline(before);
  })) << (after ? ::testing::PrintToString(outline(*after)) : std::string("no capture"));
  noneRan();
  // The sleep pane says what ran there, and runs a shell now.
  ASSERT_EQ(after->sessions[0].windows[2].panes.size(), 3u);
  ASSERT_EQ(after->sessions[0].windows[2].panes[2].cwd, quoted);
  std::string sleepPane = after->sessions[0].windows[2].panes[2].id;
  EXPECT_TRUE(eventually([&] {
    return srv.screen(sleepPane).find("was running: sleep 600  (not started again)") !=
           std::string::npos;
  })) << srv.screen(sleepPane);
  EXPECT_TRUE(eventually(
      [&] { return srv.screen(sleepPane).find("restored by qv") != std::string::npos; }));
  EXPECT_EQ(srv.out({"show-options", "-wv", "-t", after->sessions[0].windows[0].panes[0].id,
                     "@qv_restored"})
                .empty(),
            false);

  // A second apply finds every session there and leaves them alone.
  auto [again, ok] = Apply(Background(), srv.tmux, before, o);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(again.Restored().empty());
  EXPECT_EQ(again.Skipped().size(), 2u);
}

TEST_F(RestoreTmux, ADefaultShellThatTakesNoPosixText) {
  Server srv;
  build(srv);
  Snapshot before = capture(srv);
  ASSERT_TRUE(srv.stop());
  std::string fussy = d / "fussy-shell";
  ASSERT_TRUE(base::write_file(fussy,
                               "#!/bin/sh\n"
                               "# Takes no POSIX text, as fish or nu would not.\n"
                               "if [ \"$1\" = -c ]; then echo 'no POSIX here' >&2; exit 1; fi\n"
                               "exec /bin/sh \"$@\"\n",
                               0755));
  srv.shell(fussy);
  ApplyOptions o;
  o.Home = d.path();
  auto [r, err] = Apply(Background(), srv.tmux, before, o);
  ASSERT_TRUE(err) << err.error().text();
  EXPECT_EQ(srv.out({"show-options", "-gv", "default-shell"}), fussy);
  // Every window is there, and stays once its pane has written its note and
  // gone on to the login shell.
  auto after = Capture(Background(), srv.tmux);
  ASSERT_TRUE(after);
  for (const auto& x : after->sessions)
    for (const auto& w : x.windows)
      for (const auto& p : w.panes)
        EXPECT_TRUE(eventually([&] {
          return srv.screen(p.id).find("restored by qv") != std::string::npos;
        })) << p.id
            << ": " << srv.screen(p.id);
  // A pane that has just gone on to its login shell can show no folder for a
  // moment, so the listing is read until it settles.
  EXPECT_TRUE(eventually([&] {
    after = Capture(Background(), srv.tmux);
    return after && outline(*after) == outline(before);
  })) << (after ? ::testing::PrintToString(outline(*after)) : std::string("no capture"));
  noneRan();
}

TEST_F(RestoreTmux, AWindowTooSmallForItsPanes) {
  Server srv;
  Snapshot s;
  Window w{0, "tiny", "ad50,10x3,0,0[10x1,0,0,0,10x1,0,2,1]", true, {}, ""};
  for (int i = 0; i < 3; ++i)
    w.panes.push_back(
        Pane{.index = i, .id = "%" + std::to_string(i), .cwd = d.path(), .command = "bash"});
  s.sessions = {Session{"small", 1, "", {w}}};
  ApplyOptions o;
  auto [r, err] = Apply(Background(), srv.tmux, s, o);
  EXPECT_TRUE(err);
  EXPECT_EQ(r.Panes, 2);
  EXPECT_EQ(r.Windows, 1);
  EXPECT_EQ(r.Lost(), (std::vector<std::string>{"small:tiny.2"}));
  EXPECT_EQ(srv.out({"display-message", "-p", "-t", "=small:0", "#{window_panes}"}), "2");
}

TEST(Editing, ShellsAndPrograms) {
  Server srv;
  auto pane = [&](std::vector<std::string> cmd) {
    std::vector<std::string> args = {"new-window", "-d", "-P", "-F", "#{pane_tty}"};
    args.insert(args.end(), cmd.begin(), cmd.end());
    return srv.out(args);
  };
  ASSERT_TRUE(srv.run({"new-session", "-d", "-s", "e"}).ok());
  std::string bash = pane({"bash", "--norc", "--noprofile", "-i"});
  std::string dash = pane({"/bin/sh"});
  std::string sleeping = pane({"sleep", "600"});
  std::string script = pane({"/bin/sh", "-c", "sleep 600; exec /bin/sh"});
  auto is = [](const std::string& tty, bool editing) {
    return eventually([&] { return Editing(tty) == std::pair<bool, bool>{editing, true}; });
  };
  EXPECT_TRUE(is(bash, true));
  EXPECT_TRUE(is(dash, true));
  EXPECT_TRUE(is(sleeping, false));
  EXPECT_TRUE(is(script, false));
  EXPECT_EQ(Editing("/dev/no-such-tty"), (std::pair<bool, bool>{false, false}));
  EXPECT_EQ(Editing(""), (std::pair<bool, bool>{false, false}));
}

TEST(TypeWhenReady, WaitsForTheShell) {
  Server srv;
  std::string p = srv.out({"new-session", "-d", "-s", "t", "-P", "-F", "#{pane_id}", "/bin/sh",
                           "-c", "sleep 1; exec bash --norc --noprofile -i"});
  auto started = std::chrono::steady_clock::now();
  TypeWhenReady(Background(), srv.tmux, p, "echo typed-$((6*7))");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  EXPECT_LT(std::chrono::steady_clock::now() - started, kWait);
  EXPECT_TRUE(eventually([&] { return srv.screen(p).find("typed-42") != std::string::npos; }))
      << srv.screen(p);
}

}  // namespace
}  // namespace qv::restore
