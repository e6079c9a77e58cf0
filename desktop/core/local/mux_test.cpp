// Child processes and multiplexer commands over stand-in programs: what a
// command answers and how it fails, a child left running past its limit
// and reaped when it exits, and the window layout read from two answers.
#include "desktop/core/local/mux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "base/utf8_text.h"
#include "desktop/core/net/child.h"
#include "desktop/core/net/testing.h"

namespace desktop::core {
namespace {

using namespace std::chrono_literals;
using base::testing::TempDir;
using testing::QueueThread;
using testing::run_task;

// A stand-in multiplexer: logs its arguments, answers display-message and
// list-clients from files beside it, and anything else from `other`.
struct StandIn {
  // The script sees -S as $1 and the socket as $2, so $3 is the command name. Both known commands
  // exit inside the case, so `other` runs only for the rest. An absent .rc file counts as exit
  // code 0. When the arguments also hold a separate list-clients command, a failing window code
  // ends the script before the clients are printed, as tmux does.
  explicit StandIn(const std::string& other = "exit 0") {
    base::write_file(dir / "mux",
                     "#!/bin/sh\n"
                     "D=" +
                         dir.path() +
                         "\n"
                         "printf '%s\\n' \"$*\" >> \"$D/calls\"\n"
                         "case \"$3\" in\n"
                         "  display-message) cat \"$D/window\"\n"
                         "    rc=$(cat \"$D/window.rc\" 2>/dev/null || echo 0)\n"
                         "    case \"$*\" in *' ; list-clients '*) [ \"$rc\" = 0 ] || exit $rc\n"
                         "      cat \"$D/clients\"; exit $(cat \"$D/clients.rc\" 2>/dev/null || "
                         "echo 0);; esac\n"
                         "    exit $rc;;\n"
                         "  list-clients) cat \"$D/clients\"; exit $(cat \"$D/clients.rc\" "
                         "2>/dev/null || echo 0);;\n"
                         "esac\n" +
                         other + "\n",
                     0755)
        .value();
  }
  MuxTarget target() const { return {dir / "mux", "/tmp/sock"}; }
  std::string calls() const { return base::read_file(dir / "calls").value_or(""); }
  // Names the script reads are window and clients for the answers, window.rc and clients.rc for
  // their exit codes.
  void set(const std::string& name, const std::string& text) {
    base::write_file(dir / name, text, 0644).value();
  }
  TempDir dir;
};

TEST(MuxCommands, AnswersAndFailures) {
  QueueThread ui;
  struct Case {
    std::string script;  // the rest of the stand-in, after its own commands
    std::string want;    // "=" and the output, or "!" and the error
  };
  // Output printed before a failing exit is dropped in favour of standard error. Octal 377 is the
  // byte 0xFF, which is never valid UTF-8 and comes back as U+FFFD. A child killed by a signal
  // counts as failed even though it wrote nothing.
  for (auto& c : std::vector<Case>{
           {"printf ' out \\n'; exit 0", "= out \n"},
           {"echo 'no server running on /tmp/sock' >&2; echo partial; exit 1",
            "!no server running on /tmp/sock"},
           {"exit 1", "!"},
           {"printf '  spaced  \\n\\n' >&2; exit 3", "!spaced"},
           {"printf '\\377ok'; exit 0", "=\xef\xbf\xbdok"},
           {"kill -9 $$", "!"},
       }) {
    StandIn mux(c.script);
    auto got = run_task(ui, [t = mux.target()] {
      return run_mux_command(t, {"show-options", "-g"});
    });
    // The prefix keeps a success with no output apart from a failure with no text.
    EXPECT_EQ(got ? "=" + *got : "!" + got.error().text(), c.want) << c.script;
    EXPECT_EQ(mux.calls(), "-S /tmp/sock show-options -g\n");
  }
  // The program cannot be started here, so the error comes from run_command and must pass through
  // unchanged.
  auto missing = run_task(ui, [] { return run_mux_command({"/nonexistent/tmux", "s"}, {"ls"}); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "exec /nonexistent/tmux: No such file or directory");
}

TEST(MuxCommands, OptionsAndPanes) {
  QueueThread ui;
  StandIn mux;
  ASSERT_TRUE(
      run_task(ui, [t = mux.target()] { return set_mux_option(t, "@3", "status", std::nullopt); }));
  ASSERT_TRUE(
      run_task(ui, [t = mux.target()] { return set_mux_option(t, "main:", "mouse", "on"); }));
  ASSERT_TRUE(run_task(ui, [t = mux.target()] { return select_pane(t, "%4"); }));
  // Each run_task returns before the next begins, so the log order is fixed. "$*" joins the
  // arguments with spaces; only the call without a value carries -u.
  EXPECT_EQ(mux.calls(),
            "-S /tmp/sock set-option -u -t @3 status\n"
            "-S /tmp/sock set-option -t main: mouse on\n"
            "-S /tmp/sock select-pane -t %4\n");
}

TEST(MuxCommands, ADeadlinePassesAndTheChildIsReapedLater) {
  QueueThread ui;
  TempDir dir;
  std::string script = dir / "slow";
  // $$ is the shell's own process id, that of the child started here, so the file tells the test
  // which /proc entry to watch.
  base::write_file(script,
                   "#!/bin/sh\necho $$ > " + (dir / "pid") + "\necho started\nsleep 3\necho done\n",
                   0755)
      .value();
  auto start = std::chrono::steady_clock::now();
  auto got = run_task(ui, [t = MuxTarget{script, "s"}] { return run_mux_command(t, {}, 200ms); });
  // The bound lies well above the 200 ms limit and below the script's 3 s sleep, so it fails if
  // the call waits for the child to end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "deadline has elapsed");
  std::string pid = std::string(base::trim_space(base::read_file(dir / "pid").value_or("")));
  ASSERT_FALSE(pid.empty());
  // Not ended: it finishes its work, and then nothing of it is left.
  std::string proc = "/proc/" + pid;
  // A zombie keeps its /proc entry until its parent waits for it, so the entry vanishing shows the
  // child was reaped as well as ended. The 15 s cap turns a stuck child into a failed test instead
  // of a hang.
  auto until = std::chrono::steady_clock::now() + 15s;
  while (base::exists(proc) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(base::exists(proc))
      << "a zombie or a running child: " << base::read_file(proc + "/stat").value_or("");
  // Less than 3 s would mean that the child was cut off in its sleep.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
}

TEST(MuxCommands, RunCommandCollectsBothStreams) {
  QueueThread ui;
  auto ran = run_task(ui, [] {
    return run_command(
        Command{"/bin/sh", {"-c", "echo out; echo err >&2; exit 7"}, std::nullopt, false, true},
        5s);
  });
  // The first test is for a command that ran, the second for one that ended within the limit; both
  // are needed before reading the exit.
  ASSERT_TRUE(ran && *ran);
  EXPECT_EQ((*ran)->code, 7);
  EXPECT_EQ((*ran)->out, "out\n");
  EXPECT_EQ((*ran)->err, "err\n");
  EXPECT_EQ((*ran)->status_text(), "exit code: 7");
  auto killed = run_task(ui, [] {
    return run_command(Command{"/bin/sh", {"-c", "kill -TERM $$"}, std::nullopt, true, false}, 5s);
  });
  ASSERT_TRUE(killed && *killed);
  EXPECT_EQ((*killed)->status_text(), "signal: 15 (SIGTERM)");
  // PATH for the child only; a hidden child has a session of its own.
  auto env = run_task(ui, [] {
    return run_command(
        Command{"/bin/sh",
                {"-c", "echo $PATH; read -r s < /proc/$$/stat; set -- $s; echo $6 $1"},
                "/only/here",
                true,
                true},
        5s);
  });
  ASSERT_TRUE(env && *env);
  std::string out = (*env)->out;
  ASSERT_TRUE(out.starts_with("/only/here\n")) << out;
  // "/only/here" and its newline take 11 characters; the rest is "<session> <pid>\n".
  std::string ids = out.substr(11);
  // The left half gets a newline added because the right half still ends in the one echo wrote.
  EXPECT_EQ(ids.substr(0, ids.find(' ')) + "\n", ids.substr(ids.find(' ') + 1))
      << "session id and pid: " << ids;
  // A grandchild that keeps the pipe open does not hold the answer up.
  auto start = std::chrono::steady_clock::now();
  // The background sleep inherits standard output and holds it open for 5 s. Reading until end of
  // file would therefore take longer than the 4 s allowed below.
  auto left = run_task(ui, [] {
    return run_command(
        Command{"/bin/sh", {"-c", "(sleep 5 &) ; echo quick"}, std::nullopt, false, true}, 10s);
  });
  ASSERT_TRUE(left && *left);
  EXPECT_EQ((*left)->out, "quick\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST(MuxCommands, WindowLayout) {
  QueueThread ui;
  struct Case {
    std::string window, clients;
    std::string want;  // "!" and the error, or the layout as text
  };
  // Flattens each field of the layout into one string, so a single comparison covers them all and
  // a mismatch shows the whole layout.
  auto text = [](const WindowLayout& w) {
    return w.id + "|" + w.layout + "|" + std::to_string(w.width) + "x" + std::to_string(w.height) +
           "|" + std::to_string(w.panes) + "|" + (w.zoomed ? "zoomed" : "-") + "|" +
           std::to_string(w.client_width) + "x" + std::to_string(w.client_height);
  };
  // Row 2 has "abc" read as 0 and "+24" as 24. Row 3 is not zoomed, since only "1" counts, and its
  // seventh field is ignored. In row 4, 70000 exceeds 65535 and 4294967296 is one past the largest
  // uint32_t, so both become 0. Row 5 has five fields and fails, quoting the line with its
  // newline.
  for (auto& c : std::vector<Case>{
           {"@1\tb25d,80x24,0,0,1\t80\t24\t1\t0\n", "120 40\n100 30\n",
            "@1|b25d,80x24,0,0,1|80x24|1|-|120x40"},
           {"@2\tl\tabc\t+24\t2\t1\n", "", "@2|l|0x24|2|zoomed|0x0"},
           {"@3\tl\t80\t24\t3\tyes\textra\n", "  90\t33 more\n", "@3|l|80x24|3|-|90x33"},
           {"@4\tl\t-1\t70000\t4294967296\t1\n", "x\n", "@4|l|0x0|0|zoomed|0x0"},
           {"@5\tl\t80\t24\t1\n", "", "!unexpected window line: @5\tl\t80\t24\t1\n"},
       }) {
    StandIn mux;
    mux.set("window", c.window);
    mux.set("clients", c.clients);
    auto got = run_task(ui, [t = mux.target()] { return read_window_layout(t, "main:1"); });
    EXPECT_EQ(got ? text(*got) : "!" + got.error().text(), c.want) << c.window;
    // One run asks for the window and its clients.
    EXPECT_EQ(mux.calls(),
              "-S /tmp/sock display-message -p -t main:1 #{window_id}\t#{window_layout}\t"
              "#{window_width}\t#{window_height}\t#{window_panes}\t#{window_zoomed_flag} ; "
              "list-clients -t main:1 -F #{client_width} #{client_height}\n");
  }
  StandIn failing;
  failing.set("window", "@1\tl\t80\t24\t1\t0\n");
  failing.set("clients", "");
  // The window line is printed before the clients' command fails, yet the whole read fails.
  // Nothing went to standard error, so the error text is empty.
  failing.set("clients.rc", "1");
  auto got = run_task(ui, [t = failing.target()] { return read_window_layout(t, "main:1"); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "");
  // No such window: the run ends there, its clients' lines never come.
  StandIn gone("");
  gone.set("window", "");
  gone.set("window.rc", "1");
  // Clients are supplied although the script exits before printing them, so a read that succeeded
  // would be caught.
  gone.set("clients", "120 40\n");
  auto none = run_task(ui, [t = gone.target()] { return read_window_layout(t, "main:1"); });
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace desktop::core
