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

// Refused by what the file is, not only by its name: second names of the
// share's token and of the user's keys, and any qv home's token files.
TEST(Resolve, FilesRefusedOnDisk) {
  TempDir tmp;
  std::string home = tmp / "home", qv = tmp / "qv-home", cwd = home + "/proj";
  for (auto d : {cwd + "/other-home/agents", cwd + "/plain", home + "/.ssh", qv + "/agents"})
    ASSERT_TRUE(base::make_dirs(d, 0700));
  auto put = [](const std::string& p, std::string_view text) {
    ASSERT_TRUE(base::write_file(p, text, 0600));
  };
  auto link = [](const std::string& from, const std::string& to) {
    ASSERT_EQ(::link(from.c_str(), to.c_str()), 0) << to;
  };
  put(qv + "/agent.json", R"({"token":"t"})");
  put(qv + "/agents/4000.json", "{}");
  put(qv + "/agent.log", "");
  put(home + "/.ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----");
  put(cwd + "/other-home/agent.json", R"({"token":"theirs"})");
  put(cwd + "/other-home/agent.log", "");
  put(cwd + "/other-home/agents/4001.json", "{}");
  put(cwd + "/plain/agent.json", R"({"name":"a project's own"})");
  put(cwd + "/a.txt", "a");
  link(qv + "/agent.json", cwd + "/notes.txt");
  link(qv + "/agents/4000.json", cwd + "/record.md");
  link(home + "/.ssh/id_ed25519", cwd + "/key-copy.txt");
  link(cwd + "/a.txt", cwd + "/b.txt");
  link(cwd + "/a.txt", cwd + "/plain/auth.json");

  struct Case {
    std::string path;
    std::string want, wantAllowed;  // "" for served
  } cases[] = {
      {"notes.txt", std::string(kSecret), std::string(kSecret)},  // the share's token
      {"record.md", std::string(kSecret), std::string(kSecret)},
      {"key-copy.txt", std::string(kSecret), ""},  // a credential: the owner may allow it
      {"other-home/agent.json", std::string(kSecret), std::string(kSecret)},
      {"other-home/agents/4001.json", std::string(kSecret), std::string(kSecret)},
      {"plain/agent.json", "", ""},                                     // no qv home around it
      {"plain/auth.json", std::string(kSecret), std::string(kSecret)},  // a second name
      {"b.txt", "", ""},  // two names, neither a secret
      {"/etc/shadow", std::string(kSecret), std::string(kSecret)},
  };
  for (const auto& c : cases)
    for (bool allowed : {false, true}) {
      std::string pane = c.path[0] == '/' ? "/" : cwd;
      auto got = Resolve({pane, "", c.path, allowed, home, "", qv});
      std::string have = got ? "" : got.error().text();
      EXPECT_EQ(have, allowed ? c.wantAllowed : c.want) << c.path << (allowed ? " (allowed)" : "");
    }

  // Read holds the file to the one checked: another put at its path since is
  // not read.
  auto checked = Resolve({cwd, "", "a.txt", false, home, "", qv});
  ASSERT_TRUE(checked);
  ASSERT_EQ(::unlink((cwd + "/a.txt").c_str()), 0);
  link(qv + "/agent.json", cwd + "/a.txt");
  auto swapped = Read(checked->Path, checked->Folder, &*checked);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().text(), kNoFile);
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
