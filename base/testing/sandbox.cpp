#include "base/testing/sandbox.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/fs.h"

namespace base::testing {

namespace {

// Empty, so that a shell started with this HOME runs nothing of anyone's.
void fill_home(const std::string& home) {
  for (const char* name : {".profile", ".bashrc", ".bash_profile", ".bash_login", ".bash_logout",
                           ".zshenv", ".zprofile", ".zshrc", ".zlogin", ".kshrc", ".mkshrc"})
    (void)write_file(join(home, name), "", 0644);
}

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "test sandbox: %s\n", why.c_str());
  std::_Exit(2);
}

struct Sandbox {
  std::string root;
  pid_t owner = 0;
  ~Sandbox() {
    // A forked child that exits is not the test program.
    if (!root.empty() && ::getpid() == owner) (void)remove_all(root);
  }
};

}  // namespace

ShellHome::ShellHome() {
  fill_home(path());
}

std::vector<std::string> shell_env(const std::string& home) {
  return {"HOME=" + home, "SHELL=/bin/sh"};
}

const std::vector<std::string>& shell_env_unset() {
  static const std::vector<std::string> names = {"ENV",
                                                 "BASH_ENV",
                                                 "ZDOTDIR",
                                                 "XDG_CONFIG_HOME",
                                                 "XDG_DATA_HOME",
                                                 "XDG_CACHE_HOME",
                                                 "XDG_STATE_HOME",
                                                 "CLAUDE_CONFIG_DIR",
                                                 "CODEX_HOME",
                                                 "PI_CODING_AGENT_DIR",
                                                 "KIMI_CODE_HOME",
                                                 "QWEN_HOME",
                                                 "TMUX",
                                                 "TMUX_PANE"};
  return names;
}

void enter_sandbox() {
  static Sandbox box;
  if (!box.root.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) give_up("mkdtemp " + tmpl + " failed");
  box.root = tmpl;
  box.owner = ::getpid();
  const std::string home = join(box.root, "home"), work = join(box.root, "work");
  if (!make_dirs(home, 0700) || !make_dirs(work, 0700)) give_up("cannot make " + box.root);
  fill_home(home);
  for (const auto& kv : shell_env(home)) {
    const size_t eq = kv.find('=');
    ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
  }
  for (const auto& name : shell_env_unset()) ::unsetenv(name.c_str());
  if (::chdir(work.c_str()) != 0) give_up("cannot enter " + work);
}

}  // namespace base::testing
