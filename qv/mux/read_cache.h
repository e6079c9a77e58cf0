// What the share's listings of a tmux server last answered, kept while
// nothing can have changed them: the watcher's control-mode clients hear of
// every change of sessions, windows, layouts and clients (and of every
// byte a pane prints, which may change its command or folder), so while
// they follow every session of the server and have said nothing, a listing
// asked again gets the answer it had. A line from a client, any command of
// the share that is not a listing, a client's start or end and a time limit
// drop what is kept. Like the control gate, it belongs to the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv/mux/exec.h"

namespace qv::mux {

class ReadCache {
 public:
  using Clock = std::chrono::steady_clock;
  // Kept at most this long, for what tmux tells no control client of (a
  // program started in a pane without printing, an option set by hand).
  static constexpr std::chrono::seconds kMaxAge{60};

  ReadCache() = default;
  ReadCache(const ReadCache&) = delete;
  ReadCache& operator=(const ReadCache&) = delete;

  static ReadCache& Shared();

  // Whether a command's answer depends on nothing but the server's state
  // and may be kept (listings and formats printed; args[0] is its name).
  static bool Keepable(const std::vector<std::string>& args);
  // Whether a command only reads (a listing, a capture, a format or an
  // option printed): any other may change what a listing shows.
  static bool Reads(const std::vector<std::string>& args);

  // Something may have changed: everything kept is dropped.
  void Stir();
  // Whether the control-mode clients follow every session of the server
  // that `server` (its arguments, ["-S", socket]) names; nothing is kept
  // for a server they do not follow.
  void Follow(const std::vector<std::string>& server, bool followed);

  // The kept answer to `argv` (the whole command line, server first).
  std::optional<Output> Get(const std::vector<std::string>& server,
                            const std::vector<std::string>& argv);
  // Where a run begins: a run that began before a stir keeps nothing.
  uint64_t Epoch();
  void Put(const std::vector<std::string>& server, const std::vector<std::string>& argv,
           uint64_t epoch, const Output& out);

  // A keepable read (`line`, the whole command line): the kept answer, else
  // what `run` gives, kept unless something stirred meanwhile.
  Output Through(const std::vector<std::string>& server, const std::vector<std::string>& line,
                 const std::function<Output()>& run);

  // Answers given from what was kept, and runs that kept one (for tests and
  // benchmarks).
  uint64_t Hits();
  uint64_t Stirs();

 private:
  struct Entry {
    Output out;
    Clock::time_point at;
  };
  std::mutex mu_;
  uint64_t epoch_ = 0, hits_ = 0;
  std::vector<std::vector<std::string>> followed_;
  std::map<std::vector<std::string>, Entry> kept_;
  bool followedLocked(const std::vector<std::string>& server) const;
};

}  // namespace qv::mux
