// The access record's tables and their lock, shared by the files that make
// up `Actions`; nothing outside the package includes it.
#pragma once

#include <semaphore>

#include "qv/actions/actions.h"

namespace qv::actions {

using Clock = std::chrono::steady_clock;

struct Actions::State {
  std::mutex mu;
  Clock::time_point ghAt{};
  bool ghLooked = false;
  std::string ghBin;
  struct Cached {
    bool ok;
    Clock::time_point at;
  };
  std::map<std::string, Cached> auth;
  struct List {
    std::vector<Run> runs;
    Clock::time_point at;
  };
  std::map<std::string, List> lists;
  std::counting_semaphore<4> sem{4};
  struct Backoff {
    std::chrono::system_clock::time_point until;
    std::chrono::seconds step{0};
  };
  std::map<std::string, Backoff> limited;
  std::shared_ptr<ExecRunner> exec = std::make_shared<ExecRunner>();
};

}  // namespace qv::actions
