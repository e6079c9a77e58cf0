#include "qv/orch/sends.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::orch {
namespace {

TEST(DocSends, LiveAndArchivedRunsEachPairOnce) {
  base::testing::TempDir tmp;
  std::string orch = tmp / "orch";
  auto log = [&](const std::string& dir, const std::string& lines) {
    ASSERT_TRUE(base::make_dirs(dir, 0700));
    ASSERT_TRUE(base::write_file(dir + "/events.jsonl", lines, 0600));
  };
  log(orch + "/r-0000000a", R"({"kind":"send","run":"r-0000000a","doc":"d1","toName":"alice"})"
                            "\n"
                            R"({"kind":"send","run":"r-0000000a","doc":"d1","toName":"alice"})"
                            "\n"
                            "not json\n"
                            R"({"kind":"done","run":"r-0000000a","doc":"d9","toName":"x"})"
                            "\n"
                            R"({"kind":"send","run":"r-0000000a","doc":"d1","to":"laptop/%3"})"
                            "\n"
                            R"({"kind":"send","run":"r-0000000a","doc":"d2"})"
                            "\n"
                            R"({"kind":"send","run":"bad","doc":"d3","toName":"x"})"
                            "\n");
  log(orch + "/archive/r-0000000b", R"({"kind":"send","run":"r-0000000b","doc":"d1","to":"%7"})"
                                    "\n");
  auto sends = DocSendsIn(orch);
  ASSERT_EQ(sends.size(), 1u) << sends.size();
  EXPECT_EQ(sends["d1"],
            (std::vector<Sent>{
                {"r-0000000a", "alice"}, {"r-0000000a", "%3 on laptop"}, {"r-0000000b", "%7"}}));
  EXPECT_TRUE(DocSendsIn(tmp / "none").empty());
}

}  // namespace
}  // namespace qv::orch
