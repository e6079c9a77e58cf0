// The access record's tables and their lock, shared by the files that make
// up `Actions`; nothing outside the package includes it.
#pragma once

#include <condition_variable>
#include <semaphore>
#include <thread>

#include "qv/actions/actions.h"

namespace qv::actions {

using Clock = std::chrono::steady_clock;

// Closed once; every waiter wakes.
struct Actions::Signal {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  void close() {
    std::lock_guard lock(mu);
    closed = true;
    cv.notify_all();
  }
};

// One repository's metadata, fetched in the background.
struct Meta {
  std::optional<Clock::time_point> at;  // the last fetch that was not rate-limited
  std::string branch;
  bool archived = false;
  std::optional<Repo> repo;
  std::vector<Workflow> workflows;
  std::optional<Err> err;
  std::shared_ptr<Actions::Signal> reading;
};

// One board read: in flight while `done` is set, else a good read.
struct BoardEntry {
  Clock::time_point at{};
  int64_t atWall = 0;  // Unix ms
  std::vector<Run> runs;
  std::map<int64_t, std::vector<Job>> jobs;
  std::vector<Workflow> workflows;
  std::shared_ptr<Actions::Signal> done;
};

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
  std::map<std::string, Meta> metas;
  std::map<std::string, std::shared_ptr<BoardEntry>> boards;
  struct Kept {
    std::vector<actions::Job> jobs;
    Clock::time_point at;
  };
  std::map<std::string, Kept> doneJobs;
  // Background reads; joined when the record goes.
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Task> tasks;
};

}  // namespace qv::actions
