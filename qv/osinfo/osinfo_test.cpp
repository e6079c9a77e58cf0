/*
 * Feeds Parse made-up os-release texts and kernel releases and compares the fields and the JSON
 * they give. The last test calls Get on the machine that runs it, so it needs a readable
 * os-release with an ID there.
 */
#include "qv/osinfo/osinfo.h"

#include <gtest/gtest.h>

namespace qv::osinfo {
namespace {

TEST(OsInfo, ReadsOsRelease) {
  auto info = Parse(
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID=\"12\"\nID=debian\nID_LIKE='ubuntu  debian'\n# ID=comment\n",
      "6.1.0-28-amd64\n");
  EXPECT_EQ(info.family, "linux");
  EXPECT_EQ(info.id, "debian");
  EXPECT_EQ(info.idLike, (std::vector<std::string>{"ubuntu", "debian"}));
  EXPECT_EQ(info.version, "12");
  EXPECT_EQ(info.pretty, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_FALSE(info.wsl);
  // The architecture comes from the build and not from the texts, so this JSON fits an x86-64
  // build.
  EXPECT_EQ(ToJSON(info),
            R"j({"family":"linux","id":"debian","idLike":["ubuntu","debian"],"version":"12",)j"
            R"j("pretty":"Debian GNU/Linux 12 (bookworm)","arch":"amd64","wsl":false})j");
}

TEST(OsInfo, WslLongValuesAndNothingKnown) {
  auto wsl = Parse("PRETTY_NAME=\"" + std::string(200, 'x') + "\"\n",
                   "5.15.153.1-microsoft-standard-WSL2");
  EXPECT_TRUE(wsl.wsl);
  EXPECT_EQ(wsl.pretty.size(), 80u);
  auto bare = Parse("", "");
  // Empty strings and lists are left out, but a false wsl is still written.
  EXPECT_EQ(ToJSON(bare), R"({"family":"linux","arch":"amd64","wsl":false})");
}

TEST(OsInfo, ThisMachineIsDescribed) {
  const Info& info = Get();
  EXPECT_EQ(info.family, "linux");
  EXPECT_FALSE(info.id.empty());
  EXPECT_EQ(&Get(), &info) << "worked out once";
}

}  // namespace
}  // namespace qv::osinfo
