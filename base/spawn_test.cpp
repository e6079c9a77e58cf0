#include "base/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <thread>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Spawn, ChildLeadsItsOwnGroupWithWiredOutput) {
  testing::TempDir dir;
  int fd = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  auto c = spawn({.argv = {"sh", "-c", "echo \"$QV_X $(ps -o pgid= -p $$ | tr -d ' ')\""},
                  .env_set = {"QV_X=hello"},
                  .stdout_fd = fd});
  ::close(fd);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->pgid, c->pid);
  EXPECT_EQ(wait_child(c->pid), 0);
  EXPECT_EQ(read_file(dir / "out").value(), "hello " + std::to_string(c->pid) + "\n");
}

TEST(Spawn, ASessionOfItsOwnInTheFolderAsked) {
  testing::TempDir dir;
  int fd = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  auto c = spawn({.argv = {"sh", "-c", "echo \"$(ps -o sid= -p $$ | tr -d ' ') $(pwd -P)\""},
                  .cwd = dir.path(),
                  .stdout_fd = fd,
                  .new_session = true});
  ::close(fd);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->pgid, c->pid);
  EXPECT_EQ(wait_child(c->pid), 0);
  EXPECT_EQ(read_file(dir / "out").value(),
            std::to_string(c->pid) + " " + std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(Spawn, MissingProgramIsReportedNotStarted) {
  auto c = spawn({.argv = {"qv-no-such-program"}});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "exec qv-no-such-program: No such file or directory");
}

// Reads a descriptor to its end.
std::string read_all(int fd) {
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  return got;
}

