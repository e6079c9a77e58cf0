// End-to-end cases: the built ttyd on a free loopback port, driven by a
// websocket client that speaks the "tty" protocol.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "base/http_request.h"
#include "base/net/websocket_client.h"
#include "base/random.h"
#include "base/regex_instances.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/raw_websocket.h"
#include "base/testing/testing.h"
#include "termd/protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using termd::protocol::kSecretHeader;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool wait_until(const std::function<bool()>& done, Clock::duration limit = 20s) {
  auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A process that is gone or a zombie no longer runs anything.
bool gone(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session, tty_nr.
std::vector<long> stat_fields(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream in(stat.substr(close + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0, tty = 0;
  in >> state >> ppid >> pgrp >> session >> tty;
  return {ppid, pgrp, session, tty};
}

// The built ttyd, listening on a port the system picked, or serving on the
// listener handed on as its descriptor 3.
class Ttyd {
 public:
  Ttyd(std::vector<std::string> flags, std::vector<std::string> command,
       std::vector<std::string> env = {}, bool with_secret = true, int listener = -1) {
    std::vector<std::string> argv = {base::testing::program("ttyd"), "-i", "127.0.0.1", "-p", "0"};
    if (listener >= 0) argv.insert(argv.end(), {"--listen-fd", "3"});
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.insert(argv.end(), command.begin(), command.end());
    log_ = dir_ / "ttyd.log";
    if (with_secret) env.push_back("QUORVEL_TTYD_SECRET=" + secret_);
    std::vector<std::string> unset = {"TMUX", "TMUX_PANE", "QUORVEL_TTYD_SECRET"};
    std::vector<std::string> envs = base::environment_with(env, unset);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (listener >= 0) posix_spawn_file_actions_adddup2(&actions, listener, 3);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      ADD_FAILURE() << "could not start ttyd";
      pid_ = -1;
      return;
    }
    static const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    wait_until(
        [&] {
          std::smatch m;
          std::string text = read_file(log_);
          if (std::regex_search(text, m, listening)) port_ = std::stoi(m[1]);
          return port_ > 0 || exited();
        },
        10s);
  }

  ~Ttyd() { stop(SIGTERM); }

  // Sends the signal and waits for the exit; its status, or -1.
  int stop(int sig) {
    if (pid_ <= 0) return status_;
    ::kill(pid_, sig);
    if (!wait_until([&] { return exited(); }, 10s)) {
      ::kill(pid_, SIGKILL);
      wait_until([&] { return exited(); }, 10s);
    }
    pid_ = -1;
    return status_;
  }

  bool exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return true;
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& secret() const { return secret_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string log() const { return read_file(log_); }

 private:
  base::testing::TempDir dir_;
  std::string log_;
  std::string secret_ = base::random_hex(16);
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = -1;
};

struct HttpAnswer {
  int status = 0;
  std::string body;
};

HttpAnswer http_get(int port, const std::string& target,
                    const std::map<std::string, std::string>& headers) {
  base::HttpRequest req{.port = port, .target = target, .limit = 10s};
  for (auto& [k, v] : headers) req.headers.emplace_back(k, v);
  auto got = base::http_request(req);
  if (!got) return {};
  return {got->status, got->body};
}

// A client of the "tty" protocol over the shared websocket client, which
// reads all along, so pings are answered and output is collected.
class TtyClient {
 public:
  // The handshake's status: 101 when the socket opened.
  int open(int port, const std::string& target, const std::map<std::string, std::string>& headers,
           const std::string& subprotocol = "tty") {
    base::net::WebSocket::DialOptions how;
    how.port = port;
    how.target = target;
    for (auto& [k, v] : headers) how.headers.emplace_back(k, v);
    how.subprotocol = subprotocol;
    return ws_.Open(std::move(how));
  }

  void send_text(const std::string& text) { ws_.Send(text, true); }

  void send(char kind, const std::string& payload = "") {
    ws_.Send(std::string(1, kind) + payload, false);
  }

  void type(const std::string& text) { send('0', text); }
  // Input handed over without waiting for it to be written: whether it was
  // out before the call returned.
  bool type_without_waiting(const std::string& text) { return ws_.Send("0" + text, false, 0ms); }

  void resize(int columns, int rows) {
    send('1', nlohmann::json{{"columns", columns}, {"rows", rows}}.dump());
  }

  // Takes messages until the condition holds, the socket closed or the time
  // ran out. What no message brings (a ping) is looked at every 100 ms.
  bool pump(const std::function<bool()>& done, Clock::duration limit = 20s) {
    auto end = Clock::now() + limit;
    while (!done()) {
      auto now = Clock::now();
      if (now >= end) return false;
      auto slice = std::min<Clock::duration>(end - now, 100ms);
      if (auto m = ws_.Next(std::chrono::duration_cast<std::chrono::milliseconds>(slice))) {
        take(*m);
      } else if (ws_.closed()) {
        // Nothing left to do: the socket is over.
        return done();
      }
    }
    return true;
  }

  bool wait_output(const std::string& needle, Clock::duration limit = 20s) {
    size_t from = 0;  // what was searched already is not searched again
    return pump(
        [&] {
          if (output_.find(needle, from) != std::string::npos) return true;
          from = output_.size() >= needle.size() ? output_.size() - needle.size() + 1 : 0;
          return false;
        },
        limit);
  }

  bool wait_closed(Clock::duration limit = 20s) {
    return pump([&] { return closed(); }, limit);
  }

  const std::string& output() const { return output_; }
  // When each output message came.
  const std::vector<Clock::time_point>& arrivals() const { return arrivals_; }
  const std::vector<std::pair<char, std::string>>& others() const { return others_; }
  // Closed, and every message before the close taken.
  bool closed() {
    while (auto m = ws_.Next(0ms)) take(*m);
    return ws_.closed();
  }
  int close_code() const { return ws_.close_code(); }
  int pings() const { return ws_.pings(); }

 private:
  void take(const base::net::Message& m) {
    if (m.data.empty()) return;
    if (m.data[0] == '0') {
      output_.append(m.data, 1);
      arrivals_.push_back(Clock::now());
    } else {
      others_.emplace_back(m.data[0], m.data.substr(1));
    }
  }

  base::net::WebSocketClient ws_;
  std::string output_;
  std::vector<Clock::time_point> arrivals_;
  std::vector<std::pair<char, std::string>> others_;
};

long rss_kib(pid_t pid) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

base::RunResult run(std::vector<std::string> argv, std::vector<std::string> env = {}) {
  base::RunOptions o;
  o.argv = std::move(argv);
  o.timeout = 10s;
  o.env_set = std::move(env);
  auto r = base::run(o);
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : base::RunResult{};
}

std::string token_of(const Ttyd& ttyd) {
  auto answer = http_get(ttyd.port(), "/token", {{kSecretHeader, ttyd.secret()}});
  EXPECT_EQ(answer.status, 200);
  auto j = nlohmann::json::parse(answer.body, nullptr, false);
  return j.is_object() ? j.value("token", "") : "";
}

// Opens a terminal the way the share's relay does: the secret, its own
// origin, the token in the first message.
void attach(const Ttyd& ttyd, TtyClient& client, const std::string& query = "", int columns = 80,
            int rows = 24) {
  std::string token = token_of(ttyd);
  ASSERT_EQ(client.open(ttyd.port(), "/ws" + query,
                        {{kSecretHeader, ttyd.secret()}, {"Origin", ttyd.origin()}}),
            101);
  client.send_text(
      nlohmann::json{{"AuthToken", token}, {"columns", columns}, {"rows", rows}}.dump());
}

// The shell's pid, read back through the terminal.
pid_t shell_pid(TtyClient& client) {
  client.type("echo PID$((0))=$$=\r");
  if (!client.wait_output("PID0=")) return -1;
  std::smatch m;
  static const std::regex re("PID0=([0-9]+)=");
  EXPECT_TRUE(client.pump([&] {
    std::string out = client.output();
    return std::regex_search(out, m, re);
  }));
  std::string out = client.output();
  return std::regex_search(out, m, re) ? std::stoi(m[1]) : -1;
}

std::string urlencode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

const std::vector<std::string> kShareFlags = {"-W", "-O", "-P", "10", "-a"};

TEST(TtydShell, RunsTypedInputInItsOwnSessionAndTerminal) {
  Ttyd ttyd(kShareFlags, {"sh"});
  ASSERT_GT(ttyd.port(), 0) << ttyd.log();
  TtyClient client;
  attach(ttyd, client);

  client.type("echo AB$((1+1))CD\r");
  EXPECT_TRUE(client.wait_output("AB2CD")) << client.output();

  // The title and the preferences come first, before any output.
  ASSERT_GE(client.others().size(), 2u);
  EXPECT_EQ(client.others()[0].first, '1');
  EXPECT_EQ(client.others()[0].second.rfind("sh", 0), 0u) << client.others()[0].second;
  EXPECT_EQ(client.others()[1].first, '2');
  EXPECT_TRUE(nlohmann::json::parse(client.others()[1].second, nullptr, false).is_object());

  // Its own session and process group, the terminal as controlling tty.
  pid_t pid = shell_pid(client);
  ASSERT_GT(pid, 1);
  auto f = stat_fields(pid);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0], ttyd.pid());
  EXPECT_EQ(f[1], pid) << "process group";
  EXPECT_EQ(f[2], pid) << "session";
  EXPECT_NE(f[3], 0) << "controlling tty";
  client.type("( : </dev/tty ) 2>/dev/null && echo CT$((1))TY\r");
  EXPECT_TRUE(client.wait_output("CT1TY")) << client.output();

  // The terminal type is set and the secret does not reach the shell.
  client.type("echo T=$TERM= S=${QUORVEL_TTYD_SECRET:-none}=\r");
  EXPECT_TRUE(client.wait_output("T=xterm-256color= S=none=")) << client.output();
}

// A write whose wait ends first is written on a later turn all the same, and
// its end reaches nothing of the call that has returned.
TEST(TtydShell, InputWhoseWaitEndedFirstStillArrivesWhole) {
  Ttyd ttyd(kShareFlags, {"sh"});
  ASSERT_GT(ttyd.port(), 0) << ttyd.log();
  TtyClient client;
  attach(ttyd, client);
  EXPECT_FALSE(client.type_without_waiting("echo LA$((2+3))TE\r"));
  for (int i = 0; i < 20; ++i) client.type_without_waiting("echo N" + std::to_string(i) + "X\r");
  client.type("echo AFT$((4+4))ER\r");
  EXPECT_TRUE(client.wait_output("LA5TE")) << client.output();
  EXPECT_TRUE(client.wait_output("N19X")) << client.output();
  EXPECT_TRUE(client.wait_output("AFT8ER")) << client.output();
}

// Input larger than the terminal takes at once: the rest waits for room
// and arrives whole, in order.
TEST(TtydShell, InputLargerThanTheTerminalTakesArrivesWhole) {
  Ttyd ttyd(kShareFlags, {"sh"});
  ASSERT_GT(ttyd.port(), 0) << ttyd.log();
  TtyClient client;
  const size_t size = 600000;
  attach(ttyd, client,
         "?arg=-c&arg=" + urlencode("stty raw -echo; echo READY$((1+1)); head -c " +
                                    std::to_string(size) + " | cksum; read x"));
  ASSERT_TRUE(client.wait_output("READY2")) << client.output();
  std::string input;
  for (size_t i = 0; input.size() < size; ++i) input += "line " + std::to_string(i) + " of input\n";
  input.resize(size);
  client.type(input);
  base::testing::TempDir dir;
  std::ofstream(dir / "input", std::ios::binary) << input;
  auto sum = run({"sh", "-c", "cksum < \"$0\"", dir / "input"});
  std::string want = sum.out.substr(0, sum.out.find('\n'));
  ASSERT_FALSE(want.empty());
  EXPECT_TRUE(client.wait_output(want, 60s)) << client.output();
}

// Terminals whose output streams at the same moment: each gets all of its
// own, in order, and its end.
TEST(TtydShell, TerminalsStreamingAtOnceEachGetAllTheirOutput) {
  Ttyd ttyd(kShareFlags, {"sh"});
  ASSERT_GT(ttyd.port(), 0) << ttyd.log();
  constexpr int kTerminals = 4;
  constexpr int kLines = 100000;
  std::vector<std::unique_ptr<TtyClient>> clients;
  for (int i = 0; i < kTerminals; ++i) {
    clients.push_back(std::make_unique<TtyClient>());
    attach(ttyd, *clients.back(),
           "?arg=-c&arg=" + urlencode("stty -echo; read x; seq -f 'T" + std::to_string(i) +
                                      "-%g' " + std::to_string(kLines) + "; echo END$((1+1))"));
  }
  for (auto& c : clients) c->type("go\r");
  for (int i = 0; i < kTerminals; ++i) {
    TtyClient& c = *clients[i];
    ASSERT_TRUE(c.wait_output("END2", 60s)) << "terminal " << i;
    EXPECT_TRUE(c.wait_closed()) << "terminal " << i;
    std::istringstream lines(c.output());
    int next = 1;
    const std::string prefix = "T" + std::to_string(i) + "-";
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == prefix + std::to_string(next)) ++next;
    }
    EXPECT_EQ(next, kLines + 1) << "terminal " << i << " lost or reordered its output";
  }
}

