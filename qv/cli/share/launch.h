// Starting the share process: a hidden, detached `qv __agent ...` with its
// output in <home>/agent.log, and the waits for it to answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "base/spawn.h"
#include "qv/startup/startup.h"

namespace qv::cli {

// One start of a share process.
struct LaunchSpec {
  std::string session;
  std::string mux;      // empty: the share decides
  std::string command;  // empty: none given
  int port = 0;
  std::string token;  // reaches the share through QUORVEL_TOKEN, never its arguments
  bool tunnel = false;
  int adoptPID = 0;
  std::string tunnelURL;
  bool takeover = false;
  bool appendLog = false;
  std::string startDir;
  bool noTelemetry = false;
  std::string exePath;     // empty: the running executable
  uint64_t tunnelJob = 0;  // the process group holding the adopted tunnel
  int tunnelPort = 0;      // where tunnel children reach the share; 0: any free port

  // The share's arguments, without the executable; with a listener handed
  // on, "--listen-fd" names its descriptor.
  std::vector<std::string> args(bool listener = false) const;
  // What the share's environment gains, in order; later entries win.
  std::vector<std::string> env() const;
};

// Whether the launched process has ended; asked of the system, so that no
// thread of ours waits on a process meant to outlive us.
class ExitSignal {
 public:
  ExitSignal() = default;
  explicit ExitSignal(int pid);
  bool fired() const;
  // Waits up to `limit`; true when it has fired.
  bool waitFor(std::chrono::milliseconds limit) const;

 private:
  std::shared_ptr<base::ExitWait> exit_;
};

struct Launched {
  int pid = 0;
  ExitSignal exited;
};

// <home>/agent.log.
std::string logFile();
// QUORVEL_DIST when set and not empty, else web/dist under the working folder.
std::string distDir();
// A free TCP port on 127.0.0.1 with its listener kept, or 7681 alone when
// none can be had.
startup::Port freePort();

// Starts the share and returns at once; a watcher fires the exit signal. An
// open listener (bound to the port the launch names) is handed on to the
// share, which serves on it, and closed here: the port stays bound from its
// choice on.
base::Result<Launched> launch(const LaunchSpec& spec, base::Fd listener = {});

// Until the limit passes or the process exits, asks GET /api/version with the
// token (2 s a try, 100 ms apart); true on a 200 answer.
bool waitForAgent(int port, const std::string& token, const ExitSignal& exited,
                  std::chrono::milliseconds limit);

// Every 250 ms asks GET /api/tunnel: "up" gives its address, "off" gives ""
// at once; "" when the limit passes.
std::string waitForTunnel(int port, const std::string& token, std::chrono::milliseconds limit);

// `<path> version`, first line trimmed; "" when it cannot tell in 15 s.
std::string installedVersion(const std::string& path);

// The path with its symbolic links resolved, or unchanged.
std::string resolved(const std::string& path);

// The running executable, resolved.
base::Result<std::string> selfPath();

}  // namespace qv::cli
