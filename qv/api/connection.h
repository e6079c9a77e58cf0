// A connection taken over from the HTTP server (ResponseWriter::TakeOver)
// for an upgrade: its socket for the new owner, and the request it came
// with. The new owner's task stays one of the server's: it holds the hold
// that Track gives while it runs, ends when told to, and the server's
// shutdown waits for it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/net/socket.h"

namespace qv::api {

class Tasks;

class Connection {
 public:
  Connection(base::net::TcpSocket socket, std::string target, base::net::Fields headers,
             std::shared_ptr<Tasks> tasks, std::shared_ptr<void> counted);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Its executor is the server's event loop the connection was given (one
  // thread runs it); no deadline is set.
  base::net::TcpSocket socket;
  // The request line's target and the header fields, as they came.
  std::string target;
  base::net::Fields headers;

  // Makes the new owner's task one of the server's for as long as the hold
  // lives: `stop` is called once, from any thread, when the server shuts down
  // meanwhile (at once when it already is), and the shutdown waits until
  // every hold is gone.
  std::shared_ptr<void> Track(std::function<void()> stop);

 private:
  std::shared_ptr<Tasks> tasks_;
  std::shared_ptr<void> counted_;
};

}  // namespace qv::api
