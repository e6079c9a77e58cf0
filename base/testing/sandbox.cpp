#include "base/testing/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/agents/kinds.h"
#include "base/fs.h"
#include "base/proc_stat.h"

namespace base::testing {

namespace {

// Empty, so that a shell started with this HOME runs nothing of anyone's.
void fill_home(const std::string& home) {
  for (const char* name : {".profile", ".bashrc", ".bash_profile", ".bash_login", ".bash_logout",
                           ".zshenv", ".zprofile", ".zshrc", ".zlogin", ".kshrc", ".mkshrc"})
    (void)write_file(join(home, name), "", 0644);
}

// The system's folder for temporary files.
std::string system_temp() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "test sandbox: %s\n", why.c_str());
  std::_Exit(2);
}

// This process's children that still run (a zombie has ended).
std::vector<pid_t> running_children() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const int pid = std::atoi(e->d_name);
    if (auto stat = read_proc_stat(pid); stat && stat->ppid == self && !stat->gone())
      out.push_back(pid_t(pid));
  }
  ::closedir(proc);
  return out;
}

// Removes `root` again once the processes `left` have ended (30 s at most),
// from a process of its own that holds none of the program's descriptors:
// the program exits at once, and whatever they still write goes too.
void remove_after(const std::string& root, const std::vector<pid_t>& left) {
  if (::fork() != 0) return;
  ::setsid();
  [[maybe_unused]] int moved = ::chdir("/");  // out of the folders it removes
  int null = ::open("/dev/null", O_RDWR);
  for (int fd : {0, 1, 2}) ::dup2(null, fd);
  ::close_range(3, ~0U, 0);
  std::vector<pollfd> ends;
  for (pid_t pid : left) {
    int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) ends.push_back({fd, POLLIN, 0});
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (auto& end : ends) {
    auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (rest.count() <= 0) break;
    ::poll(&end, 1, int(rest.count()));
  }
  (void)remove_all(root);
  std::_Exit(0);
}

struct Sandbox {
  std::string root;
  std::string temp;
  pid_t owner = 0;
  ~Sandbox() {
    // A forked child that exits is not the test program.
    if (root.empty() || ::getpid() != owner) return;
    // A child a test left running (a command of a task nobody waited for)
    // may still write into a folder of the sandbox, and make it again.
    std::vector<pid_t> left = running_children();
    (void)remove_all(root);
    if (!left.empty()) remove_after(root, left);
  }
};

Sandbox& sandbox() {
  static Sandbox box;
  return box;
}

}  // namespace

ShellHome::ShellHome() {
  fill_home(path());
}

std::vector<std::string> shell_env(const std::string& home) {
  return {"HOME=" + home, "SHELL=/bin/sh"};
}

const std::vector<std::string>& shell_env_unset() {
  // Each agent's own folder variable too: a test's agents keep their
  // settings in its home.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = {
        "ENV",           "BASH_ENV",       "ZDOTDIR",        "XDG_CONFIG_HOME",
        "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "TMUX",
        "TMUX_PANE"};
    for (const auto* k : base::agents::kinds())
      if (!k->homeVar.empty()) n.emplace_back(k->homeVar);
    return n;
  }();
  return names;
}

std::string temp_root() {
  return sandbox().temp.empty() ? system_temp() : sandbox().temp;
}

void enter_sandbox() {
  Sandbox& box = sandbox();
  if (!box.root.empty()) return;
  std::string tmpl = system_temp() + "/qv-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) give_up("mkdtemp " + tmpl + " failed");
  box.root = tmpl;
  box.owner = ::getpid();
  const std::string home = join(box.root, "home"), work = join(box.root, "work"),
                    temp = join(box.root, "tmp");
  if (!make_dirs(home, 0700) || !make_dirs(work, 0700) || !make_dirs(temp, 0700))
    give_up("cannot make " + box.root);
  box.temp = temp;
  fill_home(home);
  for (const auto& kv : shell_env(home)) {
    const size_t eq = kv.find('=');
    ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
  }
  for (const auto& name : shell_env_unset()) ::unsetenv(name.c_str());
  if (::chdir(work.c_str()) != 0) give_up("cannot enter " + work);
}

}  // namespace base::testing
