#include "termd/pty.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "base/run.h"

namespace termd {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

base::Status set_pty_size(int master, int columns, int rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = static_cast<unsigned short>(rows);
  if (::ioctl(master, TIOCSWINSZ, &ws) != 0) return base::fail(base::sys_error(errno, "resize"));
  return {};
}

base::Result<PtyChild> spawn_in_pty(const std::vector<std::string>& argv, int columns, int rows) {
  if (argv.empty()) return base::fail("no command to run");
  Fd master{::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)};
  if (master.fd < 0) return base::fail(base::sys_error(errno, "could not open a pseudo terminal"));
  char name[128];
  if (::grantpt(master.fd) != 0 || ::unlockpt(master.fd) != 0 ||
      ::ptsname_r(master.fd, name, sizeof name) != 0)
    return base::fail(base::sys_error(errno, "could not open a pseudo terminal"));
  if (auto s = set_pty_size(master.fd, columns, rows); !s) return base::fail(s.error());

  // Held open until the child has its own, and used to mark the line UTF-8
  // so that erasing a character takes all of its bytes.
  Fd slave{::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)};
  if (slave.fd < 0) return base::fail(base::sys_error(errno, "could not open a pseudo terminal"));
  termios t{};
  if (::tcgetattr(slave.fd, &t) == 0) {
    t.c_iflag |= IUTF8;
    ::tcsetattr(slave.fd, TCSANOW, &t);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opened after setsid and without O_NOCTTY, the terminal becomes the
  // child's controlling tty.
  posix_spawn_file_actions_addopen(&actions, 0, name, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env = base::environment_with({"TERM=xterm-256color"}, {});
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::fail(base::sys_error(rc, "could not run " + argv[0]));
  return PtyChild{master.release(), pid};
}

void signal_group(pid_t pgid, int sig) {
  if (pgid <= 1) return;
  ::kill(-pgid, sig);
}

bool has_exited(pid_t pid) {
  if (pid <= 0) return true;
  siginfo_t info{};
  int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  if (rc != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

bool reap(pid_t pid) {
  if (pid <= 0) return true;
  int status = 0;
  pid_t r = ::waitpid(pid, &status, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

}  // namespace termd
