// Elements of every size come back whole from the storage kept for reuse:
// no two live elements share a byte, and each keeps what was written to it.
#include "desktop/ui/element.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace desktop::ui {
namespace {

// Larger than any size class kept.
struct HugeElement : Element {
  char payload[4096] = {};
};

TEST(Element, ReusedStorageNeverOverlapsAndKeepsEachElementsContent) {
  std::mt19937 rng(7);
  struct Live {
    std::unique_ptr<Element> el;
    size_t size;
    std::string text;
  };
  std::vector<Live> live;
  auto make = [&](int n) -> Live {
    std::string mark = "element " + std::to_string(n) + std::string(n % 40, '.');
    switch (n % 3) {
      case 0: {
        auto d = std::make_unique<Div>();
        d->id(mark);
        return {std::move(d), sizeof(Div), mark};
      }
      case 1:
        return {std::make_unique<TextElement>(mark), sizeof(TextElement), mark};
      default: {
        auto h = std::make_unique<HugeElement>();
        h->id = mark;
        std::fill(std::begin(h->payload), std::end(h->payload), static_cast<char>(n));
        return {std::move(h), sizeof(HugeElement), mark};
      }
    }
  };
  auto text_of = [](const Element& e) {
    if (auto* t = dynamic_cast<const TextElement*>(&e)) return t->text();
    return e.id;
  };
  for (int round = 0, n = 0; round < 20; ++round) {
    // Drop about half, in no order, then make as many again.
    std::shuffle(live.begin(), live.end(), rng);
    live.resize(live.size() / 2);
    while (live.size() < 300) live.push_back(make(n++));
    std::vector<std::pair<const char*, size_t>> spans;
    for (const auto& l : live) {
      EXPECT_EQ(text_of(*l.el), l.text);
      spans.emplace_back(reinterpret_cast<const char*>(l.el.get()), l.size);
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
      ASSERT_LE(spans[i - 1].first + spans[i - 1].second, spans[i].first) << "round " << round;
  }
}

}  // namespace
}  // namespace desktop::ui
