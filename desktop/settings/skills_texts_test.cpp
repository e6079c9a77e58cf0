/*
 * Pins the exact wording and the parsing rules of the skills texts, with literal output strings in
 * place of a real qv run. The sentences are compared whole, so any change of wording in the code
 * has to be made here too. The tests follow the data: state to text, output to state, then the
 * result of a change.
 */
#include "desktop/settings/skills_texts.h"

#include <gtest/gtest.h>

namespace desktop::settings {
namespace {

using C = SkillsInstallState::Claude;

// Covers both complete states, both forms of "Not installed." and partial states with one or two
// missing parts. The last row has Claude installed alone, which must count as partly installed.
TEST(SkillsTexts, StatusTexts) {
  struct Case {
    SkillsInstallState s;
    std::string want;
  } cases[] = {
      {{true, true, C::Installed}, "Installed for Claude Code and Codex."},
      {{true, true, C::NotFound},
       "Installed for Codex. Claude Code was not found on this computer, so it has not been given "
       "the plugin."},
      {{false, false, C::NotInstalled}, "Not installed."},
      {{false, false, C::NotFound}, "Not installed."},
      {{false, true, C::NotInstalled},
       "Partly installed: missing the plugin files in ~/.quorvel/plugins and the Claude Code "
       "plugin."},
      {{true, true, C::NotInstalled}, "Partly installed: missing the Claude Code plugin."},
      {{false, false, C::Installed},
       "Partly installed: missing the plugin files in ~/.quorvel/plugins and the Codex skills."},
  };
  for (const auto& c : cases) EXPECT_EQ(plugin_status_text(c.s), c.want);
  // One, two and three words cover the single-word return, the join without a comma and the join
  // with one.
  EXPECT_EQ(join_with_and({"a"}), "a");
  EXPECT_EQ(join_with_and({"a", "b"}), "a and b");
  EXPECT_EQ(join_with_and({"a", "b", "c"}), "a, b and c");
}

TEST(SkillsTexts, ParsingTheStatusRun) {
  // std::get throws when the variant holds a text, so a parse that wrongly fails also fails the
  // test.
  auto state = [](PluginStatus p) { return std::get<SkillsInstallState>(p); };
  // The "\r" must not spoil the match with "true", and with no Claude line the state stays
  // NotFound.
  EXPECT_EQ(state(parse_plugin_status("plugin files: true\r\nCodex skills: true\n", "", 0, "1")),
            (SkillsInstallState{true, true, C::NotFound}));
  // An explicit "false" gives NotInstalled, unlike an absent line; "noise" has no colon and is
  // skipped.
  EXPECT_EQ(
      state(parse_plugin_status(
          "plugin files: false\nCodex skills: true\nClaude Code: false\nnoise\n", "", 0, "1")),
      (SkillsInstallState{false, true, C::NotInstalled}));
  EXPECT_EQ(state(parse_plugin_status("plugin files: TRUE\nCodex skills: yes\nClaude Code: true\n"
                                      "plugin files: true\n",
                                      "", 0, "1")),
            (SkillsInstallState{true, false, C::Installed}))
      << "only \"true\" is yes; a later line wins";
  // Neither required line is there, the output isn't blank and the code is 1, so the version goes
  // into the update advice. The next check leaves the version empty and expects "here".
  EXPECT_EQ(std::get<std::string>(parse_plugin_status("usage: qv plugin ...\n", "", 1, "0.3.1")),
            "qv 0.3.1 has no orchestration skills: update qv");
  EXPECT_EQ(std::get<std::string>(parse_plugin_status("usage\n", "", 1, "")),
            "qv here has no orchestration skills: update qv");
  EXPECT_EQ(std::get<std::string>(parse_plugin_status("", "", 2, "1")),
            "qv stopped with 2 and said nothing");
  EXPECT_EQ(std::get<std::string>(parse_plugin_status("", "", std::nullopt, "1")),
            "qv stopped and said nothing");
  // Code 3 rules out the update advice even though there is output. The error stream wins over
  // "out line", its blank first line is skipped and the rest is trimmed.
  EXPECT_EQ(std::get<std::string>(parse_plugin_status("out line\n", "\n  bad thing \n", 3, "1")),
            "bad thing");
}

TEST(SkillsTexts, InstallAndUninstallResults) {
  PluginStatus all = SkillsInstallState{true, true, C::Installed};
  PluginStatus codex = SkillsInstallState{true, true, C::NotFound};
  // Serves both directions: after an install the Claude plugin is missing, after an uninstall the
  // other two parts are left over.
  PluginStatus half = SkillsInstallState{true, true, C::NotInstalled};
  PluginStatus none = SkillsInstallState{false, false, C::NotFound};
  // Standard output is passed as empty for every row, so quoted qv text can come only from err.
  // The row with code 4 has a complete state afterwards and must still fail.
  struct Case {
    bool uninstall;
    std::string err;
    std::optional<int> code;
    PluginStatus after;
    PluginChange want;
  } cases[] = {
      {false,
       "",
       0,
       all,
       {"Installed. New Claude Code sessions have /quorvel:orchestrate; Codex has "
        "quorvel-orchestrate.",
        true}},
      {false,
       "",
       0,
       codex,
       {"Installed for Codex. Claude Code was not found on this computer: install it, then "
        "Install again.",
        true}},
      {false,
       "  claude: refused \n\n",
       0,
       half,
       {"qv finished, but still missing: the Claude Code plugin. qv said: claude: refused", false}},
      {false,
       "",
       0,
       std::string("HTTP 500"),
       {"qv finished, but asking it again failed: HTTP 500", false}},
      {false, "broken\n", 4, all, {"broken", false}},
      {true, "", 0, none, {"Removed from Claude Code and Codex.", true}},
      {true,
       "",
       0,
       half,
       {"qv finished, but still there: the plugin files in ~/.quorvel/plugins and the Codex "
        "skills.",
        false}},
  };
  // Prints the expected sentence on a mismatch, which tells the rows of the table apart.
  for (const auto& c : cases)
    EXPECT_EQ(plugin_change_result(c.uninstall, "", c.err, c.code, c.after), c.want) << c.want.text;
}

}  // namespace
}  // namespace desktop::settings
