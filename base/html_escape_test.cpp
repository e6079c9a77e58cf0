#include "base/html_escape.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(HtmlEscape, TheFiveCharactersAndNothingElse) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a & b", "a &amp; b"},
      {"<script>", "&lt;script&gt;"},
      {R"(x="1" y='2')", "x=&quot;1&quot; y=&#39;2&#39;"},
      {"&amp;", "&amp;amp;"},  // escaped again, never taken as escaped
      {"caf\xC3\xA9 \xE2\x80\xA8\n\t", "caf\xC3\xA9 \xE2\x80\xA8\n\t"},
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(html_escape(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace base