// A program writing a line every few milliseconds: its output comes joined,
// at most about one message a frame (16 ms) while it streams, and whole.
TEST(TtydShell, OutputStreamingInSmallPiecesComesAboutOneMessageAFrame) {
  Ttyd ttyd(kShareFlags, {"sh"});
  ASSERT_GT(ttyd.port(), 0) << ttyd.log();
  constexpr int kLines = 300;
  TtyClient client;
  attach(ttyd, client,
         "?arg=-c&arg=" +
             urlencode("stty -echo; read x; i=0; while [ $i -lt " + std::to_string(kLines) +
                       " ]; do echo L$i; i=$((i+1)); sleep 0.003; done; "
                       "echo END$((2+2))"));
  client.type("go\r");
  ASSERT_TRUE(client.wait_output("END4", 60s)) << client.output();
  std::istringstream lines(client.output());
  int next = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "L" + std::to_string(next)) ++next;
  }
  EXPECT_EQ(next, kLines) << "lost or reordered output";
  const auto& at = client.arrivals();
  ASSERT_GE(at.size(), 2u);
  const double frames = std::chrono::duration<double>(at.back() - at.front()) / 16ms;
  // Each line alone would be a message: kLines of them over about a second.
  EXPECT_LE(static_cast<double>(at.size()), frames * 1.25 + 4)
      << at.size() << " messages over " << frames << " frames";
}

