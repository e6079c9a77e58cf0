#include "qv/agent/static_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

#include "base/utf8_text.h"
#include "qv/agent/page_policy.h"
#include "qv/api/content.h"
#include "qv/pack/pack.h"

namespace qv::agent {

using api::DetectContentType;
using api::Headers;
using api::HttpDate;
using api::ParseHttpDate;
using api::Request;
using api::ResponseWriter;
using api::text;

namespace {

std::optional<std::string> realpath_of(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// Entity tags of the If-* headers; `weak` compares without the W/ mark.
bool etag_listed(std::string_view header, std::string_view etag, bool weak) {
  while (!header.empty()) {
    while (!header.empty() &&
           (header.front() == ' ' || header.front() == '\t' || header.front() == ','))
      header.remove_prefix(1);
    if (header.empty()) break;
    if (header.front() == '*') return true;
    bool is_weak = header.starts_with("W/");
    if (is_weak) header.remove_prefix(2);
    if (header.empty() || header.front() != '"') return false;
    size_t end = header.find('"', 1);
    if (end == std::string_view::npos) return false;
    std::string_view tag = header.substr(0, end + 1);
    header.remove_prefix(end + 1);
    if (tag == etag && (weak || !is_weak)) return true;
  }
  return false;
}

}  // namespace

std::string MimeByExtension(std::string_view name) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(name.substr(dot));
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static const std::pair<const char*, const char*> table[] = {
      {".webmanifest", "application/manifest+json"},
      {".woff2", "font/woff2"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
      {".xml", "text/xml; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [e, type] : table)
    if (ext == e) return type;
  return {};
}

namespace {

struct FileRead {
  std::string body;
  struct stat st {};
};

// A regular file inside `root` (itself resolved), read whole unless only its
// being there is asked; nothing when the path leaves the folder, even through a
// symbolic link.
std::optional<FileRead> readInside(const std::string& root, const std::string& rel,
                                   bool read = true) {
  auto full = realpath_of(root + "/" + rel);
  if (!full || !full->starts_with(root + "/")) return std::nullopt;
  int fd = ::open(full->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  FileRead f;
  if (::fstat(fd, &f.st) != 0 || !S_ISREG(f.st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  if (!read) {
    ::close(fd);
    return f;
  }
  f.body.resize(static_cast<size_t>(f.st.st_size));
  size_t got = 0;
  while (got < f.body.size()) {
    ssize_t n = ::read(fd, f.body.data() + got, f.body.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  f.body.resize(got);
  return f;
}

}  // namespace

bool AcceptsGzip(std::string_view header) {
  return api::AcceptsCoding(header, "gzip");
}

namespace {

// gzip at zlib's default level; nothing when zlib fails. The pieces are
// taken in order as one text: the bytes are the same however it is cut.
std::optional<std::string> gzipped(const std::vector<std::string_view>& pieces, size_t size) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&z, static_cast<uLong>(size)), '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int done = Z_OK;
  for (std::string_view piece : pieces) {
    if (piece.empty()) continue;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    if (deflate(&z, Z_NO_FLUSH) != Z_OK || z.avail_in != 0) done = Z_STREAM_ERROR;
  }
  z.avail_in = 0;
  if (done == Z_OK) done = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (done != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace

namespace {

// The coding a client takes for an answer of `size` bytes: zstd first, then
// gzip; none below a few hundred bytes, where the frame's own bytes eat
// what it saves.
const char* codingFor(const Request& r, size_t size) {
  if (size < 256) return nullptr;
  const std::string accept = r.headers.get("accept-encoding");
  if (api::AcceptsCoding(accept, "zstd")) return "zstd";
  if (AcceptsGzip(accept)) return "gzip";
  return nullptr;
}

// The body (its pieces, `size` bytes in all) in that coding; nothing when
// that fails or saves nothing. zstd is given one piece: its frame of a text
// in pieces is not the one of the whole text.
std::optional<std::string> packedAs(const std::vector<std::string_view>& pieces, size_t size,
                                    std::string_view coding) {
  std::optional<std::string> packed;
  if (coding == "zstd") {
    // most answers are small: a strong level costs well under a millisecond;
    // a large one (a vault's snapshot) is packed quickly instead
    std::string_view whole = pieces.empty() ? std::string_view() : pieces.front();
    if (pieces.size() <= 1)
      if (auto z = qv::pack::Compress(whole, size > 65'536 ? 3 : 12)) packed = std::move(*z);
  } else {
    packed = gzipped(pieces, size);
  }
  if (packed && packed->size() >= size) packed.reset();
  return packed;
}

}  // namespace

bool CompressAnswer(const Request& r, Headers& h, std::string& body) {
  h.set("vary", "Accept-Encoding");
  const char* coding = codingFor(r, body.size());
  if (!coding) return false;
  auto packed = packedAs({body}, body.size(), coding);
  if (!packed) return false;
  body = std::move(*packed);
  h.set("content-encoding", coding);
  return true;
}

bool CompressAnswer(const Request& r, Headers& h, api::Body& body) {
  h.set("vary", "Accept-Encoding");
  const char* coding = codingFor(r, body.size());
  if (!coding) return false;
  // (the pieces joined, for zstd: the one copy of the text, in place of them)
  if (std::string_view(coding) == "zstd") body.str();
  auto packed = packedAs(body.views(), body.size(), coding);
  if (!packed) return false;
  body = api::Body(std::move(*packed));
  h.set("content-encoding", coding);
  return true;
}

void KeptAnswer::Send(ResponseWriter& w, const Request& r,
                      std::shared_ptr<const std::string> body) {
  w.header().set("vary", "Accept-Encoding");
  std::shared_ptr<const std::string> sent = body;
  if (const char* coding = codingFor(r, body->size())) {
    const int slot = std::string_view(coding) == "zstd" ? 0 : 1;
    std::shared_ptr<const std::string> packed;
    bool made = false;
    {
      std::lock_guard l(mu_);
      if (body_ != body) {
        body_ = body;
        packed_[0].reset();
        packed_[1].reset();
        made_[0] = made_[1] = false;
      }
      packed = packed_[slot];
      made = made_[slot];
    }
    if (!made) {
      // Packed outside the lock; of two requests racing for one body, the
      // copy kept is the first one's.
      auto p = packedAs({*body}, body->size(), coding);
      packed = p ? std::make_shared<const std::string>(std::move(*p)) : nullptr;
      std::lock_guard l(mu_);
      if (body_ == body && !made_[slot]) {
        packed_[slot] = packed;
        made_[slot] = true;
        ++packings_;
      }
    }
    if (packed) {
      w.header().set("content-encoding", coding);
      sent = std::move(packed);
    }
  }
  w.WriteHeader(200);
  w.WriteShared({*sent, sent});
}

uint64_t KeptAnswer::packings() {
  std::lock_guard l(mu_);
  return packings_;
}

bool IsPageFile(std::string_view path) {
  for (std::string_view copy : {".gz", ".zst"})
    if (path.ends_with(copy)) path.remove_suffix(copy.size());
  return base::ascii_lower(path).ends_with(".html");
}

void PackedJSONWriter::WriteHeader(int status) {
  if (!status_) status_ = status;
}

bool PackedJSONWriter::Write(std::string_view bytes) {
  if (sent_) return w_.Write(bytes);
  if (!status_) status_ = 200;
  body_.append(bytes);
  return true;
}

bool PackedJSONWriter::WriteShared(api::Body::Piece piece) {
  if (sent_) return w_.WriteShared(std::move(piece));
  if (!status_) status_ = 200;
  body_.append(std::move(piece));
  return true;
}

bool PackedJSONWriter::Stream(std::unique_ptr<api::Feed> feed) {
  send(false);
  return w_.Stream(std::move(feed));
}

void PackedJSONWriter::send(bool pack) {
  if (sent_ || !status_) return;
  sent_ = true;
  // An answer already in a coding (a kept one) goes as it is.
  if (pack && body_.size() >= 1024 && !w_.header().has("content-encoding") &&
      w_.header().get("content-type").starts_with("application/json"))
    CompressAnswer(r_, w_.header(), body_);
  FrameRuleOnPagesOnly(w_.header());
  w_.WriteHeader(status_);
  // Handed on as held pieces: the answer is not copied again.
  for (auto& piece : body_.take()) w_.WriteShared(std::move(piece));
}

bool ServeStatic(ResponseWriter& w, const Request& r, const std::string& dist,
                 std::string_view path) {
  while (path.starts_with("/")) path.remove_prefix(1);
  if (path.find("..") != std::string_view::npos) return false;
  if (path.find('\0') != std::string_view::npos || path.empty()) return false;
  if (IsPageFile(path)) return false;
  auto root = realpath_of(dist);
  if (!root) return false;
  if (!readInside(*root, std::string(path), false)) return false;

  // The build leaves a zstd and a gzip copy beside the larger assets: each is
  // the same file for a client that takes its coding (zstd first, the
  // smaller), except for ranges, which count the bytes of the file itself.
  // Only the file that is sent is read.
  struct Copy {
    const char* suffix;
    const char* coding;
  };
  static constexpr Copy kCopies[] = {{".zst", "zstd"}, {".gz", "gzip"}};
  const bool is_copy = path.ends_with(".gz") || path.ends_with(".zst");
  const std::string accept = r.headers.get("accept-encoding");
  bool packed = false;
  const char* coding = nullptr;
  std::optional<FileRead> file;
  for (const Copy& c : kCopies) {
    const std::string copy = std::string(path) + c.suffix;
    if (is_copy || !readInside(*root, copy, false)) continue;
    packed = true;
    if (file || !r.headers.get("range").empty() || !api::AcceptsCoding(accept, c.coding)) continue;
    file = readInside(*root, copy);
    if (file) coding = c.coding;
  }
  if (!file) file = readInside(*root, std::string(path));
  if (!file) return false;
  std::string body = std::move(file->body);
  const struct stat st = file->st;
  const int64_t size = static_cast<int64_t>(body.size());

  Headers& h = w.header();
  if (path.starts_with("assets/")) {
    h.set("cache-control", "public, max-age=31536000, immutable");
    if (path.starts_with("assets/vault/")) h.set("access-control-allow-origin", "*");
  } else {
    h.set("cache-control", "no-cache");
  }
  if (packed) h.set("vary", "Accept-Encoding");
  if (coding) h.set("content-encoding", coding);
  std::string type = MimeByExtension(path);
  if (type.empty()) type = coding ? "application/octet-stream" : DetectContentType(body);

  const int64_t mtime = st.st_mtim.tv_sec;
  const std::string etag =
      fmt::format("\"{:x}-{:x}\"", size,
                  static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec);
  // A named build's file never changes under its name: a browser keeps it a
  // year without asking again, so its date and its offer of ranges are bytes
  // on every answer that no browser reads (a range or a date asked still
  // answers as for any file).
  const bool immutable = path.starts_with("assets/");
  if (!immutable) h.set("last-modified", HttpDate(mtime));
  h.set("etag", etag);
  if (!immutable) h.set("accept-ranges", "bytes");

  const bool get_or_head = r.method == "GET" || r.method == "HEAD";
  int64_t when = 0;
  // Preconditions in the standard order.
  std::string if_match = r.headers.get("if-match");
  if (!if_match.empty()) {
    if (!etag_listed(if_match, etag, false)) {
      h.remove("content-type");
      w.WriteHeader(412);
      return true;
    }
  } else if (ParseHttpDate(r.headers.get("if-unmodified-since"), when) && mtime > when) {
    w.WriteHeader(412);
    return true;
  }
  std::string if_none = r.headers.get("if-none-match");
  if (!if_none.empty()) {
    if (etag_listed(if_none, etag, true)) {
      w.WriteHeader(get_or_head ? 304 : 412);
      return true;
    }
  } else if (get_or_head && ParseHttpDate(r.headers.get("if-modified-since"), when) &&
             mtime <= when) {
    w.WriteHeader(304);
    return true;
  }

  std::string range = r.headers.get("range");
  if (!range.empty() && get_or_head) {
    std::string if_range = r.headers.get("if-range");
    if (!if_range.empty()) {
      bool same = if_range.starts_with("\"") ? if_range == etag
                                             : (ParseHttpDate(if_range, when) && when == mtime);
      if (!same) range.clear();
    }
  }
  h.set("content-type", type);
  if (!range.empty() && get_or_head) {
    auto ranges = api::ParseRanges(range, size);
    if (!ranges || ranges->empty()) {
      h.set("content-range", fmt::format("bytes */{}", size));
      text(w, 416, "requested range not satisfiable");
      return true;
    }
    if (ranges->size() == 1) {
      const api::Range& one = ranges->front();
      h.set("content-range",
            fmt::format("bytes {}-{}/{}", one.start, one.start + one.length - 1, size));
      w.WriteHeader(206);
      w.Write(std::string_view(body).substr(static_cast<size_t>(one.start),
                                            static_cast<size_t>(one.length)));
      return true;
    }
    // Several ranges: the whole file, which a client may always be sent instead.
  }
  w.WriteHeader(200);
  w.Write(body);
  return true;
}

}  // namespace qv::agent
