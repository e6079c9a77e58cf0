#include "qv/hooks/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::hooks {
namespace {

using base::testing::TempDir;

Env fixed_env(const std::string& home) {
  Env env;
  env.Home = home;
  env.Qv = "/opt/qv/bin/qv";
  env.Now = [] { return int64_t{1781000000000}; };
  return env;
}

std::string stamp(const Env& env) {
  time_t s = static_cast<time_t>(env.now() / 1000);
  std::tm tm{};
  ::localtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

int files_in(const std::string& dir) {
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(Settings, LoadMissingBlankBrokenAndDuplicated) {
  TempDir dir;
  std::string f = dir / "settings.json";
  auto missing = loadSettings(f);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->raw);
  EXPECT_TRUE(missing->doc.members.empty());

  ASSERT_TRUE(base::write_file(f, " \n\t", 0644));
  auto blank = loadSettings(f);
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank->raw, " \n\t");

  ASSERT_TRUE(base::write_file(f, "{\"a\": 1,}\n", 0644));
  auto broken = loadSettings(f);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), f + " is not valid JSON (invalid character '}' looking for "
                                       "beginning of object key string at offset 8); "
                                       "it was left alone");

  ASSERT_TRUE(base::write_file(f, "{\"hooks\": {}, \"x\": 1, \"hooks\": {\"Stop\": []}}\n", 0644));
  auto dup = loadSettings(f);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), f + " has the key \"hooks\" twice; it was left alone");
}

TEST(Settings, SaveWritesOnlyChangesWithABackupAndTheFilesMode) {
  TempDir dir;
  Env env = fixed_env(dir.path());
  std::string f = dir / "settings.json";
  const std::string text =
      "{\n\t\"model\": \"opus\",\n\t\"n\": 1.50\n}";  // tabs, no final line feed
  ASSERT_TRUE(base::write_file(f, text, 0640));

  auto l = loadSettings(f);
  ASSERT_TRUE(l);
  auto [same, err] = saveSettings(f, l->doc, l->raw, env);
  ASSERT_TRUE(err);
  EXPECT_EQ(same.File, f);
  EXPECT_FALSE(same.Changed);
  EXPECT_EQ(same.Backup, "");
  EXPECT_EQ(files_in(dir.path()), 1);

  l->doc.set("extra", Value::Bool(true));
  auto [changed, err2] = saveSettings(f, l->doc, l->raw, env);
  ASSERT_TRUE(err2) << err2.error().text();
  EXPECT_TRUE(changed.Changed);
  EXPECT_EQ(changed.Backup, f + ".qv-backup-" + stamp(env));
  EXPECT_EQ(*base::read_file(changed.Backup), text);
  EXPECT_EQ(mode_of(changed.Backup), 0600u);
  EXPECT_EQ(*base::read_file(f), "{\n\t\"model\": \"opus\",\n\t\"n\": 1.50,\n\t\"extra\": true\n}");
  EXPECT_EQ(mode_of(f), 0640u);
  EXPECT_EQ(files_in(dir.path()), 2);  // no temporary file left behind
}

TEST(Settings, NewFilesEmptyFilesAndLineEnds) {
  TempDir dir;
  Env env = fixed_env(dir.path());
  Value doc = Value::Object();
  doc.set("a", Value::Number("1"));

  std::string fresh = dir / "deep/er/settings.json";
  auto [r, err] = saveSettings(fresh, doc, std::nullopt, env);
  ASSERT_TRUE(err) << err.error().text();
  EXPECT_TRUE(r.Changed);
  EXPECT_EQ(r.Backup, "");
  EXPECT_EQ(*base::read_file(fresh), "{\n  \"a\": 1\n}\n");
  EXPECT_EQ(mode_of(fresh), 0644u);

  std::string empty = dir / "empty.json";
  ASSERT_TRUE(base::write_file(empty, "", 0600));
  auto [e, err2] = saveSettings(empty, doc, std::string(), env);
  ASSERT_TRUE(err2);
  EXPECT_FALSE(e.Backup.empty());
  EXPECT_EQ(*base::read_file(empty), "{\n  \"a\": 1\n}");

  std::string crlf = dir / "crlf.json";
  ASSERT_TRUE(
      base::write_file(crlf, "{\r\n    \"keep\": {\r\n        \"x\": 1\r\n    }\r\n}\r\n", 0644));
  auto l = loadSettings(crlf);
  l->doc.set("b", Value::Bool(false));
  auto [c, err3] = saveSettings(crlf, l->doc, l->raw, env);
  ASSERT_TRUE(err3);
  EXPECT_EQ(*base::read_file(crlf),
            "{\r\n    \"keep\": {\r\n        \"x\": 1\r\n    },\r\n    \"b\": false\r\n}\r\n");
}

TEST(Settings, WritesThroughASymbolicLinkToItsTarget) {
  TempDir dir;
  Env env = fixed_env(dir.path());
  ASSERT_TRUE(base::make_dirs(dir / "dotfiles", 0755));
  std::string target = dir / "dotfiles/claude.json";
  ASSERT_TRUE(base::write_file(target, "{}\n", 0600));
  std::string link = dir / "settings.json";
  ASSERT_EQ(::symlink("dotfiles/claude.json", link.c_str()), 0);
  auto l = loadSettings(link);
  l->doc.set("a", Value::Bool(true));
  auto [r, err] = saveSettings(link, l->doc, l->raw, env);
  ASSERT_TRUE(err) << err.error().text();
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(*base::read_file(target), "{\n  \"a\": true\n}\n");
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST(Settings, AFailedBackupLeavesTheFileAlone) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir dir;
  Env env = fixed_env(dir.path());
  std::string sub = dir / "ro";
  ASSERT_TRUE(base::make_dirs(sub, 0755));
  std::string f = sub + "/settings.json";
  ASSERT_TRUE(base::write_file(f, "{}", 0644));
  ::chmod(sub.c_str(), 0555);
  auto l = loadSettings(f);
  l->doc.set("a", Value::Bool(true));
  auto [r, err] = saveSettings(f, l->doc, l->raw, env);
  ::chmod(sub.c_str(), 0755);
  EXPECT_FALSE(err);
  EXPECT_FALSE(r.Changed);
  EXPECT_EQ(*base::read_file(f), "{}");
}

}  // namespace
}  // namespace qv::hooks
