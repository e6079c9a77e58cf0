// The speed of the paths a user feels, side by side in one run and one table.
//
// Terminals: one shell in each of
//   - a pseudo terminal read directly (the kernel's own limit),
//   - our ttyd,
//   - our ttyd behind the least relay (bytes passed on as they come),
//   - our ttyd attached to a tmux server that nothing watches,
//   - our ttyd attached to the session of a real share (watched by it),
//   - the share's /ws relay to the same session,
//   - and, for the relay's own cost, the relay of a share without tmux,
// runs line output (`seq 1 2000000`) and 50 MiB of bulk text (`cat` of 127
// printable characters a line), timed from the typed command to its end mark,
// and echoes single keystrokes (one byte in, its echo back, with the CPU of
// our processes a key: the least relay's threads count there too); our ttyd alone
// also serves ten clients catting the bulk text at once, timed to the last
// client's end mark, with its read calls and context switches. A share's
// relay also opens terminal sockets as a page does, each timed to its first
// output, for a client new to the share and for one back on its view. Through tmux,
// the bulk run counts the messages the client got and the CPU of the whole
// path: ours, the tmux client our ttyd started, the tmux server. Rounds are
// interleaved, so that a busy moment of the machine falls on every path.
//
// Processes and requests: `qv hook claude` on a tool event, without a share,
// posting to a minimal loopback HTTP server of ours and posting to the real
// share, beside /bin/true and a minimal C client (hook_peer) that posts the
// same event to the share, and `qv --version`, started the same way (each
// start's time, CPU and page faults); and single-connection HTTP requests (keep-alive) to that
// minimal server and to the share's /api/health.
//
// Usage: speed_bench [rounds] [rows]
//   rounds: default 3; each round adds 200 keystrokes, 100 starts of each
//           program, 1000 requests
//   rows:   "all" (default), "echo" (the terminals' keystrokes only) or
//           "programs" (the processes and requests only)
// With SPEED_BENCH_BEFORE naming the bin folder of an earlier build, its
// share's relay (without tmux and watching a tmux session of its own) and its
// `qv hook` are measured beside ours, and, when the folder holds its ttyd,
// that ttyd alone, behind its share and attached to the watched tmux session.
// SPEED_BENCH_PATHS names the terminal paths to run, split by "|" (the
// pseudo terminal always runs), so that a few rows take many quick rounds.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/http_request.h"
#include "base/net/websocket_client.h"
#include "base/regex_instances.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/testing.h"
#include "bench/proc_files.h"
#include "termd/protocol.h"
#include "termd/pty.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using base::testing::program;
using bench::cpu_seconds;
using bench::read_file;

constexpr size_t kBulkBytes = 50u << 20;
constexpr int kEchoes = 200;      // per round and path
constexpr int kCrowd = 10;        // clients of one server, each catting the bulk text at once
constexpr int kOpens = 10;        // terminal sockets of a share per round, new and back
constexpr int kStarts = 100;      // per round and program
constexpr int kRequests = 1000;   // per round and server
constexpr auto kReadLimit = 60s;  // one terminal read that long: the path is stuck
const std::string kSecret = "speed-bench-secret-0123456789";
const std::string kToken = "speed-bench-token";

const char* kEvent =
    R"({"session_id":"9f1c2d","transcript_path":"/home/u/.claude/projects/p/9f1c2d.jsonl","cwd":"/home/u/p",)"
    R"("permission_mode":"default","hook_event_name":"PostToolUse","tool_name":"Bash",)"
    R"("tool_input":{"command":"git status --short","description":"Show the working tree"},)"
    R"("tool_response":{"stdout":" M src/main.cpp\n","stderr":"","interrupted":false},"tool_use_id":"toolu_01"})";

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void tmux_at(const std::string& dir, std::vector<std::string> args, std::string* out = nullptr) {
  args.insert(args.begin(), {"tmux", "-f", "/dev/null"});
  base::RunOptions o;
  o.argv = std::move(args);
  o.timeout = 10s;
  o.env_set = {"TMUX_TMPDIR=" + dir, "SHELL=/bin/sh"};
  o.env_unset = {"TMUX", "TMUX_PANE"};
  auto r = base::run(o);
  if (out) *out = r ? r->out : "";
  if (out)
    while (!out->empty() && out->back() == '\n') out->pop_back();
}

// A background program of ours, its output in a log; ended with its group.
struct Background {
  int pid = 0;
  std::string log;

  bool start(std::vector<std::string> argv, std::vector<std::string> env, std::string log_path) {
    log = std::move(log_path);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    env.push_back("SHELL=/bin/sh");
    base::SpawnOptions o;
    o.argv = std::move(argv);
    o.env_set = std::move(env);
    o.env_unset = {"TMUX", "TMUX_PANE", "QUORVEL_TRACE"};
    o.stdout_fd = out;
    o.stderr_fd = out;
    o.die_with_parent = true;
    auto c = base::spawn(o);
    ::close(out);
    if (c) pid = c->pid;
    return pid > 0;
  }
  ~Background() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    base::wait_child(pid);
  }
};

// Our ttyd running one command; the port it reports.
struct Ttyd : Background {
  int port = 0;
  bool start(const std::string& dir, const std::string& name, std::vector<std::string> command,
             std::vector<std::string> env, const std::string& ttyd = program("ttyd")) {
    std::vector<std::string> argv = {ttyd, "-i", "127.0.0.1", "-p", "0",
                                     "-W", "-O", "-P",        "10", "-a"};
    argv.insert(argv.end(), command.begin(), command.end());
    env.push_back(std::string(termd::protocol::kSecretVariable) + "=" + kSecret);
    if (!Background::start(argv, env, dir + "/" + name + ".log")) return false;
    static const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    for (int i = 0; i < 500 && port == 0; ++i) {
      std::smatch m;
      std::string text = read_file(log);
      if (std::regex_search(text, m, listening))
        port = std::stoi(m[1]);
      else
        std::this_thread::sleep_for(20ms);
    }
    return port > 0;
  }
};

// A real share on a private tmux server, watching its session "bench"; or,
// with the multiplexer "none", a share whose ttyd runs the shell itself.
struct Share : Background {
  base::testing::TempDir home, tmux_dir;
  int port = 0, ttyd_pid = 0;

