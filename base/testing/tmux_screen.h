// Test helper: draws bytes on a pane of a private tmux server and answers the
// screen as `capture-pane -p` (and with `-e`, its styles) prints it, also
// after the window was resized. The
// server has its own TMUX_TMPDIR and HOME and is killed when the helper goes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "base/run.h"
#include "base/testing/sandbox.h"
#include "base/testing/testing.h"

namespace base::testing {

class TmuxScreen {
 public:
  TmuxScreen() = default;
  ~TmuxScreen() { (void)tmux({"kill-server"}); }
  TmuxScreen(const TmuxScreen&) = delete;
  TmuxScreen& operator=(const TmuxScreen&) = delete;

  // Shows the file's bytes on a fresh pane of the given size and captures it
  // once the screen has stopped changing.
  Result<std::string> draw(const std::string& file, int width, int height, bool styled) {
    auto pane = show(file, width, height);
    if (!pane) return fail(pane.error());
    std::vector<std::string> capture{"capture-pane", "-p", "-t", *pane};
    if (styled) capture.insert(capture.begin() + 2, "-e");
    return settled(capture);
  }

  // Shows the file's bytes at one width, then resizes the window to another
  // (tmux wraps the lines again) and captures it with the lines that tmux
  // wrapped joined (-J).
  Result<std::string> drawResized(const std::string& file, int width, int to, int height) {
    return drawResized(file, width, to, height, [](const std::string& pane) {
      return std::vector<std::string>{"capture-pane", "-p", "-J", "-t", pane};
    });
  }

  // The same, captured with the command that `capture` makes for the pane.
  using Capture = std::function<std::vector<std::string>(const std::string& pane)>;
  Result<std::string> drawResized(const std::string& file, int width, int to, int height,
                                  const Capture& capture) {
    auto pane = show(file, width, height);
    if (!pane) return fail(pane.error());
    if (auto shown = settled({"capture-pane", "-p", "-t", *pane}); !shown) return shown;
    if (auto r = tmux({"resize-window", "-t", *pane, "-x", std::to_string(to)}); !r) return r;
    auto cols = tmux({"display-message", "-p", "-t", *pane, "#{pane_width}"});
    if (!cols) return fail(cols.error());
    if (std::stoi(*cols) != to) return fail("the window is " + *cols + " columns wide");
    return settled(capture(*pane));
  }

  // Checks that every "<name>.screen" beside a "<name>.draw" in the folder is
  // what tmux shows for that drawing (QV_UPDATE_SCREENS=1 writes the captures
  // instead); the number of drawings found.
  int expectStoredScreens(const std::string& folder, int width, int height, bool styled) {
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".draw") continue;
      ++seen;
      std::string stored = entry.path().parent_path() / entry.path().stem();
      stored += ".screen";
      auto captured = draw(entry.path(), width, height, styled);
      EXPECT_TRUE(captured) << entry.path() << ": " << (captured ? "" : captured.error().text());
      if (!captured) continue;
      if (std::getenv("QV_UPDATE_SCREENS")) {
        EXPECT_TRUE(write_file(stored, *captured, 0644));
        continue;
      }
      auto want = read_file(stored);
      EXPECT_TRUE(want) << stored;
      if (want) {
        EXPECT_EQ(*captured, *want) << stored;
      }
    }
    return seen;
  }

 private:
  // A fresh session of the given size whose pane shows the file; its pane id.
  Result<std::string> show(const std::string& file, int width, int height) {
    auto made = tmux({"new-session", "-d", "-P", "-F", "#{pane_id}", "-x", std::to_string(width),
                      "-y", std::to_string(height), "--", "cat", file, "-"});
    if (!made) return fail(made.error());
    std::string pane = *made;
    while (!pane.empty() && (pane.back() == '\n' || pane.back() == '\r')) pane.pop_back();
    if (pane.size() < 2 || pane[0] != '%' ||
        pane.find_first_not_of("0123456789", 1) != std::string::npos) {
      return fail("tmux named no pane: " + pane);
    }
    // The session stays until the server is killed: ending the last one would
    // end the server while the next draw may be connecting to it.
    return pane;
  }

  // The capture once it has come back the same five times in a row.
  Result<std::string> settled(const std::vector<std::string>& capture) {
    std::string last;
    int steady = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (steady < 5 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      auto screen = tmux(capture);
      if (!screen) return fail(screen.error());
      bool drawn = screen->find_first_not_of(" \n") != std::string::npos;
      steady = drawn && *screen == last ? steady + 1 : 0;
      last = *screen;
    }
    if (steady < 5) return fail("the screen did not settle");
    return last;
  }

  Result<std::string> tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", "qv-test", "-f", "/dev/null"});
    RunOptions o;
    o.argv = std::move(args);
    o.timeout = std::chrono::seconds(10);
    o.env_set = shell_env(home_.path());
    o.env_set.insert(o.env_set.end(), {"TMUX_TMPDIR=" + dir_.path(), "LC_ALL=C.UTF-8"});
    o.env_unset = shell_env_unset();
    o.cwd = home_.path();
    auto r = run(o);
    if (!r) return fail(r.error());
    if (!r->ok()) return fail("tmux " + o.argv[5] + ": " + r->err);
    return r->out;
  }

  TempDir dir_;
  ShellHome home_;
};

}  // namespace base::testing
