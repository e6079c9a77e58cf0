// The control-mode client: `tmux -C attach-session` on one session, its
// lines handed to its sink (the watcher's `controlLine`: %output to Output,
// notices poke the poll), a busy pane's flood paused (output_budget.h), a
// hook on set-option and a waiter (tag_waiter.h) that tell it at once of
// the orchestration tags set.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <functional>

#include "base/random.h"
#include "base/run.h"
#include "base/spawn.h"
#include "qv/mux/control_gate.h"
#include "qv/mux/exec.h"
#include "qv/mux/mux.h"
#include "qv/mux/read_cache.h"
#include "qv/watch/control_clients.h"
#include "qv/watch/output_budget.h"
#include "qv/watch/pane_book.h"
#include "qv/watch/pane_state.h"
#include "qv/watch/tag_waiter.h"
#include "qv/watch/watch_loop.h"

namespace qv::watch {

namespace {

using namespace std::chrono_literals;

constexpr size_t kReadBuf = 64 * 1024;
// A longer line is not a line tmux writes; it is read to its end and dropped.
constexpr size_t kMaxLine = 16 * 1024 * 1024;
constexpr size_t kMaxErr = 64 * 1024;
// A listing's reply, capped as base::RunOptions caps a stream of tmux run alone.
constexpr size_t kMaxReply = 16 << 20;
// A client that tmux has not attached within this long gives its pass back:
// the gate does not stay shut for a server that does not answer.
constexpr auto kStartLimit = 5s;
// A pane that prints a little, often (a build, a log, a clock), is read at
// most this often: what it printed meanwhile comes in one read, not in a
// wake-up of the client's thread for each of tmux's lines. Its captures and
// its drawing time are counted in hundreds of milliseconds, so nothing that
// follows output notices. A read of more than kTrickle is no trickle (a
// flood is read as fast as it comes, as tmux reads the pane no faster), and
// a reply awaited, a stop or the start is never held.
constexpr auto kOutputPace = 50ms;
constexpr size_t kTrickle = 16 * 1024;
// A client's set-option hook sits at this index plus its process id: far
// above the indexes people give their own hooks, one apart for each client.
constexpr int kTagHookBase = 80000000;

bool startsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// The pane an output line or a pause notice is about ("%3"), else empty.
std::string_view paneOfLine(std::string_view line) {
  for (std::string_view head : {"%output ", "%extended-output ", "%pause "}) {
    if (!startsWith(line, head)) continue;
    std::string_view rest = line.substr(head.size());
    std::string_view pane = rest.substr(0, rest.find(' '));
    return mux::ValidBarePaneID(pane) ? pane : std::string_view();
  }
  return {};
}

// A control-mode client's name as tmux gives it ("client-123"): written
// into a hook's text, so only characters that need no quoting.
bool clientName(std::string_view name) {
  return !name.empty() && name.find_first_not_of(
                              "abcdefghijklmnopqrstuvwxyz"
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./") == std::string_view::npos;
}

}  // namespace

std::string tagHook(int index, std::string_view client, std::string_view channel) {
  const std::string c(client), at = "after-set-option[" + std::to_string(index) + "]";
  // Whether the client is still attached ("#," is a comma in the pattern);
  // one that is gone (its session ended under it, its share killed) leaves
  // a hook that takes itself off.
  const std::string alive = "#{m:*#," + c + "#,*,#{S:,#{session_attached_list},}}";
  // Signalled once: a second signal with nobody waiting would cancel the
  // first, so the hook goes with it and the client writes it again.
  return "set-hook -g " + at + " \"if -F '" + alive +
         "' { if -F '#{m:@qv-*,#{hook_argument_0}}' { set-hook -gu " + at + " ; wait-for -S " +
         std::string(channel) + " } } { set-hook -gu " + at + " }\"";
}

std::string tagUnhook(int index) {
  return "set-hook -gu after-set-option[" + std::to_string(index) + "]";
}

std::string unescape(std::string_view d) {
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(d.size());
  for (size_t i = 0; i < d.size();) {
    if (d[i] == '\\' && i + 3 < d.size() && oct(d[i + 1]) && oct(d[i + 2]) && oct(d[i + 3])) {
      int v = (d[i + 1] - '0') * 64 + (d[i + 2] - '0') * 8 + (d[i + 3] - '0');
      out += static_cast<char>(v > 255 ? 255 : v);
      i += 4;
    } else if (d[i] == '\\' && i + 1 < d.size() && d[i + 1] == '\\') {
      out += '\\';
      i += 2;
    } else {
      out += d[i++];
    }
  }
  return out;
}

void WatchLoop::controlLine(std::string_view line) {
  book_.stir();
  // Every line tells of a change, or of output that may come with one (a
  // command, a folder): the share's kept listings are asked again.
  mux::ReadCache::Shared().Stir();
  if (startsWith(line, "%output ") || startsWith(line, "%extended-output ")) {
    printed_.store(true, std::memory_order_relaxed);
  }
  if (startsWith(line, "%output ")) {
    std::string_view rest = line.substr(8);
    size_t sp = rest.find(' ');
    if (sp == std::string_view::npos) return;
    screens_.Output(std::string(rest.substr(0, sp)), unescape(rest.substr(sp + 1)));
    return;
  }
  if (startsWith(line, "%extended-output ")) {
    std::string_view rest = line.substr(17);
    size_t sp = rest.find(' ');
    std::string_view pane = rest.substr(0, sp);
    std::string_view more = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    size_t colon = more.find(" : ");
    if (colon == std::string_view::npos) return;
    screens_.Output(std::string(pane), unescape(more.substr(colon + 3)));
    return;
  }
  // What the listing shows changed: sessions, windows, panes, names.
  for (std::string_view notice :
       {"%sessions-changed", "%session-renamed", "%window-add", "%window-close", "%window-renamed",
        "%unlinked-window-add", "%unlinked-window-close", "%layout-change"}) {
    if (startsWith(line, notice)) {
      poke();
      return;
    }
  }
}

ControlSink WatchLoop::controlSink() {
  return {[this](std::string_view line) { controlLine(line); },
          [this](const std::string& pane) { screens_.OutputGap(pane); },
          // A tag set: the share's kept listings show tags too.
          [this] {
            book_.stir();
            mux::ReadCache::Shared().Stir();
            poke();
          },
          [this](const std::string& session) { watchBegan(session); }};
}

namespace {

// Splits a stream at its line feeds into whole lines (their line feeds and
// carriage returns taken off); a line longer than kMaxLine is read to its
// end and dropped, but counted.
class LineSplitter {
 public:
  template <class Take>
  void feed(std::string_view chunk, Take&& take) {
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      std::string_view part = chunk.substr(0, nl == std::string_view::npos ? chunk.size() : nl + 1);
      chunk.remove_prefix(part.size());
      if (!overlong_) {
        if (line_.size() + part.size() > kMaxLine) {
          overlong_ = true;
          line_.clear();
        } else {
          line_.append(part);
        }
      }
      if (nl == std::string_view::npos) return;
      ++lines_;
      if (!overlong_) take(trimmed());
      line_.clear();
      overlong_ = false;
    }
  }
  // The stream ended: its last piece may lack its line feed.
  template <class Take>
  void finish(Take&& take) {
    if (line_.empty() || overlong_) return;
    ++lines_;
    take(trimmed());
    line_.clear();
  }
  size_t lines() const { return lines_; }

