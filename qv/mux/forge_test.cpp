#include "qv/mux/forge.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"

namespace qv::mux {
namespace {

using base::testing::TempDir;

TEST(MuxForge, Parse) {
  struct Case {
    std::string remote;
    std::optional<Forge> want;
  };
  std::string many = "https://gitlab.example/g";
  for (int i = 0; i < 20; ++i) many += "/p";
  const Case cases[] = {
      {"git@github.com:Owner/Repo.git", Forge{"github", "github.com", "Owner/Repo"}},
      {"https://github.com:443/Owner/Repo", Forge{"github", "github.com", "Owner/Repo"}},
      {"https://user@GitHub.com/o/r.git/", Forge{"github", "github.com", "o/r"}},
      {"ssh://git@github.com:22/o/r.git", Forge{"github", "github.com", "o/r"}},
      {"https://gitlab.example.com:8443/group/sub/proj.git",
       Forge{"gitlab", "gitlab.example.com:8443", "group/sub/proj"}},
      {"git@gitlab.com:group/proj", Forge{"gitlab", "gitlab.com", "group/proj"}},
      {"ssh://git@gitlab.corp:2222/a/b", Forge{"gitlab", "gitlab.corp", "a/b"}},
      {many, std::nullopt},                        // 21 parts
      {"https://github.com/a/b/c", std::nullopt},  // three parts on GitHub
      {"https://github.com/" + std::string(40, 'o') + "/r", std::nullopt},
      {"https://github.com/-o/r", std::nullopt},
      {"https://github.com/o/.hidden", std::nullopt},
      {"https://gitlab.com/g/a..b", std::nullopt},
      {"https://gitlab.com./g/p", std::nullopt},
      {"https://gitlab..com/g/p", std::nullopt},
      {"https://bitbucket.org/o/r", std::nullopt},  // neither host
      {"https://github.com/o/.git", std::nullopt},
      {"/local/path/repo", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseForge(c.remote), c.want) << c.remote;
}

TEST(MuxForge, KeyAndNamespace) {
  Forge f{"github", "github.com", "Owner/Repo"};
  EXPECT_EQ(f.Namespace(), "Owner");
  EXPECT_EQ(f.Key(), "github:github.com/owner");
  Forge g{"gitlab", "gitlab.com", "Group/Sub/Proj"};
  EXPECT_EQ(g.Key(), "gitlab:gitlab.com/group/sub");
  EXPECT_EQ((Forge{"github", "github.com", "x"}.Namespace()), "");
}

TEST(MuxForge, OriginSections) {
  TempDir dir;
  std::string config = dir / "config";
  ASSERT_TRUE(base::write_file(
      config,
      "[core]\n\turl = nope\n[remote \"upstream\"]\n\turl = git@github.com:up/r.git\n"
      "[remote \"origin\"]\n\tfetch = +refs/heads/*\n\turl = git@github.com:Me/R.git \n",
      0644));
  EXPECT_EQ(originURL(config), "git@github.com:Me/R.git");
  ASSERT_TRUE(base::write_file(config, "[remote \"upstream\"]\n\turl = x\n", 0644));
  EXPECT_EQ(originURL(config), "");
  EXPECT_EQ(originURL(dir / "missing"), "");
}

base::RunResult git(const std::string& cwd, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  base::RunOptions o;
  o.argv = args;
  o.cwd = cwd;
  o.timeout = std::chrono::seconds(20);
  o.env_set = {"GIT_CONFIG_GLOBAL=/dev/null", "GIT_CONFIG_NOSYSTEM=1"};
  auto r = base::run(o);
  EXPECT_TRUE(r && r->ok()) << args[1] << ": " << (r ? r->err : r.error().text());
  return r ? *r : base::RunResult{};
}

TEST(MuxForge, RealCheckoutAndWorktree) {
  TempDir dir;
  std::string main = dir / "main";
  ASSERT_TRUE(base::make_dirs(main + "/src/deep", 0755));
  git(main, {"init", "-q"});
  git(main, {"remote", "add", "origin", "git@github.com:Owner/Repo.git"});
  git(main,
      {"-c", "user.name=t", "-c", "user.email=t@e", "commit", "-q", "--allow-empty", "-m", "x"});
  git(main, {"worktree", "add", "-q", dir / "linked"});

  Origin o = originOf(main + "/src/deep");
  EXPECT_EQ(o.repo, "Owner/Repo");
  EXPECT_EQ(o.forge, (Forge{"github", "github.com", "Owner/Repo"}));
  // A linked worktree finds the main checkout's config through commondir.
  EXPECT_EQ(gitConfig(dir / "linked"), main + "/.git/worktrees/linked/../../config");
  auto linked = ForgeOf(dir / "linked");
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->Path, "Owner/Repo");
  EXPECT_TRUE(ForgeSeen("GITHUB:github.com/owner"));
  EXPECT_FALSE(ForgeSeen("github:github.com/someoneelse"));

  // Answers are cached: a new origin shows only after the entry is stale.
  git(main, {"remote", "set-url", "origin", "https://gitlab.com/g/p.git"});
  EXPECT_EQ(originOf(main + "/src/deep").repo, "Owner/Repo");
  EXPECT_EQ(originOf(main + "/src").forge, (Forge{"gitlab", "gitlab.com", "g/p"}));
  EXPECT_EQ(originOf(main + "/src").repo, "");

  // No checkout, relative folders and empty folders give nothing.
  EXPECT_EQ(originOf(dir.path()).forge, std::nullopt);
  EXPECT_EQ(originOf("relative/x").forge, std::nullopt);
  EXPECT_EQ(originOf("").repo, "");
}

TEST(MuxForge, LinkedConfigByHand) {
  TempDir dir;
  ASSERT_TRUE(base::make_dirs(dir / "main/.git/worktrees/x", 0755));
  ASSERT_TRUE(base::make_dirs(dir / "wt", 0755));
  ASSERT_TRUE(base::write_file(dir / "wt/.git", "gitdir: ../main/.git/worktrees/x\n", 0644));
  ASSERT_TRUE(base::write_file(dir / "main/.git/worktrees/x/commondir", "../..\n", 0644));
  EXPECT_EQ(gitConfig(dir / "wt"), dir / "wt/../main/.git/worktrees/x/../../config");
  ASSERT_TRUE(base::write_file(dir / "wt/.git", "nonsense\n", 0644));
  EXPECT_EQ(gitConfig(dir / "wt"), "");
}

}  // namespace
}  // namespace qv::mux
