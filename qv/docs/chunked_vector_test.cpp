#include "qv/docs/chunked_vector.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::docs {
namespace {

constexpr size_t kC = ChunkedVector<int>::kChunk;

std::vector<int> all(const ChunkedVector<int>& v) {
  std::vector<int> out;
  for (size_t i = 0; i < v.size(); ++i) out.push_back(v[i]);
  return out;
}

// A copy shares the chunks, and a change to either leaves the other as it was.
TEST(ChunkedVector, ACopyChangedLeavesTheOneItCameFrom) {
  ChunkedVector<int> a(2 * kC + 5, 7);
  a.set(3, 1);
  a.set(kC + 1, 2);
  ChunkedVector<int> b = a;
  b.set(kC + 1, 9);
  b.set(2 * kC + 4, 8);
  a.set(3, 4);
  EXPECT_EQ(a[3], 4);
  EXPECT_EQ(b[3], 1);
  EXPECT_EQ(a[kC + 1], 2);
  EXPECT_EQ(b[kC + 1], 9);
  EXPECT_EQ(a[2 * kC + 4], 7);
  EXPECT_EQ(b[2 * kC + 4], 8);
  EXPECT_EQ(a.size(), 2 * kC + 5);
  EXPECT_EQ(b.size(), 2 * kC + 5);
}

// Grown and cut across a chunk's end: the slots that come hold the value
// given, never what stood there before the cut, and a copy keeps its own.
TEST(ChunkedVector, GrownAndCutAcrossAChunksEnd) {
  struct Case {
    size_t from, to, again;
  } cases[] = {
      {kC - 1, kC + 1, kC + 3}, {kC + 3, kC - 2, kC + 2}, {2 * kC, kC, 2 * kC + 1},
      {5, 0, 3},                {0, kC, kC},             {kC + 1, kC + 1, kC + 2},
  };
  for (auto [from, to, again] : cases) {
    SCOPED_TRACE(std::to_string(from) + " " + std::to_string(to) + " " + std::to_string(again));
    ChunkedVector<int> v(from, 1);
    ChunkedVector<int> kept = v;
    v.resize(to, 2);
    v.resize(again, 3);
    std::vector<int> want(std::min(from, to), 1);
    want.resize(std::min(to, again), 2);
    want.resize(again, 3);
    EXPECT_EQ(all(v), want);
    EXPECT_EQ(all(kept), std::vector<int>(from, 1));
  }
}

}  // namespace
}  // namespace qv::docs
