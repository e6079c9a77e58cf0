// An answer's body coded as the share codes a whole answer (zstd, gzip), and
// decoded, for the tests that compare what a share sent with it.
#pragma once

#include <zlib.h>

#include <string>

#include "qv/pack/pack.h"

namespace qv::testing {

// zstd at the level the share takes for an answer of that size.
inline std::string zstdOf(const std::string& text) {
  return qv::pack::Compress(text, text.size() > 65'536 ? 3 : 12).value_or("");
}

// gzip at zlib's default level.
inline std::string gzipOf(const std::string& text) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return done == Z_STREAM_END ? out : "";
}

// The text of a gzip stream; empty when it is none.
inline std::string gunzip(const std::string& packed) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "";
  std::string out;
  char room[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  int done = Z_OK;
  while (done == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(room);
    z.avail_out = sizeof room;
    done = inflate(&z, Z_NO_FLUSH);
    out.append(room, sizeof room - z.avail_out);
  }
  inflateEnd(&z);
  return done == Z_STREAM_END ? out : "";
}

// The text of a zstd frame; empty when it is none.
inline std::string unzstd(const std::string& packed) {
  return qv::pack::Decompress(packed).value_or("");
}

}  // namespace qv::testing
