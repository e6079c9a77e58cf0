// `qv __tailscale` with the stand-in tailscale first on PATH, in a network
// namespace of its own whose loopback carries a tailnet address: the direct
// listener (on a free port when the share's is taken), `tailscale serve` and
// its failure, and the ends of the child.
//
// The test runs itself again under `unshare -rn`; the cases run inside.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>

#include "base/fs.h"
#include "base/http_request.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "tests/fakes/fake_http.h"

namespace {

using base::testing::eventually;
using base::testing::program;
using base::testing::source_dir;
using base::testing::TempDir;
using namespace std::chrono_literals;

constexpr const char* kInside = "QV_TEST_IN_NETNS";
const std::string kTailnetIP = "100.100.1.2";

// A listener on the address and port, to take the port away.
int occupy(const std::string& ip, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Child {
  TempDir dir;
  int pid = 0;
  std::string out() const { return base::read_file(dir / "out").value_or(""); }
  std::string err() const { return base::read_file(dir / "err").value_or(""); }
  std::string logged() const { return base::read_file(dir / "tailscale.log").value_or(""); }
  // The address after "tailscale url: ", once printed.
  std::string url() const {
    std::string o = out();
    auto at = o.find("tailscale url: ");
    if (at == std::string::npos) return "";
    auto end = o.find('\n', at);
    if (end == std::string::npos) return "";
    return o.substr(at + 15, end - at - 15);
  }
  int wait() {
    int status = base::wait_child(pid);
    pid = 0;
    return status;
  }
  ~Child() {
    if (pid > 0) {
      ::kill(-pid, SIGKILL);
      base::wait_child(pid);
    }
  }
};

std::unique_ptr<Child> runTailscale(int sharePort, const std::string& status,
                                    const std::string& serve) {
  auto c = std::make_unique<Child>();
  std::vector<std::string> env = {
      "PATH=" + source_dir() + "/tests/fakes/tailscale:" + std::getenv("PATH"),
      "QUORVEL_HOME=" + (c->dir / "home"), "HOME=" + c->dir.path(), "FAKE_TAILSCALE_SERVE=" + serve,
      "FAKE_TAILSCALE_LOG=" + (c->dir / "tailscale.log")};
  if (!status.empty())
    env.push_back("FAKE_TAILSCALE_STATUS=" + source_dir() + "/tests/fixtures/tailscale/" + status);
  int out = ::open((c->dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  int err = ::open((c->dir / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  auto s = base::spawn(
      {.argv = {program("qv"), "__tailscale", "--to", "127.0.0.1:" + std::to_string(sharePort)},
       .env_set = env,
       .stdout_fd = out,
       .stderr_fd = err});
  ::close(out);
  ::close(err);
  EXPECT_TRUE(s) << s.error().text();
  if (s) c->pid = s->pid;
  return c;
}

// The children of a process, from each of its threads.
std::vector<int> childrenOf(int pid) {
  std::vector<int> out;
  std::error_code ec;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
    std::istringstream in(base::read_file(t.path() / "children").value_or(""));
    for (int child; in >> child;) out.push_back(child);
  }
  return out;
}

// Not ended, and not a zombie waiting to be reaped.
bool running(int pid) {
  auto stat = base::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  auto close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

// A GET through an "http://ip:port" address.
std::string through(const std::string& url, const std::string& path) {
  auto rest = url.substr(7);
  auto colon = rest.rfind(':');
  auto r = base::http_request(
      {.host = rest.substr(0, colon), .port = std::atoi(rest.c_str() + colon + 1), .target = path});
  return r ? r->body : "failed: " + r.error().text();
}

TEST(TailscaleRoute, InANetworkNamespace) {
  if (!std::getenv(kInside)) {
    // Outside: the same test again, in a namespace of its own.
    ASSERT_TRUE(base::look_path("unshare").size() > 0) << "unshare is needed";
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    auto r = base::run(
        {.argv = {"unshare", "-rn", self, "--gtest_filter=TailscaleRoute.InANetworkNamespace"},
         .timeout = 240s,
         .env_set = {std::string(kInside) + "=1"}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
    EXPECT_NE(r->out.find("[  PASSED  ] 1 test"), std::string::npos) << r->out;
    return;
  }
  for (auto cmd :
       {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
        std::vector<std::string>{"ip", "addr", "add", kTailnetIP + "/10", "dev", "lo"}}) {
    auto r = base::run({.argv = cmd, .timeout = 10s});
    ASSERT_TRUE(r && r->ok()) << cmd[1] << ": " << (r ? r->err : r.error().text());
  }
  qvtest::FakeHttpServer share([](const qvtest::Recorded& r) {
    return qvtest::Answer{200, "share saw " + r.path, {}};
  });
  const int port = share.port();
  const std::string direct = "http://" + kTailnetIP + ":" + std::to_string(port);

  struct Case {
    const char* name;
    std::string status, serve;
    bool takePort;
    std::string url;   // "" : a direct listener on another port
    std::string line;  // printed before the url
  };
  const Case cases[] = {
      {"no https: the direct listener", "http.json", "address", false, direct, ""},
      {"no status: the interface's address", "", "address", false, direct, ""},
      {"the share's port taken on the tailnet", "http.json", "address", true, "", ""},
      {"https: tailscale serve", "https.json", "address", false, "https://box.tail1.ts.net",
       "https://box.tail1.ts.net/"},
      {"serve fails: the direct listener after it", "https.json", "error", false, direct,
       "tailscale serve gave no address (tailscale serve); serving on " + kTailnetIP + " directly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int taken = c.takePort ? occupy(kTailnetIP, port) : -1;
    if (c.takePort) {
      ASSERT_GE(taken, 0);
    }
    auto child = runTailscale(port, c.status, c.serve);
    ASSERT_TRUE(eventually([&] { return !child->url().empty(); }, 20s))
        << child->out() << child->err();
    std::string url = child->url();
    if (c.url.empty()) {
      EXPECT_TRUE(url.starts_with("http://" + kTailnetIP + ":")) << url;
      EXPECT_NE(url, direct);
    } else {
      EXPECT_EQ(url, c.url);
    }
    if (!c.line.empty()) {
      EXPECT_NE(child->out().find(c.line), std::string::npos) << child->out();
    }
    if (url.starts_with("http://")) {
      EXPECT_EQ(through(url, "/hello"), "share saw /hello");
    } else {
      EXPECT_NE(child->logged().find("serve --https=443 http://127.0.0.1:" + std::to_string(port)),
                std::string::npos)
          << child->logged();
    }
    // An interrupt ends it quietly.
    ::kill(child->pid, SIGINT);
    int status = child->wait();
    EXPECT_EQ(status, 0) << child->err();
    EXPECT_EQ(child->err(), "");
    if (taken >= 0) ::close(taken);
  }

  // The share ends its route child by killing its group: the child's
  // `tailscale serve` goes with it rather than serve on for nobody.
  {
    auto child = runTailscale(port, "https.json", "address");
    ASSERT_TRUE(eventually([&] { return !child->url().empty(); }, 20s)) << child->err();
    const std::vector<int> serving = childrenOf(child->pid);
    ASSERT_EQ(serving.size(), 1u);
    ::kill(-child->pid, SIGKILL);
    child->wait();
    EXPECT_TRUE(eventually([&] { return !running(serving[0]); }, 10s))
        << "tailscale serve (" << serving[0] << ") outlived its parent";
  }

  // A tailnet that is not running: the child says so and fails.
  ASSERT_TRUE(
      base::run({.argv = {"ip", "addr", "del", kTailnetIP + "/10", "dev", "lo"}, .timeout = 10s}));
  auto off = runTailscale(port, "stopped.json", "address");
  EXPECT_EQ(off->wait(), 1);
  EXPECT_EQ(off->err(), "tailscale: this machine is not on a tailnet (tailscale up)\n");
}

}  // namespace
