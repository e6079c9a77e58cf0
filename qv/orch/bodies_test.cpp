// The routes' bodies: which malformed bodies a strict read refuses, what a
// loose one makes of them, and the 4096-byte cut.
#include "qv/orch/bodies.h"

#include <gtest/gtest.h>

namespace qv::orch {
namespace {

// A body of the shapes the routes take: texts, a flag that defaults to
// true, and a list of texts.
struct BodySample {
  std::string Pane, By;
  bool Tell = true;
  std::vector<std::string> IDs;
};

}  // namespace
}  // namespace qv::orch

template <>
struct base::records::Decl<qv::orch::BodySample> {
  using R = qv::orch::BodySample;
  static constexpr auto fields = std::tuple{defaulted("pane", &R::Pane), defaulted("by", &R::By),
                                            defaulted("tell", &R::Tell), defaulted("ids", &R::IDs)};
};

namespace qv::orch {
namespace {

using base::records::kLoose;
using base::records::kStrict;

TEST(Bodies, AStrictReadRefusesAKeyOfAnotherTypeAndALooseOneReadsItAsEmpty) {
  struct Case {
    const char* body;
    bool strict;  // a strict read takes it
    bool loose;   // a loose read takes it
    std::string pane;
    bool tell;
    size_t ids;
  } cases[] = {
      {R"({"pane":"%1","by":"%0","tell":false,"ids":["e-1","e-2"]})", true, true, "%1", false, 2},
      {R"({"pane":"%1","tell":null,"by":null,"ids":null})", true, true, "%1", true, 0},
      {R"({"pane":"%1","extra":[1,{"x":2}]})", true, true, "%1", true, 0},
      {R"({"pane":"%1","tell":"no"})", false, true, "%1", true, 0},
      {R"({"pane":3,"tell":false})", false, true, "", false, 0},
      {R"({"pane":"%1","by":["%0"]})", false, true, "%1", true, 0},
      {R"({"pane":"%1","ids":"e-1"})", false, true, "%1", true, 0},
      {R"({"pane":"%1","ids":["e-1",2,null]})", false, true, "%1", true, 1},
      {R"(["%1"])", false, false, "", true, 0},
      {R"("text")", false, false, "", true, 0},
      {"pane=%1", false, false, "", true, 0},
      {R"({"pane":"%1")", false, false, "", true, 0},
      {"", false, false, "", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    api::Request r;
    r.body = c.body;
    EXPECT_EQ(decodeSmall<BodySample>(r).has_value(), c.strict);
    auto loose = readBody<BodySample>(c.body, kLoose);
    ASSERT_EQ(loose.has_value(), c.loose);
    if (!loose) continue;
    EXPECT_EQ(loose->Pane, c.pane);
    EXPECT_EQ(loose->Tell, c.tell);
    EXPECT_EQ(loose->IDs.size(), c.ids);
  }
}

TEST(Bodies, ASmallBodyIsCutAt4096Bytes) {
  api::Request r;
  std::string about(4096 - 30, 'a');
  r.body = R"({"pane":"%1","about":")" + about + R"("})";
  ASSERT_LE(r.body.size(), 4096u);
  auto fits = decodeSmall<AboutBody>(r);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->About, about);
  r.body = R"({"pane":"%1","about":")" + std::string(5000, 'a') + R"("})";
  EXPECT_FALSE(decodeSmall<AboutBody>(r)) << "cut, it is no JSON object any more";
}

}  // namespace
}  // namespace qv::orch
