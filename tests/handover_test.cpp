// Moving a running share onto a new process with our real `qv`: the old share
// hands over its session, port, token and cloudflared, the terminals come
// back by themselves, and every way a move can fail still leaves one share.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/regex_instances.h"
#include "tests/handover_fixture.h"
#include "tests/kept_copy.h"
#include "tests/ws_terminal.h"

namespace {

using namespace std::chrono_literals;
using base::testing::eventually;
using base::testing::program;
using qv::testing::MoveMachine;
using qv::testing::Ran;
using qv::testing::Terminal;

// The highest "tick-N" in a terminal's output.
int lastTick(const std::string& out) {
  static const std::regex tick(R"(tick-(\d+))");
  int n = 0;
  for (std::sregex_iterator it(out.begin(), out.end(), tick), end; it != end; ++it)
    n = std::max(n, std::stoi((*it)[1]));
  return n;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A terminal on the share's session, started.
std::unique_ptr<Terminal> attach(int port, const std::string& token) {
  auto t = std::make_unique<Terminal>(port, "session=main&client=counter",
                                      Terminal::Headers{{"x-quorvel-token", token}});
  if (!t->open()) return t;
  auto ttyd = MoveMachine::call(port, token, "GET", "/token");
  std::string auth;
  if (ttyd && ttyd->status == 200)
    auth = nlohmann::json::parse(ttyd->body, nullptr, false).value("token", "");
  t->send_text(nlohmann::json{{"AuthToken", auth}, {"columns", 80}, {"rows", 24}}.dump());
  return t;
}

// A browser's login through the share's link: the cookie it is given
// ("quorvel_auth=...") and the pin its page keeps, as the headers that prove
// the login; empty when none.
Terminal::Headers browserLogin(int port, const std::string& token) {
  auto r = MoveMachine::call(port, "", "GET", "/?k=" + token, {{"accept", "text/html"}});
  if (!r || r->status != 303) return {};
  std::string cookie, pin;
  for (auto& [name, value] : r->headers) {
    if (name == "set-cookie") cookie = value.substr(0, value.find(';'));
    if (name == "location" && value.find("#qv-pin=") != std::string::npos)
      pin = value.substr(value.find("#qv-pin=") + 8);
  }
  if (cookie.empty() || pin.empty()) return {};
  return {{"cookie", cookie}, {"x-quorvel-pin", pin}};
}

// A browser's terminal: its login for /token and for the socket.
std::unique_ptr<Terminal> attachAsBrowser(int port, const Terminal::Headers& login) {
  auto t = std::make_unique<Terminal>(port, "session=main&client=browser", login);
  if (!t->open()) return t;
  auto ttyd = MoveMachine::call(port, "", "GET", "/token", login);
  std::string auth;
  if (ttyd && ttyd->status == 200)
    auth = nlohmann::json::parse(ttyd->body, nullptr, false).value("token", "");
  t->send_text(nlohmann::json{{"AuthToken", auth}, {"columns", 80}, {"rows", 24}}.dump());
  return t;
}

// Starts the share as a user does and waits for its tunnel address.
nlohmann::json startShare(MoveMachine& m) {
  Ran r = m.qv({"--session", "main"});
  EXPECT_EQ(r.status, 0) << r.out << r.err << m.log();
  auto a = m.agent();
  EXPECT_TRUE(a) << m.log();
  if (!a) return {};
  EXPECT_NE(a->value("url", ""), "") << m.log();
  return *a;
}

nlohmann::json tunnel(int port, const std::string& token) {
  auto r = MoveMachine::call(port, token, "GET", "/api/tunnel");
  if (!r || r->status != 200) return {};
  return nlohmann::json::parse(r->body, nullptr, false);
}

struct MoveRow {
  const char* name;
  std::vector<std::string> args;
  std::string recordedVersion;  // written into agent.json first when not empty
};
const MoveRow kMoves[] = {
    {"restart", {"restart", "--yes"}, ""},
    {"handover", {"__handover"}, "0.0.1-old"},
};

void PrintTo(const MoveRow& r, std::ostream* os) {
  *os << r.name;
}

class Move : public ::testing::TestWithParam<MoveRow> {};

// One real move per row: `qv restart --yes`, and `qv __handover` with the
// record naming another version.
TEST_P(Move, TheShareMovesOntoANewProcessWithItsTerminalsItsPortAndItsTunnel) {
  const MoveRow& row = GetParam();
  {
    MoveMachine m;
    nlohmann::json before = startShare(m);
    ASSERT_TRUE(before.is_object());
    const int port = before["port"], oldPid = before["pid"];
    const std::string token = before["token"], url = before["url"];
    ASSERT_EQ(m.cloudflaredStarts().size(), 1u);
    const int cloudflared = std::get<0>(m.cloudflaredStarts()[0]);
    if (!row.recordedVersion.empty()) {
      before["version"] = row.recordedVersion;
      m.writeAgent(before);
    }

    // A browser signed in through the link, with its terminal open.
    const Terminal::Headers login = browserLogin(port, token);
    ASSERT_FALSE(login.empty());
    auto browser = attachAsBrowser(port, login);
    ASSERT_TRUE(browser->open()) << browser->error();

    // A counter in the pane, as a terminal client sees it.
    auto t = attach(port, token);
    ASSERT_TRUE(t->open()) << t->error();
    std::string pidFile = m.scratch / "counter.pid";
    t->send('0', "sh -c 'echo $$ > " + pidFile +
                     "; i=0; while :; do i=$((i+1)); echo tick-$i; sleep 0.1; done'\r");
    ASSERT_TRUE(t->read_until("tick-3")) << t->output();
    int counter = std::atoi(base::read_file(pidFile).value_or("0").c_str());
    ASSERT_GT(counter, 1);

    Ran moved = m.qv(row.args);
    ASSERT_EQ(moved.status, 0) << moved.out << moved.err << m.log();
    EXPECT_NE(moved.out.find("same link, phones reconnect by themselves"), std::string::npos)
        << moved.out;

    // The client is told to come back, and finds the same counter counting.
    EXPECT_EQ(t->closed_with(), 1012);
    EXPECT_EQ(t->close_reason(), "restarting");
    int seen = lastTick(t->output());
    auto again = attach(port, token);
    ASSERT_TRUE(again->open()) << again->error() << m.log();
    // The same counter goes on: past what the old client saw, then five ticks
    // past the first screen (a slow move leaves it far ahead of `seen`).
    ASSERT_TRUE(again->read_until_output([&](const std::string& o) { return lastTick(o) > seen; }))
        << seen << " then " << again->output();
    int first = lastTick(again->output());
    EXPECT_TRUE(again->read_until_output([&](const std::string& o) {
      return lastTick(o) >= first + 5;
    })) << first
        << " then " << again->output();
    EXPECT_TRUE(qv::proc::Alive(counter));
    EXPECT_EQ(std::atoi(base::read_file(pidFile).value_or("0").c_str()), counter);

    // The browser is still signed in: its cookie and pin open the API and a
    // new terminal, which types into the pane; the cookie alone opens neither.
    EXPECT_EQ(browser->closed_with(), 1012);
    auto api = MoveMachine::call(port, "", "GET", "/api/sessions", login);
    ASSERT_TRUE(api);
    EXPECT_EQ(api->status, 200) << api->body;
    auto bare = MoveMachine::call(port, "", "GET", "/api/sessions", {login[0]});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 401) << bare->body;
    auto back = attachAsBrowser(port, login);
    ASSERT_TRUE(back->open()) << back->error();
    again->send('0', "\x03");  // the counter ends; the shell takes input again
    back->send('0', "echo typed-after-$((40+2))\r");
    EXPECT_TRUE(back->read_until("typed-after-42")) << back->output();

    // The record names the successor with everything else kept.
    auto after = m.agent();
    ASSERT_TRUE(after);
    EXPECT_NE((*after)["pid"], oldPid);
    EXPECT_TRUE(qv::proc::Alive((*after)["pid"]));
    for (const char* key : {"session", "port", "token", "url"})
      EXPECT_EQ((*after)[key], before[key]) << key;
    EXPECT_EQ((*after)["tunnelPid"], cloudflared);
    // The token reached the successor through its environment, not its
    // arguments, which every local user can read.
    for (const std::string& arg : qv::proc::Args((*after)["pid"])) EXPECT_NE(arg, token);
    // Its port was handed on, as a fresh start hands its own: held by qv
    // from the old share's going to the new one's serving, free to no one.
    const std::vector<std::string> args = qv::proc::Args((*after)["pid"]);
    EXPECT_NE(std::find(args.begin(), args.end(), "--listen-fd"), args.end())
        << ::testing::PrintToString(args);
    EXPECT_NE((*after).value("version", ""), "0.0.1-old");

    // The same cloudflared, adopted: up at the same address, its lines once.
    EXPECT_EQ(m.cloudflaredStarts().size(), 1u) << "no second cloudflared";
    EXPECT_TRUE(qv::proc::Alive(cloudflared));
    nlohmann::json st;
    EXPECT_TRUE(eventually([&] {
      st = tunnel(port, token);
      return st.is_object() && st.value("state", "") == "up";
    })) << st.dump();
    EXPECT_EQ(st.value("url", ""), url);
    EXPECT_EQ(st.value("pid", 0), cloudflared);
    std::string log = m.log();
    EXPECT_EQ(count(log, "Your quick Tunnel has been created"), 1u) << log;
    EXPECT_NE(log.find("  tunnel " + url + " (taken over: cloudflared pid " +
                       std::to_string(cloudflared) + ")"),
              std::string::npos)
        << log;

    EXPECT_TRUE(eventually([&] { return !qv::proc::Alive(oldPid); }, 10s));
    EXPECT_EQ(m.sharePids().size(), 1u);
  }
}
INSTANTIATE_TEST_SUITE_P(Rows, Move, ::testing::ValuesIn(kMoves),
                         [](const auto& info) { return std::string(info.param.name); });

// One request on a connection of its own, as a probe of the share makes
// it: "ok", "refused" (nothing listened), "reset" (the connection ended
// without an answer) or "slow" (no answer within the limit).
std::string probe(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "no socket";
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    out = errno == ECONNREFUSED ? "refused" : "reset";
  } else {
    static const std::string ask =
        "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string got;
    if (::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ask.size())) {
      const auto until = std::chrono::steady_clock::now() + 30s;
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() > until) {
          out = "slow";
          break;
        }
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char chunk[1024];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        got.append(chunk, static_cast<size_t>(n));
      }
    }
    if (out.empty()) out = got.starts_with("HTTP/1.1 200") ? "ok" : "reset";
  }
  ::close(fd);
  return out;
}

