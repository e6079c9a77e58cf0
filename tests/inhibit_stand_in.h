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
#include "base/testing/testing.h"

namespace qvtest {

struct InhibitStandIn {
  base::testing::TempDir bin, holds;
  base::testing::ScopedEnv path{"PATH", bin.path() + ":" + std::string(std::getenv("PATH"))};
  base::testing::ScopedEnv dir{"FAKE_INHIBIT_DIR", holds.path()};

  InhibitStandIn() {
    std::filesystem::create_symlink(base::testing::source_dir() + "/tests/fakes/systemd-inhibit",
                                    bin / "systemd-inhibit");
  }
  // The pids of stand-ins that hold now.
  std::vector<int> live() const {
    std::vector<int> out;
    std::error_code ec;
    for (auto& f : std::filesystem::directory_iterator(holds.path(), ec)) {
      int pid = std::stoi(f.path().filename());
      if (::kill(pid, 0) == 0) out.push_back(pid);
    }
    return out;
  }
  // The options a live hold was given.
  std::string options(int pid) const {
    return base::read_file(holds / std::to_string(pid)).value_or("");
  }
};

}  // namespace qvtest
