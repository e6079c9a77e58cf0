#include "base/json_string.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/utf8_text.h"

namespace base {
namespace {

TEST(JsonString, EscapesWhatJsonAndScriptsNeed) {
  struct Case {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xc3", R"("\ufffd")"},                      // a sequence cut short
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // a surrogate
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_json_string(out, c.in);
    EXPECT_EQ(out, "x" + std::string(c.want)) << c.in;
    // Whatever went in, what comes out reads back as the valid text of it.
    auto back = nlohmann::json::parse(out.substr(1));
    EXPECT_EQ(back.get<std::string>(), utf8_valid(c.in)) << c.in;
  }
}

}  // namespace
}  // namespace base
