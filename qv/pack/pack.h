// The runtime pack: a little-endian 32-bit manifest length, a JSON manifest of
// entries (name, size, mode), then every file's bytes back to back; the whole
// compressed with zstd.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qv::pack {

struct Entry {
  std::string name;
  int64_t size = 0;
  uint32_t mode = 0;
};

// One file of an unpacked pack; `Bytes` points into the decompressed pack.
struct File {
  std::string Name;
  std::string_view Bytes;
  uint32_t Mode = 0;
};

base::Result<std::string> Decompress(std::string_view compressed);
// A frame whose text is `size` bytes, decoded into `out`: false when it is
// not one of that size.
bool DecompressInto(std::string_view frame, char* out, size_t size);

// The files in manifest order. Refuses unsafe names and sizes that run past
// the end of the data.
base::Result<std::vector<File>> Unpack(std::string_view bytes);

// Whether a manifest name could leave the runtime folder (absolute, a drive
// or stream colon, or a ".." part).
bool Unsafe(std::string_view name);

// The uncompressed layout for the given files (the builder's half).
std::string Build(const std::vector<File>& files);

base::Result<std::string> Compress(std::string_view bytes, int level);

}  // namespace qv::pack
