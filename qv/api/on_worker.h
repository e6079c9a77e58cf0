// Handing the rest of an answer to a worker: for a handler on the event loop
// that finds part-way that its answer must block (a file to read, a command
// to run). The server's writers take it; any other writer runs it at once.
#pragma once

#include <functional>

#include "qv/api/http.h"

namespace qv::api {

// A writer that can run the rest of an answer on a worker of its server's
// pool once the handler has returned (the server's own writers).
class WorkerHandoff {
 public:
  virtual ~WorkerHandoff() = default;
  virtual void OnWorker(std::function<void(ResponseWriter&)> rest) = 0;
};

// Runs `rest` on a worker when the writer is the server's and its handler
// is on the event loop; else (a writer of tests or internal calls, or a
// handler already on a worker) at once. `rest` answers through the writer.
inline void OnWorker(ResponseWriter& w, std::function<void(ResponseWriter&)> rest) {
  if (auto* h = dynamic_cast<WorkerHandoff*>(&w)) return h->OnWorker(std::move(rest));
  rest(w);
}

}  // namespace qv::api
