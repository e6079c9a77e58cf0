// Many pages on busy panes: a real share (`qv __agent`, a development build,
// its ttyd beside it) on a private tmux server whose ten sessions each run a
// pane printing a burst of lines every 10 ms, faster than a screen shows.
// Pages open the share's /ws to those sessions in turn (each under a client
// id of its own, as browsers do) and take every message; one more page, on
// an idle shell of its own session, types a key every 100 ms and times its
// echo. For each number of pages it tells the messages a page gets a second,
// the CPU of the share, its ttyd and the tmux server (CPU-s a minute) and
// the echo's median and p90.
//
// Usage: pages_bench [seconds] [pages,...] [qv-dev of an earlier build]
//   seconds: measured per step (default 20), after 3 s of warming up
//   pages:   the steps (default 10,50)
// With an earlier build's qv-dev, its share is measured beside ours, step by
// step and in turn, in the same run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/http_request.h"
#include "base/net/websocket_client.h"
#include "bench/bench_share.h"
#include "bench/proc_files.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using bench::cpu_seconds;

constexpr int kBusy = 10;  // sessions with a busy pane

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// A page's terminal socket on a session of the share.
class Page {
 public:
  Page(const bench::Share& s, const std::string& session, int n) {
    const std::vector<std::pair<std::string, std::string>> auth = {{"x-quorvel-token", s.token}};
    auto got = base::http_request({.port = s.port, .target = "/token", .headers = auth});
    const std::string token =
        nlohmann::json::parse(got ? got->body : "{}", nullptr, false).value("token", "");
    base::net::WebSocket::DialOptions how;
    how.port = s.port;
    char client[17];
    std::snprintf(client, sizeof client, "%016x", 0x5a9e0000 + n);
    how.target = "/ws?session=" + session + "&client=" + client;
    how.headers = auth;
    how.headers.emplace_back("Origin", "http://127.0.0.1:" + std::to_string(s.port));
    how.subprotocol = "tty";
    how.no_delay = true;
    ok_ = ws_.Open(std::move(how)) == 101 &&
          ws_.Send(nlohmann::json{{"AuthToken", token}, {"columns", 120}, {"rows", 40}}.dump());
  }
  bool ok() const { return ok_; }
  // Takes what comes for a while (the client reads only within its calls);
  // the output messages among it.
  int drain(std::chrono::milliseconds limit) {
    int n = 0;
    for (const auto until = Clock::now() + limit; Clock::now() < until;)
      if (auto m = ws_.Next(20ms); m && !m->data.empty() && m->data[0] == '0') {
        ++n;
        const auto now = Clock::now();
        if (last_ != Clock::time_point{}) close_ += now - last_ < kFrame;
        last_ = now;
      }
    return n;
  }
  // Output messages that came within a frame of the one before.
  long close_to_last() const { return close_; }
  void type(const std::string& s) { ws_.Send("0" + s, false); }
  // Output until `want` shows, within the limit.
  bool wait_for(char want, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      auto m =
          ws_.Next(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
      if (!m) return false;
      if (!m->data.empty() && m->data[0] == '0' && m->data.find(want, 1) != std::string::npos)
        return true;
    }
    return false;
  }

 private:
  static constexpr auto kFrame = 16ms;
  base::net::WebSocketClient ws_;
  bool ok_ = false;
  Clock::time_point last_;
  long close_ = 0;
};

struct Step {
  double messages_per_page_s = 0;
  double within_frame = 0;  // % of a page's output messages within 16 ms of the one before
  double share_cpu_min = 0, ttyd_cpu_min = 0, tmux_cpu_min = 0;
  double echo_p50_ms = 0, echo_p90_ms = 0;
  int missed = 0;
};

int pid_of(const bench::Share& s, const std::vector<std::string>& args) {
  std::string out = s.tmux(args);
  return std::atoi(out.c_str());
}

// The share's ttyd: the child of the share that runs tmux clients.
int ttyd_of(const bench::Share& s) {
  std::istringstream list(bench::read_file("/proc/" + std::to_string(s.pid) + "/task/" +
                                           std::to_string(s.pid) + "/children"));
  for (int c; list >> c;)
    if (bench::read_file("/proc/" + std::to_string(c) + "/comm").starts_with("ttyd")) return c;
  return 0;
}

