// A share for the window, with our development qv laid out as the app's
// copy: installed into the per-user folder and started the first time,
// only probed the next, awaited while a start is under way (with a wait
// that a marker dated in the future cannot stretch), and a qv that exits
// without a share reported with its last lines. Everything started here is
// stopped at the end.
#include "desktop/core/local/local_share.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/run.h"
#include "base/testing/marked.h"
#include "base/testing/testing.h"
#include "desktop/core/local/home.h"
#include "desktop/core/net/testing.h"

namespace desktop::core {
namespace {

using namespace std::chrono_literals;
using base::testing::program;
using base::testing::ScopedEnv;
using base::testing::TempDir;
using testing::QueueThread;
using testing::run_task;

// Status lines as the window gets them, and whether the queue closed.
struct Lines {
  explicit Lines(QueueThread& ui) {
    auto [s, r] = status_channel();
    sender.emplace(std::move(s));
    receiver.emplace(std::move(r));
    receiver->listen(
        ui,
        [this](std::string line) {
          std::lock_guard lock(mu);
          lines.push_back(std::move(line));
        },
        [this] {
          std::lock_guard lock(mu);
          closed = true;
        });
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return lines;
  }
  bool wait_closed() {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mu);
        if (closed) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::optional<StatusSender> sender;
  std::optional<StatusReceiver> receiver;
  std::mutex mu;
  std::vector<std::string> lines;
  bool closed = false;
};

class LocalShareTest : public ::testing::Test {
 protected:
  ~LocalShareTest() override {
    // The share the test's qv started, and its tmux server.
    if (auto rec = read_agent_record(); rec && rec->pid > 1)
      base::testing::end_marked(static_cast<int>(rec->pid), "QUORVEL_HOME=" + root / "home");
    base::RunOptions kill;
    kill.argv = {"tmux", "kill-server"};
    kill.timeout = 10s;
    kill.env_set = {"TMUX_TMPDIR=" + tmux.path()};
    (void)base::run(kill);
  }

  QvPlaces places(const std::string& app) const {
    QvPlaces p;
    // Without /usr/local/bin or the user's own folders, where `make run`
    // links the built qv: the app's copy must be the one found.
    p.path_value = "/usr/bin:/bin";
    p.install_dir = root / (app + "-install");
    p.exe = root / (app + "/quorvel-terminal");
    return p;
  }