  bool start(const std::string& mux = "tmux", const std::string& qv_dev = program("qv-dev"),
             const std::string& ttyd = program("ttyd")) {
    if (!Background::start(
            {qv_dev, "__agent", "--port", "0", "--mux", mux, "--session", "bench"},
            {"QUORVEL_HOME=" + home.path(), "TMUX_TMPDIR=" + tmux_dir.path(),
             "QUORVEL_TTYD_BIN=" + ttyd,
             "QUORVEL_DIST=" + base::testing::source_dir() + "/tests/fixtures/pack/dist",
             "QUORVEL_SHELL=/bin/sh", "QUORVEL_TOKEN=" + kToken},
            home / "share.log"))
      return false;
    for (int i = 0; i < 600 && port == 0; ++i) {
      std::this_thread::sleep_for(50ms);
      if (read_file(log).find("  auth ") == std::string::npos) continue;
      for (auto& f : std::filesystem::directory_iterator(home / "agents")) {
        if (f.path().extension() != ".json") continue;
        auto rec = nlohmann::json::parse(read_file(f.path()), nullptr, false);
        if (!rec.is_object()) continue;
        port = rec.value("port", 0);
        ttyd_pid = rec.value("ttydPid", 0);
      }
    }
    // agent.json names the share to `qv hook`, as the launcher writes it.
    nlohmann::json rec = {{"pid", pid}, {"port", port}, {"token", kToken}};
    return port > 0 && base::write_file(home / "agent.json", rec.dump(), 0600).has_value();
  }
  ~Share() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      base::wait_child(pid);
      pid = 0;
    }
    tmux_at(tmux_dir.path(), {"kill-server"});
  }
};

// A tmux server of its own with a session "bench", which nothing watches.
struct PlainTmux {
  base::testing::TempDir dir;
  int server = 0;
  PlainTmux() {
    tmux_at(dir.path(), {"new-session", "-d", "-s", "bench", "-x", "200", "-y", "50"});
    std::string pid;
    tmux_at(dir.path(), {"display-message", "-p", "-t", "=bench", "#{pid}"}, &pid);
    server = std::atoi(pid.c_str());
  }
  ~PlainTmux() { tmux_at(dir.path(), {"kill-server"}); }
};

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// A socket listening on a free loopback port, and that port.
int listen_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 64);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// The next connection to a listening socket; -1 after 50 ms without one, so
// that the caller looks at its stop flag.
int next_connection(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 50) <= 0) return -1;
  return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

// The least relay: each connection to its port is joined to the target port
// and bytes go on as they come, both ways from one poll, as a relay must at
// the least. The keystroke echo through it is the floor of one relay hop.
class ByteRelay {
 public:
  explicit ByteRelay(int target) : target_(target), listen_(listen_loopback(port_)) {
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~ByteRelay() {
    stop_ = true;
    accepting_.join();
    for (auto& t : joins_) t.join();
    ::close(listen_);
  }
  int port() const { return port_; }
  // Nanoseconds its joining threads ran: the least relay's own CPU, beside
  // the processes a path counts.
  double run_ns() const {
    std::lock_guard lock(mu_);
    double sum = 0;
    for (pid_t t : tids_)
      sum += std::atof(read_file("/proc/self/task/" + std::to_string(t) + "/schedstat").c_str());
    return sum;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      int in = next_connection(listen_);
      if (in < 0) continue;
      int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = loopback(target_);
      if (::connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(in);
        ::close(out);
        continue;
      }
      joins_.emplace_back([this, in, out] { pipe(in, out); });
    }
  }
  void pipe(int a, int b) {
    {
      std::lock_guard lock(mu_);
      tids_.push_back(::gettid());
    }
    int one = 1;
    ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> buf(256 * 1024);
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (!stop_) {
      if (::poll(p, 2, 50) <= 0) continue;
      bool open = true;
      for (int i = 0; i < 2 && open; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(p[i].fd, buf.data(), buf.size(), 0);
        open = n > 0 && base::write_all(p[1 - i].fd, {buf.data(), static_cast<size_t>(n)});
      }
      if (!open) break;
    }
    ::close(a);
    ::close(b);
  }

  int target_, port_ = 0, listen_;
  std::atomic<bool> stop_{false};
  std::thread accepting_;
  std::vector<std::thread> joins_;
  mutable std::mutex mu_;
  std::vector<pid_t> tids_;
};

// --- Terminal clients ---------------------------------------------------------------------------

std::string fmt_hex(char c) {
  char b[3];
  std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(c));
  return b;
}

class TerminalClient {
 public:
  virtual ~TerminalClient() = default;
  virtual void type(const std::string& s) = 0;
  // The next piece of terminal output; throws when the path is stuck or gone.
  virtual std::string_view read() = 0;
  // The pieces of output read so far (a websocket's output messages), and
  // their bytes.
  size_t pieces = 0, bytes = 0;

  void read_until(const std::function<bool(std::string_view)>& stop) {
    try {
      for (;;) {
        std::string_view out = read();
        recent_.append(out.substr(out.size() > 512 ? out.size() - 512 : 0));
        if (recent_.size() > 1024) recent_.erase(0, recent_.size() - 512);
        if (stop(out)) return;
      }
    } catch (const std::exception& e) {
      std::string shown;
      for (char c : recent_.substr(recent_.size() > 512 ? recent_.size() - 512 : 0))
        shown += c >= ' ' && c < 127 ? std::string(1, c) : "\\x" + fmt_hex(c);
      throw std::runtime_error(std::string(e.what()) + "; the last output: " + shown);
    }
  }
  // Types `line` and reads until `shows` is in the output.
  void settle(const std::string& line, const std::string& shows) {
    std::string seen;
    type(line);
    read_until([&](std::string_view out) {
      seen.append(out);
      if (seen.size() > 8192) seen.erase(0, seen.size() - 8192);
      return seen.find(shows) != std::string::npos;
    });
  }

 private:
  std::string recent_;
};

