// One tunnel child: started by this share (its output going to the tunnel
// log, which a follower copies to the share's error output) or adopted from
// the share that handed over. The record owns the threads that wait for the
// child's end and follow its log: they end, and are joined, by the time it
// is destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "qv/tunnel/signal.h"
#include "qv/tunnel/url.h"

namespace base {
class ExitWait;
}

namespace qv::tunnel {

class TunnelProc {
 public:
  TunnelProc();
  // Stops following and waiting, and joins both threads; the child itself
  // is left as it is (stop or release it first).
  ~TunnelProc();
  TunnelProc(const TunnelProc&) = delete;
  TunnelProc& operator=(const TunnelProc&) = delete;

  int pid = 0;
  std::shared_ptr<Signal> done = std::make_shared<Signal>();
  std::string logPath;

  void setURL(const std::string& url);
  std::string URL() const;
  bool alive() const { return !done->closed(); }
  // Copies what the log gains from `offset` on through `watch` every
  // `interval`, on a thread of this record, until release. Once only.
  void follow(int64_t offset, std::shared_ptr<TunnelWatch> watch,
              std::chrono::milliseconds interval);
  // Stops copying the child's log and waits for the follower's last pass
  // (the child's last lines); once it returns, nothing of the log is copied.
  // The child keeps running.
  void release();
  // The keeper's call once the child has ended: release.
  void released() { release(); }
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

  // The waiter of a child this share started: reaps it once it has exited
  // and delivers its end on `end`. Once.
  void awaitExit(std::shared_ptr<ExitQueue> end);
  // The waiter of an adopted child: looks every `interval` whether it is
  // still there and delivers its end on `end`. Once.
  void awaitAdopted(std::shared_ptr<ExitQueue> end, std::chrono::milliseconds interval);

 private:
  mutable std::mutex mu_;  // over url_
  std::string url_;
  std::mutex killMu_;  // a kill and the reaping never overlap

  std::mutex followMu_;  // over follower_: one joins it
  Signal stopFollow_;
  std::thread follower_;
  // The waiter: for our own child on its exit, for an adopted one on a poll.
  std::unique_ptr<base::ExitWait> exit_;
  Signal stopWait_;
  std::thread waiter_;
};

// <home>/agents/<port>.tunnel.log.
std::string tunnelLogPath(int port);

// Creates the folder (0755) and opens the file write-only, emptied, append,
// mode 0600; answers the descriptor.
base::Result<int> openTunnelLog(const std::string& path);

struct Started {
  std::shared_ptr<TunnelProc> proc;
  std::shared_ptr<ExitQueue> end;
};

// Starts the program with the arguments, output and errors into the log,
// in the tunnel's group; a waiter reaps it and delivers its end, a follower
// copies the log through a tunnelWatch to `out`.
base::Result<Started> startTunnel(
    const std::string& program, const std::vector<std::string>& args, const std::string& logPath,
    Writer out, std::function<void(const std::string&)> found,
    std::chrono::milliseconds followEvery = std::chrono::milliseconds(250));

// Copies what is appended to the file from `offset` on to `writer` every
// `interval` until `stop` closes; empties the file once more than 1 MiB has
// been copied.
void followLog(const std::string& path, int64_t offset,
               const std::function<void(std::string_view)>& writer,
               std::chrono::milliseconds interval, const Signal& stop);

// Polls every `interval` until the process is gone (or cannot be told), or
// runs with another start time than `started` (0: unknown), or `stop`
// closes; true when it is gone.
bool watchPID(int pid, uint64_t started, std::chrono::milliseconds interval, const Signal& stop);

// A record for a tunnel child another share started.
Started adoptTunnel(int pid, const std::string& url, std::chrono::milliseconds interval);

// The size of a file, or 0 when it cannot be read.
int64_t fileSize(const std::string& path);

}  // namespace qv::tunnel