bool measure(const bench::Share& s, int pages, int seconds, Step& out) {
  std::vector<std::unique_ptr<Page>> open;
  for (int i = 0; i < pages; ++i) {
    open.push_back(std::make_unique<Page>(s, "busy" + std::to_string(i % kBusy), i));
    if (!open.back()->ok()) return false;
  }
  Page echo(s, "bench", pages + 1);
  if (!echo.ok()) return false;
  echo.type("stty echo\r");
  std::atomic<bool> stop = false;
  std::atomic<long> messages = 0, close = 0;
  std::atomic<bool> counting = false;
  // A reader a page, as each browser reads its own.
  std::vector<std::thread> readers;
  for (auto& p : open)
    readers.emplace_back([&, page = p.get()] {
      while (!stop) {
        const long was = page->close_to_last();
        const int n = page->drain(100ms);
        if (counting) {
          messages += n;
          close += page->close_to_last() - was;
        }
      }
    });
  echo.drain(3s);
  const int tmux = pid_of(s, {"display-message", "-p", "-t", "=bench", "#{pid}"});
  const int ttyd = ttyd_of(s);
  const double share0 = cpu_seconds(s.pid), ttyd0 = ttyd ? cpu_seconds(ttyd) : 0,
               tmux0 = tmux ? cpu_seconds(tmux) : 0;
  counting = true;
  const auto start = Clock::now();
  std::vector<double> echoes;
  for (int i = 0; Clock::now() - start < std::chrono::seconds(seconds); ++i) {
    const char c = static_cast<char>('a' + i % 26);
    const auto t0 = Clock::now();
    echo.type(std::string(1, c));
    if (echo.wait_for(c, 2s)) {
      echoes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    } else {
      ++out.missed;
    }
    if (i % 40 == 39) echo.type("\x15");  // ^U: drop the line
    std::this_thread::sleep_until(t0 + 100ms);
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  counting = false;
  const double per_min = 60 / took;
  out.share_cpu_min = (cpu_seconds(s.pid) - share0) * per_min;
  out.ttyd_cpu_min = ttyd ? (cpu_seconds(ttyd) - ttyd0) * per_min : 0;
  out.tmux_cpu_min = tmux ? (cpu_seconds(tmux) - tmux0) * per_min : 0;
  stop = true;
  for (auto& r : readers) r.join();
  out.messages_per_page_s = static_cast<double>(messages) / took / pages;
  out.within_frame =
      messages ? 100.0 * static_cast<double>(close) / static_cast<double>(messages) : 0;
  out.echo_p50_ms = percentile(echoes, 0.5);
  out.echo_p90_ms = percentile(echoes, 0.9);
  return true;
}

std::vector<int> steps_of(const char* arg) {
  std::vector<int> out;
  std::stringstream list(arg ? arg : "10,50");
  for (std::string n; std::getline(list, n, ',');)
    if (std::atoi(n.c_str()) > 0) out.push_back(std::atoi(n.c_str()));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const std::vector<int> steps = steps_of(argc > 2 ? argv[2] : nullptr);
  const std::string other = argc > 3 ? argv[3] : "";
  auto shares = bench::StartShares(other);
  if (shares.empty()) return 1;
  for (auto& s : shares)
    for (int i = 0; i < kBusy; ++i)
      s->tmux({"new-session", "-d", "-s", "busy" + std::to_string(i), "-x", "120", "-y", "40",
               "while :; do seq 1 40; sleep 0.01; done"});
  const char* names[] = {"ours", "before"};
  std::printf("%d busy panes, %d s a step; CPU in CPU-s a minute\n", kBusy, seconds);
  std::printf("%-8s %6s %12s %8s %10s %10s %10s %10s %10s %7s\n", "", "pages", "msgs/page/s",
              "<16ms", "share CPU", "ttyd CPU", "tmux CPU", "echo p50", "echo p90", "missed");
  for (int pages : steps)
    for (size_t i = 0; i < shares.size(); ++i) {
      Step f;
      if (!measure(*shares[i], pages, seconds, f)) {
        std::fprintf(stderr, "a page did not open:\n%s\n", shares[i]->log().c_str());
        return 1;
      }
      std::printf("%-8s %6d %12.1f %7.0f%% %10.2f %10.2f %10.2f %8.1fms %8.1fms %7d\n", names[i],
                  pages, f.messages_per_page_s, f.within_frame, f.share_cpu_min, f.ttyd_cpu_min,
                  f.tmux_cpu_min, f.echo_p50_ms, f.echo_p90_ms, f.missed);
      std::fflush(stdout);
    }
  return 0;
}