// A shell in a pseudo terminal of its own, read without anything between.
class PtyClient : public TerminalClient {
 public:
  PtyClient() : buf_(64 * 1024) {
    auto child = termd::spawn_in_pty({"/bin/sh"}, 200, 50);
    if (!child) throw std::runtime_error(child.error().text());
    master_ = child->master;
    pid_ = child->pid;
  }
  ~PtyClient() override {
    termd::signal_group(pid_, SIGKILL);
    ::close(master_);
    ::waitpid(pid_, nullptr, 0);
  }
  void type(const std::string& s) override {
    if (::write(master_, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
      throw std::runtime_error("pty write");
  }
  std::string_view read() override {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kReadLimit).count())) <= 0)
      throw std::runtime_error("pty read timed out");
    ssize_t n = ::read(master_, buf_.data(), buf_.size());
    if (n <= 0) throw std::runtime_error("pty closed");
    ++pieces;
    bytes += static_cast<size_t>(n);
    return {buf_.data(), static_cast<size_t>(n)};
  }

 private:
  std::vector<char> buf_;
  int master_ = -1;
  pid_t pid_ = -1;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// A websocket of the "tty" protocol: to our ttyd or through the share. Its
// origin is the server's own, on `origin_port` when the port is a relay's.
class WsClient : public TerminalClient {
 public:
  WsClient(int port, const Headers& headers, const std::string& query, int origin_port = 0) {
    auto got = base::http_request({.port = port, .target = "/token", .headers = headers});
    std::string token =
        nlohmann::json::parse(got ? got->body : "{}", nullptr, false).value("token", "");
    base::net::WebSocket::DialOptions how;
    how.port = port;
    how.target = "/ws" + query;
    how.headers = headers;
    how.headers.emplace_back(
        "Origin", "http://127.0.0.1:" + std::to_string(origin_port ? origin_port : port));
    how.subprotocol = "tty";
    how.no_delay = true;
    if (ws_.Open(std::move(how)) != 101)
      throw std::runtime_error("the terminal did not open: " + ws_.error());
    ws_.Send(nlohmann::json{{"AuthToken", token}, {"columns", 200}, {"rows", 50}}.dump(), true);
  }
  void type(const std::string& s) override {
    if (!ws_.Send("0" + s, false)) throw std::runtime_error("websocket write");
  }
  std::string_view read() override {
    for (;;) {
      auto m = ws_.Next(kReadLimit);
      if (!m)
        throw std::runtime_error(ws_.closed() ? "websocket closed" : "websocket read timed out");
      last_ = std::move(m->data);
      if (!last_.empty() && last_[0] == '0') {
        ++pieces;
        bytes += last_.size() - 1;
        return std::string_view(last_).substr(1);
      }
    }
  }

 private:
  base::net::WebSocketClient ws_;
  std::string last_;
};

// One terminal path: how to open a client on it and whose CPU it costs.
struct TerminalPath {
  TerminalPath(std::string n, std::function<std::unique_ptr<TerminalClient>()> o,
               std::function<std::vector<int>()> us, std::function<int()> t)
      : name(std::move(n)), open(std::move(o)), ours(std::move(us)), tmux_server(std::move(t)) {}
  std::string name;
  std::function<std::unique_ptr<TerminalClient>()> open;
  std::function<std::vector<int>()> ours;  // our processes on the path
  std::function<int()> tmux_server;        // 0: none
  std::vector<double> lines_s, bulk_s, echo_us, bulk_ours_cpu, bulk_tmux_cpu;
  // In the bulk run: the output messages the client got, and the CPU of the
  // programs our processes started (the tmux client of a ttyd attached to tmux)
  // and of the share that watches the session when it is not on the path.
  std::vector<double> bulk_messages, bulk_bytes, bulk_children_cpu, bulk_watch_cpu;
  // In the line run: the output messages the client got and our processes'
  // read calls.
  std::vector<double> lines_messages, lines_reads;
  // Each round's median echo, and our processes' CPU a keystroke (us).
  std::vector<double> echo_round_us, echo_cpu_us;
  std::function<int()> watcher = [] { return 0; };
  // Nanoseconds threads of this program on the path ran (the least relay's).
  std::function<double()> threads_ns = [] { return 0.0; };
  // A share's relay: a client on it under a client id of its own, and how
  // long its socket took to its first output, for a client new to the share
  // (its view made) and for one back on its view (a reload), in ms.
  std::function<std::unique_ptr<TerminalClient>(const std::string&)> as_client;
  std::vector<double> open_new_ms, open_back_ms;
  bool crowd = false;  // also run kCrowd clients' bulk at once
  // And our processes' read calls and context switches meanwhile.
  std::vector<double> crowd_s, crowd_ours_cpu, crowd_reads, crowd_switches;
};

double cpu_of(const std::vector<int>& pids) {
  double sum = 0;
  for (int p : pids) sum += cpu_seconds(p);
  return sum;
}

// Nanoseconds our processes' threads ran (schedstat): finer than the CPU
// ticks of stat, for a few keystrokes' cost.
double run_ns_of(const std::vector<int>& pids) {
  double sum = 0;
  for (int p : pids) {
    std::error_code ec;
    for (const auto& t :
         std::filesystem::directory_iterator("/proc/" + std::to_string(p) + "/task", ec))
      sum += std::atof(read_file((t.path() / "schedstat").string()).c_str());
  }
  return sum;
}

double sum_of(const std::vector<int>& pids, double (*f)(pid_t)) {
  double sum = 0;
  for (int p : pids) sum += f(p);
  return sum;
}

// The processes' children as they are now, but those among them.
std::vector<int> children_of(const std::vector<int>& pids) {
  std::vector<int> out;
  for (int p : pids) {
    std::istringstream list(
        read_file("/proc/" + std::to_string(p) + "/task/" + std::to_string(p) + "/children"));
    for (int c; list >> c;)
      if (std::find(pids.begin(), pids.end(), c) == pids.end()) out.push_back(c);
  }
  return out;
}

