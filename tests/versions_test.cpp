// One version for the whole project: the desktop program's start record names
// the version that `qv --version` prints.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/regex_instances.h"
#include "base/run.h"
#include "base/testing/testing.h"

namespace {

TEST(Versions, TheDesktopProgramNamesQvsVersion) {
  base::testing::TempDir home;
  const std::vector<std::string> env = {"QUORVEL_HOME=" + home.path(), "HOME=" + home.path()};
  auto qv = base::run({.argv = {base::testing::program("qv"), "--version"},
                       .timeout = std::chrono::seconds(60),
                       .env_set = env});
  ASSERT_TRUE(qv && qv->exit_code == 0) << (qv ? qv->err : qv.error().text());
  std::string version = qv->out;
  while (!version.empty() && version.back() == '\n') version.pop_back();
  ASSERT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+)"))) << version;

  // Without a display the program logs its start record and ends at once.
  auto desktop = base::run({.argv = {QV_TERMINAL_BIN},
                            .timeout = std::chrono::seconds(60),
                            .env_set = env,
                            .env_unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}});
  ASSERT_TRUE(desktop) << desktop.error().text();
  std::string log = base::read_file(home / "desktop/desktop.log").value_or("");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(quorvel terminal (\S+) starting)"))) << log;
  EXPECT_EQ(m[1].str(), version);
}

}  // namespace