 private:
  std::string_view trimmed() {
    while (!line_.empty() && (line_.back() == '\n' || line_.back() == '\r')) line_.pop_back();
    return line_;
  }

  std::string line_;
  bool overlong_ = false;
  size_t lines_ = 0;
};

// tmux answers each command written in a block of its own, in order
// ("%begin T N 1" ... "%end T N 1" or "%error T N 1"): what waits for each
// block, none for a command whose reply is read as the lines around it.
class ReplyBlocks {
 public:
  // A command was written; an ask of several lines waits for a block for each.
  void sent(std::shared_ptr<ControlAsk> ask) {
    for (size_t i = 1; ask && i < ask->blocks(); ++i) waiting_.push_back(ask);
    waiting_.push_back(std::move(ask));
  }

  // Whether a reply is awaited: a block is being read or a command waits for one.
  bool awaited() const { return block_.has_value() || !waiting_.empty(); }

  // Whether a line belongs to a listing's reply, which goes to its asker
  // alone: neither its rows nor its guards are notices.
  bool take(std::string_view l) {
    if (!block_) {
      if (!startsWith(l, "%begin ") || !l.ends_with(" 1")) return false;
      block_ = Block{std::string(l.substr(7)), nullptr, {}};
      if (!waiting_.empty()) {
        block_->ask = std::move(waiting_.front());
        waiting_.pop_front();
      }
      return block_->ask != nullptr;
    }
    const bool end = l.substr(0, 5) == "%end " && l.substr(5) == block_->guard;
    const bool error = l.substr(0, 7) == "%error " && l.substr(7) == block_->guard;
    if (!end && !error) {
      if (!block_->ask) return false;
      // kept to what a run of tmux keeps of its output; the rest is dropped
      if (block_->text.size() + l.size() < kMaxReply) block_->text.append(l).push_back('\n');
      return true;
    }
    auto ask = std::move(block_->ask);
    std::string text = std::move(block_->text);
    block_.reset();
    if (!ask) return false;
    if (end)
      ask->Answer(mux::Output{std::move(text), {}, true});
    else
      ask->Answer(mux::Output{{}, std::move(text), false});
    return true;
  }