TEST(TtydShell, AppendsTheUrlArgumentsToTheCommand) {
  Ttyd ttyd(kShareFlags, {"sh"});
  ASSERT_GT(ttyd.port(), 0) << ttyd.log();
  TtyClient client;
  std::string script = "printf '[%s]' \"$0\" \"$1\"; echo; read x";
  attach(ttyd, client,
         "?arg=-c&arg=" + urlencode(script) + "&arg=" + urlencode("a b") +
             "&arg=" + urlencode("c&d=e%"));
  EXPECT_TRUE(client.wait_output("[a b][c&d=e%]")) << client.output();
}

TEST(TtydShell, ResizeReachesTheTerminal) {
  Ttyd ttyd(kShareFlags, {"sh"});
  ASSERT_GT(ttyd.port(), 0) << ttyd.log();
  TtyClient client;
  attach(ttyd, client, "", 100, 30);
  client.type("stty size\r");
  EXPECT_TRUE(client.wait_output("30 100")) << client.output();
  client.resize(50, 20);
  client.type("stty size\r");
  EXPECT_TRUE(client.wait_output("20 50")) << client.output();
  // A size that makes no sense changes nothing.
  client.send('1', R"({"columns":0,"rows":20})");
  size_t from = client.output().size();
  client.type("stty size\r");
  EXPECT_TRUE(client.pump([&] { return client.output().find("20 50", from) != std::string::npos; }))
      << client.output();
}

