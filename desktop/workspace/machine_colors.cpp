#include "desktop/workspace/machine_colors.h"

#include <algorithm>

#include "desktop/core/settings/settings.h"
#include "desktop/core/settings/settings_changes.h"
#include "desktop/settings/apply.h"
#include "desktop/sidebar/machine_os.h"
#include "desktop/workspace/known_machines.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

size_t machine_color_slot(const std::string& key, std::vector<std::string> known,
                          const std::map<std::string, uint64_t>& stored) {
  if (std::find(known.begin(), known.end(), key) == known.end()) known.push_back(key);
  auto slots = sidebar::machine_color_slots(std::move(known), stored);
  auto it = slots.find(key);
  return it == slots.end() ? 0 : it->second % kMachineColors;
}

std::vector<std::string> KnownMachines::known_slugs() const {
  std::vector<std::string> out{this_machine_slug()};
  for (const auto& m : account_) out.push_back(m.slug);
  for (const auto& t : tabs_.all())
    for (const auto& p : t.panes)
      if (const auto* r = std::get_if<RemoteTarget>(&p.target)) out.push_back(r->slug);
  return out;
}

size_t KnownMachines::machine_slot(const SavedTarget& target, ui::App& app) const {
  const auto* r = std::get_if<RemoteTarget>(&target);
  std::string key = r ? r->slug : this_machine_slug();
  static const std::map<std::string, uint64_t> none;
  const auto* settings = app.try_global<core::Settings>();
  const auto& stored = settings ? settings->machine_colors : none;
  // A stored slot is the answer as it stands (every listed machine has one
  // once its list was read): no walk over all the known machines, which a
  // frame would make once for each machine it draws.
  if (auto it = stored.find(key); it != stored.end() && it->second < kMachineColors)
    return it->second;
  return machine_color_slot(key, known_slugs(), stored);
}

void KnownMachines::assign_colors(ui::App& app) const {
  std::vector<std::string> known = known_slugs();
  const auto& stored = settings::settings(app).machine_colors;
  if (std::all_of(known.begin(), known.end(), [&](const auto& s) { return stored.count(s); }))
    return;
  std::map<std::string, uint64_t> slots;
  for (const auto& [slug, slot] : sidebar::machine_color_slots(std::move(known), stored))
    slots.emplace(slug, slot);
  // Only the slugs without an entry get one; a stored entry stays as it is.
  settings::update_settings(app,
                            [slots](core::Settings& s) { core::store_machine_colors(s, slots); });
}

}  // namespace desktop::workspace