// A restart under probes every 10 ms: the old share stops accepting and
// hands its listener on, so every connection is answered, by the old share
// (what it had accepted) or the new one (what waited in the backlog).
TEST(Restart, ProbesAreNeverRefusedOrReset) {
  MoveMachine m;
  nlohmann::json before = startShare(m);
  ASSERT_TRUE(before.is_object());
  const int port = before["port"];
  std::atomic<bool> probing{true};
  std::mutex mu;
  std::map<std::string, int> outcomes;
  std::vector<std::thread> probes;
  for (int i = 0; i < 2; ++i)
    probes.emplace_back([&] {
      while (probing) {
        const std::string got = probe(port);
        {
          std::lock_guard lock(mu);
          ++outcomes[got];
        }
        std::this_thread::sleep_for(10ms);
      }
    });
  std::vector<int> pids = {before["pid"]};
  for (int round = 0; round < 3; ++round) {
    Ran moved = m.qv({"restart", "--yes"});
    EXPECT_EQ(moved.status, 0) << moved.out << moved.err << m.log();
    auto after = m.agent();
    ASSERT_TRUE(after) << m.log();
    EXPECT_EQ((*after)["port"], port);
    pids.push_back((*after)["pid"]);
    std::this_thread::sleep_for(300ms);
  }
  probing = false;
  for (auto& t : probes) t.join();
  EXPECT_EQ(std::set<int>(pids.begin(), pids.end()).size(), pids.size())
      << "each restart a new share";
  std::string seen;
  for (auto& [what, n] : outcomes) seen += what + " " + std::to_string(n) + "; ";
  EXPECT_EQ(outcomes.size(), 1u) << seen << m.log();
  EXPECT_GT(outcomes["ok"], 100) << seen;
}

