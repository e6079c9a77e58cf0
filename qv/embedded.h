// The runtime pack linked into this program by the build.
#pragma once

#include <cstdint>

extern "C" {
extern const unsigned char qv_pack_data[];
extern const uint64_t qv_pack_size;
// The pack id stamped by the build ("" for an empty pack).
extern const char qv_pack_id[];
}