TEST(TtydShell, PauseHoldsTheProgramAndResumeReleasesIt) {
  Ttyd ttyd(kShareFlags, {"sh"});
  ASSERT_GT(ttyd.port(), 0) << ttyd.log();
  TtyClient client;
  attach(ttyd, client);
  client.type("echo READY$((2*2))\r");
  ASSERT_TRUE(client.wait_output("READY4"));

  client.send('2');
  size_t before = client.output().size();
  client.type("head -c 3000000 /dev/zero | tr '\\0' Q; echo; echo DONE$((6*7))\r");
  // While paused the program fills the terminal and then waits on it.
  client.pump([] { return false; }, 1500ms);
  size_t held = client.output().size() - before;
  EXPECT_LT(held, 1u << 20) << "output kept flowing while paused";
  EXPECT_EQ(client.output().find("DONE42"), std::string::npos);

  client.send('3');
  EXPECT_TRUE(client.wait_output("DONE42", 60s));
  size_t qs = std::count(client.output().begin(), client.output().end(), 'Q');
  EXPECT_GE(qs, 3000000u);
}

TEST(TtydShell, ClosesWhenTheProgramEndsAndReapsIt) {
  Ttyd ttyd(kShareFlags, {"sh"});
  ASSERT_GT(ttyd.port(), 0) << ttyd.log();
  TtyClient client;
  attach(ttyd, client);
  pid_t pid = shell_pid(client);
  ASSERT_GT(pid, 1);
  client.type("echo BYE$((3+3)); exit\r");
  EXPECT_TRUE(client.wait_closed());
  EXPECT_EQ(client.close_code(), 1000);
  EXPECT_NE(client.output().find("BYE6"), std::string::npos) << "output before the end is kept";
  // Reaped: not even a zombie is left.
  EXPECT_TRUE(
      wait_until([&] { return read_file("/proc/" + std::to_string(pid) + "/stat").empty(); }));
}