TEST(HandoverEndpoint, ALiveShareAnswersOnlyItsOwnerAndOnlyOnce) {
  MoveMachine m;
  nlohmann::json a = startShare(m);
  ASSERT_TRUE(a.is_object());
  const int port = a["port"];
  const std::string token = a["token"];
  auto version = MoveMachine::call(port, token, "GET", "/api/version");
  ASSERT_TRUE(version && version->status == 200);
  EXPECT_EQ(nlohmann::json::parse(version->body).value("handover", 0), 1);

  struct Refused {
    const char* name;
    std::string method, token;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } refused[] = {
      {"a GET", "GET", token, {}, 405},
      {"no token", "POST", "", {}, 403},
      {"a wrong token", "POST", std::string(token.size(), '0'), {}, 403},
      {"through the tunnel", "POST", token, {{"cf-connecting-ip", "203.0.113.9"}}, 403},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    auto answer = MoveMachine::call(port, r.token, r.method, "/api/handover?pid=1", r.headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, r.status);
    EXPECT_EQ(nlohmann::json::parse(answer->body).value("error", ""), "not allowed");
  }

  // Without the asker's pid the tunnel is not passed on: it ends with the share.
  const int cloudflared = std::get<0>(m.cloudflaredStarts().at(0));
  auto granted = MoveMachine::call(port, token, "POST", "/api/handover");
  ASSERT_TRUE(granted);
  ASSERT_EQ(granted->status, 200) << granted->body;
  auto record = nlohmann::json::parse(granted->body);
  EXPECT_EQ(record["pid"], a["pid"]);
  EXPECT_EQ(record["session"], "main");
  EXPECT_EQ(record["mux"], "tmux");
  EXPECT_EQ(record["url"], a["url"]);
  EXPECT_FALSE(record.contains("tunnelPid")) << record;
  EXPECT_FALSE(record.contains("tunnelJob")) << record;
  auto second = MoveMachine::call(port, token, "POST", "/api/handover");
  if (second) {
    EXPECT_EQ(second->status, 409);
    EXPECT_EQ(nlohmann::json::parse(second->body).value("error", ""), "not handing over");
  }
  EXPECT_TRUE(eventually([&] { return !qv::proc::Alive(a["pid"]); }, 10s));
  EXPECT_TRUE(eventually([&] { return !qv::proc::Alive(cloudflared); }, 10s));
  EXPECT_NE(m.log().find("  handing over to a newer agent"), std::string::npos) << m.log();
}

