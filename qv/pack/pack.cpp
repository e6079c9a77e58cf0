/*
 * Packs files into one archive and takes them apart again, with zstd compression as a separate
 * step that callers apply around it. An archive is a four-byte little-endian manifest length, a
 * JSON list of name, size and mode, then the files' contents back to back. The manifest holds no
 * offsets, so Build and Unpack both depend on contents following manifest order.
 */
#include "qv/pack/pack.h"

#include <zstd.h>

#include <nlohmann/json.hpp>

namespace qv::pack {

using json = nlohmann::json;

base::Result<std::string> Decompress(std::string_view compressed) {
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  if (!ctx) return base::fail("zstd: out of memory");
  std::string out;
  // Only a hint for reserving memory: a frame that gives no size, or claims 4 GiB or more, is
  // still decoded, with the output growing as needed.
  unsigned long long known = ZSTD_getFrameContentSize(compressed.data(), compressed.size());
  if (known != ZSTD_CONTENTSIZE_UNKNOWN && known != ZSTD_CONTENTSIZE_ERROR && known < (1ull << 32))
    out.reserve(known);
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  std::string chunk(ZSTD_DStreamOutSize(), '\0');
  // zstd's last return value: 0 once a frame is fully decoded and flushed, otherwise more is
  // expected. Empty input never enters the loops and gives an empty string.
  size_t last = 0;
  while (in.pos < in.size) {
    ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
    last = ZSTD_decompressStream(ctx, &o, &in);
    if (ZSTD_isError(last)) {
      std::string why = ZSTD_getErrorName(last);
      ZSTD_freeDCtx(ctx);
      return base::fail(why);
    }
    out.append(chunk.data(), o.pos);
    if (o.pos == 0 && in.pos == in.size) break;
  }
  // Flush whatever the decoder still holds.
  while (last != 0) {
    ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
    last = ZSTD_decompressStream(ctx, &o, &in);
    if (ZSTD_isError(last)) {
      std::string why = ZSTD_getErrorName(last);
      ZSTD_freeDCtx(ctx);
      return base::fail(why);
    }
    out.append(chunk.data(), o.pos);
    // No output with all input used means the decoder is waiting for bytes that do not exist; last
    // stays nonzero and becomes the error below.
    if (o.pos == 0) break;
  }
  ZSTD_freeDCtx(ctx);
  if (last != 0) return base::fail("unexpected end of the compressed data");
  return out;
}

// Compares whole path parts, split at either slash, so "a/../b" and "a\..\b" are refused while
// "a..b" passes.
bool Unsafe(std::string_view name) {
  if (name.empty()) return true;
  if (name.front() == '/' || name.front() == '\\') return true;
  if (name.find(':') != std::string_view::npos) return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

base::Result<std::vector<File>> Unpack(std::string_view bytes) {
  if (bytes.size() < 4) return base::fail("archive is truncated");
  // Through unsigned char first, or a byte such as 0x80 could be sign-extended and spoil the
  // length.
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  uint64_t m = u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
  // Cannot wrap, as at least 4 bytes are known to be there; it also keeps cursor within the
  // archive from the start.
  if (bytes.size() - 4 < m) return base::fail("archive is truncated");
  auto manifest = json::parse(bytes.substr(4, m), nullptr, false);
  if (manifest.is_discarded()) return base::fail("archive header: the manifest is not valid JSON");
  if (!manifest.is_array()) return base::fail("archive header: the manifest is not a list");

  std::vector<File> files;
  files.reserve(manifest.size());
  uint64_t cursor = 4 + m;
  for (auto& row : manifest) {
    if (!row.is_object()) return base::fail("archive header: an entry is not an object");
    Entry e;
    try {
      // A missing key takes the default, while one of the wrong type throws. A missing name
      // becomes empty, which Unsafe refuses.
      e.name = row.value("name", "");
      e.size = row.value("size", int64_t{0});
      e.mode = row.value("mode", uint32_t{0});
    } catch (const json::exception& ex) {
      return base::fail(std::string("archive header: ") + ex.what());
    }
    if (Unsafe(e.name)) return base::fail("unsafe path in archive: " + e.name);
    // The negative test must come before the cast. Comparing with what remains, instead of adding
    // to cursor, keeps a huge size from overflowing.
    if (e.size < 0 || static_cast<uint64_t>(e.size) > bytes.size() - cursor)
      return base::fail("archive is truncated at " + e.name);
    files.push_back({e.name, bytes.substr(cursor, static_cast<size_t>(e.size)), e.mode});
    cursor += static_cast<uint64_t>(e.size);
  }
  return files;
}

std::string Build(const std::vector<File>& files) {
  json manifest = json::array();
  size_t total = 0;
  for (auto& f : files) {
    manifest.push_back({{"name", f.Name}, {"size", f.Bytes.size()}, {"mode", f.Mode}});
    total += f.Bytes.size();
  }
  std::string text = manifest.dump();
  std::string out;
  out.reserve(4 + text.size() + total);
  uint32_t m = static_cast<uint32_t>(text.size());
  // Lowest byte first, as Unpack reads it: a length of 258 is written as 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) out += static_cast<char>(m >> (8 * i) & 0xff);
  out += text;
  for (auto& f : files) out.append(f.Bytes);
  return out;
}

// True only when the frame fills the buffer exactly; a longer one is a zstd error, a shorter one
// fails the size comparison.
bool DecompressInto(std::string_view frame, char* out, size_t size) {
  const size_t n = ZSTD_decompress(out, size, frame.data(), frame.size());
  return !ZSTD_isError(n) && n == size;
}

base::Result<std::string> Compress(std::string_view bytes, int level) {
  // Room for the worst case, since data that does not compress can grow; cut to the real length
  // afterwards.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), level);
  if (ZSTD_isError(n)) return base::fail(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

}  // namespace qv::pack
