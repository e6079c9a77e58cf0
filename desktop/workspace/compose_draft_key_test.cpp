// The key of a session window's Compose draft, which the changes view's
// notes and the compose box share.
#include <gtest/gtest.h>

#include "desktop/workspace/workspace.h"

namespace desktop::workspace {
namespace {

TEST(ComposeDraftKey, MachineSessionAndWindow) {
  struct Case {
    SavedTarget target;
    std::string session;
    std::optional<int64_t> window;
    std::string key;
  } cases[] = {
      {LocalTarget{}, "main", 3, "local/main/3"},
      {RemoteTarget{"box-1", "Box"}, "main", 0, "box-1/main/0"},
      // Two machines shown under one name keep their drafts apart.
      {RemoteTarget{"box-2", "Box"}, "main", 0, "box-2/main/0"},
      {RemoteTarget{"lab", "Lab"}, "work", 12, "lab/work/12"},
      // A session without an active window: the window's part stays empty.
      {LocalTarget{}, "main", std::nullopt, "local/main/"},
  };
  for (const auto& c : cases) EXPECT_EQ(compose_draft_key(c.target, c.session, c.window), c.key);
}

}  // namespace
}  // namespace desktop::workspace
