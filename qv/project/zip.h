// Writing zip archives through libarchive: entries from memory or streamed
// from files, each compressed with Deflate and stamped with its time, and
// the archive comment that libarchive itself does not write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

struct archive;

namespace qv::project {

class ZipWriter {
 public:
  // Writes into the open descriptor (not owned).
  static base::Result<ZipWriter> open(int fd);
  ZipWriter(ZipWriter&& o) noexcept : a_(o.a_), fd_(o.fd_) { o.a_ = nullptr; }
  ZipWriter(const ZipWriter&) = delete;
  ~ZipWriter();

  base::Status add(const std::string& name, std::string_view bytes, int64_t mtimeMs);
  // The first `length` bytes of the file.
  base::Status addFile(const std::string& name, const std::string& path, int64_t length,
                       int64_t mtimeMs);
  // Ends the archive; a non-empty comment is written into its end record.
  base::Status finish(std::string_view comment);

 private:
  ZipWriter(archive* a, int fd) : a_(a), fd_(fd) {}
  base::Status header(const std::string& name, int64_t size, int64_t mtimeMs);
  base::Status data(const char* p, size_t n);
  archive* a_ = nullptr;
  int fd_ = -1;
};

}  // namespace qv::project