  // The client ended: what was asked of it gets no answer from it.
  void drop() {
    if (block_ && block_->ask) block_->ask->Answer(std::nullopt);
    block_.reset();
    for (auto& ask : waiting_)
      if (ask) ask->Answer(std::nullopt);
    waiting_.clear();
  }

 private:
  // The block being read: its guard ("T N 1"), who asked for it, its rows.
  struct Block {
    std::string guard;
    std::shared_ptr<ControlAsk> ask;
    std::string text;
  };
  std::deque<std::shared_ptr<ControlAsk>> waiting_;
  std::optional<Block> block_;
};

using Clock = std::chrono::steady_clock;

// One run of a control-mode client, from its start to its end: its lines
// read and handed on, its pauses, its hook for the tags, its stop.
class ControlRun {
 public:
  ControlRun(base::PipedChild p, const std::string& bin, const std::vector<std::string>& server,
             const std::string& session, const ControlSink& sink, ControlStart start)
      : p_(std::move(p)),
        bin_(bin),
        server_(server),
        session_(session),
        sink_(sink),
        start_(std::move(start)),
        hookIndex_(kTagHookBase + p_.child.pid) {}

  // Until both of the client's streams end; false when tmux lacks the flags.
  bool run(std::stop_token stop) {
    const base::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::stop_callback onStop(stop, [fd = wake.get()] {
      uint64_t one = 1;
      if (fd >= 0) (void)!::write(fd, &one, sizeof one);
    });
    while ((p_.out || p_.err) && pass(wake.get())) {
    }
    split_.finish([&](std::string_view l) { take(l); });
    waiter_.Stop();
    start_.pass.Release();  // the client's streams ended: it is no longer starting
    replies_.drop();
    if (start_.asks) start_.asks->Close();
    // Both streams ended; the process ends with them, or is made to.
    if (!base::ExitWait(p_.child.pid).wait(1s)) ::kill(-p_.child.pgid, SIGKILL);
    base::wait_child(p_.child.pid);
    if (split_.lines() > 0) return true;
    return errText_.find("unknown flag") == std::string::npos;
  }

 private:
  // One wait for the streams, the stop, the asks and the times due; false
  // once the client is left.
  bool pass(int wake) {
    pollfd fds[5];
    int n = 0;
    int iOut = -1, iErr = -1, iWake = -1, iAsk = -1, iWaiter = -1;
    const bool hold = holding();
    if (p_.out && !hold) iOut = n, fds[n++] = {p_.out.get(), POLLIN, 0};
    if (p_.err) iErr = n, fds[n++] = {p_.err.get(), POLLIN, 0};
    if (waiter_.fd() >= 0) iWaiter = n, fds[n++] = {waiter_.fd(), POLLIN, 0};
    // Listings are written once the client has started, never while it stops.
    if (start_.asks && start_.asks->fd() >= 0 && p_.in && !start_.pass && !killAt_)
      iAsk = n, fds[n++] = {start_.asks->fd(), POLLIN, 0};
    // A stop waits for the end of the start: a client that leaves ends with
    // a notice, and a notice must not meet a client that is starting.
    if (wake >= 0 && !killAt_ && !start_.pass) iWake = n, fds[n++] = {wake, POLLIN, 0};
    int r = ::poll(fds, n, timeout(hold));
    if (r < 0 && errno != EINTR) return false;
    if (killAt_ && !killed_ && Clock::now() >= *killAt_) {
      ::kill(-p_.child.pgid, SIGKILL);
      killed_ = true;
      leaveAt_ = Clock::now() + 1s;
    }
    if (leaveAt_ && Clock::now() >= *leaveAt_) return false;
    if (start_.pass && Clock::now() >= startBy_) start_.pass.Release();
    if (!killAt_)
      for (const std::string& pane : budget_.Due(Clock::now())) {
        sink_.gap(pane);
        tell(pane, "continue");
      }
    if (r <= 0) return true;
    if (iWake >= 0 && fds[iWake].revents) stopping();
    if (iWaiter >= 0 && fds[iWaiter].revents) waiterEnded();
    if (iAsk >= 0 && fds[iAsk].revents)
      for (auto& ask : start_.asks->Take())
        if (!send(ask->line(), ask)) ask->Answer(std::nullopt);
    if (iOut >= 0 && fds[iOut].revents) {
      printed_ = false;
      size_t read = 0;
      readSome(p_.out, [&](std::string_view got) {
        read = got.size();
        split_.feed(got, [&](std::string_view l) { take(l); });
      });
      if (printed_ && read <= kTrickle)
        holdUntil_ = Clock::now() + kOutputPace;
      else
        holdUntil_.reset();
    }
    if (iErr >= 0 && fds[iErr].revents)
      readSome(p_.err, [&](std::string_view got) {
        if (errText_.size() < kMaxErr)
          errText_.append(got.substr(0, std::min(got.size(), kMaxErr - errText_.size())));
      });
    return true;
  }

