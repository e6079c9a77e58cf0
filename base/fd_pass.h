// A descriptor handed from one process of this user to another: the taker
// opens an inbox (a Unix socket of the abstract namespace with a random
// name) and tells the giver its name; the giver sends the descriptor there.
// Each side takes only a peer of its own user.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "base/fs.h"

namespace base {

class FdInbox {
 public:
  // Fails when no Unix socket can be made.
  static Result<FdInbox> Open();

  // The name to give the sender ([0-9a-f]{32}).
  const std::string& name() const { return name_; }
  // The descriptor a sender of this user sent, close-on-exec; fails when
  // none came within the limit.
  Result<Fd> take(std::chrono::milliseconds limit);

 private:
  Fd socket_;
  std::string name_;
};

// Whether a name can be an inbox's.
bool IsInboxName(const std::string& name);

// Sends a copy of the descriptor to the inbox of that name, when its owner
// is this user.
Status SendFd(const std::string& inbox, int fd);

}  // namespace base
