// Which pseudo terminals have output to read: an epoll set of their masters,
// edge-triggered, polled only when one of them is woken. No network code here.
//
// A terminal read or polled while the kernel is still handing its output
// over (the moment after a read that emptied it) sleeps until the hand-over
// is done. Asio polls a descriptor each time a wait on it is armed, and its
// reads try the descriptor first: either way one thread serving many
// terminals sleeps behind each of them in turn. This set tells of a terminal
// once more output has come, so that it is read only then.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error.h"

namespace termd {

class PtyWatch {
 public:
  struct Ready {
    uint64_t key = 0;
    bool readable = false;  // output came (or the end, with hangup)
    bool writable = false;  // room for input, when asked for
    bool hangup = false;    // nothing holds the other side any more
  };

  PtyWatch();
  ~PtyWatch();
  PtyWatch(const PtyWatch&) = delete;
  PtyWatch& operator=(const PtyWatch&) = delete;

  // Readable when any terminal of the set is ready; -1 when the set could
  // not be made.
  int fd() const { return fd_; }

  base::Status add(int master, uint64_t key);
  // Also tells when the terminal has room for input again.
  void want_room(int master, uint64_t key, bool want);
  void remove(int master);

  // The terminals that became ready since the last call, at most `max`,
  // without waiting.
  size_t take(Ready* out, size_t max);

 private:
  int fd_ = -1;
};

}  // namespace termd