  // How long the poll may wait: until the kill or the leaving, the next
  // continue of a paused pane, the end of the start's limit, or of the
  // output's pace when it is held.
  int timeout(bool hold) {
    std::optional<Clock::time_point> until = killed_ ? leaveAt_ : killAt_;
    if (hold && (!until || *holdUntil_ < *until)) until = holdUntil_;
    if (auto due = budget_.NextDue(); due && !killAt_ && (!until || *due < *until)) until = due;
    if (start_.pass) until = startBy_;
    if (!until) return -1;
    // Rounded up: the last part of a millisecond before a due time waits,
    // where rounding down would poll it in a spin.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
  }

  // Whether the output stream waits out its pace (kOutputPace) this pass.
  bool holding() {
    if (!holdUntil_) return false;
    if (Clock::now() >= *holdUntil_ || replies_.awaited() || start_.pass || killAt_)
      holdUntil_.reset();
    return holdUntil_.has_value();
  }

  // What the stream has to read; at its end (or a failure) it is closed.
  template <class Got>
  void readSome(base::Fd& fd, Got&& got) {
    ssize_t n = ::read(fd.get(), buf_.data(), buf_.size());
    if (n > 0)
      got(std::string_view(buf_.data(), static_cast<size_t>(n)));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
      fd = base::Fd();
  }

  // Stop: a control client leaves when its input closes; one that does not
  // is killed a second later. Its leaving makes tmux write a notice to
  // every control client, so it passes the gate as a change.
  void stopping() {
    auto pass = mux::ControlGate::Shared().Change();
    if (!name_.empty()) send(tagUnhook(hookIndex_) + "\n");
    waiter_.Stop();
    p_.in = base::Fd();
    killAt_ = Clock::now() + 1s;
  }

  // A command to the client, once it has started. Pauses and continues
  // go this way too; tmux answers them in blocks that nothing reads.
  bool send(const std::string& command, std::shared_ptr<ControlAsk> ask = nullptr) {
    if (!p_.in || start_.pass) return false;
    if (base::write_input(p_.in.get(), command) == static_cast<ssize_t>(command.size())) {
      replies_.sent(std::move(ask));
      return true;
    }
    p_.in = base::Fd();  // the client is gone; its end follows
    return false;
  }
  void tell(std::string_view pane, std::string_view action) {
    send("refresh-client -A '" + std::string(pane) + ":" + std::string(action) + "'\n");
  }
  // A flood paused (output_budget.h); a pause by tmux itself ("%pause") is
  // continued likewise.
  void budgetLine(std::string_view l) {
    std::string_view pane = paneOfLine(l);
    if (pane.empty()) return;
    auto now = Clock::now();
    if (startsWith(l, "%pause "))
      budget_.Paused(std::string(pane), now);
    else if (budget_.Take(std::string(pane), l.size(), now))
      tell(pane, "pause");
  }

