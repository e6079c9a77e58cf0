#include "qv/state/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "base/fs.h"
#include "base/testing/http_fake.h"
#include "base/testing/testing.h"

namespace qv::state {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using namespace std::chrono_literals;

// A stand-in share that answers every request with one status after a delay,
// or 403 when the request lacks the token "good".
class StubShare {
 public:
  StubShare(int status, std::chrono::milliseconds delay = 0ms)
      : fake_([status, delay](const base::testing::FakeRequest& r) -> std::optional<std::string> {
          std::this_thread::sleep_for(delay);
          return base::testing::CannedAnswer(r.header("x-quorvel-token") == "good" ? status : 403,
                                             "{}");
        }) {}
  int port() const { return fake_.port(); }
  int requests() const { return static_cast<int>(fake_.count()); }

 private:
  base::testing::HttpFake fake_;
};

class StateTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv env{"QUORVEL_HOME", home.path()};
};

TEST_F(StateTest, WritesKeysInOrderOmittingEmptyOnes) {
  ASSERT_TRUE(Write(
      {.pid = 42, .port = 7681, .token = "abc", .session = "main", .startedAt = 1797449979000}));
  EXPECT_EQ(
      base::read_file(Path()).value(),
      "{\n  \"pid\": 42,\n  \"port\": 7681,\n  \"token\": \"abc\",\n  \"session\": \"main\",\n"
      "  \"startedAt\": 1797449979000\n}");
  Agent full{.pid = 1,
             .tunnelPid = 2,
             .port = 3,
             .token = "t",
             .url = "https://u",
             .link = "l",
             .session = "s",
             .startedAt = 4,
             .runtime = "r",
             .version = "0.4.0",
             .tunnelNote = "n"};
  ASSERT_TRUE(Write(full));
  auto back = Read();
  ASSERT_TRUE(back);
  EXPECT_EQ(Encode(*back), Encode(full));
  EXPECT_EQ(back->tunnelNote, "n");
}

TEST_F(StateTest, TheTokenStaysPrivate) {
  ASSERT_TRUE(Write({.pid = 1, .port = 2, .token = "secret"}));
  struct stat f {
  }, d{};
  ::stat(Path().c_str(), &f);
  ::stat(home.path().c_str(), &d);
  EXPECT_EQ(f.st_mode & 0777, 0600u);
  EXPECT_EQ(d.st_mode & 0777, 0700u);
}

TEST_F(StateTest, ReadsLeniently) {
  struct {
    const char* text;
    bool some;
    int port;
  } cases[] = {
      {R"({"pid":1,"port":9,"extra":{"x":1}})", true, 9},  // unknown keys ignored
      {R"({"pid":1})", true, 0},                           // missing keys are zero
      {R"({"pid":"one","port":9})", true, 9},              // a wrong type reads as zero
      {R"({"pid":1,"po)", false, 0},                       // half-written
      {"[]", false, 0},
      {"", false, 0},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(base::write_file(Path(), c.text, 0600));
    auto a = Read();
    EXPECT_EQ(a.has_value(), c.some) << c.text;
    if (a) {
      EXPECT_EQ(a->port, c.port) << c.text;
    }
  }
  Clear();
  EXPECT_FALSE(Read());
  Clear();  // a second clear is fine
}

TEST_F(StateTest, ConcurrentWritersNeverLeaveAMixedFile) {
  constexpr int kWriters = 6, kRounds = 60;
  std::vector<pid_t> kids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    if (pid == 0) {
      std::string token(200 + w * 50, static_cast<char>('a' + w));
      for (int i = 0; i < kRounds; ++i)
        if (!Write({.pid = w + 1, .port = w + 1, .token = token, .session = "s"})) ::_exit(2);
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  // Meanwhile every read sees one writer's whole record or none.
  int seen = 0, running = kWriters;
  while (running > 0) {
    if (auto a = Read()) {
      ++seen;
      ASSERT_GE(a->pid, 1);
      EXPECT_EQ(a->token,
                std::string(200 + (a->pid - 1) * 50, static_cast<char>('a' + a->pid - 1)));
    }
    int st = 0;
    pid_t done = ::waitpid(-1, &st, WNOHANG);
    if (done > 0) {
      --running;
      EXPECT_EQ(WEXITSTATUS(st), 0);
    }
  }
  EXPECT_GT(seen, 0);
  auto last = Read();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->port, last->pid);
}