TEST(TtydShell, ClosesWhenTheProgramEndsThoughAJobStillHoldsTheTerminal) {
  Ttyd ttyd(kShareFlags, {"sh"});
  ASSERT_GT(ttyd.port(), 0) << ttyd.log();
  TtyClient client;
  attach(ttyd, client, "?arg=-c&arg=" + urlencode("sleep 1000 & echo \"PIDS $! END\"; exit 0"));
  EXPECT_TRUE(client.wait_closed());
  EXPECT_EQ(client.close_code(), 1000);
  std::smatch m;
  std::string out = client.output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("PIDS ([0-9]+) END"))) << out;
  pid_t sleeper = std::stoi(m[1]);
  EXPECT_TRUE(wait_until([&] { return gone(sleeper); })) << "the group was not ended";
}

TEST(TtydShell, ACommandThatCannotStartIsToldAndClosed) {
  Ttyd ttyd(kShareFlags, {"no-such-program-for-ttyd-test"});
  ASSERT_GT(ttyd.port(), 0) << ttyd.log();
  TtyClient client;
  attach(ttyd, client);
  EXPECT_TRUE(client.wait_closed());
  EXPECT_EQ(client.close_code(), 1011);
  EXPECT_NE(client.output().find("could not run no-such-program-for-ttyd-test"), std::string::npos)
      << client.output();
  // The server goes on serving.
  EXPECT_EQ(http_get(ttyd.port(), "/token", {{kSecretHeader, ttyd.secret()}}).status, 200);
}

TEST(TtydShell, ClientGoneEndsTheProcessGroup) {
  Ttyd ttyd(kShareFlags, {"sh"});
  ASSERT_GT(ttyd.port(), 0) << ttyd.log();
  auto client = std::make_unique<TtyClient>();
  attach(ttyd, *client, "?arg=-c&arg=" + urlencode("sleep 1000 & echo \"PIDS $$ $! END\"; wait"));
  ASSERT_TRUE(client->wait_output(" END")) << client->output();
  std::smatch m;
  std::string out = client->output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("PIDS ([0-9]+) ([0-9]+) END")));
  pid_t shell = std::stoi(m[1]), sleeper = std::stoi(m[2]);
  EXPECT_EQ(stat_fields(sleeper).at(1), shell);

  client.reset();
  EXPECT_TRUE(wait_until([&] { return gone(shell) && gone(sleeper); }));
  EXPECT_TRUE(wait_until([&] {
    return read_file("/proc/" + std::to_string(shell) + "/stat").empty();
  })) << "the shell was not reaped";
}

TEST(TtydShell, PingsTheClient) {
  Ttyd ttyd({"-W", "-O", "-P", "1"}, {"sh"});
  ASSERT_GT(ttyd.port(), 0) << ttyd.log();
  TtyClient client;
  attach(ttyd, client);
  EXPECT_TRUE(client.pump([&] { return client.pings() >= 2; }));
  EXPECT_FALSE(client.closed());
}

