#include "base/json_html.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(JsonHtml, EscapesWhatHtmlAndScriptsWouldRead) {
  EXPECT_EQ(json_html_escape(R"({"a":"</script>&"})"), R"({"a":"\u003c/script\u003e\u0026"})");
  EXPECT_EQ(json_html_escape("\"x\xE2\x80\xA8y\xE2\x80\xA9\""), "\"x\\u2028y\\u2029\"");
  EXPECT_EQ(json_html_escape("\"\xE2\x80\xA0\""), "\"\xE2\x80\xA0\"") << "other characters stay";
  EXPECT_EQ(json_html_escape("\"\xE2\x80\""), "\"\xE2\x80\"") << "a cut sequence at the end stays";
}

}  // namespace
}  // namespace base
