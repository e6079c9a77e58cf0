#include "qv/tunnel/child.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "base/spawn.h"
#include "base/testing/testing.h"
#include "qv/proc/groups.h"
#include "qv/proc/proc.h"
#include "qv/tunnel/testing.h"

namespace qv::tunnel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

struct Out {
  std::mutex mu;
  std::string text;
  Writer writer() {
    return [this](std::string_view b) {
      std::lock_guard lock(mu);
      text.append(b);
    };
  }
  std::string get() {
    std::lock_guard lock(mu);
    return text;
  }
};

TEST(StartTunnel, FindsTheAddressCopiesTheLogAndStops) {
  base::testing::TempDir dir;
  base::testing::ScopedEnv mode("FAKE_CLOUDFLARED", "serve");
  Out out;
  std::mutex mu;
  std::string found;
  std::string log = dir / "agents/7000.tunnel.log";
  auto s = startTunnel(
      testing::fakeCloudflared(), {"tunnel", "--url", "http://127.0.0.1:7000"}, log, out.writer(),
      [&](const std::string& u) {
        std::lock_guard lock(mu);
        found = u;
      },
      20ms);
  ASSERT_TRUE(s) << s.error().text();
  auto p = s->proc;
  EXPECT_TRUE(p->alive());
  EXPECT_EQ(proc::TunnelJob(), p->pid) << "the child is in the tunnel's group";
  ASSERT_TRUE(eventually([&] { return !p->URL().empty(); })) << out.get();
  std::string want = "https://fake-tunnel-" + std::to_string(p->pid) + ".trycloudflare.com";
  EXPECT_EQ(p->URL(), want);
  // The address is kept before the callback is told of it.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return found == want;
  })) << found;
  EXPECT_NE(out.get().find("Your quick Tunnel has been created!"), std::string::npos);
  EXPECT_TRUE(base::exists(log));

  p->stop();
  ASSERT_TRUE(p->done->wait_for(10s));
  EXPECT_FALSE(base::exists(log)) << "stop deletes the log";
  auto end = s->end->take_for(10s);
  ASSERT_TRUE(end);
  ASSERT_TRUE(end->has_value());
  EXPECT_NE((*end)->find("signal"), std::string::npos) << **end;
  EXPECT_EQ(proc::TunnelJob(), 0) << "a reaped child's group is forgotten";
  EXPECT_EQ(proc::Probe(p->pid), proc::State::Gone);
  p->stop();  // once reaped, nothing is signalled: no failure, no effect
}

TEST(StartTunnel, DeliversTheExitAndFailures) {
  base::testing::TempDir dir;
  base::testing::ScopedEnv mode("FAKE_CLOUDFLARED", "die");
  auto s = startTunnel(testing::fakeCloudflared(), {"tunnel", "--url", "http://127.0.0.1:1"},
                       dir / "t.log", nullptr, nullptr, 20ms);
  ASSERT_TRUE(s);
  auto end = s->end->take_for(10s);
  ASSERT_TRUE(end && end->has_value());
  EXPECT_EQ(**end, "exit status 1");
  EXPECT_TRUE(s->proc->done->closed());

  // A log that cannot be opened, and a program that cannot be started.
  ASSERT_TRUE(base::write_file(dir / "file", "x", 0644));
  auto bad_log = startTunnel("/bin/true", {}, dir / "file/t.log", nullptr, nullptr);
  ASSERT_FALSE(bad_log);
  EXPECT_TRUE(bad_log.error().text().starts_with("could not open " + dir / "file/t.log" + ": "))
      << bad_log.error().text();
  auto bad_program = startTunnel(dir / "missing", {}, dir / "m.log", nullptr, nullptr);
  ASSERT_FALSE(bad_program);
  EXPECT_FALSE(base::exists(dir / "m.log")) << "a failed start deletes its log";
}

TEST(FollowLog, TheLastLinesBeforeTheStopAreCopied) {
  base::testing::TempDir dir;
  std::string path = dir / "f.log";
  ASSERT_TRUE(base::write_file(path, "", 0600));
  Out out;
  Signal stop, stopped;
  // A long interval: the stop comes before the next pass would.
  std::thread t([&] {
    followLog(path, 0, out.writer(), 10s, stop);
    stopped.close();
  });
  std::this_thread::sleep_for(100ms);  // let the first pass find the file empty
  ASSERT_TRUE(base::write_file(path, "a child's last words\n", 0600));
  stop.close();
  EXPECT_TRUE(stopped.wait_for(5s));
  t.join();
  EXPECT_EQ(out.get(), "a child's last words\n");
}