TEST(TtydShell, AClientThatDoesNotReadHoldsTheProgramNotOurMemory) {
  Ttyd ttyd(kShareFlags, {"sh"});
  ASSERT_GT(ttyd.port(), 0) << ttyd.log();
  TtyClient client;
  attach(ttyd, client);
  client.type("echo READY$((2*2))\r");
  ASSERT_TRUE(client.wait_output("READY4"));
  long rss_before = rss_kib(ttyd.pid());
  client.type("head -c 100000000 /dev/zero | tr '\\0' Q; echo; echo DONE$((6*7))\r");
  // The client reads nothing for a while; the program outruns it.
  std::this_thread::sleep_for(2s);
  long rss_held = rss_kib(ttyd.pid());
  EXPECT_LT(rss_held - rss_before, 16 * 1024) << "ttyd buffered the output it could not send";
  EXPECT_TRUE(client.wait_output("DONE42", 120s));
}

TEST(TtydShell, WithoutWritableInputIsIgnored) {
  Ttyd ttyd({"-O", "-a"}, {"sh"});
  ASSERT_GT(ttyd.port(), 0) << ttyd.log();
  TtyClient client;
  attach(ttyd, client, "?arg=-c&arg=" + urlencode("echo STARTED; read x; echo GOT$x"));
  ASSERT_TRUE(client.wait_output("STARTED"));
  client.type("hi\r");
  client.pump([] { return false; }, 1s);
  EXPECT_EQ(client.output().find("GOThi"), std::string::npos);
  EXPECT_FALSE(client.closed());
}

TEST(TtydShell, RunsInsideAPrivateTmuxSession) {
  // Its socket in a folder of its own, gone with the test.
  base::testing::TempDir dir;
  const std::string socket = dir / "tmux";
  struct KillServer {
    std::string socket;
    ~KillServer() { run({"tmux", "-S", socket, "kill-server"}); }
  } kill_server{socket};
  Ttyd ttyd(kShareFlags, {"tmux"}, {"SHELL=/bin/sh"});
  ASSERT_GT(ttyd.port(), 0) << ttyd.log();
  TtyClient client;
  std::string query;
  for (const char* a : {"-S", socket.c_str(), "-f", "/dev/null", "new-session", "-A", "-s", "x"})
    query += std::string(query.empty() ? "?" : "&") + "arg=" + urlencode(a);
  attach(ttyd, client, query, 90, 25);
  client.type("echo AB$((2+3))CD\r");
  EXPECT_TRUE(client.wait_output("AB5CD")) << client.output();
  client.type("stty size\r");
  EXPECT_TRUE(client.wait_output("24 90")) << "one row is the status line";

  // The tmux server ends, so does its client, so does the socket.
  ASSERT_TRUE(run({"tmux", "-S", socket, "kill-server"}).ok());
  EXPECT_TRUE(client.wait_closed());
  EXPECT_EQ(client.close_code(), 1000);
}

TEST(TtydRefusals, TokenNeedsTheSecret) {
  Ttyd ttyd(kShareFlags, {"sh"});
  ASSERT_GT(ttyd.port(), 0) << ttyd.log();
  EXPECT_EQ(http_get(ttyd.port(), "/token", {}).status, 403);
  EXPECT_EQ(http_get(ttyd.port(), "/token", {{kSecretHeader, "wrong"}}).status, 403);
  EXPECT_EQ(http_get(ttyd.port(), "/token", {{kSecretHeader, ttyd.secret() + "x"}}).status, 403);
  auto ok = http_get(ttyd.port(), "/token", {{kSecretHeader, ttyd.secret()}});
  EXPECT_EQ(ok.status, 200);
  auto j = nlohmann::json::parse(ok.body, nullptr, false);
  ASSERT_TRUE(j.is_object()) << ok.body;
  EXPECT_FALSE(j.value("token", "").empty());
  EXPECT_EQ(j.value("token", ""), token_of(ttyd)) << "one token for the server's life";
  EXPECT_EQ(http_get(ttyd.port(), "/other", {{kSecretHeader, ttyd.secret()}}).status, 404);
}

