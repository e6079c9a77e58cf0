// The stand-in systemd-inhibit of tests/fakes first on PATH, with a folder
// where each hold it keeps names its pid and options: tests see which
// holds live without a system bus.
#pragma once

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/testing/marked.h"
#include "base/testing/testing.h"

namespace qvtest {

// The pids of the stand-ins that hold now, by their files in `holds`. A hold
// ended by a signal leaves its file, and its pid may run another program by
// now: only a process that carries this folder in its environment counts.
inline std::vector<int> liveHolds(const std::string& holds) {
  std::vector<int> out;
  std::error_code ec;
  for (auto& f : std::filesystem::directory_iterator(holds, ec)) {
    int pid = std::atoi(f.path().filename().c_str());
    if (base::testing::marked(pid, "FAKE_INHIBIT_DIR=" + holds)) out.push_back(pid);
  }
  return out;
}

struct InhibitStandIn {
  base::testing::TempDir bin, holds;
  base::testing::ScopedEnv path{"PATH", bin.path() + ":" + std::string(std::getenv("PATH"))};
  base::testing::ScopedEnv dir{"FAKE_INHIBIT_DIR", holds.path()};

  InhibitStandIn() {
    std::filesystem::create_symlink(base::testing::source_dir() + "/tests/fakes/systemd-inhibit",
                                    bin / "systemd-inhibit");
  }
  // The pids of stand-ins that hold now.
  std::vector<int> live() const { return liveHolds(holds.path()); }
  // The options a live hold was given.
  std::string options(int pid) const {
    return base::read_file(holds / std::to_string(pid)).value_or("");
  }
};

}  // namespace qvtest
