// The pane state file's reader and writer: read once at start, written
// within 2 s of a change by a thread of its own and, on `Flush`, at once.
// It owns its locks: one write at a time, taken before the watcher's lock,
// which only `collect` takes, while the list is copied.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qv/watch/persist.h"

namespace qv::watch {

class StateFile {
 public:
  // The panes to write and the time to stamp them with (Unix ms).
  using Collect = std::function<std::pair<std::vector<SavedPane>, int64_t>()>;

  // No file when `path` is empty: nothing is read or written.
  StateFile(std::string path, std::string socket, Collect collect);
  ~StateFile();  // Stop()
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  // The file's record, when it is a regular file of at most 4 MiB that
  // decodes; it is outside input, checked by `restorable`.
  std::optional<SavedFile> Read() const;
  // The panes changed: the writer writes within 2 s.
  void MarkDirty();
  // Writes the file when the panes changed since the last write, or always.
  void Flush(bool always);
  // Starts the writer: after each change, at most every 2 s.
  void Start();
  // Stops the writer, which writes once more if the panes changed since the
  // last write.
  void Stop();

 private:
  void loop(std::stop_token stop);

  const std::string path_, socket_;
  const Collect collect_;
  std::mutex writeMu_;     // one write at a time; taken before the watcher's lock
  std::string lastSaved_;  // the pane list as last written
  std::mutex dirtyMu_;
  std::condition_variable_any dirtyCv_;
  bool dirty_ = false;
  std::jthread thread_;
};

}  // namespace qv::watch