TEST(TtydRefusals, SocketNeedsSecretOwnOriginAndProtocol) {
  Ttyd ttyd(kShareFlags, {"sh"});
  ASSERT_GT(ttyd.port(), 0) << ttyd.log();
  struct Case {
    const char* what;
    std::map<std::string, std::string> headers;
    std::string subprotocol;
    int status;
  };
  const std::vector<Case> cases = {
      {"no secret", {{"Origin", ttyd.origin()}}, "tty", 403},
      {"wrong secret", {{kSecretHeader, "nope"}, {"Origin", ttyd.origin()}}, "tty", 403},
      {"foreign origin",
       {{kSecretHeader, ttyd.secret()}, {"Origin", "http://evil.example"}},
       "tty",
       403},
      {"other port",
       {{kSecretHeader, ttyd.secret()}, {"Origin", "http://127.0.0.1:1"}},
       "tty",
       403},
      {"no origin", {{kSecretHeader, ttyd.secret()}}, "tty", 403},
      {"no subprotocol", {{kSecretHeader, ttyd.secret()}, {"Origin", ttyd.origin()}}, "", 400},
      {"all in order", {{kSecretHeader, ttyd.secret()}, {"Origin", ttyd.origin()}}, "tty", 101},
  };
  for (const auto& c : cases) {
    TtyClient client;
    EXPECT_EQ(client.open(ttyd.port(), "/ws", c.headers, c.subprotocol), c.status) << c.what;
  }
  // A plain request of /ws with the secret is not an upgrade.
  EXPECT_EQ(
      http_get(ttyd.port(), "/ws", {{kSecretHeader, ttyd.secret()}, {"Origin", ttyd.origin()}})
          .status,
      426);
}

// Every close a client may send is answered as the protocol asks: its code
// echoed when a frame may carry it, 1002 when not, 1007 for a reason that
// is not UTF-8; before the first message and with the shell running.
TEST(TtydCloses, AnswersEachCloseAsTheProtocolAsks) {
  Ttyd ttyd(kShareFlags, {"sh"});
  ASSERT_GT(ttyd.port(), 0) << ttyd.log();
  const std::string hello =
      nlohmann::json{{"AuthToken", token_of(ttyd)}, {"columns", 80}, {"rows", 24}}.dump();
  for (bool running : {false, true}) {
    for (const auto& c : base::testing::CloseCases()) {
      SCOPED_TRACE(std::string(c.name) + (running ? ", the shell running" : ", at once"));
      base::testing::RawWebSocket ws(ttyd.port(), "/ws",
                                     {{kSecretHeader, ttyd.secret()},
                                      {"Origin", ttyd.origin()},
                                      {"Sec-WebSocket-Protocol", "tty"}});
      ASSERT_EQ(ws.status(), 101);
      if (running) {
        ASSERT_TRUE(ws.send(0x1, hello));
        ASSERT_TRUE(ws.next(10s)) << "the shell's first output";
      }
      ASSERT_TRUE(ws.send_close(c.code, c.reason));
      EXPECT_EQ(ws.close_code(10s), c.answer);
      EXPECT_TRUE(ws.ended(10s));
    }
  }
}

TEST(TtydRefusals, WrongAuthTokenGetsNoShell) {
  Ttyd ttyd(kShareFlags, {"sh"});
  ASSERT_GT(ttyd.port(), 0) << ttyd.log();
  for (std::string hello : {R"({"AuthToken":"wrong","columns":80,"rows":24})",
                            R"({"columns":80,"rows":24})", "garbage"}) {
    TtyClient client;
    ASSERT_EQ(client.open(ttyd.port(), "/ws",
                          {{kSecretHeader, ttyd.secret()}, {"Origin", ttyd.origin()}}),
              101);
    client.send_text(hello);
    client.type("echo AB$((1+1))CD\r");
    EXPECT_TRUE(client.wait_closed()) << hello;
    EXPECT_EQ(client.close_code(), 1008) << hello;
    EXPECT_TRUE(client.output().empty()) << hello;
    EXPECT_TRUE(client.others().empty()) << hello;
  }
}

TEST(TtydRefusals, WillNotStartWithoutSecretOrOffLoopback) {
  base::testing::ScopedEnv no_secret("QUORVEL_TTYD_SECRET", std::nullopt);
  auto r = run({base::testing::program("ttyd"), "-p", "0", "sh"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("QUORVEL_TTYD_SECRET"), std::string::npos) << r.err;

  // A port that is taken is a clear failure, not a silent second listener.
  Ttyd first(kShareFlags, {"sh"});
  ASSERT_GT(first.port(), 0) << first.log();
  auto taken = run({base::testing::program("ttyd"), "-p", std::to_string(first.port()), "sh"},
                   {"QUORVEL_TTYD_SECRET=x"});
  EXPECT_EQ(taken.exit_code, 1);
  EXPECT_NE(taken.err.find("cannot listen"), std::string::npos) << taken.err;

  for (const char* iface : {"", "0.0.0.0", "::", "10.1.2.3"}) {
    auto r2 = run({base::testing::program("ttyd"), "-i", iface, "-p", "0", "sh"},
                  {"QUORVEL_TTYD_SECRET=x"});
    EXPECT_EQ(r2.exit_code, 1) << iface;
    EXPECT_NE(r2.err.find("loopback"), std::string::npos) << r2.err;
  }
}

// A TCP socket on the address (port 0), bound, and listening when asked.
int tcp_socket(const char* address, bool listening) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &a.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << address;
  if (listening) {
    EXPECT_EQ(::listen(fd, 16), 0);
  }
  return fd;
}