  TempDir root, tmux;
  ScopedEnv home{"QUORVEL_HOME", root / "home"};
  ScopedEnv user{"HOME", root.path()};
  ScopedEnv tmuxdir{"TMUX_TMPDIR", tmux.path()};
  ScopedEnv ttyd{"QUORVEL_TTYD_BIN", program("ttyd")};
  ScopedEnv dist{"QUORVEL_DIST", base::testing::source_dir() + "/tests/fixtures/pack/dist"};
  ScopedEnv shell{"SHELL", "/bin/sh"};
  ScopedEnv qvshell{"QUORVEL_SHELL", "/bin/sh"};
  ScopedEnv no_tmux{"TMUX", std::nullopt};
  ScopedEnv no_pane{"TMUX_PANE", std::nullopt};
  ScopedEnv no_token{"QUORVEL_TOKEN", std::nullopt};
  QueueThread ui;
};

TEST_F(LocalShareTest, InstallsStartsProbesAndWaits) {
  base::make_dirs(root / "app", 0755).value();
  std::filesystem::copy_file(program("qv-dev"), root / "app/qv");
  const std::string installed = root / "app-install/qv";

  // First: nothing runs, so the app's qv is installed and started.
  Lines first(ui);
  auto started = run_task(
      ui,
      [p = places("app"), s = std::move(first.sender)]() mutable {
        return ensure_local_share(std::move(s), p, LocalShareTimings{});
      },
      std::chrono::seconds(200));
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_GT(started->record.port, 0);
  EXPECT_FALSE(started->record.token.empty());
  EXPECT_EQ(started->version.version, started->record.version);
  EXPECT_EQ(started->version.mux, "tmux");
  ASSERT_TRUE(first.wait_closed());
  EXPECT_EQ(first.seen(), std::vector<std::string>{"starting qv " + started->record.version + " (" +
                                                   installed + ")"});
  struct stat st {};
  ASSERT_EQ(::stat(installed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(base::read_file(installed).value(), base::read_file(root / "app/qv").value());
  for (auto& e : std::filesystem::directory_iterator(root / "app-install"))
    EXPECT_EQ(e.path(), installed) << "nothing else is left in the folder";

  // Again: the share answers, nothing else happens.
  Lines second(ui);
  auto probed = run_task(ui, [p = places("app"), s = std::move(second.sender)]() mutable {
    return ensure_local_share(std::move(s), p, LocalShareTimings{});
  });
  ASSERT_TRUE(probed) << probed.error().text();
  EXPECT_EQ(probed->record.pid, started->record.pid);
  ASSERT_TRUE(second.wait_closed());
  EXPECT_TRUE(second.seen().empty());

  // A start under way: the task waits on the marker until the share answers.
  std::string record = root / "home/agent.json";
  std::filesystem::rename(record, record + ".kept");
  base::write_file(starting_marker_path(), "", 0644).value();
  Lines third(ui);
  auto waiting = spawn_on_net_runtime([p = places("app"), s = std::move(third.sender)]() mutable {
    return ensure_local_share(std::move(s), p, LocalShareTimings{});
  });
  for (int i = 0; i < 500 && third.seen().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(third.seen(), std::vector<std::string>{"qv is already starting; waiting for it"});
  std::this_thread::sleep_for(700ms);
  std::filesystem::rename(record + ".kept", record);
  auto awaited = testing::outcome(ui, std::move(waiting));
  ASSERT_TRUE(awaited && *awaited);
  EXPECT_EQ((*awaited)->record.pid, started->record.pid);
  std::filesystem::remove(starting_marker_path());
  EXPECT_EQ(third.seen().size(), 1u);
}

TEST_F(LocalShareTest, AMarkerFromTheFutureIsWaitedForABoundedTime) {
  base::make_dirs(root / "home", 0700).value();
  base::write_file(starting_marker_path(), "", 0644).value();
  struct timespec times[2] = {{::time(nullptr) + 3600, 0}, {::time(nullptr) + 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, starting_marker_path().c_str(), times, 0), 0);
  LocalShareTimings t;
  t.marker_age = 1500ms;
  Lines lines(ui);
  auto start = std::chrono::steady_clock::now();
  auto got = run_task(ui, [p = places("empty"), t, s = std::move(lines.sender)]() mutable {
    return ensure_local_share(std::move(s), p, t);
  });
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            "qv was not found: install it, or use a build of the app that carries it");
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 10s);
  ASSERT_TRUE(lines.wait_closed());
  EXPECT_EQ(lines.seen(), std::vector<std::string>{"qv is already starting; waiting for it"});
}

TEST_F(LocalShareTest, AQvThatExitsWithoutAShare) {
  base::make_dirs(root / "standin", 0755).value();
  std::string script = "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 9.9.9; exit 0; fi\n";
  for (int i = 1; i <= 10; ++i) script += "printf 'line %d\\r\\n' " + std::to_string(i) + "\n";
  script += "echo 'to stderr 1' >&2\necho 'to stderr 2' >&2\nexit 0\n";
  base::write_file(root / "standin/qv", script, 0755).value();
  LocalShareTimings t;
  t.probes_after_exit = 3;
  t.probe_pause = 50ms;
  Lines lines(ui);
  auto got = run_task(ui, [p = places("standin"), t, s = std::move(lines.sender)]() mutable {
    return ensure_local_share(std::move(s), p, t);
  });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            "qv exited (exit code: 0) without an agent answering:\n"
            "line 5\nline 6\nline 7\nline 8\nline 9\nline 10\nto stderr 1\nto stderr 2");
  ASSERT_TRUE(lines.wait_closed());
  EXPECT_EQ(lines.seen(),
            std::vector<std::string>{"starting qv 9.9.9 (" + root / "standin-install/qv" + ")"});
  EXPECT_EQ(last_lines("", "", 8), "");
  EXPECT_EQ(last_lines("a\r\nb\n", "c", 2), "b\nc");
  EXPECT_EQ(last_lines("a\n\nb\n", "", 8), "a\n\nb");
}

// The qv the app carries beside its program against the digest its build
// recorded.
TEST(AppQvCheck, TheCarriedQvIsTheOneTheBuildRecorded) {
  const std::string bytes = "#!/bin/sh\necho 1.2.3\n";
  const std::string digest = base::sha256_hex(bytes);
  std::string upper = digest;
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'f') ch = char(ch - 'a' + 'A');
  struct Case {
    const char* what;
    std::optional<std::string> carried;  // none: no qv beside the program
    std::string recorded;
    const char* problem;  // the start of the warning, or none
  } cases[] = {
      {"the same copy", bytes, digest, nullptr},
      {"recorded in capitals", bytes, upper, nullptr},
      {"no copy carried", std::nullopt, digest, nullptr},
      {"no digest recorded", bytes + "changed", "", nullptr},
      {"another copy", bytes + "changed", digest,
       "The qv inside the app is not the one it shipped with"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string exe = dir / "quorvel-terminal";
    ASSERT_TRUE(base::write_file(exe, "", 0755));
    if (c.carried) {
      ASSERT_TRUE(base::write_file(dir / "qv", *c.carried, 0755));
    }
    auto problem = app_qv_digest_problem(exe, c.recorded);
    if (!c.problem) {
      EXPECT_FALSE(problem) << c.what << ": " << problem.value_or("");
      continue;
    }
    ASSERT_TRUE(problem) << c.what;
    EXPECT_TRUE(problem->starts_with(c.problem)) << c.what << ": " << *problem;
    EXPECT_NE(problem->find(dir / "qv"), std::string::npos) << *problem;
  }
  // A qv that cannot be read is a problem too.
  TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir / "qv"));
  auto problem = app_qv_digest_problem(dir / "quorvel-terminal", digest);
  ASSERT_TRUE(problem);
  EXPECT_TRUE(problem->starts_with("The qv inside the app fails its check")) << *problem;
}

}  // namespace
}  // namespace desktop::core
