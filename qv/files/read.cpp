/*
 * Turns a path into the answer a client gets: Read opens a file, checks it on the open descriptor
 * and fills a Result as image, binary or text, and toJSON writes that Result by the field table
 * declared first. Read applies no secrets rule of its own and relies on Resolve having run before
 * it, whose identity it compares when given. The diff's reader, untracked, goes without Resolve
 * and so does its own refusals.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/encoding.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/json_file.h"
#include "base/record.h"
#include "base/wire/files.h"
#include "qv/files/files.h"

// Must stand before toJSON, whose call of write needs this specialization to be known already.
template <>
struct base::records::Decl<qv::files::Result> {
  using R = qv::files::Result;
  // Each key's member, by name.
  struct Names {
    static constexpr auto path = &R::Path;
    static constexpr auto root = &R::Root;
    static constexpr auto rel = &R::Rel;
    static constexpr auto name = &R::Name;
    static constexpr auto size = &R::Size;
    static constexpr auto modified = &R::Modified;
    static constexpr auto kind = &R::Kind;
    static constexpr auto encoding = &R::Encoding;
    static constexpr auto language = &R::Language;
    static constexpr auto content = &R::Content;
    static constexpr auto lines = &R::Lines;
    static constexpr auto truncated = &R::Truncated;
    static constexpr auto mime = &R::Mime;
    static constexpr auto data = &R::Data;
  };
  static constexpr auto fields = base::wire::file_read_fields<Names>();
};

namespace qv::files {

nlohmann::ordered_json toJSON(const Result& r) {
  return base::records::write(r);
}

base::Result<Result> Read(const std::string& path, const std::string& folder,
                          const Resolved* checked) {
  // Non-blocking, so that a pipe swapped in for the file cannot hold the read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return base::fail(base::ErrorKind::NotFound, std::string(kNoFile));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  // Asks the descriptor, not the path, so the answer is about the very file that will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return base::fail(base::ErrorKind::NotRegular, std::string(kNotRegular));
  // Another file put at the path after it was checked is not the one checked.
  if (checked && (st.st_dev != checked->Dev || st.st_ino != checked->Ino))
    return base::fail(base::ErrorKind::NotFound, std::string(kNoFile));

  Result r;
  r.Path = path;
  r.Root = folder;
  // The added slash keeps a folder /w/a from claiming /w/ab/x. Rel stays empty when the folder
  // does not hold the path.
  std::string prefix = folder.ends_with("/") ? folder : folder + "/";
  if (path.starts_with(prefix)) r.Rel = path.substr(prefix.size());
  r.Name = base::basename(path);
  r.Size = st.st_size;
  // Milliseconds since the epoch: 5 s and 250000000 ns give 5250.
  r.Modified = int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000;

  // One byte more than the limit, so that a file of exactly 1048576 bytes is whole and one of
  // 1048577 shows itself as cut.
  std::string bytes(kMaxRead + 1, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(base::sys_error(errno, "read " + path));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  bool cut = got > kMaxRead;
  if (cut) bytes.resize(kMaxRead);

  if (std::string mime = ImageType(bytes, r.Name); !mime.empty()) {
    // An image is refused when too large, as part of one is no use; text is shortened instead.
    if (cut || st.st_size > static_cast<off_t>(kMaxRead))
      return base::fail(base::ErrorKind::TooLarge, std::string(kTooLarge));
    r.Kind = "image";
    r.Mime = mime;
    r.Data = base::base64_encode(bytes);
    return r;
  }
  Decoded d = Decode(bytes, cut);
  if (!d.IsText) {
    r.Kind = "binary";
    return r;
  }
  r.Kind = "text";
  r.Encoding = d.Encoding;
  r.Content = std::move(d.Text);
  if (cut) {
    // Drops the broken last line: "a\nb\nhal" becomes "a\nb\n". Text without a newline, or with
    // its only one at the very start, is kept as it is.
    if (size_t nl = r.Content.rfind('\n'); nl != std::string::npos && nl > 0)
      r.Content.resize(nl + 1);
    r.Truncated = true;
  }
  r.Language = Language(r.Name);
  for (char c : r.Content)
    if (c == '\n') r.Lines++;
  // A last line without a newline counts too: "a\nb" and "a\nb\n" are both 2 lines, empty text is
  // 0. For truncated text this counts only the part kept, while Size stays the whole file's.
  if (!r.Content.empty() && !r.Content.ends_with("\n")) r.Lines++;
  return r;
}

std::pair<std::string, std::string> untracked(const std::string& top, const std::string& rel,
                                              const Lookup& l) {
  if (RefusedName(rel, l.Secrets)) return {"", "secret"};
  std::string path = base::join(top, rel);
  // O_NOFOLLOW makes a link as the last element fail to open, and it is then reported as "binary".
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return {"", "binary"};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {"", "binary"};
  // Comes before the size check, so a large secret file is reported as "secret", not "large".
  if (Withheld(path, rel, st, l.Secrets, l.QvHome, l.Home)) return {"", "secret"};
  if (st.st_size > static_cast<off_t>(kMaxUntracked)) return {"", "large"};
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {"", "binary"};
    // The file may have shrunk since fstat; the buffer is then trimmed to what was read. Bytes
    // added since are not read.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  if (!ImageType(bytes, rel).empty()) return {"", "binary"};
  Decoded d = Decode(bytes, false);
  if (!d.IsText) return {"", "binary"};
  return {d.Text, ""};
}

bool ReadSettings(const std::string& path) {
  auto j = base::read_json(path);
  if (!j || !j->is_object()) return false;
  auto it = j->find("allowSecrets");
  // Only a literal true allows secrets: a missing key, 1 or "true" all count as false.
  return it != j->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace qv::files