  // tmux tells of no option set, so once the client has started it hangs a
  // hook of its own on set-option (`tagHook`, at an index named by its
  // process id) and starts a `TagWaiter` on a channel of its own: an
  // orchestration tag set anywhere on the server makes the hook signal the
  // channel and take itself off, the waiter ends, and the client writes the
  // hook again, then pokes the listing and waits anew. tmux checks nothing
  // at rest for it, and a tag set while the hook is off is listed still:
  // the poke comes after the hook is back. The hook goes before the client
  // leaves.
  void askName() {
    if (start_.hooked && name_.empty() && !asking_)
      asking_ = send("display-message -p '" + nameHead_ + "#{client_name}'\n");
  }
  // The hook written (again), and a line of the command's reply after it.
  bool hook() {
    return send(tagHook(hookIndex_, name_, channel_) + "\n") &&
           send("display-message -p '" + hookedHead_ + "'\n");
  }
  // Lines of those commands' replies.
  bool hookLine(std::string_view l) {
    if (startsWith(l, nameHead_)) {
      asking_ = false;
      std::string_view n = l.substr(nameHead_.size());
      if (clientName(n)) {
        name_ = n;
        hook();
      }
      return true;
    }
    if (l != hookedHead_) return false;
    // The hook is on: what was set before it is in the listing poked now.
    if (!killAt_) {
      const bool on = waiter_.Start(bin_, server_, channel_);
      start_.hooked(on);
      if (on) sink_.tagged();
    }
    return true;
  }
  // The waiter ended: signalled, the hook is written again; else no tag
  // set is heard of until the client starts again.
  void waiterEnded() {
    if (waiter_.Reap() && !killAt_ && hook()) return;
    start_.hooked(false);
  }

  // tmux names the session of a client that it has attached; from then on
  // the client is started.
  void sessionLine(std::string_view l) {
    if (!startsWith(l, "%session-changed $")) return;
    std::string_view id = l.substr(17);
    id = id.substr(0, id.find(' '));
    if (start_.attached) start_.attached(std::string(id));
    start_.pass.Release();
    askName();
    sink_.watching(session_);
  }

  // One whole line: the answers for the hook stay here.
  void take(std::string_view l) {
    if (replies_.take(l)) return;
    if (startsWith(l, "%output ") || startsWith(l, "%extended-output ")) printed_ = true;
    if (hookLine(l)) return;
    sessionLine(l);
    budgetLine(l);
    sink_.line(l);
  }

  base::PipedChild p_;
  const std::string& bin_;
  const std::vector<std::string>& server_;
  const std::string& session_;
  const ControlSink& sink_;
  ControlStart start_;
  const int hookIndex_;
  const std::string nameHead_ = "qv-name-" + base::random_hex(8) + " ";
  const std::string hookedHead_ = "qv-hooked-" + base::random_hex(8);
  const std::string channel_ = "qv-tags-" + base::random_hex(8);
  std::string name_;  // the client's, as tmux names it
  bool asking_ = false;
  TagWaiter waiter_;

  std::vector<char> buf_ = std::vector<char>(kReadBuf);
  LineSplitter split_;
  ReplyBlocks replies_;
  OutputBudget budget_;
  std::string errText_;
  const Clock::time_point startBy_ = Clock::now() + kStartLimit;
  std::optional<Clock::time_point> killAt_;
  bool killed_ = false;
  // The last read brought a pane's output; the stream is not polled before
  // this (kOutputPace).
  bool printed_ = false;
  std::optional<Clock::time_point> holdUntil_;
  // After the kill the streams are read a moment longer, then left: a tmux
  // server holds the client's copies of them, and one that does not answer
  // (stopped) never closes them.
  std::optional<Clock::time_point> leaveAt_;
};

}  // namespace

bool RunControl(std::stop_token stop, const std::string& bin,
                const std::vector<std::string>& server, const std::string& session,
                const ControlSink& sink, ControlStart start) {
  base::SpawnOptions o;
  // -N: attach-session would otherwise start a server when none runs, which
  // ends at once without sessions and races whoever is making the first one.
  o.argv = mux::TmuxArgv(bin, server,
                         {"-N", "-C", "attach-session", "-f", "ignore-size", "-t", "=" + session});
  o.env_unset = {"TMUX", "TMUX_PANE"};
  o.die_with_parent = true;
  auto child = base::spawn_piped(std::move(o));
  if (!child) return true;
  return ControlRun(std::move(*child), bin, server, session, sink, std::move(start)).run(stop);
}

}  // namespace qv::watch
