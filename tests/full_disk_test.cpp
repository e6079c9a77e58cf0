// What `qv` and the share do when the disk they write to is full: nothing
// half-written stays behind, nothing is said to be kept that was not, and a
// failure of the disk is told as the server's, never as the client's.
#include "full_disk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/http_request.h"
#include "base/run.h"
#include "base/testing/sandbox.h"
#include "base/testing/testing.h"
#include "share_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kToken = "full-disk-test-token";

// The entries of <home>/runtime that are a runtime being unpacked
// ("<id>.XXXXXX"), not a runtime, a lock or a stale copy.
std::vector<std::string> partialUnpacks(const std::string& home) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::directory_iterator(home + "/runtime", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    size_t dot = name.find('.');
    if (dot != std::string::npos && name.size() - dot == 7 && it->is_directory())
      found.push_back(name);
  }
  return found;
}

std::string header(const base::HttpAnswer& a, const std::string& name) {
  for (const auto& [k, v] : a.headers)
    if (k == name) return v;
  return {};
}

TEST(RuntimeFullDisk, AFailedUnpackLeavesNoPartialFolder) {
  if (!qv::testing::inOwnMountNamespace("RuntimeFullDisk.AFailedUnpackLeavesNoPartialFolder"))
    return;
  base::testing::TempDir home;
  base::testing::ShellHome user;
  // Room for a few files of the runtime, never for all of it.
  qv::testing::SmallDisk disk(home.path(), 256 << 10);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto r = base::run({.argv = {base::testing::program("qv"), "version"},
                        .timeout = 60s,
                        .env_set = {"QUORVEL_HOME=" + home.path(), "HOME=" + user.path()},
                        .env_unset = {"QUORVEL_TTYD_BIN", "QUORVEL_DIST", "QUORVEL_RUNTIME_ID"}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_NE(r->exit_code, 0) << r->out;
    EXPECT_NE(r->err.find("could not unpack the runtime"), std::string::npos) << r->err;
    EXPECT_EQ(partialUnpacks(home.path()), std::vector<std::string>{}) << "attempt " << attempt;
  }
}

// A share whose home sits on a small disk of its own, filled after its
// start.
class ShareFullDisk : public ::testing::Test {
 protected:
  base::testing::TempDir data;
  std::optional<qv::testing::SmallDisk> disk;
  std::optional<qv::testing::ShareProcess> share;

  void start() {
    disk.emplace(data.path(), 64 << 20);
    share.emplace(std::vector<std::string>{"--port", "0", "--mux", "none"},
                  std::vector<std::string>{std::string("QUORVEL_TOKEN=") + kToken,
                                           "QUORVEL_HOME=" + data.path()});
    ASSERT_GT(share->port, 0) << share->log();
  }
  void TearDown() override {
    if (share) share->stop();
    share.reset();
    disk.reset();
  }

  base::Result<base::HttpAnswer> login() const {
    return base::http_request({.method = "POST",
                               .port = share->port,
                               .target = "/login",
                               .headers = {{"content-type", "application/x-www-form-urlencoded"}},
                               .body = std::string("token=") + kToken + "&next=%2F",
                               .limit = 20s});
  }
  base::Result<base::HttpAnswer> upload(const std::string& name) const {
    return base::http_request(
        {.method = "POST",
         .port = share->port,
         .target = "/api/upload?name=" + name,
         .headers = {{"x-quorvel-token", kToken}, {"content-type", "text/plain"}},
         .body = std::string(8192, 'u'),
         .limit = 20s});
  }
};

TEST_F(ShareFullDisk, ALoginThatCannotBeWrittenDownIsNoLogin) {
  if (!qv::testing::inOwnMountNamespace("ShareFullDisk.ALoginThatCannotBeWrittenDownIsNoLogin"))
    return;
  start();
  ASSERT_TRUE(share->pid > 0);
  ASSERT_TRUE(disk->fill());
  auto refused = login();
  ASSERT_TRUE(refused) << refused.error().text();
  EXPECT_EQ(refused->status, 500) << refused->body;
  EXPECT_EQ(header(*refused, "set-cookie"), "");
  EXPECT_NE(refused->body.find("could not keep this login"), std::string::npos) << refused->body;

  // With room again, the login is signed in and kept.
  disk->empty();
  auto kept = login();
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept->status, 303) << kept->body;
  EXPECT_NE(header(*kept, "set-cookie"), "");
  auto logins = base::read_file(data / "logins.json");
  ASSERT_TRUE(logins) << logins.error().text();
  EXPECT_NE(*logins, "{}\n");
}

TEST_F(ShareFullDisk, AnUploadTheDiskCannotTakeIsTheServersFailure) {
  if (!qv::testing::inOwnMountNamespace(
          "ShareFullDisk.AnUploadTheDiskCannotTakeIsTheServersFailure"))
    return;
  start();
  // The day's folder is there; the disk has no room left, so small that
  // its free room measures as none, and the free-disk floor stays out of
  // it: the write itself fails.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  ASSERT_TRUE(base::make_dirs(base::join(data / "uploads", day), 0700));
  ASSERT_TRUE(disk->fill());

  auto full = upload("second.txt");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->status, 507) << full->body;
  EXPECT_NE(full->body.find("disk nearly full"), std::string::npos) << full->body;
  // Nothing of it stays.
  int stored = 0;
  for (auto& f : fs::recursive_directory_iterator(data / "uploads")) {
    EXPECT_EQ(f.path().filename().string().find("second"), std::string::npos) << f.path();
    stored += f.is_regular_file();
  }
  EXPECT_EQ(stored, 0);
}

}  // namespace
