#include "qv/mux/utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "base/testing/testing.h"

namespace qv::mux {
namespace {

using base::testing::ScopedEnv;

struct Case {
  std::optional<std::string> lc_all, lc_ctype, lang;
  std::optional<std::string> want_ctype;  // LC_CTYPE afterwards
};

TEST(EnsureUTF8, FirstSetVariableDecides) {
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "C.UTF-8"},
      {std::nullopt, std::nullopt, "en_US.UTF-8", std::nullopt},
      {std::nullopt, std::nullopt, "de_DE.utf8", std::nullopt},
      {std::nullopt, std::nullopt, "sv_SE.Utf-8", std::nullopt},
      {std::nullopt, std::nullopt, "C", "C.UTF-8"},
      {std::nullopt, std::nullopt, "ja_JP.UTF-16", "C.UTF-8"},
      {std::nullopt, std::nullopt, "UTF-", "C.UTF-8"},
      // LC_ALL decides before LANG, even when LANG would do.
      {"POSIX", std::nullopt, "en_US.UTF-8", "C.UTF-8"},
      {"", "en_GB.UTF-8", std::nullopt, "en_GB.UTF-8"},
  };
  for (const auto& c : cases) {
    ScopedEnv a("LC_ALL", c.lc_all), b("LC_CTYPE", c.lc_ctype), l("LANG", c.lang);
    EnsureUTF8();
    const char* got = std::getenv("LC_CTYPE");
    if (c.want_ctype) {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(std::string(got), *c.want_ctype);
    } else {
      EXPECT_EQ(got, nullptr);
    }
  }
}

}  // namespace
}  // namespace qv::mux
