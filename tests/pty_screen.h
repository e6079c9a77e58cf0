// A program on a pseudo terminal whose screen is read through libvterm: the
// text and colours of each cell, whether the alternate screen is on, and the
// terminal's modes after the program ended. For tests of full-screen verbs.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/runes.h"

namespace qv::testing {

class PtyScreen {
 public:
  PtyScreen(std::vector<std::string> argv, std::vector<std::string> env, int cols, int rows)
      : cols_(cols), rows_(rows) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
      if (prop == VTERM_PROP_ALTSCREEN) static_cast<PtyScreen*>(user)->alt_ = val->boolean;
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      for (const char* v : {"TMUX", "TMUX_PANE", "NO_COLOR", "SSH_TTY", "SSH_CONNECTION"})
        ::unsetenv(v);
      ::setenv("TERM", "xterm-256color", 1);
      for (const auto& e : env) ::putenv(::strdup(e.c_str()));
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::tcgetattr(master_, &before_);
    reader_ = std::thread([this] {
      char buf[65536];
      for (;;) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard l(mu_);
        vterm_input_write(vt_, buf, static_cast<size_t>(n));
        raw_.append(buf, static_cast<size_t>(n));
        lookForWatchedLocked();
        cv_.notify_all();
      }
      std::lock_guard l(mu_);
      closed_ = true;
      cv_.notify_all();
    });
  }
  ~PtyScreen() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    if (reader_.joinable()) reader_.join();
    vterm_free(vt_);
  }

  void type(const std::string& bytes) {
    ssize_t ignored = ::write(master_, bytes.data(), bytes.size());
    (void)ignored;
  }
  void resize(int cols, int rows) {
    std::lock_guard l(mu_);
    cols_ = cols;
    rows_ = rows;
    vterm_set_size(vt_, rows, cols);
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master_, TIOCSWINSZ, &ws);
  }
  // The text of a row, trailing blanks kept.
  std::string row(int r) {
    std::lock_guard l(mu_);
    return rowLocked(r);
  }
  std::string text() {
    std::lock_guard l(mu_);
    std::string out;
    for (int r = 0; r < rows_; ++r) out += rowLocked(r) + "\n";
    return out;
  }
  // The 256-colour index of a cell's foreground (-1 for the default or RGB).
  int fg(int r, int c) {
    std::lock_guard l(mu_);
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
    if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) || !VTERM_COLOR_IS_INDEXED(&cell.fg)) return -1;
    return cell.fg.indexed.idx;
  }
  int bg(int r, int c) {
    std::lock_guard l(mu_);
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
    if (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) || !VTERM_COLOR_IS_INDEXED(&cell.bg)) return -1;
    return cell.bg.indexed.idx;
  }
  bool altScreen() {
    std::lock_guard l(mu_);
    return alt_;
  }
  std::string raw() {
    std::lock_guard l(mu_);
    return raw_;
  }
  // Waits until the screen satisfies `ok` (checked on every output).
  bool waitFor(const std::function<bool(PtyScreen&)>& ok,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (ok(*this)) return true;
      std::unique_lock l(mu_);
      cv_.wait_for(l, std::chrono::milliseconds(50));
    }
    return ok(*this);
  }
  bool waitText(const std::string& s, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return waitFor([&](PtyScreen& p) { return p.text().find(s) != std::string::npos; }, limit);
  }
  // Looks for `phrase` on the screen after every output from now on, as the
  // output is read: a screen shown for a moment only (a banner a program
  // clears a second later) is seen even when the test's own looks come late.
  void watch(const std::string& phrase) {
    std::lock_guard l(mu_);
    watched_[phrase] = false;
    lookForWatchedLocked();
  }
  // Waits until a watched phrase has been on the screen.
  bool waitSeen(const std::string& phrase,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] {
      auto it = watched_.find(phrase);
      return it != watched_.end() && it->second;
    });
  }
  // The exit status once it ended (-1 when it is still running at the limit).
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int st;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = st;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!status_) return -1;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  }
  // Whether the terminal's modes are those it had before the program ran.
  bool modesRestored() {
    struct termios now;
    if (::tcgetattr(master_, &now) != 0) return false;
    return now.c_lflag == before_.c_lflag && now.c_iflag == before_.c_iflag &&
           now.c_oflag == before_.c_oflag;
  }
  int pid() const { return pid_; }
  int cols() const { return cols_; }
  int rows() const { return rows_; }

 private:
  std::string rowLocked(int r) {
    std::string out;
    for (int c = 0; c < cols_;) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
      if (cell.chars[0] == 0) {
        out += ' ';
      } else {
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) {
          base::runes::append(out, cell.chars[i]);
        }
      }
      c += cell.width > 0 ? cell.width : 1;
    }
    return out;
  }

  void lookForWatchedLocked() {
    std::string screen;
    for (auto& [phrase, seen] : watched_) {
      if (seen) continue;
      if (screen.empty())
        for (int r = 0; r < rows_; ++r) screen += rowLocked(r) + "\n";
      seen = screen.find(phrase) != std::string::npos;
    }
  }

  int cols_, rows_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  bool alt_ = false;
  int master_ = -1;
  int pid_ = 0;
  std::optional<int> status_;
  struct termios before_ {};
  std::mutex mu_;
  std::condition_variable cv_;
  std::string raw_;
  std::map<std::string, bool> watched_;  // phrase -> seen since watched
  bool closed_ = false;
  std::thread reader_;
};

}  // namespace qv::testing
