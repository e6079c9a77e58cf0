// Start at login over a temporary XDG_CONFIG_HOME: the Exec= quoting, the
// classification of entries, turning it on and off, and what is refused.
#include "desktop/core/settings/login_item.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace desktop::core {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using K = LoginItemState::Kind;

TEST(LoginItem, ExecQuotingRoundTrips) {
  struct Case {
    std::string path, value;
  };
  std::vector<Case> cases = {
      {"/opt/quorvel/quorvel-terminal", "\"/opt/quorvel/quorvel-terminal\""},
      {"/home/a b/q", "\"/home/a b/q\""},
      {"/x/\"q\"", "\"/x/\\\\\"q\\\\\"\""},
      {"/x/$HOME", "\"/x/\\\\$HOME\""},
      {"/x/`id`", "\"/x/\\\\`id\\\\`\""},
      {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
      {"/x/100%", "\"/x/100%%\""},
      {"/x/new\nline", "\"/x/new\\nline\""},
      {"/x/ ; rm -rf ~", "\"/x/ ; rm -rf ~\""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(exec_value_of(c.path), c.value);
    EXPECT_EQ(exec_program_of(c.value), c.path);
  }
  // Unquoted values end at the first space.
  EXPECT_EQ(exec_program_of("/usr/bin/q --flag"), "/usr/bin/q");
  EXPECT_EQ(exec_program_of("  \"/a b/q\" --x "), "/a b/q");
}

TEST(LoginItem, ClassificationTable) {
  const std::string app = "/opt/Quorvel/quorvel-terminal";
  auto entry = [](std::string body) { return "[Desktop Entry]\nType=Application\n" + body; };
  struct Case {
    const char* name;
    std::optional<std::string> entry;
    LoginItemState want;
  };
  std::vector<Case> cases = {
      {"no entry", std::nullopt, {K::Off, ""}},
      {"this copy", autostart_entry_text(app), {K::On, ""}},
      {"this copy with an argument", entry("Exec=\"" + app + "\" --hidden\n"), {K::On, ""}},
      {"another case is another path",
       entry("Exec=/opt/quorvel/quorvel-terminal\n"),
       {K::Elsewhere, "/opt/quorvel/quorvel-terminal"}},
      {"unquoted with a space: only up to it",
       entry("Exec=/opt/My Apps/q --x\n"),
       {K::Elsewhere, "/opt/My"}},
      {"hidden, whatever it starts",
       entry("Exec=/other\nHidden=true\n"),
       {K::TurnedOffIn, std::string(kLoginItemPlace)}},
      {"GNOME's switch off",
       entry("Exec=\"" + app + "\"\nX-GNOME-Autostart-enabled=false\n"),
       {K::TurnedOffIn, std::string(kLoginItemPlace)}},
      {"GNOME's switch on",
       entry("Exec=\"" + app + "\"\nX-GNOME-Autostart-enabled=true\n"),
       {K::On, ""}},
      {"keys of another group do not count",
       "[Desktop Entry]\nExec=\"" + app + "\"\n[Desktop Action x]\nHidden=true\n",
       {K::On, ""}},
      {"no Exec", entry(""), {K::Elsewhere, ""}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_login_item(c.entry, app), c.want) << debug_text(c.want);
  }
}

TEST(LoginItem, NotesAndDebugText) {
  EXPECT_EQ(debug_text({K::On, ""}), "On");
  EXPECT_EQ(debug_text({K::Elsewhere, "/a \"b\"\\c"}), "Elsewhere(\"/a \\\"b\\\"\\\\c\")");
  EXPECT_EQ(login_item_status_text({K::Off, ""}), std::nullopt);
  EXPECT_EQ(login_item_status_text({K::Elsewhere, "/x"}),
            "Starts another copy: /x. Turn it off and on to start this one.");
  EXPECT_EQ(login_item_status_text({K::TurnedOffIn, "P"}),
            "Turned off in P. Turning it on here turns it back on.");
  EXPECT_EQ(login_item_status_text({K::Unavailable, "why"}), "why");
  EXPECT_FALSE(login_item_command_of(true, "/x"));
  EXPECT_EQ(login_item_command_of(true, "/x").error().text(), kBuildFolderRefusal);
  EXPECT_EQ(*login_item_command_of(false, "/opt/q"), "/opt/q");
  // A development build (this one) is refused, so its state is unavailable.
  EXPECT_EQ(query_login_item().kind, K::Unavailable);
  EXPECT_FALSE(set_login_item(true));
}

struct Autostart : ::testing::Test {
  TempDir root;
  ScopedEnv xdg{"XDG_CONFIG_HOME", root / "config"};
  std::string entry = root / "config/autostart/quorvel.desktop";
};

TEST_F(Autostart, OnOffAndBackOnAfterTheDesktopTurnedItOff) {
  const std::string app = root / "Apps/My \"Q\" $x/quorvel-terminal";
  EXPECT_EQ(autostart_entry_path(), entry);
  EXPECT_EQ(login_item_status(app).kind, K::Off);
  ASSERT_TRUE(disable_login_item()) << "nothing to remove is fine";

  ASSERT_TRUE(enable_login_item(app));
  EXPECT_EQ(login_item_status(app), (LoginItemState{K::On, ""}));
  EXPECT_EQ(*base::read_file(entry), autostart_entry_text(app));
  EXPECT_EQ(login_item_status("/other").kind, K::Elsewhere);

  // Turned off by the desktop, then on again from here.
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(login_item_status(app).kind, K::TurnedOffIn);
  ASSERT_TRUE(enable_login_item(app));
  EXPECT_EQ(login_item_status(app).kind, K::On);

  ASSERT_TRUE(disable_login_item());
  EXPECT_FALSE(base::exists(entry));
  EXPECT_EQ(login_item_status(app).kind, K::Off);
}

TEST_F(Autostart, NeverWritesThroughALink) {
  TempDir elsewhere;
  ASSERT_TRUE(base::make_dirs(root / "config", 0700));
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (root / "config/autostart").c_str()), 0);
  auto on = enable_login_item("/opt/q");
  ASSERT_FALSE(on);
  EXPECT_NE(on.error().text().find("Could not open the autostart folder"), std::string::npos);
  EXPECT_FALSE(base::exists(elsewhere / "quorvel.desktop"));
  EXPECT_FALSE(disable_login_item());

  ASSERT_EQ(::unlink((root / "config/autostart").c_str()), 0);
  ASSERT_TRUE(base::make_dirs(root / "config/autostart", 0700));
  std::string victim = elsewhere / "victim";
  std::ofstream(victim) << "keep";
  ASSERT_EQ(::symlink(victim.c_str(), (root / "config/autostart/.quorvel.desktop.tmp").c_str()), 0);
  auto through = enable_login_item("/opt/q");
  ASSERT_FALSE(through);
  EXPECT_NE(through.error().text().find("Could not write the autostart entry: "),
            std::string::npos);
  EXPECT_NE(through.error().text().find("(os error 40)"), std::string::npos)
      << through.error().text();
  EXPECT_EQ(*base::read_file(victim), "keep");
}

TEST_F(Autostart, AnUnreadableEntryIsUnavailable) {
  ASSERT_TRUE(base::make_dirs(entry, 0700));  // a folder in its place
  auto state = login_item_status("/opt/q");
  EXPECT_EQ(state.kind, K::Unavailable);
  EXPECT_EQ(state.text, "Could not read the autostart entry: Is a directory (os error 21)");
}

}  // namespace
}  // namespace desktop::core
