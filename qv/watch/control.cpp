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
// A client's set-option hook sits at this index plus its process id: far
// above the indexes people give their own hooks, one apart for each client.
constexpr int kTagHookBase = 80000000;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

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

bool RunControl(std::stop_token stop, const std::string& bin,
                const std::vector<std::string>& server, const std::string& session,
                const ControlSink& sink, ControlStart start) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0) return true;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    closeFd(in[0]);
    closeFd(in[1]);
    return true;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    for (int* fd : {&in[0], &in[1], &out[0], &out[1]}) closeFd(*fd);
    return true;
  }
  base::SpawnOptions o;
  // -N: attach-session would otherwise start a server when none runs, which
  // ends at once without sessions and races whoever is making the first one.
  o.argv = mux::TmuxArgv(bin, server,
                         {"-N", "-C", "attach-session", "-f", "ignore-size", "-t", "=" + session});
  o.env_unset = {"TMUX", "TMUX_PANE"};
  o.stdin_fd = in[0];
  o.stdout_fd = out[1];
  o.stderr_fd = err[1];
  o.die_with_parent = true;
  auto child = base::spawn(o);
  closeFd(in[0]);
  closeFd(out[1]);
  closeFd(err[1]);
  if (!child) {
    for (int* fd : {&in[1], &out[0], &err[0]}) closeFd(*fd);
    return true;
  }

  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto onStop = std::make_optional<std::stop_callback<std::function<void()>>>(
      stop, std::function<void()>([wake] {
        uint64_t one = 1;
        if (wake >= 0) (void)!::write(wake, &one, sizeof one);
      }));

  std::string line, errText;
  bool overlong = false;
  size_t pieces = 0;
  std::vector<char> buf(kReadBuf);
  std::optional<std::chrono::steady_clock::time_point> killAt;
  bool killed = false;
  // After the kill the streams are read a moment longer, then left: a tmux
  // server holds the client's copies of them, and one that does not answer
  // (stopped) never closes them.
  std::optional<std::chrono::steady_clock::time_point> leaveAt;
  const auto startBy = std::chrono::steady_clock::now() + kStartLimit;
  OutputBudget budget;

  // Pauses and continues go to the client's input, never while it starts;
  // tmux answers them in %begin/%end blocks that nothing reads. A pause by
  // tmux itself ("%pause") is continued likewise.
  // A command to the client, once it has started.
  // tmux answers each command written in a block of its own, in order
  // ("%begin T N 1" ... "%end T N 1" or "%error T N 1"): what waits for each
  // block, none for a command whose reply is read as the lines around it.
  std::deque<std::shared_ptr<ControlAsk>> replies;
  auto send = [&](const std::string& command, std::shared_ptr<ControlAsk> ask = nullptr) {
    if (in[1] < 0 || start.pass) return false;
    if (base::write_input(in[1], command) == static_cast<ssize_t>(command.size())) {
      // An ask of several lines waits for a block for each.
      for (size_t i = 1; ask && i < ask->blocks(); ++i) replies.push_back(ask);
      replies.push_back(std::move(ask));
      return true;
    }
    closeFd(in[1]);  // the client is gone; its end follows
    return false;
  };
  // The reply block being read: its guard ("T N 1") and who asked for it.
  struct Block {
    std::string guard;
    std::shared_ptr<ControlAsk> ask;
    std::string text;
  };
  std::optional<Block> block;
  // Whether a line belongs to a listing's reply, which goes to its asker
  // alone: neither its rows nor its guards are notices.
  auto replyLine = [&](std::string_view l) {
    if (!block) {
      if (!startsWith(l, "%begin ") || !l.ends_with(" 1")) return false;
      block = Block{std::string(l.substr(7)), nullptr, {}};
      if (!replies.empty()) {
        block->ask = std::move(replies.front());
        replies.pop_front();
      }
      return block->ask != nullptr;
    }
    const bool end = l.substr(0, 5) == "%end " && l.substr(5) == block->guard;
    const bool error = l.substr(0, 7) == "%error " && l.substr(7) == block->guard;
    if (!end && !error) {
      if (!block->ask) return false;
      // kept to what a run of tmux keeps of its output; the rest is dropped
      if (block->text.size() + l.size() < kMaxReply) block->text.append(l).push_back('\n');
      return true;
    }
    auto ask = std::move(block->ask);
    std::string text = std::move(block->text);
    block.reset();
    if (!ask) return false;
    if (end)
      ask->Answer(mux::Output{std::move(text), {}, true});
    else
      ask->Answer(mux::Output{{}, std::move(text), false});
    return true;
  };
  auto tell = [&](std::string_view pane, std::string_view action) {
    send("refresh-client -A '" + std::string(pane) + ":" + std::string(action) + "'\n");
  };
  auto budgetLine = [&](std::string_view l) {
    std::string_view pane = paneOfLine(l);
    if (pane.empty()) return;
    auto now = std::chrono::steady_clock::now();
    if (startsWith(l, "%pause ")) {
      budget.Paused(std::string(pane), now);
    } else if (budget.Take(std::string(pane), l.size(), now)) {
      tell(pane, "pause");
    }
  };

  // tmux tells of no option set, so once the client has started it hangs a
  // hook of its own on set-option (`tagHook`, at an index named by its
  // process id) and starts a `TagWaiter` on a channel of its own: an
  // orchestration tag set anywhere on the server makes the hook signal the
  // channel and take itself off, the waiter ends, and the client writes the
  // hook again, then pokes the listing and waits anew. tmux checks nothing
  // at rest for it, and a tag set while the hook is off is listed still:
  // the poke comes after the hook is back. The hook goes before the client
  // leaves.
  const std::string nameHead = "qv-name-" + base::random_hex(8) + " ";
  const std::string hookedHead = "qv-hooked-" + base::random_hex(8);
  const std::string channel = "qv-tags-" + base::random_hex(8);
  const int hookIndex = kTagHookBase + child->pid;
  std::string name;
  bool asking = false;
  TagWaiter waiter;
  auto askName = [&] {
    if (start.hooked && name.empty() && !asking)
      asking = send("display-message -p '" + nameHead + "#{client_name}'\n");
  };
  // The hook written (again), and a line of the command's reply after it.
  auto hook = [&] {
    return send(tagHook(hookIndex, name, channel) + "\n") &&
           send("display-message -p '" + hookedHead + "'\n");
  };
  // Lines of those commands' replies.
  auto hookLine = [&](std::string_view l) {
    if (startsWith(l, nameHead)) {
      asking = false;
      std::string_view n = l.substr(nameHead.size());
      if (clientName(n)) {
        name = n;
        hook();
      }
      return true;
    }
    if (l != hookedHead) return false;
    // The hook is on: what was set before it is in the listing poked now.
    if (!killAt) {
      const bool on = waiter.Start(bin, server, channel);
      start.hooked(on);
      if (on) sink.tagged();
    }
    return true;
  };
  // The waiter ended: signalled, the hook is written again; else no tag
  // set is heard of until the client starts again.
  auto waiterEnded = [&] {
    if (waiter.Reap() && !killAt && hook()) return;
    start.hooked(false);
  };

  // tmux names the session of a client that it has attached; from then on
  // the client is started.
  auto sessionLine = [&](std::string_view l) {
    if (!startsWith(l, "%session-changed $")) return;
    std::string_view id = l.substr(17);
    id = id.substr(0, id.find(' '));
    if (start.attached) start.attached(std::string(id));
    start.pass.Release();
    askName();
    sink.watching(session);
  };

  // One whole line: the answers for the hook stay here.
  auto take = [&](std::string_view l) {
    if (replyLine(l)) return;
    if (hookLine(l)) return;
    sessionLine(l);
    budgetLine(l);
    sink.line(l);
  };

  auto piece = [&](std::string_view chunk) {
    // Splits at line feeds; a line longer than the buffer is gathered whole.
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      std::string_view part = chunk.substr(0, nl == std::string_view::npos ? chunk.size() : nl + 1);
      chunk.remove_prefix(part.size());
      if (!overlong) {
        if (line.size() + part.size() > kMaxLine) {
          overlong = true;
          line.clear();
        } else {
          line.append(part);
        }
      }
      if (nl == std::string_view::npos) return;
      ++pieces;
      if (!overlong) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        take(line);
      }
      line.clear();
      overlong = false;
    }
  };

  while (out[0] >= 0 || err[0] >= 0) {
    pollfd fds[5];
    int n = 0;
    int iOut = -1, iErr = -1, iWake = -1, iAsk = -1, iWaiter = -1;
    if (out[0] >= 0) iOut = n, fds[n++] = {out[0], POLLIN, 0};
    if (err[0] >= 0) iErr = n, fds[n++] = {err[0], POLLIN, 0};
    if (waiter.fd() >= 0) iWaiter = n, fds[n++] = {waiter.fd(), POLLIN, 0};
    // Listings are written once the client has started, never while it stops.
    if (start.asks && start.asks->fd() >= 0 && in[1] >= 0 && !start.pass && !killAt)
      iAsk = n, fds[n++] = {start.asks->fd(), POLLIN, 0};
    // A stop waits for the end of the start: a client that leaves ends with
    // a notice, and a notice must not meet a client that is starting.
    if (wake >= 0 && !killAt && !start.pass) iWake = n, fds[n++] = {wake, POLLIN, 0};
    std::optional<std::chrono::steady_clock::time_point> until = killed ? leaveAt : killAt;
    if (auto due = budget.NextDue(); due && !killAt && (!until || *due < *until)) until = due;
    if (start.pass) until = startBy;
    int timeout = -1;
    if (until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *until - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    int r = ::poll(fds, n, timeout);
    if (r < 0 && errno != EINTR) break;
    if (killAt && !killed && std::chrono::steady_clock::now() >= *killAt) {
      ::kill(-child->pgid, SIGKILL);
      killed = true;
      leaveAt = std::chrono::steady_clock::now() + 1s;
    }
    if (leaveAt && std::chrono::steady_clock::now() >= *leaveAt) break;
    if (start.pass && std::chrono::steady_clock::now() >= startBy) start.pass.Release();
    if (!killAt)
      for (const std::string& pane : budget.Due(std::chrono::steady_clock::now())) {
        sink.gap(pane);
        tell(pane, "continue");
      }
    if (r <= 0) continue;
    if (iWake >= 0 && fds[iWake].revents) {
      // Stop: a control client leaves when its input closes; one that does
      // not is killed a second later. Its leaving makes tmux write a notice
      // to every control client, so it passes the gate as a change.
      auto pass = mux::ControlGate::Shared().Change();
      if (!name.empty()) send(tagUnhook(hookIndex) + "\n");
      waiter.Stop();
      closeFd(in[1]);
      killAt = std::chrono::steady_clock::now() + 1s;
    }
    if (iWaiter >= 0 && fds[iWaiter].revents) waiterEnded();
    if (iAsk >= 0 && fds[iAsk].revents)
      for (auto& ask : start.asks->Take())
        if (!send(ask->line(), ask)) ask->Answer(std::nullopt);
    if (iOut >= 0 && fds[iOut].revents) {
      ssize_t got = ::read(out[0], buf.data(), buf.size());
      if (got > 0)
        piece(std::string_view(buf.data(), static_cast<size_t>(got)));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN))
        closeFd(out[0]);
    }
    if (iErr >= 0 && fds[iErr].revents) {
      ssize_t got = ::read(err[0], buf.data(), buf.size());
      if (got > 0) {
        if (errText.size() < kMaxErr)
          errText.append(buf.data(), std::min<size_t>(got, kMaxErr - errText.size()));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        closeFd(err[0]);
      }
    }
  }
  if (!line.empty() && !overlong) {
    // The last piece may lack its line feed.
    ++pieces;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    take(line);
  }
  waiter.Stop();
  start.pass.Release();  // the client's streams ended: it is no longer starting
  // What was asked of it gets no answer from it.
  if (block && block->ask) block->ask->Answer(std::nullopt);
  for (auto& ask : replies)
    if (ask) ask->Answer(std::nullopt);
  if (start.asks) start.asks->Close();
  // Both streams ended; the process ends with them, or is made to.
  if (!base::ExitWait(child->pid).wait(1s)) ::kill(-child->pgid, SIGKILL);
  base::wait_child(child->pid);
  closeFd(in[1]);
  closeFd(out[0]);
  closeFd(err[0]);
  onStop.reset();  // no stop request may write to the closed descriptor
  if (wake >= 0) ::close(wake);
  if (pieces > 0) return true;
  return errText.find("unknown flag") == std::string::npos;
}

}  // namespace qv::watch
