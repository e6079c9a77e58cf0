// A Unix socket that only this user reaches: it listens in a new folder of
// this process's own (0700) under $TMPDIR or /tmp. The share's terminal
// server serves on one.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"

namespace qv::startup {

class PrivateSocket {
 public:
  // The folder is made new by mkdtemp ("<prefix>-XXXXXX"): never one that
  // was there before, nor a link; the socket is "<folder>/<name>".
  static base::Result<PrivateSocket> Listen(std::string_view prefix, std::string_view name);

  PrivateSocket() = default;
  PrivateSocket(PrivateSocket&& o) noexcept;
  PrivateSocket& operator=(PrivateSocket&& o) noexcept;
  ~PrivateSocket() { Remove(); }

  const std::string& dir() const { return dir_; }
  const std::string& path() const { return path_; }
  // The listening socket (close-on-exec), until it is handed on.
  base::Fd& listener() { return listener_; }

  // Takes away what a process killed before its end left of its own:
  // folders "<prefix>-*" of this user whose socket "<name>", untouched for
  // a minute, nobody listens on.
  static void SweepStale(std::string_view prefix, std::string_view name);

  // A new listener on the same path, for a server that did not take the
  // last one.
  base::Status ListenAgain();
  // Takes the socket and its folder away; nothing is left to remove after.
  void Remove();

 private:
  std::string dir_, path_;
  base::Fd listener_;
};

}  // namespace qv::startup
