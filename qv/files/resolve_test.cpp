#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/files/files.h"

namespace qv::files {
namespace {

using base::testing::TempDir;

TEST(Resolve, Table) {
  TempDir tmp;
  std::string home = tmp / "home", top = home + "/proj", cwd = top + "/sub",
              briefs = home + "/.quorvel/orch", qv = home + "/.quorvel";
  for (auto d : {cwd, briefs + "/r-0123abcd/tasks", briefs + "/r-0123abcd/deep/x", tmp / "out"})
    ASSERT_TRUE(base::make_dirs(d, 0700));
  auto put = [](const std::string& p) { ASSERT_TRUE(base::write_file(p, "x\n", 0600)); };
  put(cwd + "/here.txt");
  put(top + "/top.txt");
  put(home + "/homefile.txt");
  put(tmp / "out/secret.txt");
  put(briefs + "/r-0123abcd/tasks/t.md");
  put(briefs + "/r-0123abcd/deep/x/t.md");
  put(qv + "/agent.json");
  put(top + "/.env.local");
  ASSERT_EQ(::symlink((tmp / "out/secret.txt").c_str(), (cwd + "/link.txt").c_str()), 0);

  struct Case {
    std::string cwd, path;
    std::string want;  // the resolved path, or the error
  } cases[] = {
      {cwd, "here.txt", cwd + "/here.txt"},
      {cwd, "top.txt", top + "/top.txt"},
      {cwd, "../top.txt", top + "/top.txt"},
      {cwd, "../../homefile.txt", std::string(kOutside)},
      {cwd, "link.txt", std::string(kOutside)},
      {cwd, "missing.txt", std::string(kNoFile)},
      {cwd, ".env.local", std::string(kSecret)},
      {cwd, "nothing/.env", std::string(kSecret)},
      {cwd, "~/proj/top.txt", top + "/top.txt"},
      {cwd, "~/homefile.txt", std::string(kOutside)},
      {cwd, "", std::string(kBadPath)},
      {cwd, ".", std::string(kNotRegular)},
      {cwd, briefs + "/r-0123abcd/tasks/t.md", briefs + "/r-0123abcd/tasks/t.md"},
      {cwd, briefs + "/r-0123abcd/deep/x/t.md", std::string(kOutside)},
      // A pane in the home folder: the share's own files stay closed.
      {home, ".quorvel/agent.json", std::string(kSecret)},
      {home, ".quorvel/orch/r-0123abcd/tasks/t.md", briefs + "/r-0123abcd/tasks/t.md"},
  };
  for (const auto& c : cases) {
    std::string t = c.cwd == home ? "" : top;
    auto got = Resolve({c.cwd, t, c.path, false, home, briefs, qv});
    std::string have = got ? got->Path : got.error().text();
    EXPECT_EQ(have, c.want) << c.path;
  }
  // Allowed secrets open credentials, never the share's home.
  EXPECT_TRUE(Resolve({cwd, top, ".env.local", true, home, briefs, qv}));
  auto own = Resolve({home, "", ".quorvel/agent.json", true, home, briefs, qv});
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().text(), kSecret);
}

TEST(Read, TextCutAndImageLimit) {
  TempDir tmp;
  std::string exact(kMaxRead, 'a');
  exact[100] = '\n';
  ASSERT_TRUE(base::write_file(tmp / "exact.txt", exact, 0600));
  auto r = Read(tmp / "exact.txt", tmp.path());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Truncated);
  EXPECT_EQ(r->Content.size(), kMaxRead);

  ASSERT_TRUE(base::write_file(tmp / "over.txt", exact + "b", 0600));
  r = Read(tmp / "over.txt", tmp.path());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Truncated);
  EXPECT_EQ(r->Content.size(), 101u);
  EXPECT_EQ(r->Lines, 1);
  EXPECT_EQ(r->Rel, "over.txt");

  ASSERT_TRUE(base::write_file(tmp / "empty.txt", "", 0600));
  r = Read(tmp / "empty.txt", tmp.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(toJSON(*r).contains("content"), false);
  EXPECT_EQ(r->Encoding, "utf-8");

  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(2 << 20, 'x');
  ASSERT_TRUE(base::write_file(tmp / "big.png", png, 0600));
  auto big = Read(tmp / "big.png", tmp.path());
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), kTooLarge);
}

}  // namespace
}  // namespace qv::files
