// The brief task of the orchestration service: an adopted worker asked for
// its brief gets the request once its agent is at rest, and messages kept
// for the end of a turn ("@qv-tell-later") are typed then.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/context.h"

namespace qv::orch {

class Adopter;

// Whether an agent in this state takes a typed text now.
bool atRest(const std::string& state);

// It lives in the service it is given and works through it, its lock
// included.
class Briefs {
 public:
  explicit Briefs(Adopter& a) : a_(a) {}

  // One pass: whether some pane still waits for its brief or a message.
  bool Pass(const base::Context& ctx);
  // The task: a pass every 3 s, the first 3 s after the start, each
  // bounded to 60 s, while some pane waits; otherwise a pass 3 s after a
  // brief or a message is asked for here, or every 30 s, until the stop
  // token is set.
  void Run(std::stop_token stop);
  // Wakes the task when the options set ask for a brief or a message.
  void Asked(const std::vector<std::string>& pairs);

 private:
  Adopter& a_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  bool asked_ = false;
};

}  // namespace qv::orch
