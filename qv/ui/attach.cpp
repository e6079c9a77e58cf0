/*
 * Hands the terminal, or a tmux popup over it, to another run of the program and brings the
 * dashboard back afterwards. attach() chooses between a popup, a switch inside tmux and a full
 * handover; attachWindow and attachPane work out the session and window and end in it. Requests,
 * pager reloads and the wait for an opened browser run in the background, and results that change
 * the App come back through later(). The screen has to be paused before another program uses the
 * terminal, and resumed after.
 */
#include "qv/ui/attach.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "base/record.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/url.h"
#include "base/utf8_text.h"
#include "base/wire/panes.h"
#include "base/wire/windows.h"
#include "qv/ui/app.h"
#include "qv/ui/ci.h"
#include "qv/ui/commands.h"
#include "qv/ui/screen.h"

namespace qv::ui {

namespace routes = base::wire::routes;

using namespace std::chrono_literals;

// How long an attach's key waits for the share's answer before it no longer
// acts: longer than a busy share takes, shorter than a person waits.
constexpr auto kKeyActsWithin = 2s;

// True from tmux 3.3 on. "next-3.4" and "3.3a" pass, "3.2" does not, and an empty version or one
// that does not start with a number, such as "master", counts as too old.
bool popupWorks(const std::string& version) {
  std::string v = version;
  if (v.starts_with("next-")) v = v.substr(5);
  auto dot = v.find('.');
  std::string major = v.substr(0, dot);
  if (major.empty() || major.find_first_not_of("0123456789") != std::string::npos) return false;
  int maj = std::stoi(major);
  int minor = 0;
  // Stops at the first character that is not a digit, so the "3a" of "3.3a" gives 3.
  if (dot != std::string::npos)
    for (size_t i = dot + 1; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++i)
      minor = minor * 10 + (v[i] - '0');
  return maj >= 4 || (maj == 3 && minor >= 3);
}

std::string tmuxVersion() {
  auto r = base::run({.argv = {"tmux", "display-message", "-p", "#{version}"}, .timeout = 5s});
  // The empty text on failure makes popupWorks() say no, which leads attach() to its other ways.
  if (!r || !r->ok()) return {};
  return std::string(base::trim_space(r->out));
}

// Within single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string popupCommand(const std::string& exe, const std::string& banner,
                         const std::vector<std::string>& words) {
  // tmux gives this text to a shell, so the banner, the program and each word are quoted. TMUX is
  // unset because tmux refuses to attach from inside itself. The exec replaces the shell, so the
  // popup ends with the program and its status.
  std::string cmd = "printf '%s\\n\\n' " + shellQuote("  " + banner) +
                    "; sleep 1; exec env -u TMUX -u TMUX_PANE QV_UI=1 " + shellQuote(exe);
  for (const auto& w : words) cmd += " " + shellQuote(w);
  return cmd;
}

AttachPlan attachPlan(const std::string& ownSlug, const std::string& slug,
                      const std::string& session, int64_t window) {
  AttachPlan p;
  // Only a session on another machine gets the slug in front: own slug box, slug lab, session main
  // and window 2 give "lab/main" with --window 2. A negative window means none was named.
  p.target = !slug.empty() && slug != ownSlug ? slug + "/" + session : session;
  if (window >= 0) p.extra = {"--window", std::to_string(window)};
  return p;
}

namespace {

// Runs `exe` with the words in the foreground of the terminal (our own
// process group) and waits; the dashboard ignores the terminal's interrupt
// meanwhile, as a shell does for the command it runs.
std::string runForeground(const std::string& exe, const std::vector<std::string>& words) {
  std::vector<std::string> args = {exe};
  args.insert(args.end(), words.begin(), words.end());
  // Ctrl-C reaches both processes, as they share the process group. The signals are ignored before
  // the fork, so there is no moment at which one could end the dashboard.
  struct sigaction ign {
  }, oldInt{}, oldQuit{};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ::sigaction(SIGINT, &ign, &oldInt);
  ::sigaction(SIGQUIT, &ign, &oldQuit);
  // Everything that allocates is done before the fork: in a child of a process with several
  // threads, another thread may have held the allocator's lock.
  auto env = base::environment_with({"QV_UI=1"}, {});
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string failure;
  pid_t pid = ::fork();
  // Ignored signals stay ignored across exec, so the child puts the defaults back before it starts
  // the program.
  if (pid == 0) {
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGQUIT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    // The signal mask is inherited across exec too; an empty one keeps the program from starting
    // with signals blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) {
    failure = base::errno_text(errno);
  } else {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // 127 is what the child returns when execve fails; a program that ends with 127 by itself is
    // reported the same way.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
      failure = "exec " + exe + ": it could not be started";
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
      failure = fmt::format("exit status {}", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
      failure = fmt::format("ended by signal {}", WTERMSIG(status));
  }
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGQUIT, &oldQuit, nullptr);
  return failure;
}

}  // namespace