// Takes the port as soon as it is free, and holds it until `done` says so
// (or it goes).
// A copy of `pid`'s listening socket on 127.0.0.1:`port` as a descriptor of
// this process (close-on-exec), with a pidfd of `pid` that tells when it
// ends; -1s when the system gives no copy. The port stays bound for as long
// as the copy is open, whatever that process does.
struct HolderSocket {
  int listener = -1, pidfd = -1;
};
HolderSocket listenerOf(int pid, int port) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return {};
  std::error_code ec;
  for (const auto& f :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code lec;
    if (!std::filesystem::read_symlink(f.path(), lec).string().starts_with("socket:")) continue;
    const int theirs = std::atoi(f.path().filename().c_str());
    const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, theirs, 0));
    if (fd < 0) continue;
    int listens = 0;
    socklen_t n = sizeof listens;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listens, &n) == 0 && listens &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == port && a.sin_addr.s_addr == htonl(INADDR_LOOPBACK))
      return {fd, pidfd};
    ::close(fd);
  }
  ::close(pidfd);
  return {};
}

// Holds the share's port from the moment its holder (`holder`, a process)
// lets it go until `done`. A copy of the holder's own listening socket keeps
// the port from the start, so nothing can take it in between; when the
// holder ends it stops that socket listening, wherever its other copies went
// (the holder hands it to its successor), and listens on the port itself.
// Where the system gives no such copy, the port is bound again as soon as it
// is free, which a loaded machine may lose to the next share.
class PortGrabber {
 public:
  PortGrabber(int port, int holder, std::function<bool()> done) {
    const HolderSocket copy = listenerOf(holder, port);
    fd_ = copy.listener;
    held_ = copy.listener >= 0;
    thread_ = std::jthread([this, port, ends = copy.pidfd,
                            done = std::move(done)](std::stop_token stop) {
      // With the copy: the holder lets go when it ends.
      for (pollfd p{ends, POLLIN, 0};
           ends >= 0 && !stop.stop_requested() && ::poll(&p, 1, 20) == 0;) {
      }
      if (ends >= 0) ::close(ends);
      // The socket it stopped holds the port no more: a listener of its own
      // takes it at once.
      if (int fd = fd_.exchange(-1); fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
      }
      while (!stop.stop_requested() && fd_ < 0) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0) {
          fd_ = fd;
          held_ = true;
          break;
        }
        ::close(fd);
        std::this_thread::sleep_for(1ms);
      }
      while (!stop.stop_requested() && !done()) std::this_thread::sleep_for(20ms);
      if (int fd = fd_.exchange(-1); fd >= 0) ::close(fd);
    });
  }
  ~PortGrabber() {
    thread_.request_stop();
    thread_.join();
  }
  bool held() const { return held_; }

 private:
  std::atomic<int> fd_{-1};
  std::atomic<bool> held_{false};
  std::jthread thread_;
};