// Seconds from the typed command to its end mark. Each run has a mark of
// its own: a client attached to a tmux session is first shown the screen,
// which may still hold an earlier run's mark.
// Types `command` with an end mark of its own and returns a wait for the
// mark. A client attached to a tmux session is first shown the screen, which
// may still hold an earlier run's mark.
std::function<void()> start_marked(TerminalClient& t, const std::string& command) {
  static std::atomic<int> runs = 0;
  const int n = ++runs;
  const std::string mark = "END-" + std::to_string(4200 + n) + "-MARK";
  const std::string typed = "; echo END-$((4200+" + std::to_string(n) + "))-MARK\r";
  t.type(command + typed);
  return [&t, mark] {
    // The mark may end one piece of output and begin the next.
    std::string carry;
    t.read_until([&](std::string_view out) {
      carry.append(out.substr(0, mark.size()));
      if (carry.find(mark) != std::string::npos || out.find(mark) != std::string_view::npos)
        return true;
      carry.assign(out.substr(out.size() > mark.size() ? out.size() - mark.size() : 0));
      return false;
    });
  };
}

// Seconds from the typed command to its end mark. With `bulk`, the output
// messages of the run and the CPU of the children of our processes go there.
double timed_output(TerminalPath& path, const std::string& command,
                    std::vector<double>* messages = nullptr, std::vector<double>* bytes = nullptr,
                    std::vector<double>* children_cpu = nullptr) {
  auto t = path.open();
  t->settle("PS1=; stty -echo; echo READY-$((1+1))\r", "READY-2");
  const std::vector<int> children = children_of(path.ours());
  const double cpu = cpu_of(children);
  const size_t pieces = t->pieces, got = t->bytes;
  auto start = Clock::now();
  start_marked(*t, command)();
  const double took = seconds_since(start);
  if (messages) messages->push_back(static_cast<double>(t->pieces - pieces));
  if (bytes) bytes->push_back(static_cast<double>(t->bytes - got));
  if (children_cpu) children_cpu->push_back(cpu_of(children) - cpu);
  return took;
}

// Seconds until the slowest of kCrowd clients, each typing `command` at the
// same moment, sees its end mark.
double crowd_output(TerminalPath& path, const std::string& command) {
  std::vector<std::unique_ptr<TerminalClient>> clients;
  for (int i = 0; i < kCrowd; ++i) {
    clients.push_back(path.open());
    clients.back()->settle("PS1=; stty -echo; echo READY-$((1+1))\r", "READY-2");
  }
  std::vector<std::function<void()>> waits;
  auto start = Clock::now();
  for (auto& c : clients) waits.push_back(start_marked(*c, command));
  std::vector<std::thread> readers;
  std::vector<std::string> failed(clients.size());
  for (size_t i = 0; i < waits.size(); ++i)
    readers.emplace_back([&, i] {
      try {
        waits[i]();
      } catch (const std::exception& e) {
        failed[i] = e.what();
      }
    });
  for (auto& r : readers) r.join();
  for (auto& f : failed)
    if (!f.empty()) throw std::runtime_error("a client of " + std::to_string(kCrowd) + ": " + f);
  return seconds_since(start);
}

void echoes(TerminalPath& path) {
  auto t = path.open();
  // The shell of a tmux session outlives the socket: its echo comes back on.
  t->settle("PS1=; stty echo; echo READY-$((2+1))\r", "READY-3");
  const size_t first = path.echo_us.size();
  const double cpu = run_ns_of(path.ours()) + path.threads_ns();
  for (int i = 0; i < kEchoes; ++i) {
    char c = static_cast<char>('a' + i % 26);
    auto start = Clock::now();
    t->type(std::string(1, c));
    t->read_until([&](std::string_view o) { return o.find(c) != std::string_view::npos; });
    path.echo_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (i % 50 == 49)
      t->settle(
          "\x15"
          "echo cleared-$((4+4))\r",
          "cleared-8");  // ^U: drop the line
  }
  path.echo_round_us.push_back(median(
      std::vector<double>(path.echo_us.begin() + static_cast<long>(first), path.echo_us.end())));
  path.echo_cpu_us.push_back((run_ns_of(path.ours()) + path.threads_ns() - cpu) / 1e3 / kEchoes);
}