TEST(FollowLog, CopiesAppendsRereadsAnEmptiedFileAndEmptiesPastOneMiB) {
  base::testing::TempDir dir;
  std::string path = dir / "f.log";
  ASSERT_TRUE(base::write_file(path, "one\n", 0600));
  Out out;
  Signal stop, stopped;
  std::thread t([&] {
    followLog(path, 0, out.writer(), 10ms, stop);
    stopped.close();
  });
  ASSERT_TRUE(eventually([&] { return out.get() == "one\n"; }));
  {
    FILE* f = std::fopen(path.c_str(), "a");
    std::fputs("two\n", f);
    std::fclose(f);
  }
  ASSERT_TRUE(eventually([&] { return out.get() == "one\ntwo\n"; }));
  // Emptied under the follower (a restart): read again from the start.
  ASSERT_TRUE(base::write_file(path, "3\n", 0600));
  ASSERT_TRUE(eventually([&] { return out.get() == "one\ntwo\n3\n"; })) << out.get();
  // Past 1 MiB the follower empties the file. The megabyte comes whole (the
  // file is replaced by one that holds it after what was there): an append
  // of it is written in steps, and a pass between two of them would empty
  // the file before its last step.
  const std::string big((1 << 20) + 10, 'x');
  ASSERT_TRUE(base::write_file_atomic(path, "3\n" + big, 0600));
  ASSERT_TRUE(eventually([&] { return fileSize(path) == 0 && out.get().size() > (1u << 20); }))
      << fileSize(path) << " " << out.get().size();
  EXPECT_EQ(out.get(), "one\ntwo\n3\n" + big);
  stop.close();
  EXPECT_TRUE(stopped.wait_for(5s));
  t.join();
}

TEST(AdoptTunnel, WatchesAProcessItDidNotStart) {
  auto c = base::spawn({.argv = {"sleep", "60"}});
  ASSERT_TRUE(c);
  auto a = adoptTunnel(c->pid, "https://kept.trycloudflare.com", 20ms);
  EXPECT_EQ(a.proc->URL(), "https://kept.trycloudflare.com");
  EXPECT_TRUE(a.proc->alive());
  EXPECT_FALSE(a.end->take_for(100ms));
  a.proc->stop();  // Kill by pid: it is not our child in the keeper's eyes
  base::wait_child(c->pid);
  auto end = a.end->take_for(10s);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value()) << "an adopted child's end carries no error";
  EXPECT_FALSE(a.proc->alive());
}

TEST(WatchPID, GoneAtOnceForNoProcessAndEndsOnTheStop) {
  Signal stop;
  EXPECT_TRUE(watchPID(0, 0, 10ms, stop));
  EXPECT_TRUE(watchPID(999999, 0, 10ms, stop));
  EXPECT_TRUE(watchPID(::getpid(), proc::StartTime(::getpid()) + 1, 10ms, stop))
      << "another start time";
  stop.close();
  EXPECT_FALSE(watchPID(::getpid(), 0, 10ms, stop));
}

// The record owns its threads: once release (or stop) has returned the log
// is no longer copied, and once the record is gone nothing of it runs.
TEST(TunnelThreads, ReleaseEndsTheFollowerBeforeItReturns) {
  base::testing::TempDir dir;
  std::atomic<bool> released{false};
  std::atomic<int> copies{0}, late{0};
  auto s = startTunnel(
      "sh", {"-c", "while :; do echo tick; sleep 0.005; done"}, dir / "t.log",
      [&](std::string_view) {
        ++copies;
        if (released) ++late;
        // A slow writer: a pass under way at the release is seen.
        std::this_thread::sleep_for(20ms);
      },
      nullptr, 5ms);
  ASSERT_TRUE(s) << s.error().text();
  ASSERT_TRUE(eventually([&] { return copies > 3; }));
  s->proc->release();
  released = true;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(late.load(), 0) << "the follower copied after release returned";
  EXPECT_TRUE(s->proc->alive()) << "release leaves the child running";
  s->proc->stop();
  EXPECT_TRUE(s->end->take_for(10s));
}

TEST(TunnelThreads, AGoneRecordLeavesNoThreadBehind) {
  base::testing::TempDir dir;
  std::string log = dir / "t.log";
  std::atomic<bool> gone{false};
  std::atomic<int> late{0};
  auto s = startTunnel(
      "sleep", {"60"}, log,
      [&](std::string_view) {
        if (gone) ++late;
      },
      nullptr, 5ms);
  ASSERT_TRUE(s) << s.error().text();
  int pid = s->proc->pid;
  auto end = s->end;
  s->proc.reset();  // the last owner lets go while the child runs
  gone = true;

  // Neither the follower copies what the log gains nor the waiter reaps the
  // child or delivers its end.
  ASSERT_TRUE(base::write_file(log, "https://late.trycloudflare.com\n", 0600));
  ::kill(pid, SIGKILL);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(late.load(), 0) << "the follower outlived its record";
  EXPECT_FALSE(end->take_for(100ms)) << "the waiter outlived its record";
  EXPECT_EQ(base::wait_child(pid), 128 + SIGKILL) << "nobody else reaped it";
  proc::Forget(pid);
}

}  // namespace
}  // namespace qv::tunnel
