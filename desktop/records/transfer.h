// The share's tunnel state (GET /api/tunnel) and where an upload was saved
// (POST /api/upload), with the limit a refused upload names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/wire/uploads.h"
#include "desktop/records/record.h"

namespace desktop::records {

struct Tunnel {
  std::string state;  // "off", "connecting", "up", "unreachable" or "down"
  std::string url;
};

template <>
struct Decl<Tunnel> {
  static constexpr std::string_view name = "Tunnel";
  static constexpr auto fields =
      record_fields(defaulted("state", &Tunnel::state), defaulted("url", &Tunnel::url));
};

// Declared with the share's (base/wire/uploads.h).
using Uploaded = base::wire::UploadedOf<base::wire::UploadClient>;
// The 413 body of an upload: the largest file the share takes.
using UploadLimitReply = base::wire::UploadLimit;

}  // namespace desktop::records