// The three streams on pipes: what is written reaches the child's input,
// its output and errors come back apart, and both end when it does (the
// child's ends of the pipes are not left open in this process).
TEST(Spawn, PipedStreamsCarryInputOutputAndErrorsApart) {
  auto p = spawn_piped(
      {.argv = {"sh", "-c", "read x; echo \"out $x\"; echo \"err $x\" >&2"}, .stdout_fd = 1});
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->child.pgid, p->child.pid);
  for (int fd : {p->in.get(), p->out.get(), p->err.get()}) {
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
  EXPECT_EQ(write_input(p->in.get(), "hi\n"), 3);
  p->in = Fd();
  EXPECT_EQ(read_all(p->out.get()), "out hi\n");
  EXPECT_EQ(read_all(p->err.get()), "err hi\n");
  EXPECT_EQ(wait_child(p->child.pid), 0);

  auto missing = spawn_piped({.argv = {"/nonexistent/qv-no-such-program"}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("exec"), std::string::npos);
}

TEST(Spawn, ExitStatusAndSignals) {
  auto a = spawn({.argv = {"sh", "-c", "exit 7"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(wait_child(a->pid), 7);
  auto b = spawn({.argv = {"sleep", "30"}});
  ASSERT_TRUE(b);
  int status = 0;
  EXPECT_FALSE(try_wait_child(b->pid, &status));
  ::kill(-b->pgid, SIGKILL);
  EXPECT_EQ(wait_child(b->pid), 128 + SIGKILL);
}

TEST(Spawn, ChildBoundToParentDiesWithIt) {
  testing::TempDir dir;
  std::string pidfile = dir / "pid";
  // A middle process starts a bound sleeper, writes its pid, then exits.
  pid_t middle = ::fork();
  if (middle == 0) {
    int fd = ::open(pidfile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    auto c = spawn({.argv = {"sleep", "30"}, .die_with_parent = true});
    std::string s = c ? std::to_string(c->pid) : "0";
    (void)!::write(fd, s.data(), s.size());
    ::close(fd);
    ::_exit(0);
  }
  wait_child(middle);
  int sleeper = std::stoi(read_file(pidfile).value());
  ASSERT_GT(sleeper, 1);
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    auto stat = read_file("/proc/" + std::to_string(sleeper) + "/stat");
    gone = !stat || stat->find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(gone);
}

TEST(ExitWait, SeesTheExitWithoutReapingAndCanBeCancelled) {
  auto c = spawn({.argv = {"sleep", "30"}});
  ASSERT_TRUE(c);
  ExitWait w(c->pid);
  EXPECT_FALSE(w.exited());
  EXPECT_FALSE(w.wait(50ms)) << "the limit";

  // Another thread ends the wait; later waits end at once too.
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    w.cancel();
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(w.wait());
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_FALSE(w.wait());

  ExitWait fresh(c->pid);
  ::kill(c->pid, SIGKILL);
  EXPECT_TRUE(fresh.wait());
  EXPECT_TRUE(fresh.exited());
  EXPECT_EQ(wait_child(c->pid), 128 + SIGKILL) << "still there to be reaped";
  EXPECT_TRUE(fresh.exited()) << "reaped counts as exited";
  EXPECT_TRUE(ExitWait(0).wait());
}

// The open descriptors of a process and what each names.
std::map<int, std::string> descriptors(int pid) {
  std::map<int, std::string> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[512];
    ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    out[std::atoi(e->d_name)] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
  }
  ::closedir(d);
  return out;
}

// Descriptors this process holds without close-on-exec, as a library or
// another thread may leave them: a pipe, a socket pair and a file.
struct LeakyDescriptors {
  int fds[5] = {-1, -1, -1, -1, -1};
  LeakyDescriptors() {
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds + 2), 0);
    fds[4] = ::open("/dev/zero", O_RDONLY);
    for (int fd : fds) EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  }
  ~LeakyDescriptors() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

TEST(ChildDescriptors, ASpawnedChildHasItsStreamsAndNothingElse) {
  testing::TempDir dir;
  LeakyDescriptors leaky;
  int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(out, 3);
  auto c = spawn({.argv = {"sleep", "30"}, .stdout_fd = out, .stderr_fd = leaky.fds[1]});
  ::close(out);
  ASSERT_TRUE(c) << c.error().text();
  // The loader opens its libraries for a moment after exec; what we leaked
  // would stay.
  auto fds = descriptors(c->pid);
  for (int i = 0; i < 250 && fds.size() != 3; ++i) {
    std::this_thread::sleep_for(20ms);
    fds = descriptors(c->pid);
  }
  ::kill(-c->pgid, SIGKILL);
  wait_child(c->pid);
  ASSERT_EQ(fds.size(), 3u) << "the child holds more than its standard streams";
  EXPECT_EQ(fds[0], "/dev/null");
  EXPECT_EQ(fds[1], dir / "out");
  EXPECT_TRUE(fds[2].starts_with("pipe:")) << fds[2];
}

TEST(ChildDescriptors, HandedOnDescriptorsAndNothingElse) {
  testing::TempDir dir;
  for (bool bound : {false, true}) {
    const char* how = bound ? "forked (bound to us)" : "spawned";
    // Made first, the pair takes our lowest free numbers (3 and 4 in a
    // fresh test): handed on crossed, each lands where the other was.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    LeakyDescriptors leaky;
    int file = ::open((dir / "handed").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 3);
    const std::map<int, std::string> before = descriptors(::getpid());
    auto c = spawn(
        {.argv = {"sleep", "30"}, .die_with_parent = bound, .pass_fds = {pair[1], pair[0], file}});
    ASSERT_TRUE(c) << how << ": " << c.error().text();
    auto fds = descriptors(c->pid);
    for (int i = 0; i < 250 && fds.size() != 6; ++i) {
      std::this_thread::sleep_for(20ms);
      fds = descriptors(c->pid);
    }
    ::kill(-c->pgid, SIGKILL);
    wait_child(c->pid);
    EXPECT_EQ(fds, (std::map<int, std::string>{{0, "/dev/null"},
                                               {1, "/dev/null"},
                                               {2, "/dev/null"},
                                               {kFirstPassedFd, before.at(pair[1])},
                                               {kFirstPassedFd + 1, before.at(pair[0])},
                                               {kFirstPassedFd + 2, dir / "handed"}}))
        << how << ", the pair at " << pair[0] << " and " << pair[1];
    // Ours stay as they were, with their flags, and no copy is left behind.
    EXPECT_EQ(descriptors(::getpid()), before) << how;
    EXPECT_EQ(::fcntl(pair[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << how;
    EXPECT_EQ(::fcntl(file, F_GETFD) & FD_CLOEXEC, 0) << how;
    for (int fd : {pair[0], pair[1], file}) ::close(fd);
  }
  auto bad = spawn({.argv = {"true"}, .pass_fds = {-1}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("exec true: ")) << bad.error().text();
}

TEST(ChildDescriptors, ARunProgramHasItsStreamsAndNothingElse) {
  LeakyDescriptors leaky;
  // The shell's background child outlives the run, so its descriptors can
  // be read; it has what the shell had, less the redirected streams.
  auto r = run({.argv = {"sh", "-c", "sleep 30 </dev/null >/dev/null 2>&1 & echo $!"},
                .timeout = std::chrono::seconds(10)});
  ASSERT_TRUE(r) << r.error().text();
  int pid = std::atoi(r->out.c_str());
  ASSERT_GT(pid, 1) << r->out;
  auto fds = descriptors(pid);
  for (int i = 0; i < 250 && fds.size() != 3; ++i) {
    std::this_thread::sleep_for(20ms);
    fds = descriptors(pid);
  }
  ::kill(pid, SIGKILL);
  EXPECT_EQ(fds,
            (std::map<int, std::string>{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
}

}  // namespace
}  // namespace base
