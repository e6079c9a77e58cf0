// The routes' bodies: what each reads from a well-formed body, and which
// malformed bodies it refuses.
#include "qv/orch/bodies.h"

#include <gtest/gtest.h>

namespace qv::orch {
namespace {

using base::records::kLoose;
using base::records::kStrict;

TEST(Bodies, StrictBodiesRefuseAKeyOfAnotherType) {
  struct Case {
    const char* body;
    bool read;
  } cases[] = {
      {R"({"parent":"%1","child":"%2","tell":false,"noBrief":true,"by":"%1"})", true},
      {R"({"parent":"%1","tell":null,"about":null})", true},
      {R"({"parent":"%1","extra":[1,{"x":2}]})", true},
      {R"({"tell":"no"})", false},
      {R"({"noBrief":1})", false},
      {R"({"child":3})", false},
      {R"({"by":["%1"]})", false},
      {R"(["%1"])", false},
      {R"("text")", false},
      {"parent=%1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    api::Request r;
    r.body = c.body;
    EXPECT_EQ(decodeSmall<AdoptBody>(r).has_value(), c.read) << c.body;
  }
  api::Request r;
  r.body = R"({"parent":"%1","child":"%2","noBrief":true})";
  auto b = decodeSmall<AdoptBody>(r);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Parent, "%1");
  EXPECT_EQ(b->Child, "%2");
  EXPECT_TRUE(b->Tell) << "telling is the default";
  EXPECT_TRUE(b->NoBrief);
  // Cut at 4096 bytes: a longer body is no JSON object any more.
  r.body = R"({"pane":"%1","about":")" + std::string(5000, 'a') + R"("})";
  EXPECT_FALSE(decodeSmall<AboutBody>(r));
}

TEST(Bodies, ListsAndFlagsOfTheInboxAck) {
  struct Case {
    const char* body;
    bool read;
    size_t ids;
    bool all;
  } cases[] = {
      {R"({"pane":"%1","ids":["e-1","e-2"]})", true, 2, false},
      {R"({"pane":"%1","all":true,"ids":null})", true, 0, true},
      {R"({"pane":"%1","ids":["e-1",2]})", false, 0, false},
      {R"({"pane":"%1","ids":["e-1",null]})", false, 0, false},
      {R"({"pane":"%1","ids":"e-1"})", false, 0, false},
      {R"({"pane":"%1","all":"yes"})", false, 0, false},
      {R"({"pane":1,"all":true})", false, 0, false},
  };
  for (const auto& c : cases) {
    auto b = readBody<AckBody>(c.body, kStrict);
    ASSERT_EQ(b.has_value(), c.read) << c.body;
    if (!b) continue;
    EXPECT_EQ(b->IDs.size(), c.ids) << c.body;
    EXPECT_EQ(b->All, c.all) << c.body;
  }
}

// What another machine sends is read loosely: a key of another type reads
// as empty, and only a body that is no object is refused.
TEST(Bodies, LooseBodiesReadAKeyOfAnotherTypeAsEmpty) {
  auto send = readBody<SendBody>(
      R"({"text":5,"doc":{"content":"# Plan","from":7,"title":"Plan","note":null}})", kLoose);
  ASSERT_TRUE(send);
  EXPECT_EQ(send->Text, "");
  ASSERT_TRUE(send->Doc);
  EXPECT_EQ(send->Doc->Content, "# Plan");
  EXPECT_EQ(send->Doc->From, "");
  EXPECT_EQ(send->Doc->Title, "Plan");
  auto noDoc = readBody<SendBody>(R"({"text":"hi","doc":"plan.md"})", kLoose);
  ASSERT_TRUE(noDoc);
  EXPECT_FALSE(noDoc->Doc);
  EXPECT_TRUE(readBody<ReleaseBody>(R"({"tell":"no"})", kLoose)->Tell);
  EXPECT_FALSE(readBody<ReleaseBody>(R"({"tell":false})", kLoose)->Tell);
  EXPECT_FALSE(readBody<ReleaseBody>("[]", kLoose));
  EXPECT_FALSE(readBody<NameBody>("{", kLoose));
}

}  // namespace
}  // namespace qv::orch