// A terminal socket of a share opened as a page opens it: the token, the
// socket, the first message, and then the first output, which waits for the
// client's view of the session; as a new client, and as the same client again.
void opens(TerminalPath& path) {
  if (!path.as_client) return;
  static int made = 0;
  for (int i = 0; i < kOpens; ++i) {
    const std::string client = "o" + std::to_string(::getpid()) + "x" + std::to_string(++made);
    for (auto* into : {&path.open_new_ms, &path.open_back_ms}) {
      auto start = Clock::now();
      auto t = path.as_client(client);
      (void)t->read();
      into->push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
}

void print_opens(const std::vector<TerminalPath>& paths) {
  bool header = false;
  for (const auto& p : paths) {
    if (p.open_new_ms.empty()) continue;
    if (!header)
      std::printf(
          "\na terminal socket through the share to its first output: ms (median, range, n), a "
          "client new to the share and one back on its view\n");
    header = true;
    auto row = [](const std::vector<double>& v) {
      char out[64];
      std::snprintf(out, sizeof out, "%6.1f (%.1f-%.1f, n=%zu)", median(v),
                    *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()),
                    v.size());
      return std::string(out);
    };
    std::printf("%-29s new %s   back %s\n", p.name.c_str(), row(p.open_new_ms).c_str(),
                row(p.open_back_ms).c_str());
  }
}

// A lone keystroke through a hop beside the path under it: the median of the
// rounds' differences (each round's median echo over the hop less the path's
// below it, run next to it), and our processes' CPU per key on each.
void print_hops(const std::vector<TerminalPath>& paths) {
  auto find = [&](const std::string& name) -> const TerminalPath* {
    for (const auto& p : paths)
      if (p.name == name) return &p;
    return nullptr;
  };
  static const std::pair<const char*, const char*> kHops[] = {
      {"share relay, no tmux", "our ttyd"},
      {"share relay, before", "our ttyd"},
      {"share relay, before", "our ttyd, before"},
      {"byte relay + our ttyd", "our ttyd"},
      // The relay's own cost over the least relay, and over an earlier
      // build's, pair by pair: the machine's moment (how fast its idle cores
      // wake) moves every hop's figure together, these differences less.
      {"share relay, no tmux", "byte relay + our ttyd"},
      {"share relay, no tmux", "share relay, before"},
      {"share relay (watched)", "ttyd + watched tmux"},
  };
  std::printf("\nour processes' CPU a keystroke (us, median of the rounds)\n");
  for (const auto& p : paths)
    if (!p.echo_cpu_us.empty() && !p.ours().empty())
      std::printf("%-28s %7.1f\n", p.name.c_str(), median(p.echo_cpu_us));
  bool header = false;
  for (const auto& [over, under] : kHops) {
    const TerminalPath *o = find(over), *u = find(under);
    if (!o || !u || o->echo_round_us.empty()) continue;
    if (!header)
      std::printf(
          "\na lone keystroke through a hop: us over the path below (median of the "
          "rounds' differences, range), CPU us a key\n");
    header = true;
    std::vector<double> d;
    for (size_t i = 0; i < std::min(o->echo_round_us.size(), u->echo_round_us.size()); ++i)
      d.push_back(o->echo_round_us[i] - u->echo_round_us[i]);
    std::printf("%-28s over %-22s %+6.0f (%+.0f..%+.0f, n=%zu)  CPU %5.1f / %5.1f\n", over, under,
                median(d), *std::min_element(d.begin(), d.end()),
                *std::max_element(d.begin(), d.end()), d.size(), median(o->echo_cpu_us),
                median(u->echo_cpu_us));
  }
}

void round_of(TerminalPath& path, const std::string& data, bool echo_only) {
  opens(path);
  if (echo_only) {
    echoes(path);
    std::fprintf(stderr, "  %-22s echo %.0f us\n", path.name.c_str(), median(path.echo_us));
    return;
  }
  const double line_reads = sum_of(path.ours(), bench::read_calls);
  path.lines_s.push_back(timed_output(path, "seq 1 2000000", &path.lines_messages));
  path.lines_reads.push_back(sum_of(path.ours(), bench::read_calls) - line_reads);
  double ours = cpu_of(path.ours());
  int tmux = path.tmux_server();
  double tmux_cpu = tmux ? cpu_seconds(tmux) : 0;
  const int watcher = path.watcher();
  const double watch_cpu = watcher ? cpu_seconds(watcher) : 0;
  path.bulk_s.push_back(timed_output(path, "cat " + data, &path.bulk_messages, &path.bulk_bytes,
                                     &path.bulk_children_cpu));
  path.bulk_watch_cpu.push_back(watcher ? cpu_seconds(watcher) - watch_cpu : 0);
  path.bulk_ours_cpu.push_back(cpu_of(path.ours()) - ours);
  path.bulk_tmux_cpu.push_back(tmux ? cpu_seconds(tmux) - tmux_cpu : 0);
  echoes(path);
  std::fprintf(stderr, "  %-22s lines %.3f s, bulk %.3f s, echo %.0f us\n", path.name.c_str(),
               path.lines_s.back(), path.bulk_s.back(), median(path.echo_us));
  if (path.crowd) {
    double cpu = cpu_of(path.ours());
    double reads = sum_of(path.ours(), bench::read_calls);
    double switches = sum_of(path.ours(), bench::context_switches);
    path.crowd_s.push_back(crowd_output(path, "cat " + data));
    path.crowd_ours_cpu.push_back(cpu_of(path.ours()) - cpu);
    path.crowd_reads.push_back(sum_of(path.ours(), bench::read_calls) - reads);
    path.crowd_switches.push_back(sum_of(path.ours(), bench::context_switches) - switches);
    std::fprintf(stderr, "  %-22s %d clients' bulk %.3f s\n", path.name.c_str(), kCrowd,
                 path.crowd_s.back());
  }
}

// --- Processes and requests ---------------------------------------------------------------------

// The least HTTP/1.1 server: reads a head and its content-length body and
// answers 200 {"ok":true}, keeping the connection unless asked to close.
class MinimalServer {
 public:
  MinimalServer() {
    fd_ = listen_loopback(port_);
    thread_ = std::thread([this] { loop(); });
  }
  ~MinimalServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int answered() const { return answered_; }

 private:
  void loop() {
    while (!stop_) {
      int c = next_connection(fd_);
      if (c < 0) continue;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      serve(c);
      ::close(c);
    }
  }
  void serve(int c) {
    std::string buf;
    char tmp[16384];
    for (;;) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        pollfd p{c, POLLIN, 0};
        if (stop_ || ::poll(&p, 1, 1000) <= 0) return;
        ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
        if (n <= 0) return;
        buf.append(tmp, static_cast<size_t>(n));
      }
      std::string head = buf.substr(0, end + 4);
      for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      size_t want = 0;
      if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
        want = std::strtoul(head.c_str() + at + 17, nullptr, 10);
      while (buf.size() < end + 4 + want) {
        ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
        if (n <= 0) return;
        buf.append(tmp, static_cast<size_t>(n));
      }
      buf.erase(0, end + 4 + want);
      bool close = head.find("\r\nconnection: close") != std::string::npos;
      std::string out = std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n") +
                        "Content-Length: 11\r\n" + (close ? "Connection: close\r\n" : "") +
                        "\r\n{\"ok\":true}";
      if (::send(c, out.data(), out.size(), MSG_NOSIGNAL) < 0) return;
      ++answered_;
      if (close) return;
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

// A program started as an agent starts its hook: the event on standard
// input, output to nowhere, our environment with some names set.
struct Program {
  Program(std::string n, std::vector<std::string> a, std::vector<std::string> e,
          std::string in = {})
      : name(std::move(n)), argv(std::move(a)), env(std::move(e)), input(std::move(in)) {}
  std::string name;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string input;  // its standard input; empty: the agent's event
  std::vector<double> ms;
  std::vector<double> cpu_ms;  // its user and system time: the machine's load aside
  std::vector<double> faults;  // its page faults (minor: qv and its libraries are cached)
};

std::vector<std::string> environment_with(const std::vector<std::string>& set) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    bool replaced = s.starts_with("QV_HOOK_PROBE=") || s.starts_with("CLAUDE_CONFIG_DIR=");
    for (auto& a : set) replaced |= s.compare(0, a.find('=') + 1, a, 0, a.find('=') + 1) == 0;
    if (!replaced) out.push_back(s);
  }
  out.insert(out.end(), set.begin(), set.end());
  return out;
}

