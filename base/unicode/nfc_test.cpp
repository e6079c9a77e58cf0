#include "base/unicode/nfc.h"

#include <gtest/gtest.h>

namespace base::unicode {
namespace {

TEST(Nfc, SpellingsOfOneNameMeet) {
  // ICU comes with the system packages the setup installs.
  ASSERT_TRUE(available());
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  for (auto& c : std::vector<Case>{
           {"plain.md", "plain.md"},
           {"", ""},
           {"caf\xC3\xA9", "caf\xC3\xA9"},                            // precomposed stays
           {"cafe\xCC\x81", "caf\xC3\xA9"},                           // e + combining acute
           {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", "\xED\x95\x9C"},  // Hangul jamo
           {"\xF0\x9F\x98\x80 x", "\xF0\x9F\x98\x80 x"},              // outside the BMP
           {"bad\xFF", std::nullopt},                                 // not UTF-8
       })
    EXPECT_EQ(nfc(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace base::unicode
