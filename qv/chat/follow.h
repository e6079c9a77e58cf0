// Reading transcripts while their agents append to them: forward from a
// remembered offset (Follower), noticing when the file under the name is no
// longer the one being read, and backward from a point (lineEnd, readBack).
// Files are opened for each operation and closed before it returns.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qv::chat {

// Lines longer than this (without the LF) are never delivered.
inline constexpr int64_t kMaxLine = 2097152;
inline constexpr int64_t kForwardBlock = 262144;
inline constexpr int64_t kBackBlock = 65536;

// The error Read answers when the file is not the one being read.
inline constexpr std::string_view kFileReplaced = "file replaced";

// An open file read at offsets; it counts the bytes it reads, so callers can
// see what an operation cost.
class File {
 public:
  struct Info {
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t size = 0;
  };

  static base::Result<File> Open(const std::string& path);
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  base::Result<Info> stat() const;
  // Reads up to n bytes at off, fewer only at the end of the file.
  base::Result<size_t> readAt(int64_t off, char* buf, size_t n);
  int64_t bytesRead() const { return read_; }

 private:
  explicit File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
  int64_t read_ = 0;
};

struct Line {
  int64_t Off = 0;
  std::string Data;  // without the LF and trailing CRs
};

enum VerifyOutcome {
  verifySame = 0,      // same file, same size as last seen
  verifyChanged = 1,   // same file, other size, bytes before the offset intact
  verifyReplaced = 2,  // another file, cut below the offset, or rewritten before it
  verifyGone = 3,      // cannot be opened or examined
};

class Follower {
 public:
  // Appends the complete lines added since the last call, in file order. An
  // error of kind Replaced (kFileReplaced) when the file is not the one being read (nothing
  // changes then); any other error is the file system's, with the lines read
  // before it appended.
  base::Status Read(std::vector<Line>& lines);
  VerifyOutcome Verify() const;
  int64_t Offset() const { return off_; }

 private:
  friend base::Result<Follower> NewFollower(const std::string& path, int64_t offset);
  struct FileVersion {
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t off = 0;
    std::string print;  // up to 64 bytes ending at off
  };

  std::string path_;
  int64_t off_ = 0;
  FileVersion ver_;
  int64_t size_ = 0;
  bool skipping_ = false;
};

// A follower that delivers the lines from offset on; fails when the file
// cannot be opened or examined.
base::Result<Follower> NewFollower(const std::string& path, int64_t offset);

// The end of the last complete line at or before pos (just after its LF); 0
// when there is none; pos itself when no LF lies within the 2 MiB before it.
base::Result<int64_t> lineEnd(File& f, int64_t pos);

// Visits the lines that end at or before end, newest first, until visit
// answers false or the start of the file is reached. Blank lines and lines
// over 2 MiB are passed over; the line bytes are valid during the call only.
base::Status readBack(File& f, int64_t end,
                      const std::function<bool(int64_t offset, std::string_view line)>& visit);

}  // namespace qv::chat
