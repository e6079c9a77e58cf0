// The web engine waits for the first page: a window that shows only its
// terminal tab has nothing of QtWebEngine mapped in the process, nor Mesa's
// LLVM (no GL context is made for it); this machine's Doc tab then loads the
// engine, and its page comes up and answers. A program of its own, so that
// no other test's page has loaded the engine first.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "base/fs.h"
#include "desktop/workspace/vault_web_fixture.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

using window_testing::VaultWebWindow;

bool mapped(const std::string& library) {
  return base::read_file("/proc/self/maps").value_or("").find(library) != std::string::npos;
}

TEST_F(VaultWebWindow, TheFirstPageLoadsTheWebEngine) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The session's terminal tab, its shell's prompt on the screen.
  ASSERT_TRUE(until([&] {
    if (WorkspaceProbe::tabs(w()).empty() ||
        !std::holds_alternative<kinds::Term>(*WorkspaceProbe::tabs(w())[0].key) ||
        WorkspaceProbe::tabs(w())[0].panes.empty())
      return false;
    std::string text = screen(WorkspaceProbe::tabs(w())[0].panes[0].id);
    return text.find_first_not_of(" \n") != std::string::npos;
  })) << share->log();
  h->draw();
  EXPECT_FALSE(mapped("libQt6WebEngineCore"));
  EXPECT_FALSE(mapped("libQt6Quick"));
  EXPECT_FALSE(mapped("libLLVM"));

  auto view = open_page();
  ASSERT_TRUE(view.read(app).page_ready());
  EXPECT_EQ(eval(view, "return document.getElementById('vault').textContent;"),
            "\"the vault page stand-in\"");
  EXPECT_TRUE(mapped("libQt6WebEngineCore"));
}

}  // namespace
}  // namespace desktop::workspace
