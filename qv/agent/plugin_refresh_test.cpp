#include "qv/agent/plugin_refresh.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/orch/plugin.h"

namespace qv::agent {
namespace {

// What the share's start prints, with `claude` (the stand-in) on PATH.
TEST(PluginRefresh, LinesOfTheStart) {
  base::testing::TempDir home, bin;
  base::testing::ScopedEnv q{"QUORVEL_HOME", home.path()};
  base::testing::ScopedEnv c{"CODEX_HOME", home / "codex"};
  base::testing::ScopedEnv path{"PATH", bin.path() + ":/usr/bin:/bin"};
  base::testing::ScopedEnv calls{"FAKE_CLAUDE_CALLS", home / "calls"};
  base::testing::ScopedEnv listed{"FAKE_CLAUDE_PLUGINS", "quorvel@quorvel"};
  ASSERT_EQ(::symlink((base::testing::source_dir() + "/tests/fakes/claude-plugins").c_str(),
                      (bin / "claude").c_str()),
            0);
  auto said = [](const std::string& version) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    refreshPlugin(version, out);
    std::fclose(out);
    std::string s(text, size);
    std::free(text);
    return s;
  };
  EXPECT_EQ(said("v2.0.0"), "");  // never installed
  ASSERT_TRUE(orch::WritePlugin("1.0.0"));
  EXPECT_EQ(said("dev"), "");
  EXPECT_EQ(said("v2.0.0"), "  plugin: skills updated from 1.0.0 to 2.0.0\n");
  EXPECT_EQ(said("v2.0.0"), "");
  EXPECT_NE(base::read_file(home / "calls").value_or("").find("plugin update quorvel@quorvel"),
            std::string::npos);
  // A plug-in folder that cannot be written says so.
  ASSERT_TRUE(base::remove_all(home / "plugins/quorvel/skills"));
  ASSERT_TRUE(base::write_file(home / "plugins/quorvel/skills", "", 0644));
  EXPECT_TRUE(said("3.0.0").starts_with("  plugin: could not update the skills from 2.0.0: "));
}

}  // namespace
}  // namespace qv::agent