void writeScript(const std::string& path, const std::string& body) {
  ASSERT_TRUE(base::make_dirs(base::dirname(path), 0755));
  ASSERT_TRUE(base::write_file(path, "#!/bin/sh\n" + body, 0755));
}

enum Kind { refuses, keptWorks, keptBroken, portHeld };
struct FallBackRow {
  const char* name;
  Kind kind;
  int status;
  std::string says;  // on standard output or error
  bool samePort, sameURL;
  std::string version;  // the record's afterwards; empty: this qv's
};
const FallBackRow kFallBacks[] = {
    {"TooOldToHandOver", refuses, 0,
     "did not hand over: it is too old to hand over \u2014 restarting the share instead", true,
     false, ""},
    {"SuccessorFailsKeptCopyWorks", keptWorks, 1,
     "agent did not come up \u2014 the share is back on 0.0.1-old", true, true, "0.0.1-old"},
    {"SuccessorFailsKeptCopyBroken", keptBroken, 0,
     "the new agent did not take over \u2014 restarting the share instead", true, false, ""},
    {"OldPortStillHeld", portHeld, 0,
     "the new agent did not take over \u2014 restarting the share instead", false, false, ""},
};

void PrintTo(const FallBackRow& r, std::ostream* os) {
  *os << r.name;
}

class FallBack : public ::testing::TestWithParam<FallBackRow> {};

