#include "desktop/settings/font_choices.h"

#include <algorithm>

#include "desktop/core/settings/settings.h"
#include "desktop/records/unicode_case.h"
#include "desktop/ui/text_system.h"

namespace desktop::settings {

namespace {

constexpr std::string_view kMonospaceWords[] = {"mono",
                                                "code",
                                                "consol",
                                                "courier",
                                                "menlo",
                                                "monaco",
                                                "fira",
                                                "hack",
                                                "iosevka",
                                                "jetbrains",
                                                "source code",
                                                "sf mono",
                                                "d2coding",
                                                "nerd",
                                                " nf",
                                                "terminal",
                                                "inconsolata",
                                                "cascadia",
                                                "ubuntu mono",
                                                "dejavu sans mono",
                                                "liberation mono",
                                                "noto sans mono",
                                                "roboto mono",
                                                "ibm plex mono",
                                                "pragmata",
                                                "berkeley",
                                                "sarasa",
                                                "nanumgothiccoding"};

}  // namespace

bool is_monospace_family(std::string_view family) {
  std::string name = records::unicode_lower(family);
  for (auto word : kMonospaceWords)
    if (name.find(word) != std::string::npos) return true;
  return false;
}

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
  std::vector<std::string> choices{std::string(core::kDefaultFontFamily)}, others;
  for (auto& name : families) {
    if (name.empty() || name.starts_with('.') || name == core::kDefaultFontFamily) continue;
    (is_monospace_family(name) ? choices : others).push_back(name);
  }
  choices.insert(choices.end(), others.begin(), others.end());
  return choices;
}

std::vector<std::string> monospace_font_choices() {
  return font_choices_of(ui::TextSystem::get().families());
}

}  // namespace desktop::settings
