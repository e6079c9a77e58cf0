// The share's tunnel state (GET /api/tunnel) and where an upload was saved
// (POST /api/upload), with the limit a refused upload names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

struct Uploaded {
  std::string path;  // on the share's machine
  std::string name;
  uint64_t size = 0;
  std::string type;  // media type by extension
  bool pasted = false;
  std::optional<std::string> pasteError;
};

template <>
struct Decl<Uploaded> {
  static constexpr std::string_view name = "Uploaded";
  static constexpr auto fields =
      record_fields(required("path", &Uploaded::path), defaulted("name", &Uploaded::name),
                    defaulted("size", &Uploaded::size), defaulted("type", &Uploaded::type),
                    defaulted("pasted", &Uploaded::pasted),
                    optional_defaulted("pasteError", &Uploaded::pasteError));
};

// The 413 body of an upload: the largest file the share takes.
struct UploadLimitReply {
  uint64_t max = 0;
};

template <>
struct Decl<UploadLimitReply> {
  static constexpr std::string_view name = "E";
  static constexpr auto fields = record_fields(defaulted("max", &UploadLimitReply::max));
};

}  // namespace desktop::records
