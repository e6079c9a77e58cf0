/*
 * Turns typed bytes into key names on a reader thread and writes frames from the caller's thread.
 * Screen::open saves the terminal's mode, enters the full screen and only then starts the reader,
 * which polls the input and a wake pipe, runs each block through splitKeys and hands the names to
 * the sink. Code that wants the input for itself calls pause first and resume after; mu_ and
 * changed_ carry that handover. The saved mode and the entered flag are file globals because the
 * signal handler needs them as well as Screen.
 */
#include "qv/ui/screen.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "base/fs.h"
#include "base/runes.h"

namespace qv::ui {

namespace {

constexpr std::string_view kEnter = "\x1b[?1049h\x1b[?25l\x1b[2J";
// Undoes kEnter: colours reset, screen cleared, cursor home and shown, then the normal screen
// back.
constexpr std::string_view kLeave = "\x1b[0m\x1b[2J\x1b[H\x1b[?25h\x1b[?1049l";

struct CsiKey {
  std::string_view end, key;
};
// Keyed by the sequence's last byte, or by its first number plus "~". Terminals differ, so home
// can arrive as "H", "1~" or "7~".
constexpr CsiKey kCsiKeys[] = {
    {"A", "up"},   {"B", "down"},    {"C", "right"}, {"D", "left"},    {"H", "home"},
    {"F", "end"},  {"Z", "backtab"}, {"1~", "home"}, {"4~", "end"},    {"7~", "home"},
    {"8~", "end"}, {"5~", "pgup"},   {"6~", "pgdn"}, {"3~", "delete"},
};

struct ByteKey {
  unsigned char byte;
  std::string_view key;
};
constexpr ByteKey kByteKeys[] = {
    {13, "enter"},  {10, "enter"},  {9, "tab"},     {127, "backspace"}, {8, "backspace"},
    {6, "ctrl-f"},  {12, "ctrl-l"}, {3, "ctrl-c"},  {4, "ctrl-d"},      {21, "ctrl-u"},
    {23, "ctrl-w"}, {2, "ctrl-b"},  {18, "ctrl-r"},
};

// What the signal handler needs to put the terminal back: plain storage, set
// before the handler can run.
struct termios g_saved;
volatile sig_atomic_t g_entered = 0;
volatile sig_atomic_t g_haveSaved = 0;
// A hang-up is the terminal's input ending: the reader ends the dashboard the
// ordinary way, which leaves the alternate screen and exits with 0.
volatile sig_atomic_t g_hungUp = 0;

void noteHangup(int) {
  g_hungUp = 1;
}

// Limited to calls allowed in a signal handler. Raising the signal again under its default action
// lets the parent process see which signal ended this one.
void restoreFromSignal(int sig) {
  if (g_entered) {
    ssize_t ignored = ::write(STDOUT_FILENO, kLeave.data(), kLeave.size());
    (void)ignored;
    if (g_haveSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    g_entered = 0;
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void installRestore() {
  static bool done = false;
  if (done) return;
  done = true;
  for (int sig : {SIGTERM, SIGINT, SIGQUIT}) {
    struct sigaction sa {};
    sa.sa_handler = restoreFromSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(sig, &sa, nullptr);
  }
  struct sigaction hup {};
  hup.sa_handler = noteHangup;
  sigemptyset(&hup.sa_mask);
  ::sigaction(SIGHUP, &hup, nullptr);
}

// Errors of writes to the terminal are ignored.
void writeAll(std::string_view b) {
  (void)base::write_all(STDOUT_FILENO, b);
}

base::Status rawMode() {
  struct termios t;
  if (::tcgetattr(STDIN_FILENO, &t) != 0) return base::fail(base::sys_error(errno, "raw mode"));
  // Only the first call saves, so entering again later cannot replace the mode the terminal had
  // before the dashboard.
  if (!g_haveSaved) {
    g_saved = t;
    g_haveSaved = 1;
  }
  ::cfmakeraw(&t);
  t.c_oflag |= OPOST | ONLCR;  // "\n" still moves to the line's start in what children print
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0)
    return base::fail(base::sys_error(errno, "raw mode"));
  return {};
}

}  // namespace

// Keeps nothing between calls: a block "a\x1b[1;" that ends inside a sequence gives "a" and "esc".
std::vector<std::string> splitKeys(std::string_view b) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < b.size();) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (c == 27) {
      if (i + 1 < b.size() && (b[i + 1] == '[' || b[i + 1] == 'O')) {
        size_t f = i + 2;
        while (f < b.size() &&
               !(static_cast<unsigned char>(b[f]) >= 64 && static_cast<unsigned char>(b[f]) <= 126))
          ++f;
        if (f >= b.size()) {
          keys.emplace_back("esc");
          return keys;  // the rest of the block is dropped
        }
        std::string name;
        if (b[f] == '~') {
          // Modifiers after ';' are dropped: "\x1b[5;2~" has params "5;2", which gives "5~" and so
          // pgup. "\x1b[1;5A" takes the other branch, gives "A" and so up.
          std::string_view params = b.substr(i + 2, f - i - 2);
          name = std::string(params.substr(0, params.find(';'))) + "~";
        } else {
          name = std::string(1, b[f]);
        }
        // An unknown sequence such as "\x1b[2~" adds no key but is still consumed, so its tail is
        // not taken for typed text.
        for (const auto& k : kCsiKeys)
          if (k.end == name) keys.emplace_back(k.key);
        i = f + 1;
        continue;
      }
      keys.emplace_back("esc");
      ++i;
      continue;
    }
    bool known = false;
    for (const auto& k : kByteKeys)
      if (k.byte == c) {
        keys.emplace_back(k.key);
        known = true;
      }
    if (known) {
      ++i;
      continue;
    }
    if (c < 32) {
      ++i;
      continue;
    }
    auto r = base::runes::decode(b.substr(i));
    std::string ch;
    base::runes::append(ch, r.cp);
    keys.push_back(std::move(ch));
    // Moves on by at least one byte, as a zero length would loop forever.
    i += r.len ? r.len : 1;
  }
  return keys;
}

