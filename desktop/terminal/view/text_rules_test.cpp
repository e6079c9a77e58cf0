// The find bar's pattern of a typed text and the command on a line of a
// process listing.
#include "desktop/terminal/view/text_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace desktop::terminal {
namespace {

// Checks two pure text helpers against tables of inputs and exact results. A typed text becomes a
// regex with its punctuation escaped, and an upper-case letter, even a non-ASCII one, leaves off
// the (?i) prefix that ignores case.
TEST(TextRules, FindPatternsAndListings) {
  for (auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
           {"error", "(?i)error"},
           {"Error", "Error"},
           {"a.b", "(?i)a\\.b"},
           {"X+Y", "X\\+Y"},
           {"1+1", "(?i)1\\+1"},
           {"", "(?i)"},
           {"\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9"},
           {"\xc3\xa9t\xc3\xa9", "(?i)\xc3\xa9t\xc3\xa9"},
           {"\\.+*?()|[]{}^$#&-~", "(?i)\\\\\\.\\+\\*\\?\\(\\)\\|\\[\\]\\{\\}\\^\\$\\#\\&\\-\\~"},
       })
    EXPECT_EQ(find_pattern(text), want) << text;

  // The number must equal 4120 as a whole, so 41200 gives nothing. The directory goes before the
  // leading dashes: /usr/bin/-bash becomes -bash, then bash. A name with nothing left, as from /
  // or ---, is nullopt, not an empty string.
  for (auto& [line, want] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"4120  /usr/bin/-bash", "bash"},
           {"  4120 -zsh\r", "zsh"},
           {"+4120 vim notes.md", "vim notes.md"},
           {"4120", std::nullopt},
           {"41200 bash", std::nullopt},
           {"4120 /", std::nullopt},
           {"4120 ---", std::nullopt},
           {"x4120 bash", std::nullopt},
           {"4294967296 bash", std::nullopt},
           {"4120\tbash", "bash"},
       })
    EXPECT_EQ(listing_name(line, 4120), want) << line;
}

}  // namespace
}  // namespace desktop::terminal
