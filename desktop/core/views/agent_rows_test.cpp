// The display-name registry and the labels it gives panes of machines.
#include "desktop/core/views/agent_rows.h"

#include <gtest/gtest.h>

#include <thread>

namespace desktop::core {
namespace {

TEST(DisplayNames, SessionDisplayName) {
  clear_display_names();
  set_display_name("box", "Box");
  set_display_name("box/%3", "Box \u00b7 claude");
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {
      {"box/%3", "Box \u00b7 claude"},  // the whole key
      {"box/%2", "Box \u00b7 %2"},      // the machine's label
      {"other/%2", "other \u00b7 %2"},  // the machine's name when it has no label
      {"plain", " \u00b7 plain"},       // no "/": empty machine
      {"a/b/c", "a \u00b7 b/c"},        // only the first "/" splits
  };
  for (const auto& c : cases) EXPECT_EQ(session_display_name(c.key), c.want) << c.key;
  clear_display_names();
  EXPECT_EQ(session_display_name("box/%3"), "box \u00b7 %3");
}

TEST(DisplayNames, WritersAndReadersOnManyThreads) {
  clear_display_names();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) {
        set_display_name("m" + std::to_string(t), "label " + std::to_string(i));
        (void)session_display_name("m" + std::to_string((t + 1) % 4) + "/%1");
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(display_name("m0"), std::optional<std::string>("label 499"));
  clear_display_names();
}

}  // namespace
}  // namespace desktop::core
