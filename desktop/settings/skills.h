// The orchestration skills as this machine's qv reports them, application
// wide: the check (`qv plugin status`), install and uninstall through qv,
// and the card's flag. Only the UI thread changes the state; each qv run
// is a task on the network runtime whose one answer comes back here. At
// most one run at a time: a check and an action exclude each other.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "desktop/core/local/orch_history.h"
#include "desktop/settings/skills_texts.h"

namespace desktop::ui {
class App;
}

namespace desktop::settings {

enum class SkillsAction { Install, Uninstall };

struct Skills {
  // The qv a check found (with its version), none until then.
  std::optional<core::QvProgram> qv;
  std::optional<SkillsCheck> check;
  // The last action's message and whether it was done.
  std::optional<PluginChange> message;
  std::optional<std::chrono::steady_clock::time_point> last_check;
  bool checking = false;
  std::optional<SkillsAction> action;
  // An action started from the sidebar's card, until the card goes.
  bool card = false;
  // How a check looks for qv (tests give their own).
  core::QvFinder locate;
};

inline constexpr std::chrono::seconds kSkillsCheckSpacing{30};
inline constexpr std::chrono::seconds kSkillsStatusLimit{60};
inline constexpr std::chrono::seconds kSkillsActionLimit{180};

// The state, made on first use.
const Skills& skills(ui::App& app);
// How later checks look for qv.
void set_skills_locator(ui::App& app, core::QvFinder locate);

// `skillsCardDismissed` set (saved when it changes), the card's flag down.
void dismiss_skills_card(ui::App& app);
// Install or uninstall; nothing while one runs or before a check found qv.
void start_skills_action(ui::App& app, SkillsAction action, bool from_card);
// Nothing while a run is under way; unforced, nothing within 30 s of the
// last check. A forced check looks for qv again.
void check_skills(ui::App& app, bool force);

struct SkillsCheckAnswer {
  SkillsCheck check;
  std::optional<core::QvProgram> located;
};
struct SkillsActionAnswer {
  SkillsAction action;
  PluginChange message;
  SkillsCheck check;
};
// None: the task ended without an answer.
void apply_skills_check(ui::App& app, std::optional<SkillsCheckAnswer> answer);
void apply_skills_action_result(ui::App& app, std::optional<SkillsActionAnswer> answer);

// What the Settings page's row shows for a state (none: no state yet).
struct SkillsRow {
  enum class Buttons { Busy, InstallOff, CheckAgain, Uninstall, RepairUninstall, Install };
  Buttons buttons = Buttons::InstallOff;
  std::string busy_label;               // "Installing…", "Removing…"
  std::optional<PluginChange> message;  // the last action's, while none runs
  std::optional<std::string> status;
  bool status_danger = false;
  friend bool operator==(const SkillsRow&, const SkillsRow&) = default;
};
SkillsRow skills_row(const Skills* state);

// The runs themselves, on the network runtime.
boost::asio::awaitable<SkillsCheck> check_plugin_status(core::QvProgram qv);
boost::asio::awaitable<SkillsCheckAnswer> skills_check_task(std::optional<core::QvProgram> known,
                                                            core::QvFinder locate);
boost::asio::awaitable<SkillsActionAnswer> skills_action_task(core::QvProgram qv,
                                                              SkillsAction action);

}  // namespace desktop::settings
