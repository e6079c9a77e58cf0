// One tunnel child: started by this share (its output going to the tunnel
// log, which a follower copies to the share's error output) or adopted from
// the share that handed over.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "qv/tunnel/signal.h"
#include "qv/tunnel/url.h"

namespace qv::tunnel {

class tunnelProc {
 public:
  int pid = 0;
  std::shared_ptr<Signal> done = std::make_shared<Signal>();
  std::shared_ptr<Signal> stopFollow;  // may be absent
  std::shared_ptr<Signal> followed;    // may be absent
  std::string logPath;

  void setURL(const std::string& url);
  std::string URL() const;
  bool alive() const { return !done->closed(); }
  // Stops copying the child's log; the child keeps running. Acts once.
  void release();
  // release, then waits up to 1 s for the follower to stop.
  void released();
  // release; ends the child unless it has ended; deletes its log.
  void stop();

  // Called by the child's waiter with the child exited but not yet reaped:
  // reaps it and closes `done` while no stop can signal its pid.
  int reapAndClose();
  // For an adopted child: the start time that tells it from a later process
  // given the same pid (0: unknown).
  uint64_t startTime = 0;
  // Whether this share started the child (and so reaps it).
  bool own = false;

 private:
  mutable std::mutex mu_;  // over url_
  std::string url_;
  std::once_flag releaseOnce_;
  std::mutex killMu_;  // a kill and the reaping never overlap
};

// <home>/agents/<port>.tunnel.log.
std::string tunnelLogPath(int port);

// Creates the folder (0755) and opens the file write-only, emptied, append,
// mode 0600; answers the descriptor.
base::Result<int> openTunnelLog(const std::string& path);

struct Started {
  std::shared_ptr<tunnelProc> proc;
  std::shared_ptr<ExitQueue> end;
};

// Starts the program with the arguments, output and errors into the log,
// in the tunnel's group; a waiter reaps it and delivers its end, a follower
// copies the log through a tunnelWatch to `out`.
base::Result<Started> startTunnel(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& logPath, Writer out,
                                  std::function<void(const std::string&)> found,
                                  std::chrono::milliseconds followEvery = std::chrono::milliseconds(250));

// Copies what is appended to the file from `offset` on to `writer` every
// `interval` until `stop` closes; empties the file once more than 1 MiB has
// been copied.
void followLog(const std::string& path, int64_t offset, const std::function<void(std::string_view)>& writer,
               std::chrono::milliseconds interval, const Signal& stop);

// A signal closed when the process is gone (or cannot be told), polled.
std::shared_ptr<Signal> watchPID(int pid, std::chrono::milliseconds interval);

// A record for a tunnel child another share started.
Started adoptTunnel(int pid, const std::string& url, std::chrono::milliseconds interval);

// The size of a file, or 0 when it cannot be read.
int64_t fileSize(const std::string& path);

}  // namespace qv::tunnel
