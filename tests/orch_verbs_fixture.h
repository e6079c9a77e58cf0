// The orchestration verbs end to end: our real `qv` run inside panes of a
// real share's private tmux server (TMUX and TMUX_PANE set by tmux itself),
// with the stand-in Claude (bin/fakes/claude, a real input box, hooks and a
// transcript) first on PATH, so that a worker's "claude" is the stand-in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"
#include "orch_fixture.h"

namespace qv::testing {

// A folder whose "claude" is the stand-in, each one noting the "[qv]" lines
// typed into it in typed-<its pane> beside it.
struct StandInPath {
  base::testing::TempDir bin;
  StandInPath();
  std::string path() const;
};

class OrchVerbs : protected StandInPath, public OrchShare {
 protected:
  OrchVerbs();
  // With more of the share's environment; `loginShell` makes the shells of
  // panes a restore opens keep PATH (Debian's /etc/profile resets it).
  OrchVerbs(std::vector<std::string> env, bool loginShell);

  struct Ran {
    int status = -1;
    std::string out, err;
    // Standard output as JSON (discarded when it is none).
    json answer() const;
    std::string all() const;
  };

  // A window with a shell pane that stays after its commands end, for verbs
  // to run in; its pane id.
  std::string caller(const std::string& window);

  // Runs `qv args` in the pane, in `cwd` when given, with standard input
  // from `input` and the extra "NAME=value" settings, and waits for its end
  // (at most `limit`).
  Ran qv(const std::string& pane, const std::vector<std::string>& args,
         const std::string& input = "", const std::vector<std::string>& env = {},
         const std::string& cwd = "", std::chrono::seconds limit = std::chrono::seconds(200));

  // Starts `qv args` in the pane and returns at once; `finish` waits for it.
  int launch(const std::string& pane, const std::vector<std::string>& args,
             const std::string& input = "", const std::vector<std::string>& env = {},
             const std::string& cwd = "");

  Ran finish(int n, const std::string& pane,
             std::chrono::seconds limit = std::chrono::seconds(200));

  // Runs `qv args` here, outside any pane, with the share's home unless `env` names one.
  Ran qvOutside(const std::vector<std::string>& args, std::vector<std::string> env = {});

  // A worker started by `qv worker start` in the lead's pane, with the
  // task's text: its pane id.
  std::string startWorker(const std::string& lead, const std::string& task);
  std::string taskFile(const std::string& text);
  // The pane becomes a stand-in Claude; its pane options stay.
  void becomeAgent(const std::string& pane);

  // The share's tmux socket, as its version answer names it.
  std::string socket();

  // The "[qv]" lines and other messages typed into a worker's stand-in.
  std::vector<std::string> typedInto(const std::string& pane);

  base::testing::TempDir scratch;

 public:
  // An answer's bytes with what differs from run to run named: each id
  // given (a pane's, the run's: whole JSON strings) by its name, and the
  // values of the keys given (times, the pane's title) as T.
  static std::string pinned(std::string text,
                            const std::vector<std::pair<std::string, std::string>>& names,
                            const std::vector<std::string>& varying = {}) {
    for (const auto& [id, name] : names) {
      const std::string from = "\"" + id + "\"", to = "\"<" + name + ">\"";
      for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    }
    for (const auto& key : varying)
      text = std::regex_replace(text,
                                std::regex("\"" + key + "\":( ?)(\"([^\"\\\\]|\\\\.)*\"|[0-9]+)"),
                                "\"" + key + "\":$1T");
    return text;
  }
  // An answer as it has always been written, with its names (see `pinned`):
  // tests/fixtures/answers/<file>.
  static std::string answerFile(const std::string& file) {
    return base::read_file(base::testing::source_dir() + "/tests/fixtures/answers/" + file)
        .value_or("");
  }

 private:
  std::string runBase(int n);
  static std::string quote(const std::string& s);
  std::atomic<int> runs_{0};
  int tasks_ = 0;
};

}  // namespace qv::testing
