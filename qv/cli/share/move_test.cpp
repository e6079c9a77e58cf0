#include "qv/cli/share/move.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "base/spawn.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "qv/cli/share/preflight.h"
#include "qv/proc/proc.h"
#include "tests/fakes/fake_http.h"

namespace {

using namespace qv::cli;
using namespace std::chrono_literals;
using base::testing::program;

TEST(AskYes, OnlyYesGoesOn) {
  struct Case {
    const char* typed;
    bool yes;
  } cases[] = {{"y\n", true},   {"YES\n", true},  {"  yes  \n", true}, {"Y", true},
               {"n\n", false},  {"\n", false},    {"", false},         {"yess\n", false},
               {"no\n", false}, {"y es\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::fputs(c.typed, in);
    std::rewind(in);
    EXPECT_EQ(askYes(in, out, "restart anyway?"), c.yes);
    std::rewind(out);
    char buf[512] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, out);
    std::string said(buf, n);
    EXPECT_EQ(said.rfind("\n  restart anyway? [y/N] \n", 0), 0u) << said;
    EXPECT_EQ(said.find("left it running") != std::string::npos, !c.yes) << said;
    std::fclose(in);
    std::fclose(out);
  }
}

TEST(DecodeHandover, ReadsTheRecordAndRefusesWhatIsNotOne) {
  auto h = decodeHandover(
      R"({"pid":12,"tunnelPid":34,"url":"https://x.trycloudflare.com","session":"main",)"
      R"("mux":"tmux","startDir":"/w","noTelemetry":true,"tunnelJob":18446744073709551615})");
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(h->pid, 12);
  EXPECT_EQ(h->tunnelPid, 34);
  EXPECT_EQ(h->url, "https://x.trycloudflare.com");
  EXPECT_EQ(h->session, "main");
  EXPECT_EQ(h->mux, "tmux");
  EXPECT_EQ(h->command, "");
  EXPECT_EQ(h->startDir, "/w");
  EXPECT_TRUE(h->noTelemetry);
  EXPECT_EQ(h->tunnelJob, 18446744073709551615ull);
  for (const char* bad : {"", "[]", "not json", R"({"pid":"twelve"})"})
    EXPECT_FALSE(decodeHandover(bad)) << bad;
}

TEST(AskHandover, TellsAnOldShareARefusalAndARecordApart) {
  qvtest::FakeHttpServer fake([](const qvtest::Recorded&) { return qvtest::Answer::empty(404); });
  qv::state::Agent share;
  share.port = fake.port();
  share.token = "secret-token";
  struct Case {
    qvtest::Answer answer;
    std::string error;  // empty: the record
  } cases[] = {
      {qvtest::Answer::empty(404), "it is too old to hand over"},
      {qvtest::Answer::empty(409), "it answered 409"},
      {qvtest::Answer::json(200, {{"pid", 7}, {"session", "main"}}), ""},
      {qvtest::Answer::json(200, nlohmann::json::array()),
       "the handover answer is not a JSON object"},
  };
  for (auto& c : cases) {
    fake.script("POST", "/api/handover", {c.answer});
    auto got = askHandover(share);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->pid, 7);
      EXPECT_EQ(got->session, "main");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
  auto asked = fake.requests("POST", "/api/handover");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].query, "pid=" + std::to_string(::getpid()));
  EXPECT_EQ(asked[0].header("x-quorvel-token"), "secret-token");
}

// A recorded pid is signalled only while it is still the share or the tunnel
// of that port.
TEST(Identity, OnlyTheShareOnThePortAndItsTunnelAreOurs) {
  // A port the system hands out, never a fixed one, which another program
  // may hold as its own local end and so keep the stand-in from listening.
  auto free = loopbackPort();
  ASSERT_TRUE(free) << free.error().text();
  const int port = *free;
  auto share =
      base::spawn({.argv = {program("fakes/old_share"), "__agent", "--port", std::to_string(port)},
                   .env_set = {"QUORVEL_TOKEN=t"}});
  auto tunnel = base::spawn({.argv = {program("fakes/cloudflared"), "tunnel", "--url",
                                      "http://127.0.0.1:" + std::to_string(port)},
                             .env_set = {"FAKE_CLOUDFLARED=silent"}});
  auto other = base::spawn({.argv = {"sleep", "60"}});
  ASSERT_TRUE(share && tunnel && other);
  ASSERT_TRUE(base::testing::eventually([&] {
    return qv::proc::Args(share->pid).size() == 4 && qv::proc::Args(tunnel->pid).size() == 4;
  }));
  struct Case {
    const char* name;
    int pid;
    bool share, tunnel;
  } cases[] = {
      {"the share", share->pid, true, false},
      {"its tunnel", tunnel->pid, false, true},
      {"an unrelated process", other->pid, false, false},
      {"this test", ::getpid(), false, false},
      {"pid 1", 1, false, false},
      {"no pid", 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isShareOn(c.pid, port), c.share);
    EXPECT_EQ(isShareOn(c.pid, port + 1), false);
    EXPECT_EQ(isTunnelTo(c.pid, {port}), c.tunnel);
    EXPECT_EQ(isTunnelTo(c.pid, {port + 1}), false);
  }
  // stopPID ends only what it recognises.
  stopPID(other->pid, [&](int pid) { return isShareOn(pid, port); });
  EXPECT_TRUE(qv::proc::Alive(other->pid));
  std::jthread reaper([pid = share->pid] { base::wait_child(pid); });
  stopPID(share->pid, [&](int pid) { return isShareOn(pid, port); });
  EXPECT_TRUE(gone(share->pid, 2s));
  for (int pid : {tunnel->pid, other->pid}) {
    ::kill(pid, SIGKILL);
    base::wait_child(pid);
  }
  EXPECT_TRUE(gone(0, 0ms));
  EXPECT_FALSE(gone(::getpid(), 50ms));
}

}  // namespace
