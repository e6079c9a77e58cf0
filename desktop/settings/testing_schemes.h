// A colour scheme file as iTerm2 writes it, for the import tests: sixteen
// ANSI colours, background and foreground, each the same purple.
#pragma once

#include <string>

namespace desktop::settings::testing {

inline std::string itermcolors() {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  auto colour = [&](const std::string& key) {
    s += "<key>" + key +
         "</key><dict><key>Red Component</key><real>0.5</real>"
         "<key>Green Component</key><real>0.25</real><key>Blue Component</key><real>1</real>"
         "</dict>\n";
  };
  for (int i = 0; i < 16; ++i) colour("Ansi " + std::to_string(i) + " Color");
  colour("Background Color");
  colour("Foreground Color");
  return s + "</dict>\n</plist>\n";
}

}  // namespace desktop::settings::testing
