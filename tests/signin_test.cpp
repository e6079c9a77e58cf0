// Sign-in and the account's machines from the command line: the real qv
// against the fake identity provider and control plane on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/clock.h"
#include "base/fs.h"
#include "base/lock_file.h"
#include "base/run.h"
#include "base/testing/marked.h"
#include "base/testing/testing.h"
#include "qv/proc/proc.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/fake_http.h"
#include "tests/fakes/identity_provider.h"
#include "tests/fakes/test_ca.h"

namespace {

using namespace std::chrono_literals;
using base::testing::program;
using base::testing::TempDir;
using nlohmann::json;
using qvtest::Answer;
using qvtest::FakeControlPlane;
using qvtest::FakeIdentityProvider;

struct Ran {
  int status = -1;
  std::string out, err;
};

// A private home, tmux folder and user folder, and the fakes the settings name.
class Account {
 public:
  explicit Account(FakeIdentityProvider::Options o = {}) : idp(std::move(o)), cp(&idp) {}

  std::string home() const { return dir.path() + "/home"; }
  std::string authFile() const { return home() + "/auth.json"; }

  std::vector<std::string> env(std::vector<std::string> more = {}) const {
    std::vector<std::string> e = {"QUORVEL_HOME=" + home(),
                                  "HOME=" + user.path(),
                                  "QUORVEL_ISSUER=" + idp.issuer(),
                                  "QUORVEL_CONTROL=" + cp.address(),
                                  "QUORVEL_MACHINE=test-box",
                                  "TMUX_TMPDIR=" + tmux.path(),
                                  "SHELL=/bin/sh",
                                  "QUORVEL_SHELL=/bin/sh"};
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }
  static std::vector<std::string> unset() {
    return {"TMUX",         "TMUX_PANE",         "QUORVEL_TOKEN",    "QUORVEL_TRACE",
            "QUORVEL_DIST", "QUORVEL_TTYD_BIN",  "QUORVEL_CA_FILE",  "QUORVEL_CLIENT_ID",
            "NO_COLOR",     "QUORVEL_QR_DIRECT", "QUORVEL_TELEMETRY"};
  }

  Ran qv(std::vector<std::string> args, std::vector<std::string> more = {},
         const std::string& bin = "qv-dev") const {
    args.insert(args.begin(), program(bin));
    auto r = base::run({.argv = args, .timeout = 90s, .env_set = env(more), .env_unset = unset()});
    EXPECT_TRUE(r) << r.error().text();
    if (!r) return {};
    return {r->exit_code >= 0 ? r->exit_code : 128 + r->term_signal, r->out, r->err};
  }

  // auth.json holding tokens the provider issued, expiring `in_ms` from now.
  FakeIdentityProvider::Tokens signIn(int64_t in_ms, const std::string& extra = "") {
    auto t = idp.issue("user-1", "ada@example.com", std::max<int64_t>(in_ms / 1000 + 1, 1));
    EXPECT_TRUE(base::make_dirs(home(), 0700));
    std::string text =
        "{\n  \"accessToken\": \"" + t.access + "\",\n  \"refreshToken\": \"" + t.refresh +
        "\",\n  \"expiresAt\": " + std::to_string(base::now_ms() + in_ms) +
        ",\n  \"subject\": \"user-1\",\n  \"email\": \"ada@example.com\"" + extra + "\n}";
    EXPECT_TRUE(base::write_file(authFile(), text, 0600));
    return t;
  }

  json record() const {
    return json::parse(base::read_file(authFile()).value_or("null"), nullptr, false);
  }