void App::handOverWith(bool wait, const std::string& banner,
                       const std::vector<std::string>& words) {
  if (scr) {
    // Undone in reverse below: enter() before resume(), so the dashboard has its screen back
    // before it goes on.
    scr->pause();
    scr->leave();
    // The program starts on a clear screen: what an earlier one left there
    // (its failure, "press any key") is not taken for this one's.
    constexpr std::string_view kClear = "\033[H\033[2J";
    ssize_t ignored = ::write(STDOUT_FILENO, kClear.data(), kClear.size());
    (void)ignored;
  }
  if (!banner.empty()) {
    std::string b = fmt::format("\r\n  {}\r\n\n", banner);
    ssize_t ignored = ::write(STDOUT_FILENO, b.data(), b.size());
    (void)ignored;
    // Long enough to read the banner before the program takes the screen.
    std::this_thread::sleep_for(1200ms);
  }
  std::string failure = runForeground(exe, words);
  // A failure waits for a key even when the caller did not ask for it, or the redrawn dashboard
  // would cover the message at once.
  if (wait || !failure.empty()) {
    std::string msg;
    if (!failure.empty()) msg += fmt::format("\n({})", failure);
    msg += "\npress any key to go back to qv ui ";
    ssize_t ignored = ::write(STDOUT_FILENO, msg.data(), msg.size());
    (void)ignored;
    if (scr) scr->readOneKey();
  }
  if (scr) {
    if (auto st = scr->enter(); !st) say(st.error().text(), true);
    scr->resume();
  }
  refreshNow();
}

base::Status App::popup(const std::string& banner, const std::vector<std::string>& words) {
  // tmux draws the popup over our pane, so the screen is only paused, not left as in handOverWith.
  if (scr) scr->pause();
  auto r = base::run({.argv = {"tmux", "display-popup", "-B", "-E", "-w", "100%", "-h", "100%",
                               popupCommand(exe, banner, words)}});
  if (scr) scr->resume();
  if (!r) return base::fail(r.error());
  if (!r->ok()) {
    // The last line of tmux's error output is the message; when it is empty the exit status stands
    // in.
    std::string line = lastLine(r->err);
    return base::fail(line.empty() ? fmt::format("tmux exit status {}", r->exit_code) : line);
  }
  return {};
}

void App::attach(const std::string& target, const std::vector<std::string>& extra) {
  std::vector<std::string> words = {"attach", target};
  words.insert(words.end(), extra.begin(), extra.end());
  // A slash is read as the slug/session form that attachPlan builds for another machine.
  const bool remote = target.find('/') != std::string::npos;
  if (inTmux && popupOK) {
    auto st = popup(fmt::format("attaching to {} — {} comes back to qv ui", target,
                                remote ? "Ctrl-b d or ~." : "Ctrl-b d"),
                    words);
    if (!st) say("qv attach: " + st.error().text(), true);
    refreshNow();
    return;
  }
  // Here the client can simply switch to the other session. The dashboard goes on in its own
  // session, so the way back is told after the switch instead of in a banner before it.
  if (inTmux && !remote && snap.version.mux == "tmux") {
    handOverWith(false, "", words);
    say(fmt::format("switched to {} — {} comes back to qv ui", target, "Ctrl-b L"), false);
    return;
  }
  // The keys depend on what will be attached: "~." is the ssh escape that drops a connection, and
  // zellij detaches with other keys than tmux.
  std::string back = remote                         ? "Ctrl-b d or ~."
                     : snap.version.mux == "zellij" ? "Ctrl-o d"
                                                    : "Ctrl-b d";
  handOverWith(false, fmt::format("attaching to {} — {} comes back to qv ui", target, back), words);
}

void App::attachWindow(const std::string& slug, const std::string& session, int64_t window) {
  auto plan = attachPlan(snap.version.slug, slug, session, window);
  attach(plan.target, plan.extra);
}

