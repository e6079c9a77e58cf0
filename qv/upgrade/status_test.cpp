#include "qv/upgrade/status.h"

#include <gtest/gtest.h>

namespace qv::upgrade {
namespace {

// The record's keys in its order, the empty ones left out but the state,
// and what is written reads back the same.
TEST(Status, WritesItsKeysInOrderAndReadsThemBack) {
  Status none;
  EXPECT_EQ(ToJSON(none).dump(), R"({"state":""})");

  Status s{.id = "0123456789abcdef",
           .state = "failed",
           .from = "v0.4.0",
           .to = "v0.5.0",
           .version = "v0.4.0",
           .alreadyLatest = true,
           .reason = "r",
           .rolledBack = true,
           .why = "w",
           .channel = "stable",
           .hooksUpdated = {"claude"},
           .pid = 42,
           .startedAt = 1,
           .updatedAt = 2,
           .finishedAt = 3,
           .starts = {1},
           .log = {"l"}};
  const std::string all =
      R"({"id":"0123456789abcdef","state":"failed","from":"v0.4.0","to":"v0.5.0","version":"v0.4.0",)"
      R"("alreadyLatest":true,"reason":"r","rolledBack":true,"why":"w","channel":"stable",)"
      R"("hooksUpdated":["claude"],"pid":42,"startedAt":1,"updatedAt":2,"finishedAt":3,)"
      R"("starts":[1],"log":["l"]})";
  EXPECT_EQ(ToJSON(s).dump(), all);
  EXPECT_EQ(ToJSON(FromJSON(nlohmann::json::parse(all))).dump(), all);
}

}  // namespace
}  // namespace qv::upgrade
