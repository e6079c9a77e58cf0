// The share's side of a handover: who may ask (`handoverAllowed`) and the
// endpoint that answers the record once and then lets go (`HandoverDoor`).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "qv/agent/ending.h"
#include "qv/api/http.h"

namespace qv::agent {

// 0 when the request may take the share over; else the status to answer:
// 405 for another method, 403 for a caller that is not this machine's owner
// on loopback (another address, a forwarded request, a missing or wrong token).
int handoverAllowed(const api::Request& r, const std::string& token);

// The record and the function that then lets go.
using HandoverProvider = std::function<std::pair<HandoverInfo, std::function<void()>>()>;

// Hands the tunnel's group to the asking process: the value the successor
// adopts, or 0 when there is nothing to pass.
using JobSharer = std::function<uint64_t(int askerPid, int tunnelPid)>;

// Stops accepting and sends the web listener to the asker's descriptor
// inbox (base/fd_pass.h), so that no connection is refused or lost while
// the successor starts on it.
using ListenerGiver = std::function<void(const std::string& inbox)>;

class HandoverDoor {
 public:
  HandoverDoor(std::string token, JobSharer share)
      : token_(std::move(token)), share_(std::move(share)) {}

  // Set once the share's ending exists; until then every request gets 409.
  // `start` runs the release on a task of its own, after the answer; the
  // listener goes first, to an asker that gave an inbox (`&listener=`).
  void set(HandoverProvider provider, std::function<void(std::function<void()>)> start,
           ListenerGiver giveListener = {});
  // The answer's `handingOver`: a handover was granted; never cleared.
  bool handingOver() const { return handingOver_.load(); }

  // POST /api/handover?pid=<asker>[&listener=<inbox>]: the record once, 409 after.
  void serve(api::ResponseWriter& w, api::Request& r);

 private:
  std::string token_;
  JobSharer share_;
  std::atomic<bool> handingOver_{false};
  std::mutex mu_;
  HandoverProvider provider_;
  std::function<void(std::function<void()>)> start_;
  ListenerGiver giveListener_;
};

}  // namespace qv::agent