void App::attachPane(const std::string& session, const std::string& paneId) {
  nlohmann::json body = base::records::write<nlohmann::json>(
      base::wire::ActionAsk{.session = session, .action = "select-pane", .target = paneId});
  // Asked off the key loop: a share that does not answer for its whole
  // time limit never holds the dashboard up. The key acts when pressed or
  // not at all: an answer after another key, or after a pause a person
  // would not wait through, attaches nothing.
  const uint64_t pressed = keysTaken;
  const auto asked = std::chrono::steady_clock::now();
  background([this, client = c, body = std::move(body), session, pressed, asked] {
    nlohmann::json answer;
    auto st = client->request(std::string(routes::action.method), std::string(routes::action.path),
                              &body, &answer);
    later([st = std::move(st), answer = std::move(answer), session, pressed, asked](App& a) {
      // With pressed at 7, one more key makes keysTaken 8 and the attach is dropped. The share may
      // have selected the pane by then; only the attach is left out.
      if (a.keysTaken != pressed || std::chrono::steady_clock::now() - asked > kKeyActsWithin) {
        a.say("the share answered late: nothing attached (a attaches again)", true);
        return;
      }
      if (!st) {
        a.say(st.error().text(), true);
        return;
      }
      // Selecting a pane does not change a session's current window: the
      // attach names the pane's window so that the pane is what comes up.
      std::vector<std::string> extra;
      // An answer that cannot be read, or that names no window, still attaches, just without
      // --window. The empty slug keeps the target on this machine.
      auto acted = base::records::read<base::wire::PaneActed>(answer);
      if (acted && acted->window && !acted->unknown)
        extra = attachPlan(a.snap.version.slug, "", session, *acted->window).extra;
      a.attach(session, extra);
    });
  });
}

void App::reloadPager(const std::shared_ptr<Pager>& p) {
  if (!p || !p->reload) return;
  // One reload in flight a pager: a slow command must not pile up behind
  // the snapshots that ask for it every 2 s.
  if (p->reloading) return;
  // Set here and cleared in the function given to later(), both on the main loop, so a plain bool
  // is enough. The closures share ownership of the pager, which may be closed before the answer
  // comes.
  p->reloading = true;
  auto fn = p->reload;
  background([this, p, fn] {
    auto r = fn();
    later([p, r = std::move(r)](App& a) {
      p->reloading = false;
      // After a failed reload the old lines stay on the page.
      if (!r) {
        a.say(r.error().text(), true);
        return;
      }
      p->lines = *r;
      if (p->follow) {
        // Shows the end of the text: 2000 lines with 40 body rows start at 1960, and a text
        // shorter than the page starts at 0.
        int total = static_cast<int>(p->lines.size());
        p->top = std::max(0, total - a.bodyRows());
      }
    });
  });
}

void App::showPane(const std::string& session, const std::string& paneId) {
  auto p = std::make_shared<Pager>();
  p->title = "Output";
  p->scope = session + " " + paneId;
  p->follow = true;
  auto client = c;
  // Both values need escaping: a tmux pane id begins with a percent sign, which would otherwise be
  // read as the start of an escape.
  std::string path = std::string(routes::panes_history.path) +
                     "?lines=2000&session=" + base::query_escape(session) +
                     "&pane=" + base::query_escape(paneId);
  // Called on a background thread, so it holds only the client and the path and does not touch the
  // App.
  p->reload = [client, path]() -> base::Result<Lines> {
    nlohmann::json j;
    if (auto st = client->request(std::string(routes::panes_history.method), path, nullptr, &j);
        !st)
      return base::fail(st.error());
    auto history = base::records::read<base::wire::PaneHistory>(j);
    return outputLines(history ? history->text : std::string());
  };
  // The page is shown empty at once and filled when the first reload comes back.
  pushPager(p);
  reloadPager(p);
}

void App::openURL(const std::string& address) {
  if (address.empty()) {
    say("no CI here", true);
    return;
  }
  // Without an opener, or when it does not start, the address is shown so that the person can open
  // it by hand.
  auto cmd = openCommand("linux", env, address);
  if (!cmd) {
    say("open in a browser: " + address, false);
    return;
  }
  auto child = base::spawn({.argv = *cmd});
  if (!child) {
    say("open in a browser: " + address, false);
    return;
  }
  say("opened " + address, false);
  int pid = child->pid;
  // The child has to be waited for or it stays a zombie. Waiting in steps of 500 ms lets the task
  // notice stopping, so a browser that is still running does not hold up the dashboard's end.
  background([this, pid] {
    base::ExitWait w(pid);
    while (!tasks.stopping && !w.wait(500ms)) {
    }
    // Reaped only once it has exited, since waiting for a running child would block the join.
    if (w.exited()) base::wait_child(pid);
  });
}

}  // namespace qv::ui
