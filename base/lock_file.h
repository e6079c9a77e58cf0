// Exclusive locks between processes on a `<name>.lock` file (flock).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace base {

class LockFile {
 public:
  LockFile() = default;
  LockFile(LockFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() { release(); }

  // Opens (creating with `mode`) and takes the exclusive lock, waiting as long as it takes.
  static Result<LockFile> acquire(const std::string& path, mode_t mode = 0644);
  // The same, giving up after `limit` ("timed out waiting for <path>").
  static Result<LockFile> acquire_for(const std::string& path, std::chrono::milliseconds limit,
                                      mode_t mode = 0644);
  // The same, trying every 25 ms until the context is done ("timed out
  // waiting for <path>", or "cancelled").
  static Result<LockFile> acquire_within(const std::string& path, const Context& ctx,
                                         mode_t mode = 0644);

  bool held() const { return fd_ >= 0; }
  void release();

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace base
