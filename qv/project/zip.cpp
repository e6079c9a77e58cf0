/*
 * Writes a zip archive entry by entry through the libarchive functions that la() looks up at run
 * time. An entry is a header that fixes its size, then exactly that many bytes, then a closing
 * call; add takes the bytes from memory and addFile reads them from a file in pieces. The writer
 * holds the libarchive handle but only borrows the descriptor, which must stay open as long as the
 * writer. finish ends the archive and gives up the handle, so no entry can be added after it.
 */
#include "qv/project/zip.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/archive/archive_loader.h"

namespace qv::project {

namespace {
// Null when the library could not be had. open checks this once, and the other methods rely on it.
const base::libarchive::Api* la() {
  return base::libarchive::api();
}
// The message belongs to the handle, so it has to be copied before write_free.
base::Error laError(archive* a, std::string_view what) {
  const char* e = la()->error_string(a);
  return base::Error(fmt::format("{}: {}", what, e ? e : "unknown error"));
}
}  // namespace

base::Result<ZipWriter> ZipWriter::open(int fd) {
  if (!la()) return base::fail("zip archives need libarchive, which is not on this machine");
  archive* a = la()->write_new();
  if (!a) return base::fail("could not start a zip archive");
  if (la()->write_set_format_zip(a) != ARCHIVE_OK ||
      la()->write_set_options(a, "zip:compression=deflate") != ARCHIVE_OK ||
      la()->write_open_fd(a, fd) != ARCHIVE_OK) {
    auto e = laError(a, "starting the zip archive");
    la()->write_free(a);
    return base::fail(e);
  }
  return ZipWriter(a, fd);
}

ZipWriter::~ZipWriter() {
  // The handle is null after a move or after finish. Freeing an unfinished archive makes
  // libarchive close it first, which can still write to the descriptor.
  if (a_) la()->write_free(a_);
}

base::Status ZipWriter::header(const std::string& name, int64_t size, int64_t mtimeMs) {
  archive_entry* e = la()->entry_new();
  if (!e) return base::fail("out of memory");
  la()->entry_set_pathname_utf8(e, name.c_str());
  la()->entry_set_filetype(e, AE_IFREG);
  la()->entry_set_perm(e, 0600);
  la()->entry_set_size(e, size);
  // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns.
  la()->entry_set_mtime(e, static_cast<time_t>(mtimeMs / 1000), (mtimeMs % 1000) * 1000000);
  int rc = la()->write_header(a_, e);
  // Freed before the result is looked at, so that success and failure both release it.
  la()->entry_free(e);
  if (rc != ARCHIVE_OK) return base::fail(laError(a_, fmt::format("writing {}", name)));
  return {};
}

base::Status ZipWriter::data(const char* p, size_t n) {
  while (n > 0) {
    la_ssize_t w = la()->write_data(a_, p, n);
    // Zero counts as a failure too, since going on without progress would loop forever.
    if (w <= 0) return base::fail(laError(a_, "writing the archive"));
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

base::Status ZipWriter::add(const std::string& name, std::string_view bytes, int64_t mtimeMs) {
  if (auto s = header(name, static_cast<int64_t>(bytes.size()), mtimeMs); !s) return s;
  if (auto s = data(bytes.data(), bytes.size()); !s) return s;
  if (la()->write_finish_entry(a_) != ARCHIVE_OK) return base::fail(laError(a_, name));
  return {};
}

base::Status ZipWriter::addFile(const std::string& name, const std::string& path, int64_t length,
                                int64_t mtimeMs) {
  // Opened before the header is written, so a file that cannot be opened leaves no entry begun.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(base::sys_error(errno, "open " + path));
  auto s = header(name, length, mtimeMs);
  std::string buf(1 << 16, '\0');
  int64_t left = length;
  while (s && left > 0) {
    // Never asks for more than is left, so bytes added to the file since it was measured are not
    // copied. A length of 100000 takes reads of at most 65536 and then 34464 bytes.
    ssize_t n = ::read(fd, buf.data(), static_cast<size_t>(std::min<int64_t>(left, buf.size())));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) s = base::fail(base::sys_error(errno, "read " + path));
    // The header has already promised length bytes, so an early end of the file is an error.
    if (n == 0) s = base::fail(fmt::format("{} is shorter than it was", path));
    if (!s) break;
    s = data(buf.data(), static_cast<size_t>(n));
    left -= n;
  }
  ::close(fd);
  if (!s) return s;
  if (la()->write_finish_entry(a_) != ARCHIVE_OK) return base::fail(laError(a_, name));
  return {};
}

base::Status ZipWriter::finish(std::string_view comment) {
  int rc = la()->write_close(a_);
  la()->write_free(a_);
  // Cleared so that the destructor does not free the handle a second time.
  a_ = nullptr;
  if (rc != ARCHIVE_OK) return base::fail("could not finish the zip archive");
  if (comment.empty()) return {};
  // The end record is the archive's last 22 bytes while it has no comment;
  // its last two bytes are the comment's length, the comment follows.
  if (comment.size() > 0xffff) return base::fail("archive comment too long");
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || st.st_size < 22) return base::fail("no zip end record");
  unsigned char end[22];
  // Checks the end record's signature and that its comment length is still zero, which shows that
  // the record really fills the last 22 bytes.
  if (::pread(fd_, end, 22, st.st_size - 22) != 22 || end[0] != 'P' || end[1] != 'K' ||
      end[2] != 5 || end[3] != 6 || end[20] != 0 || end[21] != 0)
    return base::fail("no zip end record");
  // Zip stores numbers low byte first: a length of 300 (0x012c) becomes 0x2c, 0x01.
  unsigned char len[2] = {static_cast<unsigned char>(comment.size() & 0xff),
                          static_cast<unsigned char>(comment.size() >> 8)};
  if (::pwrite(fd_, len, 2, st.st_size - 2) != 2 ||
      ::pwrite(fd_, comment.data(), comment.size(), st.st_size) !=
          static_cast<ssize_t>(comment.size()))
    return base::fail(base::sys_error(errno, "writing the archive comment"));
  return {};
}

}  // namespace qv::project
