#include "qv/docs/chunked_vector.h"

#include <gtest/gtest.h>

#include <set>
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
      {kC - 1, kC + 1, kC + 3},
      {kC + 3, kC - 2, kC + 2},
      {2 * kC, kC, 2 * kC + 1},
      {5, 0, 3},
      {0, kC, kC},
      {kC + 1, kC + 1, kC + 2},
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

// Items put in, taken out and replaced at every place, past a chunk's
// split and a chunk's last item: the list reads as a plain vector so
// changed, a copy taken before reads as before, and the two compared side
// by side hand exactly the items that differ.
TEST(ChunkedList, ReadsAsAVectorSoChangedAndTellsWhatDiffers) {
  using List = ChunkedList<std::shared_ptr<const int>>;
  auto less = [](const std::shared_ptr<const int>& a, int k) { return *a < k; };
  std::vector<std::shared_ptr<const int>> model;
  for (int i = 0; i < 3000; i += 2) model.push_back(std::make_shared<const int>(i));
  List list(model);
  uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 3001; };
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    List before = list;
    auto was = model;
    std::set<int> changed;
    for (int op = 0; op < 700; ++op) {
      int k = static_cast<int>(next());
      size_t at = list.lowerBound(k, less);
      ASSERT_EQ(at, static_cast<size_t>(std::lower_bound(model.begin(), model.end(), k, less) -
                                        model.begin()));
      bool there = at < model.size() && *model[at] == k;
      changed.insert(k);
      if (there && op % 3 == 0) {
        auto again = std::make_shared<const int>(k);
        list.set(at, again);
        model[at] = again;
      } else if (there) {
        list.erase(at);
        model.erase(model.begin() + static_cast<long>(at));
      } else {
        auto item = std::make_shared<const int>(k);
        list.insert(at, item);
        model.insert(model.begin() + static_cast<long>(at), item);
      }
    }
    ASSERT_EQ(list.size(), model.size());
    EXPECT_TRUE(std::equal(list.begin(), list.end(), model.begin(), model.end()));
    for (size_t i = 0; i < model.size(); i += 97) EXPECT_EQ(list[i], model[i]);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), was.begin(), was.end()));
    std::set<int> told;
    bool all = List::sideBySide(
        before, list, [](auto& p) { return *p; },
        [&](auto* a, auto* b) {
          told.insert(**(a ? a : b));
          return true;
        });
    EXPECT_TRUE(all);
    // What was handed differs, and each key that differs was handed.
    std::set<int> differ;
    for (int k : changed) {
      auto find = [&](auto& v) {
        auto it = std::lower_bound(v.begin(), v.end(), k, less);
        return it != v.end() && **it == k ? it->get() : nullptr;
      };
      if (find(was) != find(model)) differ.insert(k);
    }
    EXPECT_EQ(told, differ);
  }
  EXPECT_FALSE(List::sideBySide(
      List(), list, [](auto& p) { return *p; }, [](auto*, auto*) { return false; }));
}

}  // namespace
}  // namespace qv::docs
