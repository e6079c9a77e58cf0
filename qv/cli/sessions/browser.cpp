#include "qv/cli/sessions/browser.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/fs.h"
#include "base/runes.h"
#include "base/url.h"
#include "base/wire/clients.h"
#include "qv/cli/client.h"
#include "qv/cli/out.h"
#include "qv/cli/share/hook_offer.h"
#include "qv/cli/share/join.h"
#include "qv/ui/screen.h"

namespace qv::cli {

using namespace std::chrono_literals;

namespace {

std::vector<const OtherRow*> remoteRows(const std::vector<OtherRow>& others) {
  std::vector<const OtherRow*> out;
  for (const auto& o : others)
    if (!o.session.empty()) out.push_back(&o);
  return out;
}

void writeAll(std::string_view bytes) {
  (void)base::write_all(STDOUT_FILENO, bytes);
}

// The text for a raw terminal, each line erased to its end as it is written
// so that nothing of a longer line before stays behind it.
std::string inPlace(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\033[K\r";
    out += c;
  }
  return out;
}

}  // namespace

Mark markAt(const std::vector<MuxSession>& sessions, const std::vector<OtherRow>& others,
            int cursor) {
  auto lines = linesOf(sessions);
  int L = static_cast<int>(lines.size());
  if (cursor >= 0 && cursor < L) {
    const auto& s = sessions[lines[cursor].session];
    return {s.name, lines[cursor].device >= 0 ? s.Devices[lines[cursor].device].id : "", "", ""};
  }
  auto remote = remoteRows(others);
  if (cursor >= L && cursor - L < static_cast<int>(remote.size()))
    return {"", "", remote[cursor - L]->slug, remote[cursor - L]->session};
  return {};
}

int restoreCursor(const std::vector<MuxSession>& sessions, const std::vector<OtherRow>& others,
                  int cursor, const Mark& mark) {
  auto lines = linesOf(sessions);
  int L = static_cast<int>(lines.size());
  auto remote = remoteRows(others);
  int R = static_cast<int>(remote.size());
  if (!mark.slug.empty()) {
    for (int i = 0; i < R; ++i)
      if (remote[i]->slug == mark.slug && remote[i]->session == mark.remoteSession) return L + i;
    return std::max(0, std::min(cursor, L + R - 1));
  }
  int answer = cursor > L - 1 ? std::max(0, L - 1) : cursor;
  int fallback = -1;
  for (int i = 0; i < L; ++i) {
    const auto& s = sessions[lines[i].session];
    if (s.name != mark.session) continue;
    if (lines[i].device >= 0) {
      if (!mark.device.empty() && s.Devices[lines[i].device].id == mark.device) return i;
    } else if (mark.device.empty()) {
      return i;
    } else {
      fallback = i;
    }
  }
  return fallback >= 0 ? fallback : answer;
}

std::string browse(const state::Agent& share) {
  const Palette& c = kColours;
  Sessions s = fetchSessions(share);
  std::string header = tunnelHeader(share, liveTunnelWarning(share), c) + partialHooksNotice();
  std::vector<OtherRow> others = otherMachines();

  struct termios before {};
  struct termios raw {};
  bool console = ::tcgetattr(STDIN_FILENO, &before) == 0;
  if (console) {
    raw = before;
    ::cfmakeraw(&raw);
    raw.c_oflag |= OPOST;
    console = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  if (!console) {
    std::string out = header + renderSessions(s, 0, share.session, false, c, base::now_ms()) +
                      renderOthers(others, -1, c);
    writeAll(out);
    return {};
  }

  int cursor = 0, ticks = 0;
  std::string status;
  auto draw = [&] {
    int L = static_cast<int>(linesOf(s.list).size());
    std::string text = header + renderSessions(s, cursor, share.session, true, c, base::now_ms()) +
                       renderOthers(others, cursor - L, c);
    if (!status.empty()) text += "  " + status + c.reset + "\n";
    // Drawn over the last picture on the alternate screen: a cleared screen
    // goes into many terminals' scrollback, a copy every 2 s.
    writeAll("\033[H" + inPlace(text) + "\033[J");
  };
  auto refresh = [&] {
    Mark mark = markAt(s.list, others, cursor);
    s = fetchSessions(share);
    header = tunnelHeader(share, liveTunnelWarning(share), c);
    cursor = restoreCursor(s.list, others, cursor, mark);
  };
  auto leave = [&](std::string result) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &before);
    writeAll("\033[?25h\033[?1049l");
    return result;
  };

