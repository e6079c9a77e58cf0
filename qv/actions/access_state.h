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

// One checkout's (or upstream's) runs for the overview. `at` is when the
// last read that was not rate-limited ended; `reading` exists while a read
// runs.
struct OvEntry {
  std::optional<std::chrono::system_clock::time_point> at;
  std::vector<Run> runs;
  std::string etag;
  std::optional<Err> err;
  std::vector<Workflow> workflows;
  std::shared_ptr<Actions::Signal> reading;
};

// A group of the overview while an answer is made.
struct Actions::Group {
  BoardGroup g;
  Where w;
  Head h;
  int cwd = -1, first = 0;
  bool remote = false, up = false;
  std::string key;  // the cache entry; empty: nothing is read
  std::chrono::seconds ttl{30};
  std::vector<Group*> ups;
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
  std::map<std::string, OvEntry> overview;
  std::counting_semaphore<2> ovSem{2};
  // Background reads; joined when the record goes, which sets `closing`.
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Task> tasks;
  std::shared_ptr<std::atomic<bool>> closing = std::make_shared<std::atomic<bool>>(false);

  // Starts a background read; the caller holds `mu`. Finished reads are
  // joined here, so the list stays short.
  template <class F>
  void spawn(F&& work) {
    std::erase_if(tasks, [](Task& t) {
      if (!t.done->load()) return false;
      t.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks.push_back({std::thread([work = std::forward<F>(work), done]() mutable {
                       work();
                       done->store(true);
                     }),
                     done});
  }
  // GitHub's rate limit for a host; the caller holds `mu`.
  void backOff(const std::string& host, std::chrono::seconds retryAfter,
               std::optional<std::chrono::system_clock::time_point> reset);
  std::optional<std::chrono::system_clock::time_point> limitedUntil(const std::string& host) const;
};

}  // namespace qv::actions
