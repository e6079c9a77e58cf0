/*
 * Reads line files that may grow or be swapped while being read. A `Follower` keeps no file open:
 * each `Read` opens the path again, compares device, inode, size and a print of the bytes before
 * its offset with what it remembers, and only then scans forward and stores the new state.
 * `lineEnd` and `readBack` walk an open `File` backward in blocks and keep no state between calls.
 * Both directions drop blank and overlong lines and trim trailing CRs.
 */
#include "qv/chat/follow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/utf8_text.h"

namespace qv::chat {

namespace {

// The most bytes before an offset that are kept and compared.
constexpr int64_t kPrint = 64;

// Returns the bytes just before `off`: for 100 those from 36 to 99, for 13 the first 13, for 0
// none. A failed read gives an empty string, not an error.
std::string fingerprint(File& f, int64_t off) {
  int64_t from = std::max<int64_t>(off - kPrint, 0);
  std::string out(static_cast<size_t>(off - from), '\0');
  if (out.empty()) return out;
  auto n = f.readAt(from, out.data(), out.size());
  // Cuts the zero padding left by a short read, so it cannot pass for file content.
  out.resize(n ? *n : 0);
  return out;
}

std::string_view trimCR(std::string_view s) {
  while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

}  // namespace

// O_CLOEXEC keeps the descriptor from leaking into programs this process executes.
base::Result<File> File::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(base::sys_error(errno, "open " + path));
  return File(fd, path);
}

File::File(File&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)), read_(o.read_) {
  // The source must give up the descriptor, or its destructor would close the one now owned here.
  o.fd_ = -1;
}

File& File::operator=(File&& o) noexcept {
  // Without this test a self-move would close the descriptor and then go on holding its number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    read_ = o.read_;
    o.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// Asks the descriptor, not the path, so the answer describes the file whose bytes are read even if
// the name has since moved to another one.
base::Result<File::Info> File::stat() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return base::fail(base::sys_error(errno, "stat " + path_));
  return Info{st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size)};
}

// `pread` may return less than asked, so this loops until `n` bytes are in or it returns 0 at the
// end of the file. A signal only repeats the call. `read_` grows only when the whole call
// succeeds.
base::Result<size_t> File::readAt(int64_t off, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd_, buf + got, n - got, static_cast<off_t>(off) + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::sys_error(errno, "read " + path_));
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  read_ += static_cast<int64_t>(got);
  return got;
}

// `offset` should be the start of a line, since delivery begins with whatever byte stands there.
// The print is taken now, so that even the first `Read` can tell a rewritten file.
base::Result<Follower> NewFollower(const std::string& path, int64_t offset) {
  auto f = File::Open(path);
  if (!f) return base::fail(f.error());
  auto info = f->stat();
  if (!info) return base::fail(info.error());
  Follower fl;
  fl.path_ = path;
  fl.off_ = offset;
  fl.size_ = info->size;
  fl.ver_ = {info->dev, info->ino, offset, fingerprint(*f, offset)};
  return fl;
}

// Changes no state: after an append it keeps answering `verifyChanged` until a `Read` takes in the
// new size.
VerifyOutcome Follower::Verify() const {
  auto f = File::Open(path_);
  if (!f) return verifyGone;
  auto info = f->stat();
  if (!info) return verifyGone;
  if (info->dev != ver_.dev || info->ino != ver_.ino || info->size < off_) return verifyReplaced;
  if (fingerprint(*f, off_) != ver_.print) return verifyReplaced;
  // `size_` includes a half line that `Read` has seen but not delivered, so such a tail alone
  // still counts as the same.
  return info->size != size_ ? verifyChanged : verifySame;
}

// `off_` moves only past complete lines, so a half line is read again from its start next time.
// With "one\ntw" the offset stops at 4, and "tw" is delivered once its LF arrives.
base::Status Follower::Read(std::vector<Line>& lines) {
  auto f = File::Open(path_);
  if (!f) return base::fail(f.error());
  auto info = f->stat();
  if (!info) return base::fail(info.error());
  // Runs before any member is changed, which leaves the follower as it was when the file is
  // another one.
  if (info->dev != ver_.dev || info->ino != ver_.ino || info->size < off_ ||
      fingerprint(*f, off_) != ver_.print)
    return base::fail(base::ErrorKind::Replaced, std::string(kFileReplaced));
  // The scan stops at this size. Bytes appended meanwhile wait for the next call, so a busy writer
  // cannot keep the loop going.
  size_ = info->size;

  std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(kForwardBlock, size_ - off_)));
  std::string held;  // the unfinished line's bytes from earlier blocks
  int64_t pos = off_;
  while (pos < size_) {
    size_t want = static_cast<size_t>(std::min<int64_t>(kForwardBlock, size_ - pos));
    auto got = f->readAt(pos, buf.data(), want);
    if (!got) return base::fail(got.error());  // off_ stands after the last complete line
    if (*got == 0) break;
    std::string_view block(buf.data(), *got);
    size_t start = 0;
    for (size_t lf = block.find('\n'); lf != std::string_view::npos; lf = block.find('\n', start)) {
      std::string_view tail = block.substr(start, lf - start);
      // The length is taken before trimming, so trailing CRs count toward the limit. A line of
      // exactly `kMaxLine` bytes passes.
      if (!skipping_ && static_cast<int64_t>(held.size() + tail.size()) <= kMaxLine) {
        std::string_view line = tail;
        if (!held.empty()) {
          held.append(tail);
          line = held;
        }
        line = trimCR(line);
        // `off_` still holds the start of this line here. The bytes must be copied, as `line`
        // points into `held` or `buf`, both of which are reused.
        if (!base::is_blank(line)) lines.push_back({off_, std::string(line)});
      }
      held.clear();
      skipping_ = false;
      off_ = pos + static_cast<int64_t>(lf) + 1;
      start = lf + 1;
    }
    if (!skipping_) {
      held.append(block.substr(start));
      // Gives up the line and its memory as soon as it is too long. The bytes up to the next LF
      // are then ignored, even across calls, because `skipping_` is a member.
      if (static_cast<int64_t>(held.size()) > kMaxLine) {
        held.clear();
        held.shrink_to_fit();
        skipping_ = true;
      }
    }
    pos += static_cast<int64_t>(*got);
  }
  // The rest of an overlong line is not wanted, so the offset may stand inside it; otherwise each
  // call would read the line again from its start.
  if (skipping_) off_ = pos;
  ver_ = {info->dev, info->ino, off_, fingerprint(*f, off_)};
  return {};
}

