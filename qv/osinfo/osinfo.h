// Facts about the operating system that the share reports.
#pragma once

#include <string>
#include <vector>

namespace qv::osinfo {

struct Info {
  std::string family;               // "linux"
  std::string id;                   // os-release ID, e.g. "debian"
  std::vector<std::string> idLike;  // os-release ID_LIKE
  std::string version;              // os-release VERSION_ID
  std::string pretty;               // os-release PRETTY_NAME
  std::string arch;                 // "amd64", "arm64", ...
  bool wsl = false;
};

// Worked out on the first call and kept.
const Info& Get();

// The parse behind Get, for other os-release texts and kernel releases.
Info Parse(const std::string& os_release, const std::string& kernel_release);

// The record as JSON text, keys in order, empty ones omitted.
std::string ToJSON(const Info& info);

}  // namespace qv::osinfo
