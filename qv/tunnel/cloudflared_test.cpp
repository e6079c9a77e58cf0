#include "qv/tunnel/cloudflared.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/testing.h"
#include "tests/fakes/fake_http.h"

namespace qv::tunnel {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using namespace std::chrono_literals;

const std::string kAsset = "cloudflared-linux-amd64";

// A loopback stand-in for the release downloads: serves one body at
// /<version>/<asset> and counts the requests.
class Fetch : public ::testing::Test {
 protected:
  TempDir home, empty_path;
  std::string body = "#!/bin/sh\necho fake cloudflared\n";
  int status = 200;
  std::atomic<int> requests{0};
  std::unique_ptr<qvtest::FakeHttpServer> server;
  std::vector<std::string> lines;
  std::unique_ptr<ScopedEnv> env_home, env_path, env_base, env_digest;

  void SetUp() override {
    server = std::make_unique<qvtest::FakeHttpServer>([this](const qvtest::Recorded& r) {
      ++requests;
      qvtest::Answer a;
      if (r.path != std::string("/") + kCloudflaredVersion + "/" + kAsset) {
        a.status = 404;
        return a;
      }
      a.status = status;
      a.body = body;
      return a;
    });
    env_home = std::make_unique<ScopedEnv>("QUORVEL_HOME", home.path());
    env_path = std::make_unique<ScopedEnv>("PATH", empty_path.path());
    env_base = std::make_unique<ScopedEnv>("QUORVEL_CLOUDFLARED_BASE", server->address());
    digest(base::sha256_hex(body));
  }
  void TearDown() override { server.reset(); }

  void digest(std::optional<std::string> d) {
    env_digest.reset();
    env_digest = std::make_unique<ScopedEnv>("QUORVEL_CLOUDFLARED_SHA256", d);
  }
  std::string ensure() {
    lines.clear();
    return EnsureCloudflared([this](const std::string& l) { lines.push_back(l); });
  }
  std::string said() {
    std::string s;
    for (auto& l : lines) s += l + "\n";
    return s;
  }
  std::string kept() { return home / (std::string("bin/cloudflared-") + kCloudflaredVersion); }
};

TEST_F(Fetch, VerifiesKeepsAndThenReusesTheKeptCopy) {
  ASSERT_TRUE(base::make_dirs(home / "bin", 0755));
  ASSERT_TRUE(base::write_file(home / "bin/cloudflared-2025.1.0", "old", 0755));
  ASSERT_TRUE(base::write_file(home / "bin/qv-1.2.3", "other program", 0755));

  EXPECT_EQ(ensure(), kept());
  EXPECT_EQ(said(), std::string("  fetching cloudflared ") + kCloudflaredVersion + " (once)...\n");
  EXPECT_EQ(base::read_file(kept()).value_or(""), body);
  EXPECT_EQ(::access(kept().c_str(), X_OK), 0);
  EXPECT_FALSE(base::exists(home / "bin/cloudflared-2025.1.0")) << "older copies go after a fetch";
  EXPECT_TRUE(base::exists(home / "bin/qv-1.2.3")) << "only cloudflared copies are touched";
  EXPECT_EQ(requests.load(), 1);

  // Found again, checked again, not fetched again.
  EXPECT_EQ(ensure(), kept());
  EXPECT_TRUE(lines.empty()) << said();
  EXPECT_EQ(requests.load(), 1);
}

TEST_F(Fetch, RefusesATamperedDownloadAndWritesNothing) {
  digest(std::string(64, 'a'));
  EXPECT_EQ(ensure(), "");
  EXPECT_EQ(said(), std::string("  fetching cloudflared ") + kCloudflaredVersion +
                        " (once)...\n  cloudflared checksum mismatch -- not running it\n    want " +
                        std::string(64, 'a') + "\n    got  " + base::sha256_hex(body) + "\n");
  EXPECT_FALSE(base::exists(home / "bin")) << "a mismatch leaves <home>/bin unchanged";
}

TEST_F(Fetch, ChecksTheKeptCopyBeforeEveryRun) {
  EXPECT_EQ(ensure(), kept());
  ASSERT_TRUE(base::write_file(kept(), "#!/bin/sh\necho tampered\n", 0755));
  EXPECT_EQ(ensure(), "") << "a changed kept copy is never run";
  EXPECT_NE(said().find("  cloudflared checksum mismatch -- not running it\n"), std::string::npos)
      << said();
  EXPECT_FALSE(base::exists(kept()));
  // The next attempt fetches a good copy again.
  EXPECT_EQ(ensure(), kept());
  EXPECT_EQ(base::read_file(kept()).value_or(""), body);
}

TEST_F(Fetch, WithoutAVerifiedReleaseNothingIsFetchedOrRun) {
  EXPECT_EQ(ensure(), kept());
  for (std::optional<std::string> d :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("ABC"), std::optional<std::string>(std::string(64, 'A'))}) {
    digest(d);
    EXPECT_EQ(ensure(), "") << d.value_or("(unset)");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("no checksum is known"), std::string::npos) << lines[0];
  }
  EXPECT_EQ(requests.load(), 1);
}