int port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

TEST(TtydListener, ServesOnTheHandedListenerWhichItsShellsDoNotHold) {
  int listener = tcp_socket("127.0.0.1", true);
  const int port = port_of(listener);
  Ttyd ttyd(kShareFlags, {"sh"}, {}, true, listener);
  ::close(listener);
  ASSERT_EQ(ttyd.port(), port) << ttyd.log();
  EXPECT_EQ(http_get(port, "/token", {{kSecretHeader, ttyd.secret()}}).status, 200);
  // The websocket's own origin is the handed listener's.
  TtyClient client;
  attach(ttyd, client);
  pid_t shell = shell_pid(client);
  ASSERT_GT(shell, 1);
  std::error_code ec;
  std::string sockets;
  for (auto& f :
       std::filesystem::directory_iterator("/proc/" + std::to_string(shell) + "/fd", ec)) {
    std::string target = std::filesystem::read_symlink(f.path(), ec).string();
    if (target.starts_with("socket:")) sockets += " " + f.path().filename().string();
  }
  EXPECT_EQ(sockets, "") << "the shell holds sockets";
}

TEST(TtydListener, RefusesWhatIsNoLoopbackListener) {
  base::testing::TempDir dir;
  struct Case {
    const char* name;
    int fd;
    std::string said;
  } cases[] = {
      {"a file", ::open("/dev/null", O_RDONLY | O_CLOEXEC),
       "descriptor 3 is not a listening TCP socket"},
      {"bound, not listening", tcp_socket("127.0.0.1", false),
       "descriptor 3 is not a listening TCP socket"},
      {"beyond the loopback", tcp_socket("0.0.0.0", true),
       "descriptor 3 listens on 0.0.0.0: the interface must be a loopback address"},
  };
  for (auto& c : cases) {
    int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    auto child = base::spawn({.argv = {base::testing::program("ttyd"), "--listen-fd", "3", "sh"},
                              .env_set = {"QUORVEL_TTYD_SECRET=x"},
                              .stderr_fd = err,
                              .pass_fds = {c.fd}});
    ::close(err);
    ::close(c.fd);
    ASSERT_TRUE(child) << c.name << ": " << child.error().text();
    EXPECT_EQ(base::wait_child(child->pid), 1) << c.name;
    std::string said = read_file(dir / "err");
    EXPECT_NE(said.find(c.said), std::string::npos) << c.name << ": " << said;
  }
}

TEST(TtydEnding, StoppingTtydLeavesNoChildBehind) {
  for (int sig : {SIGTERM, SIGKILL}) {
    Ttyd ttyd(kShareFlags, {"sh"});
    ASSERT_GT(ttyd.port(), 0) << ttyd.log();
    TtyClient one, two;
    attach(ttyd, one);
    attach(ttyd, two, "?arg=-c&arg=" + urlencode("sleep 1000 & echo \"PIDS $$ $! END\"; wait"));
    pid_t shell = shell_pid(one);
    ASSERT_GT(shell, 1);
    ASSERT_TRUE(two.wait_output(" END")) << two.output();
    std::smatch m;
    std::string out = two.output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("PIDS ([0-9]+) ([0-9]+) END")));
    pid_t other = std::stoi(m[1]), sleeper = std::stoi(m[2]);

    int status = ttyd.stop(sig);
    if (sig == SIGTERM) {
      EXPECT_EQ(status, 0) << ttyd.log();
    }
    EXPECT_TRUE(wait_until([&] { return gone(shell) && gone(other) && gone(sleeper); }))
        << "signal " << sig;
  }
}

}  // namespace
