// The keys of a list or a menu, over four rows.
#include "desktop/ui/list_keys.h"

#include <gtest/gtest.h>

#include "desktop/ui/keymap.h"

namespace desktop::ui {
namespace {

// `keys` has to be a string that Keystroke::parse accepts, as its result is dereferenced at once.
// `text` is what the key types, left empty for keys that move or pick.
KeyDownEvent key(const char* keys, std::string text = "") {
  return KeyDownEvent{*Keystroke::parse(keys), std::move(text)};
}

TEST(ListKeys, MoveTypeAndPick) {
  const std::vector<std::string> rows = {"alpha", "beta", "Bravo one", "gamma"};
  using Did = ListKeys::Did;
  struct Case {
    const char* what;
    KeyDownEvent e;
    std::optional<size_t> from;
    Did did;
    std::optional<size_t> to;
  };
  const Case cases[] = {
      {"down from none: the first", key("down"), std::nullopt, Did::Moved, 0},
      {"up from none: the last", key("up"), std::nullopt, Did::Moved, 3},
      {"down", key("down"), 1, Did::Moved, 2},
      {"down at the end stays", key("down"), 3, Did::Moved, 3},
      {"up at the top stays", key("up"), 0, Did::Moved, 0},
      {"page down stops at the end", key("pagedown"), 1, Did::Moved, 3},
      {"home", key("home"), 2, Did::Moved, 0},
      {"end", key("end"), 0, Did::Moved, 3},
      {"enter picks the row", key("enter"), 2, Did::Picked, 2},
      {"enter with none lit picks none", key("enter"), std::nullopt, Did::Picked, std::nullopt},
      {"space picks", key("space", " "), 1, Did::Picked, 1},
      {"a letter finds its first row, case aside", key("b", "B"), 0, Did::Moved, 1},
      {"no row starts so: the row stays", key("z", "z"), 2, Did::Moved, 2},
      {"with Ctrl a key is none of these", key("ctrl-n", ""), 1, Did::Nothing, std::nullopt},
      {"nor is Tab", key("tab"), 1, Did::Nothing, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new object for each case keeps typed letters from carrying over: with a shared one, "z"
    // after "b" would look for "bz".
    ListKeys keys;
    auto out = keys.key(c.e, rows, c.from);
    EXPECT_EQ(out.did, c.did) << c.what;
    if (c.did != Did::Nothing) {
      EXPECT_EQ(out.highlight, c.to) << c.what;
    }
  }
}

TEST(ListKeys, ANameTypedAtOnceGoesOnThroughItsSpace) {
  const std::vector<std::string> rows = {"beta", "Bravo", "Bravo one", "Bravo two"};
  ListKeys keys;
  // The calls follow each other well within the typing pause, so the prefix grows to "bravo". Each
  // call passes no highlight, which shows that the search does not depend on one.
  for (const char* c : {"b", "r", "a", "v", "o"}) keys.key(key(c, c), rows, std::nullopt);
  // Within the name a space is typed, not a pick.
  auto out = keys.key(key("space", " "), rows, 1);
  EXPECT_EQ(out.did, ListKeys::Did::Moved);
  // The prefix is now "bravo " with its space, which rules out "Bravo" at 1 and leaves "Bravo one"
  // at 2 as the first match.
  EXPECT_EQ(out.highlight, 2u);
  out = keys.key(key("t", "t"), rows, out.highlight);
  // "bravo t" passes over "Bravo one" and finds "Bravo two".
  EXPECT_EQ(out.highlight, 3u);
  // A new list's keys start with no name typed: Space picks there.
  ListKeys fresh;
  EXPECT_EQ(fresh.key(key("space", " "), rows, 0).did, ListKeys::Did::Picked);
}

}  // namespace
}  // namespace desktop::ui