TEST_F(Fetch, UnavailableIsDecidedWithoutFetching) {
  const std::string why =
      "cloudflared is not installed, and no checksum is known to fetch it safely";
  TempDir bin;
  ASSERT_TRUE(base::write_file(bin / "cloudflared", "#!/bin/sh\n", 0755));
  struct Case {
    const char* name;
    std::optional<std::string> digest;
    bool onPath;
    std::string want;
  } cases[] = {
      {"no digest", std::nullopt, false, why},
      {"an empty digest", "", false, why},
      {"not a digest", "ABC", false, why},
      {"upper-case hex", std::string(64, 'A'), false, why},
      {"a digest to fetch with", std::string(64, 'a'), false, ""},
      {"installed, no digest", std::nullopt, true, ""},
  };
  for (auto& c : cases) {
    digest(c.digest);
    ScopedEnv path("PATH", c.onPath ? bin.path() : empty_path.path());
    EXPECT_EQ(CloudflaredUnavailable(), c.want) << c.name;
  }
  EXPECT_EQ(requests.load(), 0);
  EXPECT_FALSE(base::exists(home / "bin"));
  EXPECT_EQ(CloudflaredAsset(), kAsset + " " + kCloudflaredVersion);
}

TEST_F(Fetch, FailuresOfTheDownload) {
  status = 404;
  EXPECT_EQ(ensure(), "");
  EXPECT_NE(said().find("  could not download cloudflared: HTTP 404\n"), std::string::npos)
      << said();
  status = 200;
  // Larger than any cloudflared: refused while downloading.
  body.assign((128u << 20) + 1, 'x');
  digest(base::sha256_hex(body));
  EXPECT_EQ(ensure(), "");
  EXPECT_NE(said().find("  could not download cloudflared: the answer is larger than"),
            std::string::npos)
      << said();
  env_base.reset();
  env_base = std::make_unique<ScopedEnv>("QUORVEL_CLOUDFLARED_BASE", "http://127.0.0.1:1");
  EXPECT_EQ(ensure(), "");
  EXPECT_NE(said().find("  could not download cloudflared: no network\n"), std::string::npos)
      << said();
  EXPECT_FALSE(base::exists(kept()));
}

TEST_F(Fetch, OneOnThePathWinsWithoutNetwork) {
  ASSERT_TRUE(base::write_file(empty_path / "cloudflared", "#!/bin/sh\n", 0755));
  EXPECT_EQ(ensure(), empty_path / "cloudflared");
  EXPECT_EQ(requests.load(), 0);
}

TEST(PruneCloudflared, SparesTheKeptCopyAndCopiesBeingWritten) {
  TempDir dir;
  auto writer = base::spawn({.argv = {"sleep", "30"}});
  ASSERT_TRUE(writer);
  std::string live = "cloudflared-2026.9.1." + std::to_string(writer->pid);
  std::vector<std::string> names = {"cloudflared-2026.9.1",        live,
                                    "cloudflared-2026.9.1.999999", "cloudflared-2024.1.0",
                                    "cloudflared-2024.1.0.7x",     "qv-1.0.0"};
  for (auto& n : names) ASSERT_TRUE(base::write_file(dir / n, "x", 0755));
  ASSERT_TRUE(base::make_dirs(dir / "cloudflared-old-dir/sub", 0755));
  pruneCloudflared(dir.path(), "cloudflared-2026.9.1");
  EXPECT_TRUE(base::exists(dir / "cloudflared-2026.9.1"));
  EXPECT_TRUE(base::exists(dir / live)) << "another share is still writing it";
  EXPECT_TRUE(base::exists(dir / "qv-1.0.0"));
  for (const char* gone : {"cloudflared-2026.9.1.999999", "cloudflared-2024.1.0",
                           "cloudflared-2024.1.0.7x", "cloudflared-old-dir"})
    EXPECT_FALSE(base::exists(dir / gone)) << gone;
  ::kill(writer->pid, SIGKILL);
  base::wait_child(writer->pid);
  pruneCloudflared(dir.path(), "cloudflared-2026.9.1");
  EXPECT_FALSE(base::exists(dir / live)) << "its writer is gone";
  pruneCloudflared(dir / "missing", "x");  // nothing to list, nothing done
}

TEST(UntarOne, TakesTheNamedRegularFile) {
  TempDir dir;
  ASSERT_TRUE(base::make_dirs(dir / "in/sub", 0755));
  ASSERT_TRUE(base::make_dirs(dir / "in/cloudflared.d", 0755));
  ASSERT_TRUE(base::write_file(dir / "in/sub/cloudflared", "binary", 0755));
  ASSERT_TRUE(base::write_file(dir / "in/readme", "text", 0644));
  auto tar = [&](const std::string& out, std::vector<std::string> files) {
    std::vector<std::string> argv = {"tar", "czf", out, "-C", dir / "in"};
    argv.insert(argv.end(), files.begin(), files.end());
    auto r = base::run({.argv = argv, .timeout = 10s});
    ASSERT_TRUE(r && r->ok());
  };
  tar(dir / "good.tgz", {"readme", "sub/cloudflared"});
  tar(dir / "none.tgz", {"readme", "cloudflared.d"});
  auto one = untarOne(base::read_file(dir / "good.tgz").value(), "cloudflared");
  ASSERT_TRUE(one) << one.error().text();
  EXPECT_EQ(*one, "binary");
  auto none = untarOne(base::read_file(dir / "none.tgz").value(), "cloudflared");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "cloudflared not in archive");
  EXPECT_FALSE(untarOne("not an archive at all", "cloudflared"));
}

}  // namespace
}  // namespace qv::tunnel
