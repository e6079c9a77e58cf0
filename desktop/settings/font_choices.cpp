#include "desktop/settings/font_choices.h"

#include <algorithm>

#include "desktop/core/settings/settings.h"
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

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

bool is_monospace_family(std::string_view family) {
  std::string name = lower(family);
  for (auto word : kMonospaceWords)
    if (name.find(word) != std::string::npos) return true;
  return false;
}

std::vector<std::string> font_choices_of(std::vector<std::string> families) {
  std::stable_sort(families.begin(), families.end(),
                   [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
  families.erase(std::unique(families.begin(), families.end()), families.end());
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
