/*
 * Runs the generated hook modules through install, info and uninstall inside a temporary home
 * folder. One test checks the generated text of both modules; the others call the public functions
 * of one agent and look at the result, the state and the file left behind. The pi module serves
 * for updates and states, the opencode module for foreign files and removal.
 */
#include "qv/hooks/module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::hooks {
namespace {

using base::testing::TempDir;
using ::testing::HasSubstr;

class Modules : public ::testing::Test {
 protected:
  TempDir home_;
  Env env_;
  void SetUp() override {
    env_.Home = home_.path();
    // The double quote in the path makes the tests cover escaping in the generated JavaScript.
    env_.Qv = "/opt/q\"v/bin/qv";
    env_.StateDir = home_ / ".quorvel";
    env_.Now = [] { return int64_t{1781000000000}; };
  }
  void put(const std::string& path, const std::string& text) {
    ASSERT_TRUE(base::make_dirs(base::dirname(path), 0755));
    ASSERT_TRUE(base::write_file(path, text, 0644));
  }
  // A file that can't be read gives a marker text, so a comparison fails with a readable message.
  std::string text(const std::string& path) { return base::read_file(path).value_or("<missing>"); }
};

TEST_F(Modules, TheWrittenText) {
  for (const Module* m : {&opencodeModule(), &piModule()}) {
    std::string t = m->text(env_);
    EXPECT_TRUE(t.starts_with(
        "// qv-hook.js: written by `qv hooks install` (quorvel terminal), removed by\n"));
    EXPECT_THAT(t, HasSubstr("\nconst QV_HOOK_VERSION = 1;\n"));
    EXPECT_THAT(t, HasSubstr("\nconst QV_COMMAND = \"/opt/q\\\"v/bin/qv\";\n"));
    EXPECT_EQ(t.find("__VERSION__"), std::string::npos);
    EXPECT_EQ(t.find("@@COMMON@@"), std::string::npos);
    // Every event it sends, in double quotes.
    for (auto& e : m->events) EXPECT_THAT(t, HasSubstr("\"" + e + "\"")) << e;
    // The event never goes on qv's command line.
    EXPECT_THAT(t, HasSubstr("spawn(QV_COMMAND, [\"hook\", AGENT]"));
  }
  EXPECT_EQ(env_.OpencodePlugin(), home_ / ".config/opencode/plugins/qv-hook.js");
  EXPECT_EQ(env_.PiExtension(), home_ / ".pi/agent/extensions/qv-hook.js");
}

TEST_F(Modules, InstallTwiceThenOverAnOlderOne) {
  const std::string path = env_.PiExtension();
  auto [r, st] = InstallPi(env_);
  ASSERT_TRUE(st);
  EXPECT_TRUE(r.Changed);
  EXPECT_EQ(r.File, path);
  EXPECT_EQ(r.Backup, "");
  EXPECT_EQ(PiInfo(env_).state, "installed");
  auto [again, st2] = InstallPi(env_);
  EXPECT_FALSE(again.Changed);
  EXPECT_EQ(again.Backup, "");

  std::string older = text(path);
  // Twelve characters make way for twelve; version 0 is below the required 1.
  older.replace(older.find("VERSION = 1;"), 12, "VERSION = 0;");
  put(path, older);
  EXPECT_EQ(PiInfo(env_).state, "outdated");
  auto [r3, st3] = InstallPi(env_);
  EXPECT_TRUE(r3.Changed);
  // Backup is the path of the copy, which holds the text from before the update.
  EXPECT_EQ(text(r3.Backup), older);
  EXPECT_EQ(text(path), piModule().text(env_));
}

TEST_F(Modules, WhatInfoReads) {
  const std::string path = env_.PiExtension();
  const std::string ours = piModule().text(env_);
  struct Case {
    std::string name;
    std::string content;
    std::string state;
    std::vector<std::string> missing;
  } cases[] = {
      {"qv moved",
       [&] {
         std::string t = ours;
         // 18 is the length of the path as it stands in the script, with its quotes and the
         // backslash.
         t.replace(t.find("\"/opt/q\\\"v/bin/qv\""), 18, "\"/elsewhere/qv\"");
         return t;
       }(),
       "installed",
       {}},
      {"a handler deleted",
       [&] {
         std::string t = ours;
         size_t at = t.find("sendFor(\"PermissionResult\"");
         // Erases from the line break before the call up to the one after it, which takes out
         // exactly that line.
         t.erase(t.rfind('\n', at), t.find('\n', at) - t.rfind('\n', at));
         return t;
       }(),
       "partial",
       {"PermissionResult"}},
      {"edited", ours + "\n// mine\n", "partial", {}},
      {"no version line",
       [&] {
         std::string t = ours;
         // 27 covers the 26 characters of the line and its line break. Without the line the
         // version reads as 0, below the required 1.
         t.erase(t.find("const QV_HOOK_VERSION"), 27);
         return t;
       }(),
       "outdated",
       {}},
      {"not ours", "export default function () {}\n", "none", {}},
  };
  for (auto& c : cases) {
    put(path, c.content);
    SetInfo si = PiInfo(env_);
    EXPECT_EQ(si.state, c.state) << c.name;
    // An edit that leaves every event name in the file gives partial with nothing missing.
    EXPECT_EQ(si.Missing, c.missing) << c.name;
  }
  // A moved qv is written again, with a backup.
  put(path, cases[0].content);
  auto [r, st] = InstallPi(env_);
  EXPECT_TRUE(r.Changed);
  EXPECT_NE(r.Backup, "");
}

TEST_F(Modules, AFileQvDidNotWriteIsLeftAlone) {
  const std::string path = env_.OpencodePlugin();
  put(path, "export const Mine = async () => ({});\n");
  auto [r, st] = InstallOpencode(env_);
  ASSERT_TRUE(st);
  EXPECT_FALSE(r.Changed);
  EXPECT_EQ(r.Note, "a plugin qv did not write is at " + path + "; left alone");
  auto [u, ust] = UninstallOpencode(env_);
  EXPECT_EQ(u.Note, r.Note);
  EXPECT_EQ(text(path), "export const Mine = async () => ({});\n");
  EXPECT_EQ(OpencodeInfo(env_).state, "none");
}

TEST_F(Modules, UninstallRemovesOursEvenEdited) {
  const std::string path = env_.OpencodePlugin();
  auto [gone, st] = UninstallOpencode(env_);
  ASSERT_TRUE(st);
  // Nothing was installed yet, which is a success without a change.
  EXPECT_FALSE(gone.Changed);
  ASSERT_TRUE(InstallOpencode(env_).second);
  // The marker line is still there, so the file counts as ours in spite of the edit.
  put(path, text(path) + "// my edit\n");
  auto [r, st2] = UninstallOpencode(env_);
  ASSERT_TRUE(st2);
  EXPECT_TRUE(r.Changed);
  EXPECT_FALSE(base::exists(path));
}

}  // namespace
}  // namespace qv::hooks