// In "a\nbc" with pos 4 the LF is at 1, so the answer is 2.
base::Result<int64_t> lineEnd(File& f, int64_t pos) {
  std::vector<char> buf(kBackBlock);
  int64_t b = pos;
  // Tested before each block, so up to 33 blocks are read: after 32 of them the distance is 32 *
  // 65536 = 2097152, which still passes.
  while (pos - b <= kMaxLine) {
    if (b <= 0) return 0;
    int64_t start = std::max<int64_t>(b - kBackBlock, 0);
    auto got = f.readAt(start, buf.data(), static_cast<size_t>(b - start));
    if (!got) return base::fail(got.error());
    std::string_view block(buf.data(), *got);
    auto lf = block.rfind('\n');
    if (lf != std::string_view::npos) return start + static_cast<int64_t>(lf) + 1;
    b = start;
  }
  return pos;
}

// Within a block the lines are found from the back by their LFs. What stands before the block's
// first LF belongs to a line that starts in an earlier block, so it is carried until that line's
// start turns up.
base::Status readBack(File& f, int64_t end,
                      const std::function<bool(int64_t, std::string_view)>& visit) {
  std::vector<char> buf(kBackBlock);
  // The bytes after the newest LF seen, as blocks in the order they were read
  // (newest first); joined only when their line is visited.
  std::vector<std::string> carried;
  int64_t carriedLen = 0;
  bool skipping = false;
  std::string line;

  // The blocks were collected newest first, so they are appended in reverse to restore file order
  // after `front`.
  auto joinCarried = [&](std::string_view front) {
    line.assign(front);
    for (auto it = carried.rbegin(); it != carried.rend(); ++it) line.append(*it);
  };

  int64_t b = end;
  while (b > 0) {
    int64_t start = std::max<int64_t>(b - kBackBlock, 0);
    size_t want = static_cast<size_t>(b - start);
    auto got = f.readAt(start, buf.data(), want);
    if (!got) return base::fail(got.error());
    // The file shrank under the walk: what lies here is not what was measured.
    if (*got < want) return base::fail(base::ErrorKind::Replaced, std::string(kFileReplaced));
    std::string_view block(buf.data(), want);
    size_t segEnd = block.size();
    bool first = true;
    // An LF at 0 ends the search explicitly: `lf - 1` would wrap around to `npos` and search the
    // whole block again without end.
    for (size_t lf = block.rfind('\n'); lf != std::string_view::npos;
         lf = lf == 0 ? std::string_view::npos : block.rfind('\n', lf - 1)) {
      std::string_view seg = block.substr(lf + 1, segEnd - lf - 1);
      // Only the segment at the block's end continues into the carried bytes; the others lie
      // wholly inside this block.
      int64_t len = static_cast<int64_t>(seg.size()) + (first ? carriedLen : 0);
      if (!skipping && len <= kMaxLine) {
        std::string_view text = seg;
        if (first && carriedLen > 0) {
          joinCarried(seg);
          text = line;
        }
        text = trimCR(text);
        if (!base::is_blank(text) && !visit(start + static_cast<int64_t>(lf) + 1, text)) return {};
      }
      // This LF also ends an overlong line, so whatever lies before it is collected afresh.
      carried.clear();
      carriedLen = 0;
      skipping = false;
      first = false;
      segEnd = lf;
    }
    // Without any LF in the block `segEnd` is still the block's size, and the whole block is
    // carried.
    if (!skipping && segEnd > 0) {
      if (carriedLen + static_cast<int64_t>(segEnd) > kMaxLine) {
        carried.clear();
        carriedLen = 0;
        skipping = true;
      } else {
        carried.emplace_back(block.substr(0, segEnd));
        carriedLen += static_cast<int64_t>(segEnd);
      }
    }
    b = start;
  }
  // The first line of the file has no LF before it to trigger a visit, so it is delivered here, at
  // offset 0.
  if (!skipping && carriedLen > 0) {
    joinCarried({});
    std::string_view text = trimCR(line);
    if (!base::is_blank(text)) visit(0, text);
  }
  return {};
}

}  // namespace qv::chat