bool start_once(Program& p, const std::string& event_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string& input = p.input.empty() ? event_file : p.input;
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> args, envp;
  for (auto& a : p.argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : p.env) envp.push_back(e.data());
  envp.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage used{};
  if (rc != 0 || ::wait4(pid, &status, 0, &used) != pid || status != 0) return false;
  p.ms.push_back(seconds_since(start) * 1000);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  p.cpu_ms.push_back(ms(used.ru_utime) + ms(used.ru_stime));
  p.faults.push_back(static_cast<double>(used.ru_minflt + used.ru_majflt));
  return true;
}

// Requests on one kept connection; the microseconds of each.
bool requests(int port, const std::string& target, const Headers& headers,
              std::vector<double>& us) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(port);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return false;
  }
  std::string req =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  req += "\r\n";
  std::string buf;
  char tmp[16384];
  bool ok = true;
  for (int i = 0; i < kRequests && ok; ++i) {
    auto start = Clock::now();
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) break;
    // One answer: a head with a content-length, or a chunked body up to its last chunk.
    for (;;) {
      size_t end = buf.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = buf.substr(0, end + 4);
        for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        ok = head.starts_with("http/1.1 200");
        size_t total = std::string::npos;
        if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
          total = end + 4 + std::strtoul(head.c_str() + at + 17, nullptr, 10);
        else if (auto last = buf.find("\r\n0\r\n\r\n", end); last != std::string::npos)
          total = last + 7;
        if (total != std::string::npos && buf.size() >= total) {
          buf.erase(0, total);
          break;
        }
      }
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) {
        ok = false;
        break;
      }
      buf.append(tmp, static_cast<size_t>(n));
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  ::close(fd);
  return ok && !us.empty();
}

