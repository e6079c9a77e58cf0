#include "qv/usage/chains.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::usage {
namespace {

using base::testing::TempDir;

TEST(Chains, WrittenAndReadBack) {
  TempDir home;
  const std::string folder = home / "state";
  EXPECT_TRUE(ReadChains(folder).empty());
  std::map<std::string, Chain> chains = {
      {"/h/.claude",
       Chain{"{\n    \"type\": \"command\",\n \"padding\": 1.50, \"x\": [1e3, {}, []]}",
             "line \"x\"", 17}},
      {"/h/other", Chain{"null", "", 18}},
  };
  ASSERT_TRUE(WriteChains(folder, chains));
  EXPECT_EQ(*base::read_file(ChainsFile(folder)),
            "{\n"
            "  \"/h/.claude\": {\n"
            "    \"previous\": {\n"
            "      \"type\": \"command\",\n"
            "      \"padding\": 1.50,\n"
            "      \"x\": [\n"
            "        1e3,\n"
            "        {},\n"
            "        []\n"
            "      ]\n"
            "    },\n"
            "    \"command\": \"line \\\"x\\\"\",\n"
            "    \"installedAt\": 17\n"
            "  },\n"
            "  \"/h/other\": {\n"
            "    \"previous\": null,\n"
            "    \"installedAt\": 18\n"
            "  }\n"
            "}\n");
  struct stat st {};
  ASSERT_EQ(::stat(ChainsFile(folder).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto back = ReadChains(folder);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back["/h/.claude"].Command, "line \"x\"");
  EXPECT_EQ(back["/h/.claude"].InstalledAt, 17);
  EXPECT_THAT(back["/h/.claude"].Previous, ::testing::HasSubstr("\"padding\": 1.50"));
  EXPECT_EQ(back["/h/other"].Previous, "null");
  // Written again from what was read: the same file.
  std::string once = *base::read_file(ChainsFile(folder));
  ASSERT_TRUE(WriteChains(folder, back));
  EXPECT_EQ(*base::read_file(ChainsFile(folder)), once);

  ASSERT_TRUE(WriteChains(folder, {}));
  EXPECT_FALSE(base::exists(ChainsFile(folder)));
  EXPECT_TRUE(WriteChains(folder, {}));  // already gone
}

TEST(Chains, WhatDoesNotReadIsEmpty) {
  TempDir home;
  for (std::string text : {"", "not json", "[]", R"({"k": "x"})"}) {
    ASSERT_TRUE(base::write_file(home / "statusline.json", text, 0600));
    EXPECT_TRUE(ReadChains(home.path()).empty()) << text;
  }
  EXPECT_FALSE(WriteChains(home.path(), {{"k", Chain{"{", "", 0}}}));
}

}  // namespace
}  // namespace qv::usage
