// A disk that fills up, for tests of what a share or a verb leaves behind
// when a write fails for want of room: the test runs again in a user and
// mount namespace of its own (unshare -rm), where a small tmpfs can be
// mounted on a folder and filled, so writes fail with ENOSPC as on a full
// disk.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/fs.h"
#include "base/run.h"

namespace qv::testing {

inline constexpr const char* kInMountNamespace = "QV_TEST_IN_MOUNT_NAMESPACE";

// Outside the namespace: runs `test` (Suite.Name) of this program again
// inside one, checks that it passed there and answers false. Inside:
// answers true, and the caller runs the test's body.
inline bool inOwnMountNamespace(const std::string& test) {
  if (std::getenv(kInMountNamespace)) return true;
  // A machine that gives no user and mount namespaces cannot make a disk
  // run out of room: the test is skipped there, not failed.
  auto probe = base::run({.argv = {"unshare", "-rm", "true"}, .timeout = std::chrono::seconds(30)});
  if (!probe || probe->exit_code != 0) {
    ::testing::internal::AssertHelper(::testing::TestPartResult::kSkip, __FILE__, __LINE__,
                                      "no mount namespace here (unshare -rm)") =
        ::testing::Message();
    return false;
  }
  char self[4096] = {};
  EXPECT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  auto r = base::run({.argv = {"unshare", "-rm", self, "--gtest_filter=" + test},
                      .timeout = std::chrono::seconds(300),
                      .env_set = {std::string(kInMountNamespace) + "=1"}});
  EXPECT_TRUE(r) << r.error().text();
  if (r) {
    EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
    EXPECT_NE(r->out.find("[  PASSED  ] 1 test"), std::string::npos) << r->out << r->err;
  }
  return false;
}

// A tmpfs of `bytes` mounted on an existing folder for its lifetime (only
// inside the namespace), and a file on it that takes up all its room.
class SmallDisk {
 public:
  SmallDisk(std::string dir, size_t bytes) : dir_(std::move(dir)) {
    std::string size = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, size.c_str()) == 0;
    EXPECT_TRUE(mounted_) << "mount tmpfs on " << dir_ << ": " << std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Fills what room is left with <dir>/filler; false when nothing failed
  // for want of room.
  bool fill() {
    int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string block(4096, 'f');
    bool full = false;
    for (;;) {
      if (::write(fd, block.data(), block.size()) >= 0) continue;
      full = errno == ENOSPC;
      break;
    }
    ::close(fd);
    return full;
  }
  // Gives the room back.
  void empty() { ::unlink(filler().c_str()); }
  // Makes the disk larger.
  bool grow(size_t bytes) {
    std::string size = "size=" + std::to_string(bytes);
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT, size.c_str()) == 0;
  }
  std::string filler() const { return base::join(dir_, "filler"); }

 private:
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace qv::testing