  writeAll("\033[?1049h\033[?25l\033[H\033[2J");
  draw();
  // The reader is this loop itself: poll() on the terminal with the 2 s tick
  // as its time limit, so no read is left waiting on the terminal when an
  // attach takes it over.
  auto nextTick = std::chrono::steady_clock::now() + 2s;
  char buf[256];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        nextTick - std::chrono::steady_clock::now());
    struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
    int n = ::poll(&fd, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      ++ticks;
      Mark mark = markAt(s.list, others, cursor);
      if (ticks % 8 == 0) others = otherMachines();
      s = fetchSessions(share);
      header = tunnelHeader(share, liveTunnelWarning(share), c);
      cursor = restoreCursor(s.list, others, cursor, mark);
      draw();
      nextTick = std::chrono::steady_clock::now() + 2s;
      continue;
    }
    ssize_t got = n < 0 ? -1 : ::read(STDIN_FILENO, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    status.clear();
    if (got <= 0) return leave("");
    // A read may hold several keys (typed fast, pasted, or a busy
    // machine): each is taken in order.
    for (const std::string& key : ui::splitKeys(std::string_view(buf, static_cast<size_t>(got)))) {
      auto lines = linesOf(s.list);
      int L = static_cast<int>(lines.size());
      auto remote = remoteRows(others);
      int R = static_cast<int>(remote.size());
      if (key == "q" || key == "esc" || key == "ctrl-c") return leave("");
      if (key == "enter") {
        if (cursor >= L && cursor < L + R)
          return leave(remote[cursor - L]->slug + "/" + remote[cursor - L]->session);
        if (s.mux == "none") {
          status = std::string(c.dim) + "no multiplexer: nothing to attach to";
        } else {
          return leave(L == 0 ? share.session : s.list[lines[cursor].session].name);
        }
      } else if (key == "down" || key == "j") {
        cursor = std::min(cursor + 1, std::max(0, L + R - 1));
      } else if (key == "up" || key == "k") {
        cursor = std::max(cursor - 1, 0);
      } else if (key == "r") {
        refresh();
      } else if (key == "d" && cursor < L) {
        const MuxSession& session = s.list[lines[cursor].session];
        std::vector<const ClientRow*> targets;
        std::string label;
        if (lines[cursor].device < 0) {
          for (const auto& d : session.Devices) targets.push_back(&d);
          label = base::runes::printable(session.name);
        } else {
          const ClientRow& d = session.Devices[lines[cursor].device];
          targets.push_back(&d);
          label = deviceLabel(d) + " (" + base::runes::printable(d.id) + ")";
        }
        if (targets.empty()) {
          status = std::string(c.dim) + "no devices on " + base::runes::printable(session.name);
        } else {
          size_t done = 0;
          for (const ClientRow* t : targets)
            if (api(share, base::wire::routes::client_end.method,
                    base::wire::path_of(base::wire::routes::client_end,
                                        {base::path_escape(t->id)})))
              ++done;
          if (done == targets.size())
            status = lines[cursor].device < 0
                         ? fmt::format("{}disconnected {} from {}", c.green, done, label)
                         : fmt::format("{}disconnected {}", c.green, label);
          else
            status =
                fmt::format("{}disconnected {} of {} from {}", c.red, done, targets.size(), label);
          refresh();
        }
      }
      cursor = std::max(cursor, 0);
    }
    draw();
  }
}

}  // namespace qv::cli