// The terminals' table: line output, bulk, CPU and echo of every path.
void print_terminals(const std::vector<TerminalPath>& paths, int rounds) {
  std::printf(
      "terminal paths, %d rounds, medians; x raw = the pseudo terminal's time / the path's\n",
      rounds);
  std::printf("%-29s %9s %6s %9s %6s %9s %9s %10s %9s\n", "", "lines s", "x raw", "bulk s", "x raw",
              "MiB/s", "our CPU", "tmux CPU", "echo us");
  const TerminalPath& raw = paths.front();
  for (const auto& p : paths) {
    double lines = median(p.lines_s), bulk = median(p.bulk_s);
    std::printf("%-29s %9.3f %6.2f %9.3f %6.2f %9.1f %9.3f %10.3f %9.0f\n", p.name.c_str(), lines,
                median(raw.lines_s) / lines, bulk, median(raw.bulk_s) / bulk,
                static_cast<double>(kBulkBytes >> 20) / bulk, median(p.bulk_ours_cpu),
                median(p.bulk_tmux_cpu), median(p.echo_us));
  }
  std::printf(
      "(lines: seq 1 2000000; bulk: %zu MiB of text lines; CPU in s during the bulk run; "
      "echo: one keystroke's round trip, p90 in the detail below)\n",
      kBulkBytes >> 20);
  std::printf("\nthe line output (seq) of one client: messages and our read calls (medians)\n");
  std::printf("%-29s %9s %9s %9s\n", "", "lines s", "messages", "reads k");
  for (const auto& p : paths)
    if (!p.ours().empty())
      std::printf("%-29s %9.3f %9.0f %9.1f\n", p.name.c_str(), median(p.lines_s),
                  median(p.lines_messages), median(p.lines_reads) / 1000);
  bool crowds = false;
  for (const auto& p : paths) crowds = crowds || !p.crowd_s.empty();
  if (crowds) {
    std::printf("\n%d clients of one server, each catting the bulk text at once (medians)\n",
                kCrowd);
    std::printf("%-29s %12s %9s %9s %9s %9s\n", "", "slowest s", "MiB/s", "our CPU", "reads k",
                "switches");
    for (const auto& p : paths)
      if (!p.crowd_s.empty())
        std::printf("%-29s %12.3f %9.1f %9.3f %9.1f %9.0f\n", p.name.c_str(), median(p.crowd_s),
                    static_cast<double>(kCrowd * (kBulkBytes >> 20)) / median(p.crowd_s),
                    median(p.crowd_ours_cpu), median(p.crowd_reads) / 1000,
                    median(p.crowd_switches));
    std::printf("(reads: our processes' read calls, sockets' among them)\n");
  }
  // Through tmux the output comes as tmux writes it: the messages the client
  // got, and what the whole path cost (ours, the tmux client, the server, and
  // the share watching the session beside a ttyd of its own).
  bool attached = false;
  for (const auto& p : paths) attached = attached || median(p.bulk_tmux_cpu) > 0;
  if (attached) {
    std::printf(
        "\nthe bulk text through tmux: messages to the client and the path's CPU (medians)\n");
    std::printf("%-29s %9s %9s %9s %9s %9s %11s %9s %9s %9s\n", "", "bulk s", "MB out", "messages",
                "KiB each", "our CPU", "tmux client", "share CPU", "tmux CPU", "all CPU");
    for (const auto& p : paths) {
      if (median(p.bulk_tmux_cpu) <= 0) continue;
      double messages = median(p.bulk_messages), bytes = median(p.bulk_bytes),
             ours = median(p.bulk_ours_cpu), client = median(p.bulk_children_cpu),
             server = median(p.bulk_tmux_cpu), watch = median(p.bulk_watch_cpu);
      std::printf("%-29s %9.3f %9.1f %9.0f %9.2f %9.3f %11.3f %9.3f %9.3f %9.3f\n", p.name.c_str(),
                  median(p.bulk_s), bytes / 1e6, messages,
                  messages > 0 ? bytes / messages / 1024 : 0, ours, client, watch, server,
                  ours + client + watch + server);
    }
  }
  for (const auto& p : paths)
    std::printf("  %-29s echo p90 %6.0f us, bulk best %.3f s, lines best %.3f s\n", p.name.c_str(),
                percentile(p.echo_us, 0.9), *std::min_element(p.bulk_s.begin(), p.bulk_s.end()),
                *std::min_element(p.lines_s.begin(), p.lines_s.end()));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string rows = argc > 2 ? argv[2] : "all";
  if (rows != "all" && rows != "echo" && rows != "programs") {
    std::fprintf(stderr, "rows: all, echo or programs\n");
    return 2;
  }
  const bool terminals = rows != "programs", output = rows == "all", processes = rows != "echo";
  std::signal(SIGPIPE, SIG_IGN);
  base::testing::TempDir dir;

  // The bulk text: lines of printable text, as a busy program prints them.
  const std::string data = dir / "bulk.txt";
  if (output) {
    std::string line;
    for (int i = 0; i < 127; ++i) line.push_back(static_cast<char>(' ' + i % 95));
    line.push_back('\n');
    std::ofstream out(data, std::ios::binary);
    for (size_t n = 0; n < kBulkBytes; n += line.size())
      out.write(line.data(), static_cast<std::streamsize>(std::min(line.size(), kBulkBytes - n)));
  }

  // A tmux server that nothing watches, and the share's, each with a session "bench".
  PlainTmux plain;

  // An earlier build's programs, to be measured beside these in the same run.
  const char* before_dir = std::getenv("SPEED_BENCH_BEFORE");
  const std::string before = before_dir ? before_dir : "";
  const std::string ttyd_before =
      !before.empty() && std::filesystem::exists(before + "/ttyd") ? before + "/ttyd" : "";
  Share share, bare, bare_before, share_before;
  const std::string ttyd_of_before = ttyd_before.empty() ? program("ttyd") : ttyd_before;
  if (!share.start() || !bare.start("none") ||
      (!before.empty() && (!bare_before.start("none", before + "/qv-dev", ttyd_of_before) ||
                           !share_before.start("tmux", before + "/qv-dev", ttyd_of_before)))) {
    std::fprintf(stderr, "a share did not start:\n%s\n%s\n%s\n%s\n", read_file(share.log).c_str(),
                 read_file(bare.log).c_str(), read_file(bare_before.log).c_str(),
                 read_file(share_before.log).c_str());
    return 1;
  }
  auto tmux_pid_of = [](const Share& s) {
    std::string pid;
    tmux_at(s.tmux_dir.path(), {"display-message", "-p", "-t", "=bench", "#{pid}"}, &pid);
    return std::atoi(pid.c_str());
  };
  auto share_tmux_pid = [&] { return tmux_pid_of(share); };

  Ttyd alone, on_plain, on_watched, alone_before, on_watched_before;
  const std::vector<std::string> attach = {"tmux", "-f", "/dev/null", "new-session",
                                           "-A",   "-s", "bench"};
  if (!alone.start(dir.path(), "alone", {"/bin/sh"}, {}) ||
      !on_plain.start(dir.path(), "plain", attach, {"TMUX_TMPDIR=" + plain.dir.path()}) ||
      !on_watched.start(dir.path(), "watched", attach, {"TMUX_TMPDIR=" + share.tmux_dir.path()}) ||
      (!ttyd_before.empty() &&
       (!alone_before.start(dir.path(), "alone-before", {"/bin/sh"}, {}, ttyd_before) ||
        !on_watched_before.start(dir.path(), "watched-before", attach,
                                 {"TMUX_TMPDIR=" + share.tmux_dir.path()}, ttyd_before)))) {
    std::fprintf(stderr, "a ttyd did not start:\n%s%s%s\n", read_file(alone.log).c_str(),
                 read_file(on_plain.log).c_str(), read_file(on_watched.log).c_str());
    return 1;
  }

  const Headers secret = {{termd::protocol::kSecretHeader, kSecret}};
  const Headers token = {{"x-quorvel-token", kToken}};
  auto ttyd_path = [&](std::string name, const Ttyd& t, std::function<int()> tmux) {
    int port = t.port, pid = t.pid;
    return TerminalPath(
        std::move(name), [=] { return std::make_unique<WsClient>(port, secret, ""); },
        [=] { return std::vector<int>{pid}; }, std::move(tmux));
  };
  std::vector<TerminalPath> paths;
  paths.emplace_back(
      "pseudo terminal", [] { return std::make_unique<PtyClient>(); },
      [] { return std::vector<int>{}; }, [] { return 0; });
  paths.push_back(ttyd_path("our ttyd", alone, [] { return 0; }));
  paths.back().crowd = true;
  if (!ttyd_before.empty()) {
    paths.push_back(ttyd_path("our ttyd, before", alone_before, [] { return 0; }));
    paths.back().crowd = true;
  }
  // The floor of a relay hop: the same ttyd behind the least relay.
  ByteRelay byte_relay(alone.port);
  paths.emplace_back(
      "byte relay + our ttyd",
      [&, port = byte_relay.port()] {
        return std::make_unique<WsClient>(port, secret, "", alone.port);
      },
      [pid = alone.pid] { return std::vector<int>{pid}; }, [] { return 0; });
  paths.back().threads_ns = [&byte_relay] { return byte_relay.run_ns(); };
  // A share's relay, each under a client id of its own; the share and its
  // ttyd are ours.
  auto share_path = [&](std::string name, const Share& s, const std::string& client,
                        std::function<int()> tmux) {
    auto as_client = [&s, &token](const std::string& id) -> std::unique_ptr<TerminalClient> {
      return std::make_unique<WsClient>(s.port, token, "?session=bench&client=" + id);
    };
    TerminalPath path(
        std::move(name), [as_client, client] { return as_client(client); },
        [&s] {
          return std::vector<int>{s.pid, s.ttyd_pid};
        },
        std::move(tmux));
    path.as_client = as_client;
    return path;
  };
  // The relay's own cost: the same shell as "our ttyd", behind the share.
  paths.push_back(share_path("share relay, no tmux", bare, "5eed02", [] { return 0; }));
  if (!before.empty())
    paths.push_back(share_path("share relay, before", bare_before, "5eed03", [] { return 0; }));
  paths.push_back(ttyd_path("ttyd + tmux", on_plain, [&] { return plain.server; }));
  paths.push_back(ttyd_path("ttyd + watched tmux", on_watched, share_tmux_pid));
  paths.back().watcher = [&] { return share.pid; };
  if (!ttyd_before.empty()) {
    paths.push_back(ttyd_path("watched tmux, before", on_watched_before, share_tmux_pid));
    paths.back().watcher = [&] { return share.pid; };
  }
  paths.push_back(share_path("share relay (watched)", share, "5eed01", share_tmux_pid));
  if (!before.empty())
    paths.push_back(share_path("share relay (watched), before", share_before, "5eed04",
                               [&] { return tmux_pid_of(share_before); }));

  // Only the paths named, beside the pseudo terminal every ratio needs.
  if (const char* only = std::getenv("SPEED_BENCH_PATHS")) {
    const std::string names = std::string("|") + only + "|";
    std::erase_if(paths, [&](const TerminalPath& p) {
      return p.name != "pseudo terminal" && names.find("|" + p.name + "|") == std::string::npos;
    });
  }

  std::string failing;
  try {
    // Every other round runs the paths in the reverse order: of two copies
    // of one program, the one run second measured faster, so a fixed order
    // favoured the same row in every round.
    for (int r = 0; r < rounds && terminals; ++r)
      for (size_t i = 0; i < paths.size(); ++i) {
        auto& p = paths[r % 2 ? paths.size() - 1 - i : i];
        failing = p.name;
        round_of(p, data, !output);
      }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n%s\n", failing.c_str(), e.what(),
                 read_file(share.log).c_str());
    return 1;
  }

  // Programs: the hook's event for a pane of the share's session (its own
  // window, so that the shell above stays as it was).
  const std::string event_file = dir / "event.json";
  base::write_file(event_file, kEvent, 0600);
  std::string pane, socket;
  tmux_at(share.tmux_dir.path(), {"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "=bench:"},
          &pane);
  tmux_at(share.tmux_dir.path(), {"display-message", "-p", "-t", "=bench", "#{socket_path}"},
          &socket);
  std::string tmux_var = "TMUX=" + socket + "," + std::to_string(share_tmux_pid()) + ",0";
  MinimalServer minimal;
  base::testing::TempDir minimal_home, no_home;
  nlohmann::json rec = {{"pid", ::getpid()}, {"port", minimal.port()}, {"token", kToken}};
  base::write_file(minimal_home / "agent.json", rec.dump(), 0600);
  const std::string qv = program("qv");
  const std::vector<std::string> hook = {qv, "hook", "claude", "--hv", "2"};
  auto hook_env = [&](const std::string& home) {
    return environment_with({"QUORVEL_HOME=" + home, "TMUX_PANE=" + pane, tmux_var});
  };
  std::vector<Program> programs;
  programs.emplace_back("/bin/true", std::vector<std::string>{"/bin/true"}, environment_with({}));
  programs.emplace_back("qv hook, no share", hook, hook_env(no_home.path()));
  programs.emplace_back("qv hook -> minimal server", hook, hook_env(minimal_home.path()));
  programs.emplace_back("qv hook -> the share", hook, hook_env(share.home.path()));
  if (!before.empty()) {
    std::vector<std::string> earlier = hook;
    earlier[0] = before + "/qv";
    programs.emplace_back("qv hook -> share, before", earlier, hook_env(share.home.path()));
  }
  // The version flags, which answer before the runtime is unpacked.
  programs.emplace_back("qv --version", std::vector<std::string>{qv, "--version"},
                        hook_env(no_home.path()));
  if (!before.empty())
    programs.emplace_back("qv --version, before",
                          std::vector<std::string>{before + "/qv", "--version"},
                          hook_env(no_home.path()));
  // The least hook: the body the share takes, posted by a small C program.
  const std::string body_file = dir / "body.json";
  nlohmann::json body = {{"kind", "claude"},    {"pane", pane},
                         {"socket", socket},    {"event", "PostToolUse"},
                         {"at", 1766100000000}, {"data", nlohmann::json::parse(kEvent)}};
  base::write_file(body_file, body.dump(), 0600);
  const std::string peer =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "hook_peer").string();
  programs.emplace_back("minimal C client -> share",
                        std::vector<std::string>{peer, std::to_string(share.port), kToken},
                        environment_with({}), body_file);
  std::vector<double> minimal_us, share_us;
  for (int r = 0; r < rounds && processes; ++r) {
    for (int i = 0; i < kStarts; ++i)
      for (auto& p : programs)
        if (!start_once(p, event_file)) {
          std::fprintf(stderr, "%s failed\n", p.name.c_str());
          return 1;
        }
    if (!requests(minimal.port(), "/", {}, minimal_us) ||
        !requests(share.port, "/api/health", token, share_us)) {
      std::fprintf(stderr, "a request failed\n%s\n", read_file(share.log).c_str());
      return 1;
    }
  }
  auto last =
      nlohmann::json::parse(read_file(share.home / "hook-last/claude.json"), nullptr, false);
  std::string outcome = last.is_object() ? last.value("outcome", "") : "";

  if (terminals && !output) {
    std::printf("keystroke echo, %d rounds of %d (us: median / p10 / p90)\n", rounds, kEchoes);
    for (const auto& p : paths)
      std::printf("%-28s %7.0f / %7.0f / %7.0f\n", p.name.c_str(), median(p.echo_us),
                  percentile(p.echo_us, 0.1), percentile(p.echo_us, 0.9));
  }
  if (output) print_terminals(paths, rounds);
  if (terminals) print_hops(paths);
  if (terminals) print_opens(paths);
  if (!processes) return 0;
  std::printf(
      "\nprocesses, %d starts each (ms: median / p10 / p90; CPU ms: median; page faults: "
      "median)\n",
      rounds * kStarts);
  for (const auto& p : programs)
    std::printf("%-28s %7.3f / %7.3f / %7.3f; %7.3f; %4.0f\n", p.name.c_str(), median(p.ms),
                percentile(p.ms, 0.1), percentile(p.ms, 0.9), median(p.cpu_ms), median(p.faults));
  std::printf("  (the share heard the last hook as \"%s\"; the minimal server answered %d)\n",
              outcome.c_str(), minimal.answered());
  std::printf("\nHTTP on one kept connection, %d requests each (us: median / p10 / p90)\n",
              rounds * kRequests);
  std::printf("%-28s %7.0f / %7.0f / %7.0f\n", "minimal loopback server", median(minimal_us),
              percentile(minimal_us, 0.1), percentile(minimal_us, 0.9));
  std::printf("%-28s %7.0f / %7.0f / %7.0f\n", "the share's /api/health", median(share_us),
              percentile(share_us, 0.1), percentile(share_us, 0.9));
  return 0;
}
