/* The least a terminal can do: the floor row of terminal_window_bench. Runs
 * a command on a pseudo terminal of the given size, reads whatever it
 * writes as soon as it is there and throws it away, and exits with the
 * command's status. Nothing is parsed or drawn, so a workload's time here is
 * what the kernel's tty path alone costs the writer.
 *
 * Usage: pty_floor COLUMNS ROWS COMMAND [ARG...] */
#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  struct winsize ws = {.ws_row = (unsigned short)atoi(argv[2]),
                       .ws_col = (unsigned short)atoi(argv[1])};
  int master;
  pid_t pid = forkpty(&master, NULL, NULL, &ws);
  if (pid < 0) return 2;
  if (pid == 0) {
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  static char buf[1 << 16];
  for (;;) {
    struct pollfd p = {.fd = master, .events = POLLIN};
    if (poll(&p, 1, -1) < 0 && errno != EINTR) break;
    ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break; /* EIO: the command and its children are gone */
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return 2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
