#include "qv/api/body.h"

#include <gtest/gtest.h>

namespace qv::api {
namespace {

Body::Piece held(std::string bytes) {
  auto s = std::make_shared<const std::string>(std::move(bytes));
  return {*s, s};
}

// A body of copied bytes and held pieces reads as the one text they make,
// whichever way it is read, and holds a held piece rather than a copy.
TEST(Body, ReadsAsTheTextItsPiecesMake) {
  struct Step {
    const char* bytes;
    bool hold;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* text;
    size_t pieces;
  };
  const Case cases[] = {
      {"nothing", {}, "", 0},
      {"copied only", {{"ab", false}, {"cd", false}}, "abcd", 1},
      {"held only", {{"ab", true}, {"cd", true}}, "abcd", 2},
      {"copied around a held one",
       {{"a", false}, {"bc", true}, {"d", false}, {"e", false}},
       "abcde",
       3},
      {"empty pieces", {{"", true}, {"ab", true}, {"", false}, {"", true}}, "ab", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Body b;
    std::vector<const char*> kept;
    for (const Step& s : c.steps) {
      if (s.hold) {
        auto p = held(s.bytes);
        // (an empty piece is dropped, and its bytes with it)
        if (!p.bytes.empty()) kept.push_back(p.bytes.data());
        b.append(std::move(p));
      } else {
        b.append(std::string_view(s.bytes));
      }
    }
    const std::string text = c.text;
    EXPECT_EQ(b.size(), text.size());
    EXPECT_EQ(b.empty(), text.empty());
    EXPECT_EQ(b.views().size(), c.pieces);
    for (size_t n : {0u, 1u, 3u, 100u}) EXPECT_EQ(b.front(n), text.substr(0, n));
    std::string joined;
    for (std::string_view v : b.views()) joined += v;
    EXPECT_EQ(joined, text);
    // a held piece is the very bytes it was given
    for (const char* at : kept) {
      bool found = false;
      for (std::string_view v : b.views()) found |= v.data() == at;
      EXPECT_TRUE(found);
    }
    Body taken = b;
    std::string fromTake;
    for (const Body::Piece& p : taken.take()) fromTake += p.bytes;
    EXPECT_EQ(fromTake, text);
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(b.str(), text);
    EXPECT_LE(b.views().size(), 1u) << "joined once, one piece from then on";
    b.append(std::string_view("!"));
    b.append(held("?"));
    EXPECT_EQ(b.str(), text + "!?");
    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.str(), "");
  }
}

}  // namespace
}  // namespace qv::api
