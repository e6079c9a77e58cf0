// The main window's skills card from the skills state.
#include <gtest/gtest.h>

#include "desktop/settings/skills.h"
#include "desktop/sidebar/sidebar_model.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace::skills_card_cases {
namespace {

using K = sidebar::SkillsCardData::Kind;
using C = settings::SkillsInstallState::Claude;
using settings::SkillsCheck;

// Only the check is set; action, message and the card flag keep their defaults. An empty optional
// stands for a check that has not answered yet.
settings::Skills with(std::optional<SkillsCheck> check) {
  settings::Skills s;
  s.check = std::move(check);
  return s;
}
SkillsCheck status(bool files, bool codex, C claude) {
  return {SkillsCheck::Kind::Status, {files, codex, claude}, {}};
}

// Dismissing hides an offer but not the card of an install begun from it: the same missing skills
// give Offer when not dismissed and no card when dismissed, while the three install rows are
// dismissed and still show.
TEST(SkillsCard, OfferedWhileSomethingIsMissingAndFollowsItsOwnInstall) {
  struct Case {
    std::string what;
    settings::Skills state;
    bool dismissed;
    // Empty means that no card is drawn.
    std::optional<K> want;
  };
  // Each later state is copied from the one before, so all three keep `card` true. `done` trades
  // the action for a message; `waiting` has neither and still counts as Installing.
  settings::Skills installing = with(status(false, false, C::NotInstalled));
  installing.card = true;
  installing.action = settings::SkillsAction::Install;
  settings::Skills done = installing;
  done.action.reset();
  done.message = settings::PluginChange{"Installed.", true};
  settings::Skills waiting = done;
  waiting.message.reset();
  // NotFound and NotInstalled differ: with files and Codex in place, a Claude Code that is not
  // found leaves nothing to offer, while a missing plugin brings the offer back.
  for (const Case& c : std::vector<Case>{
           {"not checked", with(std::nullopt), false, std::nullopt},
           {"a failed check", with(SkillsCheck{SkillsCheck::Kind::Failed, {}, "x"}), false,
            std::nullopt},
           {"nothing installed", with(status(false, false, C::NotInstalled)), false, K::Offer},
           {"dismissed", with(status(false, false, C::NotInstalled)), true, std::nullopt},
           {"all in place", with(status(true, true, C::Installed)), false, std::nullopt},
           {"all Codex, no Claude Code", with(status(true, true, C::NotFound)), false,
            std::nullopt},
           {"Claude's plugin missing", with(status(true, true, C::NotInstalled)), false, K::Offer},
           {"its install runs", installing, true, K::Installing},
           {"its install ended", done, true, K::Result},
           {"ended without a message", waiting, true, K::Installing},
       }) {
    // The table compares the kind alone, so the result's text and ok flag are checked after the
    // loop.
    auto card = skills_card_of(&c.state, c.dismissed);
    EXPECT_EQ(card ? std::optional<K>(card->kind) : std::nullopt, c.want) << c.what;
  }
  // No skills state at all also gives no card.
  EXPECT_EQ(skills_card_of(nullptr, false), std::nullopt);
  auto result = skills_card_of(&done, true);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "Installed.");
  EXPECT_TRUE(result->ok);
}

}  // namespace
}  // namespace desktop::workspace::skills_card_cases
