#include "desktop/settings/font_choices.h"

#include <algorithm>

#include "desktop/core/settings/settings.h"
#include "desktop/records/unicode_case.h"
#include "desktop/ui/text_system.h"

namespace desktop::settings {

std::vector<std::string> font_choices_of(std::vector<std::string> families) {
  // Sorted by the full Unicode lower case, each name lowered once; names equal
  // in lower case keep the text system's order.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(families.size());
  for (auto& name : families) keyed.emplace_back(records::unicode_lower(name), std::move(name));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  families.clear();
  for (auto& [key, name] : keyed)
    if (families.empty() || families.back() != name) families.push_back(std::move(name));
  std::vector<std::string> choices{std::string(core::kDefaultFontFamily)};
  for (auto& name : families)
    if (!name.empty() && !name.starts_with('.') && name != core::kDefaultFontFamily)
      choices.push_back(std::move(name));
  return choices;
}

std::vector<std::string> monospace_font_choices() {
  return font_choices_of(ui::TextSystem::get().fixed_pitch_families());
}

}  // namespace desktop::settings