TEST_P(FallBack, LeavesOneShareOnTheSession) {
  const FallBackRow& row = GetParam();
  {
    MoveMachine m;
    nlohmann::json before;
    std::string version = m.qv({"version"}).out;
    version.erase(version.find_last_not_of(" \n") + 1);
    if (row.kind == refuses) {
      int port = base::testing::unused_port();
      std::string token(32, 'a');
      auto old = base::spawn(
          {.argv = {program("fakes/old_share"), "__agent", "--port", std::to_string(port)},
           .env_set = {"QUORVEL_TOKEN=" + token, "QUORVEL_HOME=" + m.home.path()}});
      ASSERT_TRUE(old);
      m.extra.push_back(old->pid);
      ASSERT_TRUE(eventually([&] {
        auto v = MoveMachine::call(port, token, "GET", "/api/version");
        return v && v->status == 200;
      }));
      before = {{"pid", old->pid},   {"port", port},
                {"token", token},    {"url", "https://old-share.trycloudflare.com"},
                {"session", "main"}, {"startedAt", 1},
                {"version", "0.1.0"}};
    } else {
      before = startShare(m);
      ASSERT_TRUE(before.is_object());
    }
    // A process that is not the tunnel, recorded as if it were.
    int unrelated = m.sleeper();
    before["tunnelPid"] = unrelated;
    if (row.kind == keptWorks || row.kind == keptBroken) {
      before["version"] = "0.0.1-old";
      std::string started = m.scratch / "kept-started";
      writeScript(
          m.home / "bin/qv-0.0.1-old",
          row.kind == keptWorks
              ? "[ \"$1\" = __agent ] && touch " + started + "\nexec " + program("qv") + " \"$@\"\n"
              : std::string("echo 'this release does not run here' >&2\nexit 1\n"));
      qv::testing::recordKept(m.home / "bin/qv-0.0.1-old");
    }
    m.writeAgent(before);
    // A browser signed in to the share before the move.
    const Terminal::Headers login =
        row.kind == refuses ? Terminal::Headers() : browserLogin(before["port"], before["token"]);
    EXPECT_EQ(login.empty(), row.kind == refuses);
    // The successor cannot come up: its port is taken the moment the old
    // share lets go of it, and given back only to what the row expects to
    // take it: the kept copy, the fresh share (it empties agent.log), or none.
    std::unique_ptr<PortGrabber> grabber;
    if (row.kind != refuses)
      grabber = std::make_unique<PortGrabber>(before["port"], before["pid"], [&, kind = row.kind] {
        if (kind == keptWorks) return base::exists(m.scratch / "kept-started");
        if (kind == keptBroken)
          return m.log().find("handing over to a newer agent") == std::string::npos;
        return false;
      });

    // A qv started while the move runs waits for it and shows what it left.
    Ran midMove;
    std::jthread watcher([&](std::stop_token stop) {
      if (!eventually([&] { return stop.stop_requested() || base::exists(m.home / "starting"); },
                      120s) ||
          stop.stop_requested())
        return;
      midMove = m.qv({});
    });
    Ran moved = m.qv({"restart", "--yes"});
    watcher.join();
    std::string said = moved.out + moved.err;
    EXPECT_EQ(moved.status, row.status) << said << m.log();
    EXPECT_NE(said.find(row.says), std::string::npos) << said;
    if (grabber) {
      EXPECT_TRUE(grabber->held()) << "the port was taken between the two shares";
    }

    auto after = m.agent();
    ASSERT_TRUE(after) << said;
    EXPECT_EQ((*after)["session"], "main");
    EXPECT_EQ((*after)["token"], before["token"]);
    EXPECT_EQ((*after)["port"] == before["port"], row.samePort) << *after;
    EXPECT_NE((*after).value("url", ""), "");
    EXPECT_EQ((*after)["url"] == before["url"], row.sameURL) << *after;
    EXPECT_EQ((*after).value("version", ""), row.version.empty() ? version : row.version);
    auto pids = m.sharePids();
    ASSERT_EQ(pids.size(), 1u) << "one share runs afterwards";
    EXPECT_EQ(pids[0], (*after)["pid"]);
    // Whichever share took over, with the same token, keeps the browser in.
    if (!login.empty()) {
      auto api = MoveMachine::call((*after)["port"], "", "GET", "/api/sessions", login);
      ASSERT_TRUE(api);
      EXPECT_EQ(api->status, 200) << api->body;
    }
    auto answers = MoveMachine::call((*after)["port"], (*after)["token"], "GET", "/api/version");
    EXPECT_TRUE(answers && answers->status == 200);

    EXPECT_EQ(midMove.status, 0) << midMove.out << midMove.err;
    EXPECT_NE(midMove.out.find((*after)["url"].get<std::string>()), std::string::npos)
        << midMove.out;
    EXPECT_TRUE(qv::proc::Alive(unrelated)) << "a recorded pid is ended only when it is ours";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FallBack, ::testing::ValuesIn(kFallBacks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