  TempDir dir, user, tmux;
  FakeIdentityProvider idp;
  FakeControlPlane cp;
};

int mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(Login, InATmuxPaneShowsTheCodeThenSignsIn) {
  FakeIdentityProvider::Options o;
  o.pending_polls = 2;
  Account a(o);
  auto tmux = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "tmux");
    auto r = base::run(
        {.argv = args, .timeout = 10s, .env_set = a.env(), .env_unset = Account::unset()});
    return r ? r->out : std::string();
  };
  std::string command = program("qv-dev") + " login; echo \"exit $?\"; sleep 60";
  tmux({"new-session", "-d", "-s", "login", "-x", "100", "-y", "50", "--", "sh", "-c", command});
  std::string screen;
  bool done = eventually(
      [&] {
        screen = tmux({"capture-pane", "-p", "-t", "=login:"});
        return screen.find("exit ") != std::string::npos;
      },
      30s);
  tmux({"kill-server"});
  ASSERT_TRUE(done) << screen;
  EXPECT_NE(screen.find("open this and approve the code:"), std::string::npos) << screen;
  EXPECT_NE(screen.find(a.idp.http().address() + "/device"), std::string::npos) << screen;
  EXPECT_NE(screen.find("code  WDJB-MJHT"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\u2580"), std::string::npos) << "the QR code";
  EXPECT_NE(screen.find("  signed in as ada@example.com\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("this machine joins your account as test-box when qv runs"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("exit 0"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("waiting"), std::string::npos) << "the waiting line is erased: " << screen;

  EXPECT_GE(a.idp.http().requests("POST", a.idp.path("token")).size(), 3u);
  EXPECT_EQ(mode(a.authFile()), 0600);
  EXPECT_EQ(mode(a.home()), 0700);
  json rec = a.record();
  EXPECT_EQ(rec.value("subject", ""), "user-1");
  EXPECT_EQ(rec.value("email", ""), "ada@example.com");
  EXPECT_TRUE(a.idp.valid(rec.value("accessToken", "")));
  EXPECT_TRUE(a.idp.refresh_live(rec.value("refreshToken", "")));

  // Again: who is signed in, and nothing changes.
  Ran again = a.qv({"login"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(
      again.out,
      "  already signed in as ada@example.com\n  qv login --force to sign in as someone else\n");
  EXPECT_EQ(a.record(), rec);
}

TEST(Login, FailuresSayWhyAndEndWithStatusOne) {
  struct Case {
    const char* name;
    int64_t expiresIn;
    std::vector<Answer> polls;  // the token endpoint's first answers
    bool down;                  // every poll unanswered
    int status;
    std::string err;
    size_t minPolls, maxPolls;
  } cases[] = {
      {"refused",
       600,
       {Answer::json(400, {{"error", "access_denied"}})},
       false,
       1,
       "  sign-in was refused\n",
       1,
       1},
      {"expired",
       600,
       {Answer::json(400, {{"error", "expired_token"}})},
       false,
       1,
       "  the code expired \u2014 run `qv login` again\n",
       1,
       1},
      {"no expires_in", -1, {}, false, 1, "  the code expired \u2014 run `qv login` again\n", 0, 0},
      {"token endpoint down",
       2,
       {},
       true,
       1,
       "  the code expired \u2014 run `qv login` again\n",
       1,
       3},
      {"slow_down lengthens the wait",
       600,
       {Answer::json(400, {{"error", "slow_down"}})},
       false,
       0,
       "",
       2,
       2},
  };
  std::vector<std::thread> runs;
  for (auto& c : cases) {
    runs.emplace_back([&c] {
      SCOPED_TRACE(c.name);
      FakeIdentityProvider::Options o;
      o.device_expires_in = c.expiresIn;
      Account a(o);
      std::string token = a.idp.path("token");
      if (!c.polls.empty()) a.idp.http().script("POST", token, c.polls);
      if (c.down) a.idp.http().always("POST", token, Answer::dropped());
      auto started = std::chrono::steady_clock::now();
      Ran r = a.qv({"login"});
      auto took = std::chrono::steady_clock::now() - started;
      EXPECT_EQ(r.status, c.status) << r.out << r.err;
      EXPECT_EQ(r.err, c.err);
      EXPECT_NE(r.out.find("code  WDJB-MJHT"), std::string::npos) << r.out;
      auto polls = a.idp.http().requests("POST", token);
      EXPECT_GE(polls.size(), c.minPolls);
      EXPECT_LE(polls.size(), c.maxPolls);
      if (c.status == 0) {
        EXPECT_NE(r.out.find("  signed in as ada@example.com\n"), std::string::npos) << r.out;
        ASSERT_EQ(polls.size(), 2u);
        EXPECT_GE(polls[1].at - polls[0].at, 5800ms) << "slow_down adds 5 s to the 1 s wait";
      } else {
        EXPECT_FALSE(base::exists(a.authFile()));
      }
      if (c.down) {
        EXPECT_GE(took, 2s) << "the code's own time, not the first failure";
      }
    });
  }
  for (auto& t : runs) t.join();
}

TEST(SharedSignIn, ManyAtOnceOnAStaleRecordRefreshOnceAndKeepTheDesktopsKeys) {
  Account a;
  auto old =
      a.signIn(30'000, ",\n  \"desktopTheme\": \"dark\",\n  \"desktop\": {\"seen\": [1, 2]}");
  // Long enough that every process finds the record stale before the first refresh ends.
  a.idp.http().slow("POST", a.idp.path("token"), 1s);
  std::vector<Ran> ran(6);
  std::vector<std::thread> threads;
  for (auto& r : ran) threads.emplace_back([&] { r = a.qv({"machines"}); });
  for (auto& t : threads) t.join();
  for (auto& r : ran) {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "  no machines yet \u2014 run qv on one\n");
  }
  EXPECT_EQ(a.idp.refreshes(), 1);
  json rec = a.record();
  std::string fresh = rec.value("accessToken", "");
  EXPECT_NE(fresh, old.access);
  auto calls = a.cp.http().requests("GET", "/api/machines");
  ASSERT_EQ(calls.size(), ran.size());
  for (auto& c : calls) EXPECT_EQ(c.bearer(), fresh);
  std::string text = base::read_file(a.authFile()).value();
  EXPECT_TRUE(
      text.ends_with(",\n  \"desktopTheme\": \"dark\",\n  \"desktop\": {\n    \"seen\": [\n      "
                     "1,\n      2\n    ]\n  }\n}"))
      << text;
  EXPECT_EQ(mode(a.authFile()), 0600);
}

TEST(SharedSignIn, AHolderOfTheLockHoldsBackARefreshAndALoginsSave) {
  Account a;
  a.signIn(30'000);
  auto held = base::LockFile::acquire(a.home() + "/auth.json.lock", 0600);
  ASSERT_TRUE(held);
  Ran machines;
  std::thread run([&] { machines = a.qv({"machines"}); });
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(a.idp.http().requests().empty()) << "refreshed while another held the lock";
  EXPECT_TRUE(a.cp.http().requests().empty());
  // The holder refreshes, as the desktop program would, and lets go.
  std::string theirs = a.signIn(300'000).access;
  held->release();
  run.join();
  EXPECT_EQ(machines.status, 0) << machines.err;
  EXPECT_EQ(a.idp.refreshes(), 0);
  ASSERT_EQ(a.cp.http().requests().size(), 1u);
  EXPECT_EQ(a.cp.http().requests()[0].bearer(), theirs);

  // A new sign-in is not saved while another holds the lock.
  ::unlink(a.authFile().c_str());
  held = base::LockFile::acquire(a.home() + "/auth.json.lock", 0600);
  ASSERT_TRUE(held);
  Ran login;
  std::thread signin([&] { login = a.qv({"login"}); });
  ASSERT_TRUE(
      eventually([&] { return !a.idp.http().requests("POST", a.idp.path("token")).empty(); }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(base::exists(a.authFile()));
  held->release();
  signin.join();
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_TRUE(a.idp.valid(a.record().value("accessToken", "")));
}

TEST(SharedSignIn, ARefreshAnsweredInvalidGrantSaysGoodbyeAndSignsOut) {
  Account a;
  auto t = a.signIn(30'000);
  ASSERT_EQ(a.qv({"logout"}, {"QUORVEL_CONTROL=http://127.0.0.1:1"}).status,
            0);  // revokes at the provider
  a.signIn(30'000);
  std::string text = base::read_file(a.authFile()).value();
  // The record's refresh token is one the provider no longer knows.
  auto rec = a.record();
  rec["refreshToken"] = t.refresh;
  ASSERT_TRUE(base::write_file(a.authFile(), rec.dump(2), 0600));
  a.cp.http().clear_requests();
  Ran r = a.qv({"machines"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "  not signed in \u2014 qv login\n");
  EXPECT_FALSE(base::exists(a.authFile()));
  auto bye = a.cp.http().requests("POST", "/api/machines/*");
  ASSERT_EQ(bye.size(), 1u);
  EXPECT_EQ(bye[0].json(),
            (json{{"detail", "signed out by the server"}, {"reason", "signed-out"}}));
  EXPECT_EQ(bye[0].bearer(), rec.value("accessToken", ""));
  EXPECT_TRUE(a.cp.http().requests("GET", "/api/machines").empty());
}

TEST(Verbs, WhoamiAndLogout) {
  Account a;
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  for (auto& s : std::vector<Step>{{{"whoami"}, 1, "  not signed in \u2014 qv login\n"},
                                   {{"logout"}, 0, "  not signed in\n"}}) {
    Ran r = a.qv(s.args);
    EXPECT_EQ(r.status, s.status) << s.args[0];
    EXPECT_EQ(r.out, s.out) << s.args[0];
  }
  EXPECT_TRUE(a.idp.http().requests().empty());
  EXPECT_TRUE(a.cp.http().requests().empty());

  auto t = a.signIn(300'000);
  Ran who = a.qv({"whoami"});
  EXPECT_EQ(who.status, 0);
  EXPECT_EQ(who.out, "  ada@example.com\n  machine  test-box\n");

  Ran out = a.qv({"logout"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "  signed out\n");
  EXPECT_FALSE(base::exists(a.authFile()));
  auto bye = a.cp.http().requests("POST", "/api/machines/*");
  ASSERT_EQ(bye.size(), 1u);
  EXPECT_EQ(bye[0].bearer(), t.access);
  EXPECT_EQ(bye[0].json(), (json{{"detail", "qv logout"}, {"reason", "signed-out"}}));
  std::string id = base::read_file(a.home() + "/machine-id").value_or("");
  EXPECT_EQ(bye[0].path, "/api/machines/" + id.substr(0, 32) + "/goodbye");
  auto revoke = a.idp.http().requests("POST", a.idp.path("logout"));
  ASSERT_EQ(revoke.size(), 1u);
  EXPECT_EQ(revoke[0].form(), (std::map<std::string, std::string>{{"client_id", "qv-cli"},
                                                                  {"refresh_token", t.refresh}}));
  EXPECT_FALSE(a.idp.refresh_live(t.refresh));
  EXPECT_EQ(a.qv({"whoami"}).status, 1);
}

TEST(Verbs, MachinesListedAlignedOrWhyNot) {
  Account a;
  EXPECT_EQ(a.qv({"machines"}).out, "  not signed in \u2014 qv login\n");
  a.signIn(300'000);
  int64_t now = base::now_ms();
  a.cp.add({{"slug", "test-box"},
            {"name", "test-box"},
            {"hostname", "test-box"},
            {"url", "https://a.example"},
            {"seen", now - 90'000},
            {"online", true}});
  a.cp.add({{"slug", "tokyo"},
            {"name", "\u6771\u4eac\u306e\u7bb1"},
            {"hostname", "tk-01"},
            {"renamed", true},
            {"url", "https://b.example"},
            {"seen", now - 3 * 3600'000}});
  a.cp.add({{"slug", "odd"},
            {"name", "odd\033[2J\033]0;x\007"},
            {"hostname", "odd"},
            {"renamed", true},
            {"url", "https://c\033[31m.example"},
            {"seen", now - 5 * 60'000}});
  Ran r = a.qv({"machines"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string cp = a.cp.address();
  // 東京の箱 takes eight cells: every column stays aligned.
  EXPECT_EQ(r.out, "  * test-box           " + cp + "/m/test-box\n" +
                       "                       https://a.example  2m ago\n" +
                       "    \u6771\u4eac\u306e\u7bb1  (tk-01)  " + cp + "/m/tokyo\n" +
                       "                       https://b.example  3h ago\n" +
                       "    odd[2J]0;x  (odd)  " + cp + "/m/odd\n" +
                       "                       https://c[31m.example  5m ago\n");

  Ran down = a.qv({"machines"}, {"QUORVEL_CONTROL=http://127.0.0.1:1"});
  EXPECT_EQ(down.status, 1);
  EXPECT_TRUE(down.out.starts_with("  could not reach http://127.0.0.1:1\n")) << down.out;
  a.cp.http().script("GET", "/api/machines", {Answer::json(500, {{"error", "busy"}})});
  Ran failing = a.qv({"machines"});
  EXPECT_EQ(failing.status, 1);
  EXPECT_EQ(failing.out, "  could not reach " + cp + "\n  GET /api/machines: HTTP 500\n");
}

// A share on record whose process lives but that does not answer (its port
// takes connections and never replies): the machines list still marks this
// machine by the link on record, without a word about the share beside it,
// and a sign-out takes that link off the record.
TEST(Verbs, AShareThatDoesNotAnswerStaysThisMachine) {
  Account a;
  a.signIn(300'000);
  a.cp.add({{"slug", "test-box"}, {"name", "test-box"}, {"hostname", "test-box"}});
  a.cp.add({{"slug", "tokyo"}, {"name", "tokyo"}, {"hostname", "tk-01"}});
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), len), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&at), &len), 0);
  const std::string link = a.cp.address() + "/m/tokyo";
  json rec = {{"pid", ::getpid()}, {"port", ntohs(at.sin_port)}, {"token", "t"},
              {"link", link},      {"session", "main"},          {"version", "dev"}};
  ASSERT_TRUE(base::write_file(a.home() + "/agent.json", rec.dump(), 0600));

  Ran r = a.qv({"machines"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("  * tokyo"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("* test-box"), std::string::npos) << r.out;

  Ran out = a.qv({"logout"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "  signed out\n");
  json after =
      json::parse(base::read_file(a.home() + "/agent.json").value_or("{}"), nullptr, false);
  EXPECT_FALSE(after.contains("link")) << after;
  EXPECT_EQ(after.value("pid", 0), ::getpid()) << "the record stays the share's";
  ::close(silent);
}

// A stand-in for this machine's share that `qv ls` finds through agent.json:
// the test process's pid, the fake's port; its session list is what the
// test sets.
class ListedShare {
 public:
  explicit ListedShare(const Account& a)
      : http_([this](const qvtest::Recorded& r) { return answer(r); }) {
    json rec = {{"pid", ::getpid()}, {"tunnelPid", 0},  {"port", http_.port()}, {"token", "t"},
                {"url", ""},         {"link", ""},      {"session", "main"},    {"startedAt", 1},
                {"runtime", ""},     {"version", "dev"}};
    EXPECT_TRUE(base::make_dirs(a.home(), 0700));
    EXPECT_TRUE(base::write_file(a.home() + "/agent.json", rec.dump(), 0600));
  }
  void set_sessions(std::string body) {
    std::lock_guard lock(mu_);
    sessions_ = std::move(body);
  }

 private:
  Answer answer(const qvtest::Recorded& r) {
    if (r.path == "/api/version")
      return Answer::json(
          200,
          {{"version", "dev"}, {"mux", "tmux"}, {"hostname", "test-box"}, {"slug", "test-box"}});
    if (r.path == "/api/sessions") {
      std::lock_guard lock(mu_);
      return {200, sessions_};
    }
    if (r.path == "/api/clients") return Answer::json(200, json::array());
    return Answer::json(404, {{"error", "not found"}});
  }
  std::mutex mu_;
  std::string sessions_ = "[]";
  qvtest::FakeHttpServer http_;
};

std::string sessions_body(size_t n) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i)
    out += fmt::format(
        "{}{{\"name\":\"s{}\",\"windows\":1,\"created\":1700000000,\"attached\":0,"
        "\"currentWindow\":\"a window of session s{} with a longer title\",\"agents\":0}}",
        i ? "," : "", i, i);
  return out + "]";
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Verbs, ListSaysWhatItCouldNotReadAndBoundsWhatItPrints) {
  Account a;
  a.signIn(300'000);
  ListedShare share(a);

  // A share answering more than the list can take: said, never "no sessions".
  share.set_sessions(sessions_body(300'000));
  Ran huge = a.qv({"ls", "--plain"});
  EXPECT_EQ(huge.status, 0) << huge.err;
  EXPECT_EQ(huge.out.find("No sessions running."), std::string::npos) << huge.out.substr(0, 400);
  EXPECT_NE(huge.out.find("Could not read the share's sessions: the answer is too long"),
            std::string::npos)
      << huge.out.substr(0, 400);

  // Past the bound the first 2,000 are printed and the rest counted.
  share.set_sessions(sessions_body(2'500));
  Ran many = a.qv({"ls", "--plain"});
  EXPECT_NE(many.out.find("The share lists 2500 sessions; the first 2000 are shown."),
            std::string::npos)
      << many.out.substr(0, 400);
  EXPECT_EQ(count_of(many.out, "\n    s"), 2'000u);
  EXPECT_NE(many.out.find("\n    s1999 "), std::string::npos);
  EXPECT_EQ(many.out.find("\n    s2000 "), std::string::npos);
  share.set_sessions("[]");

  // 2,100 other machines of 50 sessions: 2,000 rows, then what was left out.
  // A name's bidirectional controls never reach the terminal.
  for (int i = 0; i < 2'100; ++i) {
    json sessions = json::array();
    for (int k = 0; k < 50; ++k) sessions.push_back({{"name", fmt::format("w{}", k)}});
    a.cp.add({{"slug", fmt::format("m{}", i)},
              {"name", i == 0 ? std::string("evil\u202Egnp.\u2066exe\u2069\u200F") : "m"},
              {"url", "https://m.example"},
              {"online", true},
              {"sessions", sessions}});
  }
  Ran others = a.qv({"ls", "--plain"});
  EXPECT_EQ(others.status, 0) << others.err;
  EXPECT_NE(others.out.find("OTHER MACHINES\n  evilgnp.exe\n"), std::string::npos)
      << others.out.substr(0, 600);
  for (const char* bidi : {"\u202E", "\u2066", "\u2069", "\u200F"})
    EXPECT_EQ(others.out.find(bidi), std::string::npos);
  EXPECT_EQ(count_of(others.out, "\n    w"), 2'000u - 40u)
      << "40 machines' rows and their sessions";
  EXPECT_NE(others.out.find(
                "Not shown: 2060 machines, 103040 sessions (qv machines lists every machine)"),
            std::string::npos)
      << others.out.substr(others.out.size() - 400);
  EXPECT_LT(count_of(others.out, "\n"), 2'100u);
  Ran machines = a.qv({"machines"});
  EXPECT_NE(machines.out.find("evilgnp.exe"), std::string::npos) << machines.out.substr(0, 300);
  EXPECT_EQ(machines.out.find("\u202E"), std::string::npos);
  EXPECT_EQ(count_of(machines.out, "/m/m"), 2'000u) << "the first 2,000 machines";
  EXPECT_NE(machines.out.find("The account lists 2100 machines; the first 2000 are shown.\n"),
            std::string::npos)
      << machines.out.substr(machines.out.size() - 300);

  // A list the control plane answers over what is read: said under the heading.
  a.cp.http().script("GET", "/api/machines", {{200, "[" + std::string(65 << 20, ' ') + "]"}});
  Ran refused = a.qv({"ls", "--plain"});
  EXPECT_NE(refused.out.find("OTHER MACHINES\n  Could not read the account's machines: "),
            std::string::npos)
      << refused.out;
}

TEST(Verbs, Rename) {
  Account a;
  EXPECT_EQ(a.qv({"rename", "x"}).err, "  not signed in \u2014 qv login first\n");
  a.signIn(300'000);
  a.cp.add({{"slug", "test-box"},
            {"name", "test-box"},
            {"hostname", "test-box"},
            {"url", ""},
            {"seen", 0}});
  a.cp.add({{"slug", "pi"}, {"name", "pi"}, {"hostname", "pi"}, {"url", ""}, {"seen", 0}});
  const std::string patch = "/api/machines/*";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<Answer> answer;
    int status;
    std::string out, err, sent;  // sent: the PATCH's path and body
  } cases[] = {
      {"a name",
       {"rename", "Build", "Box"},
       {},
       0,
       "  test-box now shows as Build Box\n",
       "",
       "/api/machines/test-box {\"name\":\"Build Box\"}"},
      {"slug and name",
       {"rename", "pi", "Kitchen", "Pi"},
       {},
       0,
       "  pi now shows as Kitchen Pi\n",
       "",
       "/api/machines/pi {\"name\":\"Kitchen Pi\"}"},
      {"reset",
       {"rename", "--reset"},
       {},
       0,
       "  test-box goes by its hostname again\n",
       "",
       "/api/machines/test-box {\"name\":null}"},
      {"401",
       {"rename", "x"},
       Answer::json(401, {}),
       1,
       "",
       "  could not rename test-box: the control plane did not accept this sign-in \u2014 qv login "
       "again\n",
       ""},
      {"404",
       {"rename", "x"},
       Answer::json(404, {}),
       1,
       "",
       "  could not rename test-box: no such machine on this account\n",
       ""},
      {"429",
       {"rename", "x"},
       Answer::json(429, {}),
       1,
       "",
       "  could not rename test-box: too many renames just now \u2014 try again in a minute\n",
       ""},
      {"no words",
       {"rename"},
       {},
       1,
       "",
       "  qv rename <name> \u2014 or qv rename --reset for the hostname\n",
       "-"},
      {"reset an unknown slug",
       {"rename", "nope", "--reset"},
       {},
       1,
       "",
       "  no machine nope on your account \u2014 qv machines lists them\n",
       "-"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = a.cp.http().requests("PATCH", patch).size();
    if (c.answer) a.cp.http().script("PATCH", patch, {*c.answer});
    Ran r = a.qv(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    auto sent = a.cp.http().requests("PATCH", patch);
    if (c.sent == "-") {
      EXPECT_EQ(sent.size(), before) << "nothing is renamed";
    } else if (!c.sent.empty()) {
      ASSERT_EQ(sent.size(), before + 1);
      EXPECT_EQ(sent.back().path + " " + sent.back().body, c.sent);
    }
  }
  // Two machines of the account with this host, and no share to tell which.
  a.cp.add({{"slug", "test-box-2"},
            {"name", "old"},
            {"hostname", "test-box"},
            {"url", ""},
            {"seen", 0}});
  Ran two = a.qv({"rename", "x"});
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.err,
            "  more than one machine on your account is called test-box \u2014 qv rename <slug> "
            "<name>, with one of: "
            "test-box, test-box-2\n");
  Ran down = a.qv({"rename", "x"}, {"QUORVEL_CONTROL=http://127.0.0.1:1"});
  EXPECT_EQ(down.status, 1);
  EXPECT_TRUE(down.err.starts_with("  could not reach http://127.0.0.1:1\n")) << down.err;
}

TEST(Transport, HttpsEverywhereAndPlainHttpOnlyToLoopback) {
  Account a;
  a.signIn(300'000);
  qvtest::TestCA ca;
  FakeControlPlane tlsControl(&a.idp, ca.server());
  FakeIdentityProvider::Options o;
  o.tls = ca.server();
  FakeIdentityProvider tlsIssuer(o);
  const std::string port = std::to_string(a.cp.http().port());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    qvtest::FakeHttpServer* server;  // where the request would land
    int status;
    std::string says;  // in standard output or error
    bool reached;
  } cases[] = {
      {"loopback by address", {"machines"}, {}, &a.cp.http(), 0, "no machines yet", true},
      {"loopback by name",
       {"machines"},
       {"QUORVEL_CONTROL=http://localhost:" + port},
       &a.cp.http(),
       0,
       "no machines yet",
       true},
      // 0.0.0.0 reaches this machine too, but it is no loopback address: refused before a byte goes
      // out.
      {"plain http elsewhere",
       {"machines"},
       {"QUORVEL_CONTROL=http://0.0.0.0:" + port},
       &a.cp.http(),
       1,
       "http://0.0.0.0:" + port + "/api/machines is not encrypted",
       false},
      {"a certificate nobody vouches for",
       {"machines"},
       {"QUORVEL_CONTROL=" + tlsControl.address()},
       &tlsControl.http(),
       1,
       "could not reach " + tlsControl.address(),
       false},
      {"the CA-file setting names its authority",
       {"machines"},
       {"QUORVEL_CONTROL=" + tlsControl.address(), "QUORVEL_CA_FILE=" + ca.ca_file()},
       &tlsControl.http(),
       0,
       "no machines yet",
       true},
      {"sign-in over plain http elsewhere",
       {"login", "--force"},
       {"QUORVEL_ISSUER=http://0.0.0.0:" + std::to_string(a.idp.http().port()) + "/realms/test"},
       &a.idp.http(),
       1,
       "could not start sign-in: http://0.0.0.0:",
       false},
      {"sign-in to an untrusted issuer",
       {"login", "--force"},
       {"QUORVEL_ISSUER=" + tlsIssuer.issuer()},
       &tlsIssuer.http(),
       1,
       "could not start sign-in: ",
       false},
      {"sign-in to a trusted issuer",
       {"login", "--force"},
       {"QUORVEL_ISSUER=" + tlsIssuer.issuer(), "QUORVEL_CA_FILE=" + ca.ca_file()},
       &tlsIssuer.http(),
       0,
       "signed in as ada@example.com",
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.server->clear_requests();
    Ran r = a.qv(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    EXPECT_EQ(!c.server->requests().empty(), c.reached);
  }
}

// Every token the provider gave out, looked for where other local users (or
// the logs) could read it.
void expectNoTokenLeaks(const std::vector<std::string>& tokens, const std::string& home) {
  auto holds = [&](const std::string& text) {
    for (auto& t : tokens)
      if (!t.empty() && text.find(t) != std::string::npos) return true;
    return false;
  };
  for (auto& e : std::filesystem::directory_iterator("/proc")) {
    if (!std::isdigit(static_cast<unsigned char>(e.path().filename().string()[0]))) continue;
    std::string cmdline = base::read_file(e.path() / "cmdline").value_or("");
    EXPECT_FALSE(holds(cmdline)) << "a token in the command line of " << e.path() << ": "
                                 << cmdline;
  }
  EXPECT_EQ(mode(home), 0700);
  std::string log = base::read_file(home + "/agent.log").value_or("");
  EXPECT_FALSE(log.empty());
  EXPECT_FALSE(holds(log)) << log;
  for (auto& e : std::filesystem::recursive_directory_iterator(home)) {
    if (!e.is_regular_file()) continue;
    bool othersRead = (mode(e.path()) & 0044) != 0;
    if (othersRead) {
      EXPECT_FALSE(holds(base::read_file(e.path()).value_or(""))) << e.path();
    }
  }
}

TEST(Start, WithATunnelGetsTheJoinLinkFromTheControlPlane) {
  Account a;
  auto t = a.signIn(300'000);
  std::string path =
      "PATH=" + base::dirname(program("fakes/cloudflared")) + ":" + std::getenv("PATH");
  auto stopShare = [&] {
    auto rec =
        json::parse(base::read_file(a.home() + "/agent.json").value_or("{}"), nullptr, false);
    base::testing::end_marked(rec.is_object() ? rec.value("pid", 0) : 0,
                              "QUORVEL_HOME=" + a.home());
    base::run({.argv = {"tmux", "kill-server"},
               .timeout = 10s,
               .env_set = a.env(),
               .env_unset = Account::unset()});
  };
  Ran started = a.qv({}, {path, "FAKE_CLOUDFLARED=serve"}, "qv");
  auto rec = json::parse(base::read_file(a.home() + "/agent.json").value_or("{}"), nullptr, false);
  EXPECT_EQ(started.status, 0) << started.out << started.err;
  std::string url = rec.value("url", "");
  EXPECT_TRUE(url.starts_with("https://fake-tunnel-")) << rec.dump();
  EXPECT_EQ(rec.value("link", ""), a.cp.address() + "/m/test-box") << rec.dump();
  // The start verb's announce; the share's own heartbeats carry its sessions.
  std::vector<qvtest::Recorded> put;
  for (auto& r : a.cp.http().requests("PUT", "/api/machines"))
    if (!r.json().contains("sessions")) put.push_back(r);
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].bearer(), t.access);
  EXPECT_EQ(put[0].json().value("url", ""), url);
  EXPECT_EQ(put[0].json().value("machine", ""), "test-box");

  // The account's view of this machine, then a sign-in that ends: the link goes with it.
  Ran listed = a.qv({"machines"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(listed.out.starts_with("  * test-box  " + a.cp.address() + "/m/test-box\n"))
      << listed.out;
  expectNoTokenLeaks(a.idp.issued(), a.home());
  Ran out = a.qv({"logout"});
  EXPECT_EQ(out.out, "  signed out\n");
  rec = json::parse(base::read_file(a.home() + "/agent.json").value_or("{}"), nullptr, false);
  EXPECT_FALSE(rec.contains("link")) << rec.dump();
  EXPECT_EQ(rec.value("url", ""), url);

  // Signing in again while sharing puts the machine back on the account at once.
  Ran in = a.qv({"login"});
  EXPECT_EQ(in.status, 0) << in.err;
  // Into a pipe: no waiting line for a terminal to overwrite.
  EXPECT_EQ(in.out.find('\r'), std::string::npos) << in.out;
  EXPECT_EQ(in.out.find("waiting\u2026"), std::string::npos) << in.out;
  EXPECT_NE(in.out.find("  signed in as ada@example.com\n  this machine is on your account now, as "
                        "test-box\n  link   " +
                        a.cp.address() + "/m/test-box (stays the same)\n  qv machines lists it\n"),
            std::string::npos)
      << in.out;
  rec = json::parse(base::read_file(a.home() + "/agent.json").value_or("{}"), nullptr, false);
  EXPECT_EQ(rec.value("link", ""), a.cp.address() + "/m/test-box");
  expectNoTokenLeaks(a.idp.issued(), a.home());
  stopShare();
}

}  // namespace