std::string frameBytes(const std::vector<std::string>& lines) {
  std::string out = "\x1b[H";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\r\n";
    out += lines[i];
    out += "\x1b[0m";
  }
  return out;
}

Screen::Screen(KeySink sink) : sink_(std::move(sink)) {
  buf_.reserve(65536);
}

base::Result<std::unique_ptr<Screen>> Screen::open(KeySink sink) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
    return base::fail("qv ui needs a terminal");
  std::unique_ptr<Screen> s(new Screen(std::move(sink)));
  if (::pipe2(s->wake_, O_CLOEXEC | O_NONBLOCK) != 0)
    return base::fail(base::sys_error(errno, "qv ui"));
  installRestore();
  if (auto st = s->enter(); !st) return base::fail(st.error());
  s->reader_ = std::jthread([p = s.get()] { p->read(); });
  return s;
}

Screen::~Screen() {
  close();
  for (int& fd : wake_)
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
}

void Screen::wake() {
  if (wake_[1] < 0) return;
  char b = 0;
  ssize_t ignored = ::write(wake_[1], &b, 1);  // a full pipe wakes the reader as well
  (void)ignored;
}

base::Status Screen::enter() {
  if (auto st = rawMode(); !st) return st;
  g_entered = 1;
  writeAll(kEnter);
  return {};
}

void Screen::leave() {
  if (!g_entered) return;
  writeAll(kLeave);
  if (g_haveSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  g_entered = 0;
}

// Pausing first means no read is under way while the mode is restored. The reader may then be
// waiting on changed_ or in poll; the notify ends the one, the wake the other. The join also needs
// the sink's put to return, which is why Run shuts the mailbox before calling this.
void Screen::close() {
  pause();
  leave();
  {
    std::lock_guard l(mu_);
    stop_ = true;
  }
  changed_.notify_all();
  wake();
  if (reader_.joinable()) reader_.join();
}

// Once this returns, the reader starts no read until resume, because it checks paused_ again under
// mu_ before it sets reading_.
void Screen::pause() {
  std::unique_lock l(mu_);
  paused_ = true;
  wake();
  // A read already under way finishes first; a wait ends at once and sees the pause.
  changed_.wait(l, [this] { return !reading_; });
}

void Screen::resume() {
  {
    std::lock_guard l(mu_);
    paused_ = false;
  }
  changed_.notify_all();
}

std::pair<int, int> Screen::size() const {
  struct winsize ws {};
  // A terminal of 100 by 7 is reported as 80 by 24, since 7 rows are under the minimum of 8.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col < 20 || ws.ws_row < 8)
    return {80, 24};
  return {ws.ws_col, ws.ws_row};
}

void Screen::draw(const std::vector<std::string>& lines) {
  buf_.clear();
  buf_ += "\x1b[H";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) buf_ += "\r\n";
    buf_ += lines[i];
    buf_ += "\x1b[0m";
  }
  writeAll(buf_);
}

void Screen::write(std::string_view bytes) {
  writeAll(bytes);
}

// Gives raw bytes, not key names, and empty on failure. A running reader would compete for the
// same input, so pause it first. The mode put back is the one found on entry, not g_saved.
std::string Screen::readOneKey() {
  struct termios before;
  if (::tcgetattr(STDIN_FILENO, &before) != 0) return {};
  struct termios t = before;
  ::cfmakeraw(&t);
  t.c_oflag |= OPOST | ONLCR;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) return {};  // refused: no wait
  char buf[16];
  ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &before);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

void Screen::read() {
  char buf[256];
  for (;;) {
    if (g_hungUp) {
      if (sink_.end) sink_.end();
      return;
    }
    {
      std::unique_lock l(mu_);
      changed_.wait(l, [this] { return !paused_ || stop_; });
      if (stop_) return;
    }
    // The wait is made without the lock: pausing only has to wake it.
    struct pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // The 100 ms limit brings the loop back to g_hungUp even when nothing is typed.
    int ready = ::poll(p, 2, 100);
    if (ready > 0 && (p[1].revents & POLLIN)) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    // Hang-ups and errors go on to the read below, whose result can end the loop.
    if (ready <= 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    {
      std::lock_guard l(mu_);
      if (paused_ || stop_) continue;  // the input belongs to someone else now
      reading_ = true;
    }
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    // Kept at once, because the locking below may change errno.
    const int err = errno;
    {
      std::lock_guard l(mu_);
      reading_ = false;
    }
    changed_.notify_all();
    if (n < 0 && (err == EINTR || err == EAGAIN)) continue;
    if (n <= 0) {
      if (sink_.end) sink_.end();
      return;
    }
    // put may block on a full queue, but reading_ is already false, so pause does not wait for it.
    for (auto& k : splitKeys(std::string_view(buf, static_cast<size_t>(n))))
      if (!sink_.put(std::move(k))) return;
  }
}

}  // namespace qv::ui