TEST_F(StateTest, RunningNeedsALiveProcessThatAnswers) {
  StubShare share(200);
  ASSERT_TRUE(Write({.pid = ::getpid(), .port = share.port(), .token = "good", .session = "s"}));
  auto a = Running();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->port, share.port());
  EXPECT_TRUE(base::exists(Path()));
}

TEST_F(StateTest, LookRemovesOnlyARecordWhoseShareIsGone) {
  StubShare share(200);
  StubShare refusing(401);
  StubShare stalled(200, 4500ms);
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  struct {
    const char* why;
    Agent agent;
    Presence want;
    int want_requests;
  } cases[] = {
      {"pid 0", {.pid = 0, .port = share.port(), .token = "good"}, Presence::None, 0},
      {"pid gone", {.pid = dead, .port = share.port(), .token = "good"}, Presence::None, 0},
      {"nothing listens", {.pid = ::getpid(), .port = 1, .token = "good"}, Presence::None, 0},
      {"token refused",
       {.pid = ::getpid(), .port = refusing.port(), .token = "bad"},
       Presence::NotAnswering,
       0},
      {"slower than 3 s",
       {.pid = ::getpid(), .port = stalled.port(), .token = "good"},
       Presence::NotAnswering,
       0},
      {"answers",
       {.pid = ::getpid(), .port = share.port(), .token = "good"},
       Presence::Answering,
       1},
  };
  for (auto& c : cases) {
    int before = share.requests();
    ASSERT_TRUE(Write(c.agent));
    Found f = Look();
    EXPECT_EQ(f.presence, c.want) << c.why;
    EXPECT_EQ(base::exists(Path()), c.want != Presence::None) << c.why;
    if (c.want != Presence::None) {
      EXPECT_EQ(f.agent.port, c.agent.port) << c.why;
    }
    EXPECT_EQ(share.requests() - before, c.want_requests) << c.why;
    // Running gives only a share that answers, and keeps the others' records too.
    EXPECT_EQ(Running().has_value(), c.want == Presence::Answering) << c.why;
    EXPECT_EQ(base::exists(Path()), c.want != Presence::None) << c.why;
  }
}

TEST_F(StateTest, AShareThatDoesNotAnswerIsSaidWithItsPidAndPort) {
  StubShare refusing(429);
  ASSERT_TRUE(Write({.pid = ::getpid(), .port = refusing.port(), .token = "t"}));
  EXPECT_FALSE(Running());
  Found f = Look();
  ASSERT_EQ(f.presence, Presence::NotAnswering);
  EXPECT_EQ(NotAnsweringText(f.agent),
            "qv is running (pid " + std::to_string(::getpid()) + ") but not answering on port " +
                std::to_string(refusing.port()) +
                ": it may be stopped or busy. Try again in a moment, or end it with qv exit.");
}

TEST_F(StateTest, AnswersHonoursItsLimit) {
  StubShare slow(200, 1500ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Answers(slow.port(), "good", 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
  EXPECT_TRUE(Answers(slow.port(), "good", 5s));
}

}  // namespace
}  // namespace qv::state

namespace qv::state {
namespace {

class UpdateTest : public ::testing::Test {
 protected:
  base::testing::TempDir home;
  base::testing::ScopedEnv env{"QUORVEL_HOME", home.path()};
};

TEST_F(UpdateTest, ChangesOnlyTheRecordOfTheSameShare) {
  Agent a;
  a.pid = 100;
  a.port = 7681;
  a.token = "t";
  a.url = "https://old.trycloudflare.com";
  auto change = [](Agent& r) {
    r.url = "https://new.trycloudflare.com";
    r.tunnelPid = 55;
  };
  EXPECT_FALSE(Update(100, change)) << "no record";
  EXPECT_FALSE(Read());
  ASSERT_TRUE(Write(a));
  // A successor wrote its own record meanwhile: an older share's reader
  // leaves it alone.
  EXPECT_FALSE(Update(99, change));
  EXPECT_EQ(Read()->url, "https://old.trycloudflare.com");
  EXPECT_FALSE(Update(0, change));
  EXPECT_TRUE(Update(100, change));
  auto now = Read();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->url, "https://new.trycloudflare.com");
  EXPECT_EQ(now->tunnelPid, 55);
  EXPECT_EQ(now->token, "t") << "what the change does not touch stays";
}

}  // namespace
}  // namespace qv::state
